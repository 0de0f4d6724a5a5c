// The box that tells why an object cannot be deleted, with the list of what still uses it behind
// a details button.
//
//   TDetailErrorDLG dialog;
//   dialog.SetMessage(FormatLanguageString(2027, {title}));
//   dialog.SetDetails({"DemoShop   Export   "});
//   UserPrompt::runModal(dialog);
//
// - Titled "Information" (2087), fixed in size, centred on its parent: an information icon, the
//   message word-wrapped, "OK", and the details button.
// - It opens collapsed, the client 146 pixels high, the details hidden and the button reading
//   "Details >>" (2158); the button toggles to 333 pixels with the read-only details shown and
//   "<< Details" (2159).
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TDetailErrorDLG : public QDialog {
    Q_OBJECT

public:
    static constexpr int kCollapsedHeight = 146;
    static constexpr int kExpandedHeight = 333;
    static constexpr int kClientWidth = 440;

    explicit TDetailErrorDLG(QWidget* parent = nullptr);

    void SetMessage(const QString& text);
    // The lines replace the details shown.
    void SetDetails(const QStringList& lines);
    bool Expanded() const { return expanded_; }

    QLabel* ImageInfo;
    QLabel* LabelMessage;
    QPlainTextEdit* MemoErrorDetails;
    QPushButton* ButtonOK;
    QPushButton* ButtonDetails;

public slots:
    void ButtonDetailsClick();

private:
    void ShowExpanded(bool expanded);

    bool expanded_ = false;
};
