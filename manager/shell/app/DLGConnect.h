// The splash shown while the main window connects and checks the repository: a white panel with
// the logo and, in the strip PanelK2000 below it, 47 lamps of 15 x 10 pixels at left 15 x i + 7,
// top 3, maroon, one of them red and running to and fro (TConnectLamps), a step every 75 ms.
//
//   TConnectDLG splash;
//   splash.show();              // borderless, centred on the screen
//   mainWindow->Start();        // lets paint events through between its steps
//
// The steps come from a timer of the window thread, which stops with the splash; no thread runs.
#pragma once

#include <QDialog>

#include <array>

#include "UNTConnectLamps.h"

class QFrame;
class QLabel;
class QTimer;

class TConnectDLG : public QDialog {
    Q_OBJECT

public:
    static constexpr int kStepMilliseconds = 75;

    explicit TConnectDLG(QWidget* parent = nullptr);

    // One step of the lamps, as the timer runs it.
    void Step();
    const TConnectLamps& Lamps() const { return lamps_; }
    bool LampIsRed(int lamp) const;

    QLabel* ImageSplash;
    QFrame* PanelK2000;
    QTimer* Timer;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void PaintLamps();

    TConnectLamps lamps_;
    std::array<QFrame*, TConnectLamps::kCount> lampPanels_{};
};
