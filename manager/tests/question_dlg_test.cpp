// The confirmation that can be told not to ask again: its geometry, its answers and its option.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "DLGQuestion.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTRegistry.h"

namespace {

// Wipes the current user's SOFTWARE tree before and after each test. A stored answer then can't
// leak into the next test, and leftovers of an aborted run are gone before the first.
class QuestionDialog : public ::testing::Test {
protected:
    void SetUp() override { orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE"); }
    void TearDown() override { orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE"); }
};

// A question whose label is `pixels` wide, or a little wider.
QString QuestionOfWidth(const QLabel& label, int pixels) {
    QString text;
    // Measured in the label's own font, so the width holds whatever font is in use. The text stops
    // at the first W that reaches `pixels`; zero or less gives an empty text.
    while (label.fontMetrics().horizontalAdvance(text) < pixels) {
        text += u'W';
    }
    return text;
}

TEST_F(QuestionDialog, OpensAt264By112WithItsButtonsCentred) {
    TQuestionDLG dialog;
    dialog.SetQuestion(GetLanguageString(2058));
    // The first pass checks the geometry before the dialog is shown, the second after. SetQuestion
    // alone must therefore give the final layout, and showing must not move it.
    for (int shown = 0; shown < 2; ++shown) {
        SCOPED_TRACE(shown ? "shown" : "made");
        EXPECT_EQ(dialog.size(), QSize(264, 112));
        // The buttons and their gap of 5 take 155 of 264, and (264 - 155) / 2 is 54 in whole
        // pixels. No follows at 54 + 75 + 5 = 134.
        EXPECT_EQ(dialog.ButtonYes->geometry(), QRect(54, 79, 75, 25));
        EXPECT_EQ(dialog.ButtonNo->geometry(), QRect(134, 79, 75, 25));
        EXPECT_TRUE(dialog.ButtonYes->isDefault());
        EXPECT_TRUE(dialog.CheckBoxSaveQuestion->isChecked());
        // isVisibleTo tells whether the image would show along with the dialog. Plain isVisible
        // would be false for both images in the first pass.
        EXPECT_TRUE(dialog.ImageInfo->isVisibleTo(&dialog));
        EXPECT_FALSE(dialog.ImageWarning->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.GetQuestion(), GetLanguageString(2058));
        if (!shown) {
            ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
        }
    }
}

TEST_F(QuestionDialog, ALongQuestionWidensItAndTheButtonsStayCentred) {
    TQuestionDLG dialog;
    dialog.SetQuestion(QuestionOfWidth(*dialog.LabelQuestion, 400));
    // QRect::right() is the last column inside the rectangle, so the edge lies one further.
    const int edge = dialog.LabelQuestion->geometry().right() + 1;
    EXPECT_GE(dialog.LabelQuestion->width(), 400);
    EXPECT_EQ(dialog.width(), edge + 10);
    EXPECT_EQ(dialog.height(), 112);
    // The same centring for any width: at 430, Yes would stand at (430 - 155) / 2 = 137 and No at
    // 217.
    const int yes = (dialog.width() - 75 - 75 - 5) / 2;
    EXPECT_EQ(dialog.ButtonYes->x(), yes);
    EXPECT_EQ(dialog.ButtonNo->x(), yes + 80);

    // A question that ends short of 272 leaves the width as designed.
    dialog.SetQuestion(QuestionOfWidth(*dialog.LabelQuestion, 150));
    // The dialog was wide a moment ago, so SetQuestion must also shrink it back, not just widen
    // it.
    EXPECT_EQ(dialog.width(), 264);
    EXPECT_EQ(dialog.ButtonYes->x(), 54);
}

TEST_F(QuestionDialog, ALongerQuestionPushesTheBoxAndTheButtonsDown) {
    TQuestionDLG dialog;
    dialog.CheckBoxSaveQuestion->setText(GetLanguageString(2182));
    dialog.SetQuestion(GetLanguageString(2181));
    const QRect label = dialog.LabelQuestion->geometry();
    const QRect box = dialog.CheckBoxSaveQuestion->geometry();
    // bottom() is the last row inside the label, so a greater top means that the two share no row.
    EXPECT_GT(box.top(), label.bottom());
    EXPECT_GT(dialog.ButtonYes->y(), box.bottom());
    // The 8 pixels under the buttons are the same as in the small dialog, where 79 + 25 + 8 = 112.
    EXPECT_EQ(dialog.height(), dialog.ButtonYes->geometry().bottom() + 1 + 8);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
    EXPECT_EQ(orvtest::UnpaintedTexts(dialog, dialog.grab().toImage()), std::vector<std::string>{});
}

TEST_F(QuestionDialog, ALargerFontMakesEverythingLarger) {
    TQuestionDLG dialog;
    QFont font = dialog.font();
    font.setPointSizeF(font.pointSizeF() * 2);
    // The font is set before the question, so SetQuestion lays the dialog out with the doubled
    // size.
    dialog.setFont(font);
    dialog.CheckBoxSaveQuestion->setText(GetLanguageString(2004));
    dialog.SetQuestion(GetLanguageString(2058));
    // Only lower bounds are checked, as the exact sizes depend on the metrics of the font.
    EXPECT_GT(dialog.ButtonYes->height(), 25);
    EXPECT_GT(dialog.width(), 264);
    EXPECT_GT(dialog.height(), 112);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(dialog));
    EXPECT_EQ(orvtest::UnpaintedTexts(dialog, dialog.grab().toImage()), std::vector<std::string>{});
}

TEST_F(QuestionDialog, EscAnswersNoAndTheBoxIsStoredAsItsOption) {
    // The box is stored whichever button answers. The rows share one registry and expect 0, 1, 0,
    // so each must change what the row before left, and a dialog that stored nothing would fail.
    const struct {
        bool untick;
        Qt::Key key;
        int result;
        int stored;
    } rows[] = {
        {true, Qt::Key_Return, TQuestionDLG::Yes, 0},
        {false, Qt::Key_Escape, TQuestionDLG::No, 1},
        {true, Qt::Key_Escape, TQuestionDLG::No, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.untick) + " " + std::to_string(row.key));
        // The answer is scripted before runModal, which returns only once the dialog has been
        // answered.
        orvtest::Prompts().expectDialog(QStringLiteral("TQuestionDLG"), [&](QDialog& shown) {
            // The cast is unchecked and relies on the shown dialog being the one made below.
            auto& dialog = static_cast<TQuestionDLG&>(shown);
            if (row.untick) {
                QTest::mouseClick(dialog.CheckBoxSaveQuestion, Qt::LeftButton);
            }
            // Both keys go to Yes. Return presses it, while a button that isn't held down ignores
            // Escape and passes it up to the dialog.
            QTest::keyClick(dialog.ButtonYes, row.key);
        });
        TQuestionDLG dialog;
        dialog.SetQuestion(GetLanguageString(2007));
        dialog.CheckBoxSaveQuestion->setText(GetLanguageString(2008));
        dialog.SetOption(kOptionAskOnPurge);
        EXPECT_EQ(UserPrompt::runModal(dialog), row.result);

        TORVRegistry registry;
        ASSERT_TRUE(registry.OpenKeyReadOnly(QString::fromUtf16(kORVOptionsKey)));
        // The full list of names shows that no other option was written along with this one.
        EXPECT_EQ(registry.GetValueNames(), QStringList{QStringLiteral("AskOnPurge")});
        EXPECT_EQ(registry.ReadInteger(QStringLiteral("AskOnPurge")), row.stored);
    }
}

}  // namespace
