// "About ORV Manager": the product's picture and version, and the credits that roll up over the
// picture when the user presses a mouse button with Ctrl and Shift held.
//
//   TAboutDLG about(this);
//   UserPrompt::runModal(about);
//
// - 559 by 401 pixels (wider, and taller, where a larger font needs it for the version line and
//   "OK"), white, without title-bar buttons; the picture "SPLASH" (a resource, as "ORVTEAM") fills
//   it; the version memo reads "iVorn Flowline Junctura " and the FileVersion of the program's
//   version section (read from its own file as `orv-server -Version` reads a program's); "OK" ends
//   the credits and closes.
// - Credits mode (a press with Ctrl+Shift toggles it): the window is 200/255 opaque and, every 30 ms
//   on the window thread, each credit label (371 by 25 at left 0, top 68, 16 points, white) moves up
//   a pixel, every tenth step shrinking (font and height one less) instead; a label at top 0 goes,
//   one reaching top 44 brings the next line. With no label left, or the mode turned off, the window
//   is opaque again, the memo hidden and the picture "ORVTEAM". A press while labels roll removes
//   them all; a press after the end shows the memo and "SPLASH" again and ends the mode.
#pragma once

#include <QDialog>
#include <QStringList>

#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

class TAboutDLG : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWidth = 559;
    static constexpr int kHeight = 401;
    static constexpr int kStepMs = 30;

    // `programFile`: the file whose version section is read; the running program's by default.
    explicit TAboutDLG(QWidget* parent = nullptr, const QString& programFile = QString());

    // "iVorn Flowline Junctura" and the program's FileVersion.
    static QString VersionText(const QString& programFile);
    static QStringList DefaultCreditLines();
    void SetCreditLines(const QStringList& lines) { creditLines_ = lines; }

    bool CreditsMode() const { return creditsMode_; }
    // "SPLASH" or "ORVTEAM".
    const QString& PictureName() const { return picture_; }
    const std::vector<QLabel*>& CreditLabels() const { return labels_; }

    QLabel* LogoImage = nullptr;
    QPlainTextEdit* MemoVersion = nullptr;
    QPlainTextEdit* MemoCredits = nullptr;
    QPushButton* ButtonOk = nullptr;
    QTimer* CreditsTimer = nullptr;

public slots:
    // One step of the credits loop.
    void CreditsStep();
    void accept() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PlaceControls();
    void ShowPicture(const QString& name);
    void StartCredits();
    void EndCredits();
    void AddCreditLabel();
    void RemoveLabels();

    QStringList creditLines_;
    bool creditsMode_ = false;
    QString picture_;
    std::vector<QLabel*> labels_;
    int nextLine_ = 0;
    int steps_ = 0;
};
