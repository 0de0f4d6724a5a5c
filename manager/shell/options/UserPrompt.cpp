/*
 * Puts the program's messages and questions to the user through one replaceable handler. The calls
 * pack their arguments into a Request; Ask masks secrets in its title and text, then hands it to
 * the installed handler, or to the built-in one that shows Qt dialogs, and returns the Reply. The
 * built-in handler waits in exec(), so a call returns only when the user is done. The installed
 * handler is one pointer shared by the whole program.
 */
#include "UserPrompt.h"

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "UNTLanguage.h"
#include "UNTSecrets.h"

namespace {

// The modal dialog comes first, so that a box opened from it stays in front of it. The result may
// be null, which gives a box without a parent.
QWidget* ActiveParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    return QApplication::activeWindow();
}

// The program's handler: message boxes and modal dialogs that wait for the user.
class MessageBoxHandler : public UserPrompt::Handler {
public:
    UserPrompt::Reply Answer(const UserPrompt::Request& request) override {
        UserPrompt::Reply reply;
        switch (request.kind) {
            case UserPrompt::Kind::AskText: {
                QInputDialog input(ActiveParent());
                input.setWindowTitle(request.title);
                input.setLabelText(UserPrompt::DisplayText(request.text));
                input.setTextValue(request.defaultText);
                if (input.exec() == QDialog::Accepted) {
                    reply.text = input.textValue();
                } else {
                    reply.answer = UserPrompt::Answer::Cancel;
                }
                return reply;
            }
            case UserPrompt::Kind::Modal:
                reply.dialogResult = request.dialog->exec();
                return reply;
            default: {
                const std::unique_ptr<QMessageBox> box = UserPrompt::MakeMessageBox(request, ActiveParent());
                box->exec();
                QAbstractButton* clicked = box->clickedButton();
                const QMessageBox::StandardButton button = clicked ? box->standardButton(clicked) : QMessageBox::NoButton;
                reply.answer = button == QMessageBox::Yes   ? UserPrompt::Answer::Yes
                               : button == QMessageBox::No  ? UserPrompt::Answer::No
                               : button == QMessageBox::Cancel ? UserPrompt::Answer::Cancel
                                                               : UserPrompt::Answer::Ok;
                // A Yes/No question has no Ok button, so Ok here means that no known button was
                // clicked. It becomes the answer that Esc gives: Cancel with three buttons, No
                // with two.
                if (request.kind == UserPrompt::Kind::Confirm && reply.answer == UserPrompt::Answer::Ok &&
                    request.buttons != UserPrompt::Buttons::OkCancel) {
                    reply.answer = request.buttons == UserPrompt::Buttons::YesNoCancel ? UserPrompt::Answer::Cancel
                                                                                       : UserPrompt::Answer::No;
                }
                return reply;
            }
        }
    }
};

MessageBoxHandler& ProgramHandler() {
    static MessageBoxHandler handler;
    return handler;
}

// Returns a reference to the pointer, so that install can assign through it; null stands for the
// built-in handler.
UserPrompt::Handler*& Installed() {
    static UserPrompt::Handler* handler = nullptr;
    return handler;
}

// Taken by value because its texts are rewritten. Masking comes before the choice of handler, so
// an installed one gets masked texts too.
UserPrompt::Reply Ask(UserPrompt::Request request) {
    request.title = MaskSecrets(request.title);
    request.text = MaskSecrets(request.text);
    UserPrompt::Handler* handler = Installed();
    return handler ? handler->Answer(request) : ProgramHandler().Answer(request);
}

// An empty title stands for the kind's default one. The reply is dropped, as these boxes offer no
// choice.
void Tell(UserPrompt::Kind kind, const QString& text, const QString& title) {
    UserPrompt::Request request;
    request.kind = kind;
    request.title = title.isEmpty() ? UserPrompt::DefaultTitle(kind) : title;
    request.text = text;
    Ask(std::move(request));
}

}  // namespace

