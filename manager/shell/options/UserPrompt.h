// Every box the manager shows, and every dialog it runs modally, goes through UserPrompt: message
// boxes in the program, the scripted answers of manager/tests/support/ScriptedPrompt.h in tests, so
// that nothing modal ever waits for a user who is not there.
//
//   UserPrompt::information(GetLanguageString(2143));                       // titled "Information"
//   if (UserPrompt::confirm(GetLanguageString(2059), UserPrompt::Buttons::YesNoCancel)
//       == UserPrompt::Answer::Cancel) { return false; }
//   TUserDLG dialog(this);
//   if (UserPrompt::runModal(dialog) == QDialog::Accepted) { ... }
//
// - information, error and warning are titled 2087 "Information", 2089 "Error" and 2088 "Warning",
//   confirm 2146 "Confirm?", unless the caller names a title; each box has its kind's icon.
// - confirm answers Yes, No or Cancel (Cancel only with YesNoCancel); Esc answers No, or Cancel
//   when the box has it. With OkCancel it is a warning that answers Ok or Cancel (Esc), titled 2088
//   "Warning" unless the caller names a title. askText answers the text, or nullopt when the user cancels.
// - Every title and text is masked first (MaskSecrets: the values of PWD= and Password=), so the
//   request that a handler sees holds no password. Texts are plain; CR LF, CR and LF each break a
//   line.
// - runModal(dialog) answers what dialog.exec() would. It is the only way a manager window opens
//   modally. Window thread only.
#pragma once

#include <QString>

#include <memory>
#include <optional>

class QDialog;
class QMessageBox;
class QWidget;

class UserPrompt {
public:
    enum class Kind { Information, Error, Warning, Confirm, AskText, Modal };
    enum class Answer { Ok, Yes, No, Cancel };
    enum class Buttons { YesNo, YesNoCancel, OkCancel };

    // What the user is asked or told, as a handler sees it (masked).
    struct Request {
        Kind kind = Kind::Information;
        QString title;  // Modal: the dialog's window title
        QString text;   // AskText: the prompt; Modal: the dialog's class name
        Buttons buttons = Buttons::YesNo;  // Confirm
        QString defaultText;               // AskText
        QDialog* dialog = nullptr;         // Modal
    };

    struct Reply {
        Answer answer = Answer::Ok;
        std::optional<QString> text;  // AskText
        int dialogResult = 0;         // Modal
    };

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual Reply Answer(const Request& request) = 0;
    };

    static void information(const QString& text, const QString& title = QString());
    static void error(const QString& text, const QString& title = QString());
    static void warning(const QString& text, const QString& title = QString());
    static Answer confirm(const QString& text, Buttons buttons = Buttons::YesNo, const QString& title = QString());
    static std::optional<QString> askText(const QString& title, const QString& prompt,
                                          const QString& defaultText = QString());
    static int runModal(QDialog& dialog);

    // Puts `handler` in place of the one in use and answers that one; nullptr puts back the message
    // boxes. The caller keeps the handler alive while it is installed.
    static Handler* install(Handler* handler);

    // The message box that the program shows for an Information, Error, Warning or Confirm request,
    // not yet shown.
    static std::unique_ptr<QMessageBox> MakeMessageBox(const Request& request, QWidget* parent = nullptr);

    // The title of a kind's boxes.
    static QString DefaultTitle(Kind kind);

    // The text as a box shows it: every CR LF, CR and LF one line break.
    static QString DisplayText(const QString& text);
};
