// The base of the manager's confirmations that the user can tell not to ask again.
//
//   TQuestionDLG dialog(parent);                     // a descendant sets these in its constructor
//   dialog.setWindowTitle("Confirm Purge");
//   dialog.SetQuestion(GetLanguageString(2007));
//   dialog.CheckBoxSaveQuestion->setText(GetLanguageString(2008));
//   dialog.SetOption(kOptionAskOnPurge);
//   if (UserPrompt::runModal(dialog) == TQuestionDLG::Yes) { ... }
//
// - The client area is 264 x 112 pixels; a question whose right edge + 10 passes 272 widens the
//   dialog to that edge + 10 (the check box likewise). Taller questions push the check box and the
//   buttons down. With a font taller than the one the sizes were made for, every size grows with it.
// - Yes and No are 75 x 25, Yes at (width - 75 - 75 - 5) / 2 rounded towards zero and No 5 pixels
//   right of it, on every resize. Yes is the default button; Esc, or closing the window, answers No.
// - The check box (meaning: always ask) starts ticked; however the dialog closes, its state is
//   written as the dialog's option (SetOption), and only that option.
// - ImageInfo shows and ImageWarning hides unless a descendant changes that; both lie at one place.
#pragma once

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QLabel;
class QPushButton;

class TQuestionDLG : public QDialog {
    Q_OBJECT

public:
    // The results, as the modal results of the confirmations have always been numbered.
    static constexpr int Yes = 6;
    static constexpr int No = 7;

    explicit TQuestionDLG(QWidget* parent = nullptr);

    void SetQuestion(const QString& text);
    QString GetQuestion() const { return question_; }
    // The option (a kOption bit of UNTOptions.h) that the check box is written to; 0 writes none.
    void SetOption(uint32_t bit) { option_ = bit; }

    // Places the controls again, for a descendant that changed a caption or shown or hidden one.
    void ArrangeControls();

    QLabel* ImageInfo;
    QLabel* ImageWarning;
    QLabel* LabelQuestion;
    QCheckBox* CheckBoxSaveQuestion;
    QPushButton* ButtonYes;
    QPushButton* ButtonNo;

public slots:
    void done(int result) override;
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A designed pixel size at this dialog's font.
    int Scaled(int pixels) const;
    void CentreButtons();

    QString question_;
    uint32_t option_ = 0;
};