QString UserPrompt::DefaultTitle(Kind kind) {
    switch (kind) {
        case Kind::Information: return GetLanguageString(2087);
        case Kind::Error: return GetLanguageString(2089);
        case Kind::Warning: return GetLanguageString(2088);
        case Kind::Confirm: return GetLanguageString(2146);
        default: return QString();
    }
}

// The pairs go first; otherwise each "\r\n" would end as two line breaks. "a\r\nb\rc" becomes
// "a\nb\nc".
QString UserPrompt::DisplayText(const QString& text) {
    QString out = text;
    out.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

void UserPrompt::information(const QString& text, const QString& title) { Tell(Kind::Information, text, title); }

void UserPrompt::error(const QString& text, const QString& title) { Tell(Kind::Error, text, title); }

void UserPrompt::warning(const QString& text, const QString& title) { Tell(Kind::Warning, text, title); }

UserPrompt::Answer UserPrompt::confirm(const QString& text, Buttons buttons, const QString& title) {
    Request request;
    request.kind = Kind::Confirm;
    // An Ok/Cancel question counts as a warning: it takes that default title here and that icon in
    // MakeMessageBox.
    const bool warning = buttons == Buttons::OkCancel;
    request.title = !title.isEmpty() ? title : DefaultTitle(warning ? Kind::Warning : Kind::Confirm);
    request.text = text;
    request.buttons = buttons;
    return Ask(std::move(request)).answer;
}

std::optional<QString> UserPrompt::askText(const QString& title, const QString& prompt, const QString& defaultText) {
    Request request;
    request.kind = Kind::AskText;
    request.title = title;
    request.text = prompt;
    request.defaultText = defaultText;
    Reply reply = Ask(std::move(request));
    // Cancel is told apart by the answer, not by the text, so a field that was emptied and
    // accepted is not taken for a cancelled dialog.
    return reply.answer == Answer::Cancel ? std::nullopt : reply.text;
}

int UserPrompt::runModal(QDialog& dialog) {
    Request request;
    request.kind = Kind::Modal;
    request.title = dialog.windowTitle();
    // The class name lets a handler tell which dialog is asking. A class without Q_OBJECT would
    // give the name of its base.
    request.text = QString::fromLatin1(dialog.metaObject()->className());
    request.dialog = &dialog;
    return Ask(std::move(request)).dialogResult;
}

// The handler is not owned or deleted here, so it has to live as long as it is installed.
// Installing the returned pointer again restores the one before.
UserPrompt::Handler* UserPrompt::install(Handler* handler) {
    Handler* before = Installed();
    Installed() = handler;
    return before;
}

std::unique_ptr<QMessageBox> UserPrompt::MakeMessageBox(const Request& request, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(request.title);
    // Keeps Qt from taking a message that looks like markup for rich text; its angle brackets show
    // as they are.
    box->setTextFormat(Qt::PlainText);
    box->setText(DisplayText(request.text));
    switch (request.kind) {
        case Kind::Error: box->setIcon(QMessageBox::Critical); break;
        case Kind::Warning: box->setIcon(QMessageBox::Warning); break;
        case Kind::Confirm:
            box->setIcon(request.buttons == Buttons::OkCancel ? QMessageBox::Warning : QMessageBox::Question);
            break;
        default: box->setIcon(QMessageBox::Information); break;
    }
    if (request.kind == Kind::Confirm && request.buttons == Buttons::OkCancel) {
        // The buttons have to be added first: the default and escape buttons are looked up among
        // those the box already has.
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box->setDefaultButton(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Cancel);
    } else if (request.kind == Kind::Confirm) {
        const bool withCancel = request.buttons == Buttons::YesNoCancel;
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | (withCancel ? QMessageBox::Cancel : QMessageBox::NoButton));
        box->setDefaultButton(QMessageBox::Yes);
        // Closing the window counts as this button too, so it gives Cancel with three buttons and
        // No with two.
        box->setEscapeButton(withCancel ? QMessageBox::Cancel : QMessageBox::No);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->setDefaultButton(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
    }
    return box;
}
