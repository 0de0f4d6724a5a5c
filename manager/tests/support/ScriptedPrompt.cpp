/*
 * Plays the user at the boxes a test raises. UserPrompt passes a request to the installed handler,
 * whose Answer compares it with the front of the queue the test filled and gives back the scripted
 * reply or, after a failure, that of a user who backs out. PromptListener puts a fresh
 * ScriptedPrompt in place as each test starts and reports what is left of its queue at the end.
 */
#include "ScriptedPrompt.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "UNTSecrets.h"

namespace orvtest {

namespace {

std::unique_ptr<ScriptedPrompt>& Current() {
    static std::unique_ptr<ScriptedPrompt> current = std::make_unique<ScriptedPrompt>();
    return current;
}

std::string Describe(UserPrompt::Kind kind, const QString& title, const QString& text) {
    return std::string(KindName(kind)) + " \"" + title.toStdString() + "\": \"" + text.toStdString() + "\"";
}

// In a test the failure does not stop anything, so callers go on and must still return a reply.
void Fail(const std::string& message) {
    if (::testing::UnitTest::GetInstance()->current_test_info()) {
        ADD_FAILURE() << message;
        return;
    }
    // Outside a test (a child scenario) nobody could answer: end the process, saying why.
    std::fprintf(stderr, "%s\n", message.c_str());
    // _Exit flushes no stream and runs no destructors, so the message is pushed out first.
    std::fflush(stderr);
    std::_Exit(97);
}

// What a user who backs out answers.
UserPrompt::Reply BackOut(const UserPrompt::Request& request) {
    UserPrompt::Reply reply;
    if (request.kind == UserPrompt::Kind::Confirm) {
        reply.answer = request.buttons == UserPrompt::Buttons::YesNo ? UserPrompt::Answer::No : UserPrompt::Answer::Cancel;
    } else if (request.kind == UserPrompt::Kind::AskText) {
        reply.answer = UserPrompt::Answer::Cancel;
    } else if (request.kind == UserPrompt::Kind::Modal) {
        request.dialog->reject();
        reply.dialogResult = request.dialog->result();
    }
    return reply;
}

class PromptListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        // This assignment destroys the handler still installed, so the new one has to be installed
        // before a prompt can come.
        Current() = std::make_unique<ScriptedPrompt>();
        UserPrompt::install(Current().get());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Current()->VerifyAllShown(); }
};

}  // namespace

const char* KindName(UserPrompt::Kind kind) {
    switch (kind) {
        case UserPrompt::Kind::Information: return "Information";
        case UserPrompt::Kind::Error: return "Error";
        case UserPrompt::Kind::Warning: return "Warning";
        case UserPrompt::Kind::Confirm: return "Confirm";
        case UserPrompt::Kind::AskText: return "AskText";
        case UserPrompt::Kind::Modal: return "Modal";
    }
    return "?";
}

ScriptedPrompt& ScriptedPrompt::expect(UserPrompt::Kind kind, const QString& text, UserPrompt::Answer answer,
                                       const std::optional<QString>& title) {
    // Requests arrive masked, so the expectation is masked the same way; an absent title stays
    // absent and later stands for the kind's default.
    const std::optional<QString> masked = title ? std::optional<QString>(MaskSecrets(*title)) : std::nullopt;
    expected_.push_back(Expected{kind, masked, MaskSecrets(text), answer, std::nullopt, {}});
    return *this;
}

ScriptedPrompt& ScriptedPrompt::expectMatching(UserPrompt::Kind kind, const QRegularExpression& pattern,
                                               UserPrompt::Answer answer, const std::optional<QString>& title) {
    // The text between slashes only serves messages: once pattern is set, Matches no longer looks
    // at it.
    expect(kind, QStringLiteral("/") + pattern.pattern() + QStringLiteral("/"), answer, title);
    expected_.back().pattern = pattern;
    return *this;
}

// An empty reply still answers Ok; only nullopt cancels.
ScriptedPrompt& ScriptedPrompt::expectText(const QString& title, const QString& prompt,
                                           const std::optional<QString>& reply) {
    expected_.push_back(Expected{UserPrompt::Kind::AskText, MaskSecrets(title), MaskSecrets(prompt),
                                 reply ? UserPrompt::Answer::Ok : UserPrompt::Answer::Cancel, reply, {}});
    return *this;
}

