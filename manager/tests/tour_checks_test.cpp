// The screenshot tour's checks find the faults users see: text cut off, hidden or unreadable, and a
// control that keeps the keyboard or that the keyboard never reaches.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ScreenshotTour.h"

namespace {

// Shows the window at a fixed 300 by 120, which the hand-placed controls below count on. The
// window stays shown, as a keyboard walk after this needs.
std::vector<std::string> TextProblems(QWidget& window) {
    window.resize(300, 120);
    EXPECT_TRUE(orvtest::ShowAndWaitForPaint(window));
    return orvtest::UnpaintedTexts(window, window.grab().toImage());
}

// Looks for a part of a message, so that tests need not spell out the measurements in it, which
// vary with the font.
bool Mentions(const std::vector<std::string>& problems, const std::string& text) {
    for (const std::string& problem : problems) {
        if (problem.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(TourChecks, AWindowThatShowsAllItsTextPasses) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The ampersand marks the shortcut letter and is not painted, so the check must not miss it.
    layout->addWidget(new QLabel(QStringLiteral("&Name:")));
    layout->addWidget(new QLineEdit);
    layout->addWidget(new QPushButton(QStringLiteral("Apply")));
    layout->addWidget(new QGroupBox(QStringLiteral("Filters")));
    EXPECT_EQ(TextProblems(window), std::vector<std::string>{});
    EXPECT_EQ(orvtest::KeyboardWalkProblems(window), std::vector<std::string>{});
}

TEST(TourChecks, TextThatIsCutOffHiddenOrUnreadableFails) {
    QWidget window;
    auto* narrow = new QLabel(QStringLiteral("Some parameters are missing."), &window);
    narrow->setGeometry(10, 10, 60, 20);
    auto* button = new QPushButton(QStringLiteral("Apply changes"), &window);
    button->setGeometry(10, 40, 40, 25);
    auto* outside = new QLabel(QStringLiteral("Outside"), &window);
    // Runs from 260 to 340 in a window 300 wide, so only its first 40 pixels show.
    outside->setGeometry(260, 10, 80, 20);
    auto* covered = new QLabel(QStringLiteral("Covered"), &window);
    covered->setGeometry(120, 40, 80, 20);
    auto* cover = new QLabel(&window);
    // A label without text paints no background of its own; filled, and stacked above as the later
    // sibling, this one hides the pixels from 150 on of a label that spans 120 to 200.
    cover->setAutoFillBackground(true);
    cover->setGeometry(150, 35, 60, 30);
    auto* group = new QGroupBox(QStringLiteral("Batch Size"), &window);
    // The box ends at 290, inside the window, so it is its own width of 60 that cuts the title.
    group->setGeometry(230, 60, 60, 40);
    auto* faint = new QLabel(QStringLiteral("Faint"), &window);
    faint->setGeometry(10, 80, 80, 20);
    QPalette same = faint->palette();
    // Text in the colour of its background is painted but leaves no stroke that stands out.
    same.setColor(QPalette::WindowText, same.color(QPalette::Window));
    faint->setPalette(same);

    const std::vector<std::string> problems = TextProblems(window);
    // One problem for each faulty control; the cover has no text and adds none.
    EXPECT_EQ(problems.size(), 6u);
    EXPECT_TRUE(Mentions(problems, "\"Some parameters are missing.\" needs")) << ::testing::PrintToString(problems);
    EXPECT_TRUE(Mentions(problems, "\"Apply changes\" needs")) << ::testing::PrintToString(problems);
    EXPECT_TRUE(Mentions(problems, "\"Outside\" shows only")) << ::testing::PrintToString(problems);
    EXPECT_TRUE(Mentions(problems, "\"Covered\" shows only")) << ::testing::PrintToString(problems);
    EXPECT_TRUE(Mentions(problems, "\"Faint\" is not painted readably")) << ::testing::PrintToString(problems);
    EXPECT_TRUE(Mentions(problems, "\"Batch Size\" shows only")) << ::testing::PrintToString(problems);
}

// Three fields; Tab and Shift+Tab pass over the one in the middle.
class SkippingWindow : public QWidget {
public:
    SkippingWindow() {
        second->setObjectName(QStringLiteral("Unreached"));
        second->move(0, 40);
        third->move(0, 80);
    }
    QLineEdit* first = new QLineEdit(this);
    QLineEdit* second = new QLineEdit(this);
    QLineEdit* third = new QLineEdit(this);

protected:
    // Ignores the direction: with two stops, forward and backward lead to the same field.
    // Returning true tells Qt that focus was moved, so it does not look for the next control
    // itself.
    bool focusNextPrevChild(bool) override {
        (focusWidget() == first ? third : first)->setFocus(Qt::TabFocusReason);
        return true;
    }
};

TEST(TourChecks, AControlThatKeepsTabOrIsNeverReachedFails) {
    QWidget trap;
    auto* layout = new QVBoxLayout(&trap);
    // By default this editor takes Tab as text to type, so focus stays on it.
    auto* editor = new QPlainTextEdit;
    editor->setObjectName(QStringLiteral("Notes"));
    layout->addWidget(editor);
    layout->addWidget(new QPushButton(QStringLiteral("OK")));
    trap.resize(300, 200);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(trap));
    // The walk begins on the editor, so its first Tab already meets the trap.
    editor->setFocus();
    const std::vector<std::string> trapped = orvtest::KeyboardWalkProblems(trap);
    EXPECT_TRUE(Mentions(trapped, "Tab leaves focus on QPlainTextEdit Notes")) << ::testing::PrintToString(trapped);

    SkippingWindow parts;
    parts.resize(200, 120);
    ASSERT_TRUE(orvtest::ShowAndWaitForPaint(parts));
    parts.first->setFocus();
    const std::vector<std::string> unreached = orvtest::KeyboardWalkProblems(parts);
    // The middle field takes focus from the keyboard like its neighbours, so a walk that never
    // lands on it must name it, although focus moved on every press.
    EXPECT_TRUE(Mentions(unreached, "Tab never reaches QLineEdit Unreached")) << ::testing::PrintToString(unreached);
}

}  // namespace
