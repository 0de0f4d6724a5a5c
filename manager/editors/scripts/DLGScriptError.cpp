/*
 * Shows a script's error text in a read-only window that does not block the program.
 * ShowScriptError creates the window, fills it, centres it and returns it while it is still open.
 */
#include "DLGScriptError.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

TScriptErrorDLG::TScriptErrorDLG(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ScriptErrorDLG"));
    // Closing deletes the window, so a caller must not use the returned pointer after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Script Error"));
    resize(509, 207);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    RichEditError = new QTextEdit(this);
    RichEditError->setObjectName(QStringLiteral("RichEditError"));
    RichEditError->setReadOnly(true);
    RichEditError->setAcceptRichText(false);
    layout->addWidget(RichEditError);
}

void TScriptErrorDLG::SetErrorText(const QString& text) {
    RichEditError->clear();
    // Set as plain text, so characters such as < in a message are not read as markup.
    RichEditError->setPlainText(text);
}

TScriptErrorDLG* ShowScriptError(QWidget* owner, const QString& text) {
    auto* window = new TScriptErrorDLG(owner);
    window->SetErrorText(text);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        // On an available area of 1920 by 1040 at 0,0, a 509 by 207 window lands at 705,416.
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->setModal(false);
    window->show();
    return window;
}