ScriptedPrompt& ScriptedPrompt::expectDialog(const QString& className, std::function<void(QDialog&)> fillAndClose) {
    expected_.push_back(Expected{UserPrompt::Kind::Modal, std::nullopt, className, UserPrompt::Answer::Ok,
                                 std::nullopt, std::move(fillAndClose)});
    return *this;
}

bool ScriptedPrompt::Matches(const Expected& expected, const UserPrompt::Request& request) const {
    if (expected.kind != request.kind) {
        return false;
    }
    // A pattern may match anywhere in the text; it needs anchors to demand the whole.
    if (expected.pattern ? !expected.pattern->match(request.text).hasMatch() : expected.text != request.text) {
        return false;
    }
    if (request.kind == UserPrompt::Kind::Modal) {
        return true;
    }
    return request.title == expected.title.value_or(UserPrompt::DefaultTitle(request.kind));
}

// Looks only at the front of the queue. A prompt that does not match leaves that expectation
// queued, so it can still meet a later prompt or be reported at the test's end.
UserPrompt::Reply ScriptedPrompt::Answer(const UserPrompt::Request& request) {
    shown_.push_back(ShownPrompt{request.kind, request.title, request.text});
    if (expected_.empty() || !Matches(expected_.front(), request)) {
        std::string message = "unexpected prompt: " + Describe(request.kind, request.title, request.text);
        if (!expected_.empty()) {
            const Expected& next = expected_.front();
            message += "\n  expected: " +
                       Describe(next.kind, next.title.value_or(UserPrompt::DefaultTitle(next.kind)), next.text);
        }
        Fail(message);
        return BackOut(request);
    }
    // Taken out of the queue before the callback runs, because a callback that raises another
    // prompt comes back into Answer and needs the next expectation in front.
    const Expected expected = std::move(expected_.front());
    expected_.erase(expected_.begin());
    UserPrompt::Reply reply;
    reply.answer = expected.answer;
    reply.text = expected.reply;
    if (request.kind == UserPrompt::Kind::Confirm) {
        // OkCancel takes Ok or Cancel; other boxes take Yes or No, and Cancel only with
        // YesNoCancel. An expectation left at its default Ok thus fails on a YesNo box and is
        // answered No.
        const bool okCancel = request.buttons == UserPrompt::Buttons::OkCancel;
        const bool offered = okCancel ? expected.answer == UserPrompt::Answer::Ok || expected.answer == UserPrompt::Answer::Cancel
                                      : expected.answer != UserPrompt::Answer::Ok &&
                                            (expected.answer != UserPrompt::Answer::Cancel ||
                                             request.buttons == UserPrompt::Buttons::YesNoCancel);
        if (!offered) {
            Fail("the box offers no such answer: " + request.text.toStdString());
            reply = BackOut(request);
        }
    }
    if (request.kind == UserPrompt::Kind::Modal) {
        QDialog& dialog = *request.dialog;
        // Clears a result left from an earlier showing, so that the one read below comes from this
        // showing.
        dialog.setResult(0);
        dialog.show();
        if (!QTest::qWaitForWindowExposed(&dialog)) {
            Fail("the dialog " + request.text.toStdString() + " was never shown");
        }
        dialog.activateWindow();
        if (!QTest::qWaitForWindowActive(&dialog)) {
            Fail("the dialog " + request.text.toStdString() + " never became active");
        }
        if (expected.fillAndClose) {
            expected.fillAndClose(dialog);
        }
        if (dialog.isVisible()) {
            Fail("the dialog " + request.text.toStdString() + " was left open");
            dialog.reject();
        }
        reply.dialogResult = dialog.result();
    }
    return reply;
}

void ScriptedPrompt::VerifyAllShown() {
    for (const Expected& missing : expected_) {
        Fail("expected prompt not shown: " +
             Describe(missing.kind, missing.title.value_or(UserPrompt::DefaultTitle(missing.kind)), missing.text));
    }
    // Forgotten once reported, so a test that calls this itself does not get the same failures
    // again at its end.
    expected_.clear();
}

ScriptedPrompt& Prompts() { return *Current(); }

void InstallScriptedPrompts() {
    // Installed at once as well, for a process that runs no test and so never reaches OnTestStart.
    UserPrompt::install(Current().get());
    ::testing::UnitTest::GetInstance()->listeners().Append(new PromptListener);
}

}  // namespace orvtest
