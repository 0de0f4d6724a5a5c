// The user at every box, in tests: each test queues the prompts it expects, in order, with their
// answers; the test main installs a fresh queue for every test (InstallScriptedPrompts).
//
//   orvtest::Prompts().expect(UserPrompt::Kind::Confirm, GetLanguageString(2059), UserPrompt::Answer::No);
//   orvtest::Prompts().expectDialog("TUserDLG", [](QDialog& dialog) {
//       QTest::keyClicks(dialog.findChild<QLineEdit*>("EditLogin"), "anna");
//       QTest::keyClick(&dialog, Qt::Key_Return);
//   });
//   window.Delete();                       // asks, and is answered No
//
// - A prompt is matched against the next expectation by kind, title (the kind's own title unless the
//   expectation names one) and text, exactly (or by a pattern), after masking as UserPrompt masks it. A confirmation's
//   expectation names its answer: Yes, No, or Cancel where the box offers it.
// - A prompt that does not match, or comes when none is expected, fails the running test and is
//   answered as a user who backs out would answer it (Cancel, No, OK, no text, a rejected dialog).
//   An expectation still queued when the test ends fails it too.
// - A dialog expected by expectDialog is shown (not modally: nothing waits), its first paint waited
//   for, and handed to the callback, which must close it; one left open fails the test.
// - Every prompt shown is recorded, expected or not.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "UserPrompt.h"

namespace orvtest {

// A prompt as shown: kind, title and text, masked.
struct ShownPrompt {
    UserPrompt::Kind kind;
    QString title;
    QString text;
};

class ScriptedPrompt : public UserPrompt::Handler {
public:
    ScriptedPrompt& expect(UserPrompt::Kind kind, const QString& text, UserPrompt::Answer answer = UserPrompt::Answer::Ok,
                           const std::optional<QString>& title = std::nullopt);
    // A prompt whose text matches the pattern (after masking): for texts that carry a database's own
    // words.
    ScriptedPrompt& expectMatching(UserPrompt::Kind kind, const QRegularExpression& pattern,
                                   UserPrompt::Answer answer = UserPrompt::Answer::Ok,
                                   const std::optional<QString>& title = std::nullopt);
    // An askText prompt; a reply of nullopt cancels it.
    ScriptedPrompt& expectText(const QString& title, const QString& prompt, const std::optional<QString>& reply);
    // runModal of a dialog of this class (its metaObject's class name).
    ScriptedPrompt& expectDialog(const QString& className, std::function<void(QDialog&)> fillAndClose);

    const std::vector<ShownPrompt>& shown() const { return shown_; }
    // Expectations not met yet.
    size_t pending() const { return expected_.size(); }
    // Fails the running test for each expectation still queued, and forgets them.
    void VerifyAllShown();

    UserPrompt::Reply Answer(const UserPrompt::Request& request) override;

private:
    struct Expected {
        UserPrompt::Kind kind;
        std::optional<QString> title;
        QString text;
        UserPrompt::Answer answer = UserPrompt::Answer::Ok;
        std::optional<QString> reply;
        std::function<void(QDialog&)> fillAndClose;
        std::optional<QRegularExpression> pattern{};
    };

    bool Matches(const Expected& expected, const UserPrompt::Request& request) const;

    std::vector<Expected> expected_;
    std::vector<ShownPrompt> shown_;
};

// The queue of the running test.
ScriptedPrompt& Prompts();

// Called by the test main before the tests run: every test gets a fresh queue, checked at its end;
// a child scenario gets one that expects nothing.
void InstallScriptedPrompts();

// "Information", "Confirm", ... for messages.
const char* KindName(UserPrompt::Kind kind);

}  // namespace orvtest
