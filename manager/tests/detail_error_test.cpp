// The object-in-use box: collapsed at first, its details behind a button that toggles them.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "DLGDetailError.h"
#include "UNTLanguage.h"

namespace {

// Walks the box through a full round of its details button: each pass checks the height, the
// memo's visibility and the caption, then clicks, so the click of one pass sets up the state the
// next row expects. The third click leaves the box expanded, and OK still has to accept from
// there.
TEST(DetailErrorDLG, TheDetailsButtonTogglesTheListAndTheHeight) {
    TDetailErrorDLG dialog;
    dialog.SetDetails({QStringLiteral("DemoShop   Export   ")});
    // The second call replaces the first list: the memo must hold these two lines alone, with
    // their trailing spaces kept.
    dialog.SetDetails({QStringLiteral("Nightly   "), QStringLiteral("Weekly   ")});
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.MemoErrorDetails->toPlainText(), QStringLiteral("Nightly   \nWeekly   "));
    EXPECT_TRUE(dialog.MemoErrorDetails->isReadOnly());
    const struct {
        bool expanded;
        int height;
        QString caption;
    } states[] = {{false, 146, GetLanguageString(2158)}, {true, 333, GetLanguageString(2159)},
                  {false, 146, GetLanguageString(2158)}};
    for (const auto& state : states) {
        SCOPED_TRACE(state.height);
        EXPECT_EQ(dialog.Expanded(), state.expanded);
        EXPECT_EQ(dialog.height(), state.height);
        EXPECT_EQ(dialog.MemoErrorDetails->isVisible(), state.expanded);
        EXPECT_EQ(dialog.ButtonDetails->text(), state.caption);
        QTest::mouseClick(dialog.ButtonDetails, Qt::LeftButton);
    }
    QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
