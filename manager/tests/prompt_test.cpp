// Boxes and modal dialogs through UserPrompt: titles, masking, line breaks, and the scripted answers
// that stand for the user in every test.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "DLGQuestion.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UNTSecrets.h"
#include "UserPrompt.h"

namespace {

using Kind = UserPrompt::Kind;
using Answer = UserPrompt::Answer;
using Buttons = UserPrompt::Buttons;

// Each row pins one rule for where a value ends. The key must be a whole word in any case, its
// spelling is kept, and even an empty value becomes eight asterisks. In `{x}}y;z}` the doubled
// brace stands for one literal brace, so the value runs past the semicolon to the last brace; a
// brace that never closes masks the rest of the text.
TEST(MaskSecrets, HidesEveryPasswordValue) {
    const struct {
        const char* text;
        const char* shown;
    } rows[] = {
        {"PWD=s3cret;pwd={a;b}", "PWD=********;pwd=********"},
        {"Driver={SQLite3};Database=x.db;Password=abc", "Driver={SQLite3};Database=x.db;Password=********"},
        {"UID=sa; password = {x}}y;z};Server=s", "UID=sa; password =********;Server=s"},
        {"UID=sa;PWD=", "UID=sa;PWD=********"},
        {"pwd={never closed;UID=sa", "pwd=********"},
        {"Login failed (PassWord=hunter2; state 28000)", "Login failed (PassWord=********; state 28000)"},
        {"OldPWD=x;MyPassword=y", "OldPWD=x;MyPassword=y"},
        {"no secret here", "no secret here"},
        // Switches of an argument line: the value up to a blank outside quotes.
        {" /provider:SQLServer /user:sa /password:pw /server:db1", " /provider:SQLServer /user:sa /password:******** /server:db1"},
        {"/user:u -PASSWORD:\"a \"\"b\" /x:y", "/user:u -PASSWORD:******** /x:y"},
        {"/password:", "/password:********"},
        {"path/password:x a-password:y", "path/password:x a-password:y"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MaskSecrets(QString::fromLatin1(row.text)), QString::fromLatin1(row.shown)) << row.text;
    }
}

// The first part looks at boxes that are built but not shown; the second sends the same kinds
// through the scripted handler, to see the titles a caller gets without naming one.
TEST(UserPrompt, EachKindHasItsTitleIconAndButtons) {
    const struct {
        Kind kind;
        int title;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton escape;
    } rows[] = {
        {Kind::Information, 2087, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
        {Kind::Error, 2089, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
        {Kind::Warning, 2088, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok},
        {Kind::Confirm, 2146, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(orvtest::KindName(row.kind));
        UserPrompt::Request request;
        request.kind = row.kind;
        request.title = UserPrompt::DefaultTitle(row.kind);
        // All three line endings in one text: the pair \r\n has to become one break, not two.
        request.text = QStringLiteral("one\r\ntwo\rthree\nfour");
        const auto box = UserPrompt::MakeMessageBox(request);
        EXPECT_EQ(box->windowTitle(), GetLanguageString(row.title));
        EXPECT_EQ(box->icon(), row.icon);
        EXPECT_EQ(box->standardButtons(), row.buttons);
        // Esc presses this button. With OK alone, Esc counts as OK; for a question it means No.
        EXPECT_EQ(box->escapeButton(), box->button(row.escape));
        EXPECT_EQ(box->text(), QStringLiteral("one\ntwo\nthree\nfour"));
        // Plain text keeps Qt from guessing that a message with angle brackets is markup and
        // rendering it.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
    }
    UserPrompt::Request request;
    request.kind = Kind::Confirm;
    request.buttons = Buttons::YesNoCancel;
    const auto box = UserPrompt::MakeMessageBox(request);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::Cancel));
    // A warning that asks: OK goes on, Cancel (and Esc) backs out.
    request.buttons = Buttons::OkCancel;
    // Only the buttons changed since the last box and the kind is still Confirm, so it is the
    // button set that brings the warning icon.
    const auto warning = UserPrompt::MakeMessageBox(request);
    EXPECT_EQ(warning->icon(), QMessageBox::Warning);
    EXPECT_EQ(warning->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(warning->escapeButton(), warning->button(QMessageBox::Cancel));

    // Queued in the order of the calls below. A title is named where it is not the kind's own: the
    // fifth is passed in by the caller, the sixth follows from OkCancel, which titles a Confirm
    // "Warning".
    orvtest::Prompts()
        .expect(Kind::Information, "i")
        .expect(Kind::Error, "e")
        .expect(Kind::Warning, "w")
        .expect(Kind::Confirm, "c", Answer::Yes)
        .expect(Kind::Information, "titled", Answer::Ok, QStringLiteral("Confirm Purge"))
        .expect(Kind::Confirm, "risky", Answer::Ok, QStringLiteral("Warning"));
    UserPrompt::information(QStringLiteral("i"));
    UserPrompt::error(QStringLiteral("e"));
    UserPrompt::warning(QStringLiteral("w"));
    EXPECT_EQ(UserPrompt::confirm(QStringLiteral("c")), Answer::Yes);
    UserPrompt::information(QStringLiteral("titled"), QStringLiteral("Confirm Purge"));
    EXPECT_EQ(UserPrompt::confirm(QStringLiteral("risky"), Buttons::OkCancel), Answer::Ok);
    const std::vector<orvtest::ShownPrompt>& shown = orvtest::Prompts().shown();
    // Fatal on purpose, since the lines below index into the vector.
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Information"));
    EXPECT_EQ(shown[1].title, QStringLiteral("Error"));
    EXPECT_EQ(shown[2].title, QStringLiteral("Warning"));
    EXPECT_EQ(shown[3].title, QStringLiteral("Confirm?"));
    EXPECT_EQ(shown[4].title, QStringLiteral("Confirm Purge"));
    EXPECT_EQ(shown[5].title, QStringLiteral("Warning"));
}

// The expectation is written with the raw text and is still met, while the recorded prompt holds
// the masked one. The title goes through the same masking as the text.
TEST(UserPrompt, PasswordsAreMaskedBeforeAnyoneSeesThem) {
    orvtest::Prompts().expect(Kind::Error, QStringLiteral("Cannot connect: PWD=s3cret;pwd={a;b}"), Answer::Ok,
                              QStringLiteral("Login Password=x"));
    UserPrompt::error(QStringLiteral("Cannot connect: PWD=s3cret;pwd={a;b}"), QStringLiteral("Login Password=x"));
    ASSERT_EQ(orvtest::Prompts().shown().size(), 1u);
    EXPECT_EQ(orvtest::Prompts().shown()[0].text, QStringLiteral("Cannot connect: PWD=********;pwd=********"));
    EXPECT_EQ(orvtest::Prompts().shown()[0].title, QStringLiteral("Login Password=********"));
}

// The helpers from here on each cause one failure for EXPECT_NONFATAL_FAILURE, which wants exactly
// one. An EXPECT_EQ inside a helper must therefore hold: a wrong fallback answer would add a
// second failure and be noticed.
void ShowASurprise() { UserPrompt::information(QStringLiteral("surprise")); }

// With nothing scripted, the answer falls back to the one that backs out: Cancel where the box has
// it.
void ConfirmUnexpectedly() { EXPECT_EQ(UserPrompt::confirm(QStringLiteral("Save?"), Buttons::YesNoCancel), Answer::Cancel); }

// The default buttons are Yes and No, so here backing out means No.
void ConfirmYesNoUnexpectedly() { EXPECT_EQ(UserPrompt::confirm(QStringLiteral("Go?")), Answer::No); }

// The prompt itself matches, but Yes is not among OK and Cancel. That is reported and the caller
// gets Cancel instead of an answer the real box could not give.
void AnswerOkCancelWithYes() {
    orvtest::Prompts().expect(Kind::Confirm, "risky", Answer::Yes, QStringLiteral("Warning"));
    EXPECT_EQ(UserPrompt::confirm(QStringLiteral("risky"), Buttons::OkCancel), Answer::Cancel);
}

// Verifying also empties the queue; otherwise "never" would still stand before "this one" in the
// next helper and the failure text there would differ.
void ExpectAndNeverShow() { orvtest::Prompts().expect(Kind::Warning, "never").VerifyAllShown(); }

// A mismatch does not use up the expectation, which the test below counts as still pending.
void ExpectOneAndShowAnother() {
    orvtest::Prompts().expect(Kind::Warning, "this one");
    UserPrompt::warning(QStringLiteral("another one"));
}

// The order of these calls matters, because they share one queue and one list of shown prompts.
TEST(ScriptedPrompt, APromptNobodyExpectedFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(ShowASurprise(), "unexpected prompt: Information \"Information\": \"surprise\"");
    EXPECT_NONFATAL_FAILURE(ConfirmUnexpectedly(), "unexpected prompt: Confirm \"Confirm?\": \"Save?\"");
    EXPECT_NONFATAL_FAILURE(ConfirmYesNoUnexpectedly(), "unexpected prompt: Confirm \"Confirm?\": \"Go?\"");
    EXPECT_NONFATAL_FAILURE(AnswerOkCancelWithYes(), "the box offers no such answer: risky");
    EXPECT_NONFATAL_FAILURE(ExpectAndNeverShow(), "expected prompt not shown: Warning \"Warning\": \"never\"");
    EXPECT_NONFATAL_FAILURE(ExpectOneAndShowAnother(), "expected: Warning \"Warning\": \"this one\"");
    // The expectation that was passed over is still queued; the test ends without it.
    EXPECT_EQ(orvtest::Prompts().pending(), 1u);
    EXPECT_NONFATAL_FAILURE(orvtest::Prompts().VerifyAllShown(), "expected prompt not shown: Warning");
    // The five are surprise, Save?, Go?, risky and another one: unexpected prompts are recorded
    // too, and verifying does not clear the list.
    EXPECT_EQ(orvtest::Prompts().shown().size(), 5u);
}

// A scripted std::nullopt plays the user who cancels the input, which askText keeps apart from an
// entered text.
TEST(ScriptedPrompt, AnswersTextsAndFillsDialogs) {
    orvtest::Prompts()
        .expectText(QStringLiteral("New Folder"), QStringLiteral("Name:"), QStringLiteral("scripts"))
        .expectText(QStringLiteral("New Folder"), QStringLiteral("Name:"), std::nullopt)
        .expectDialog(QStringLiteral("TQuestionDLG"), [](QDialog& dialog) {
            // The callback runs while runModal is under way, with the dialog already on the
            // screen, so it can send keys as a user would.
            EXPECT_TRUE(dialog.isVisible());
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
    EXPECT_EQ(UserPrompt::askText(QStringLiteral("New Folder"), QStringLiteral("Name:")), QStringLiteral("scripts"));
    EXPECT_EQ(UserPrompt::askText(QStringLiteral("New Folder"), QStringLiteral("Name:")), std::nullopt);
    TQuestionDLG dialog;
    EXPECT_EQ(UserPrompt::runModal(dialog), TQuestionDLG::No);
    EXPECT_FALSE(dialog.isVisible());
}

// The callback leaves the dialog alone. runModal must still come back, with No, so that a
// forgotten answer fails the test instead of hanging it.
void LeaveTheDialogOpen() {
    orvtest::Prompts().expectDialog(QStringLiteral("TQuestionDLG"), [](QDialog&) {});
    TQuestionDLG dialog;
    EXPECT_EQ(UserPrompt::runModal(dialog), TQuestionDLG::No);
}

TEST(ScriptedPrompt, ADialogLeftOpenFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(LeaveTheDialogOpen(), "the dialog TQuestionDLG was left open");
}

// The program's own boxes wait for the user; here a timer stands in for one, pressing `key` in
// the box once it shows, and closes whatever is left after a few seconds so that nothing hangs.
Answer ConfirmAsTheProgramDoes(Buttons buttons, Qt::Key key) {
    // Taking the scripted handler out makes confirm show a real box. The old handler is kept and
    // put back below, or the tests that follow would wait on real boxes.
    UserPrompt::Handler* scripted = UserPrompt::install(nullptr);
    QTimer press;
    // confirm blocks in the box's own event loop, so the key has to come from a timer that fires
    // inside it and looks for the box every 10 ms.
    press.setInterval(10);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            // Stopped before the key goes out, so that no later tick presses it again.
            press.stop();
            QTest::keyClick(box, key);
        }
    });
    press.start();
    // Captures nothing, because it can fire after this function has returned.
    QTimer::singleShot(5000, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    const Answer answer = UserPrompt::confirm(QStringLiteral("Object has been modified. Save it?"), buttons);
    UserPrompt::install(scripted);
    return answer;
}

// Esc takes the box's escape button and Return its default one, so Return gives Yes or OK
// depending on the button set.
TEST(UserPrompt, TheProgramsBoxesAnswerWhatTheUserPressed) {
    EXPECT_EQ(ConfirmAsTheProgramDoes(Buttons::YesNoCancel, Qt::Key_Escape), Answer::Cancel);
    EXPECT_EQ(ConfirmAsTheProgramDoes(Buttons::YesNo, Qt::Key_Escape), Answer::No);
    EXPECT_EQ(ConfirmAsTheProgramDoes(Buttons::YesNoCancel, Qt::Key_Return), Answer::Yes);
    EXPECT_EQ(ConfirmAsTheProgramDoes(Buttons::OkCancel, Qt::Key_Escape), Answer::Cancel);
    EXPECT_EQ(ConfirmAsTheProgramDoes(Buttons::OkCancel, Qt::Key_Return), Answer::Ok);
}

}  // namespace
