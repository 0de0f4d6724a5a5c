// "Script Error": the server's answer to a script that did not pass its check, as plain text. Shown
// modeless, one window per failed check; a closed window frees itself.
#pragma once

#include <QDialog>

class QTextEdit;

class TScriptErrorDLG : public QDialog {
    Q_OBJECT

public:
    explicit TScriptErrorDLG(QWidget* owner);

    void SetErrorText(const QString& text);

    QTextEdit* RichEditError = nullptr;
};

// Opens a new window owned by `owner` with the text, centred on the screen.
TScriptErrorDLG* ShowScriptError(QWidget* owner, const QString& text);
