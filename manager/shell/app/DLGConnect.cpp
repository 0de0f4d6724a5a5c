/*
 * Shows a borderless splash and animates the strip of lamps under its image. The constructor
 * builds the panels once; after that each timer tick goes through Step, which advances lamps_ and
 * has PaintLamps colour the panels from it. Showing the dialog starts the timer and hiding it
 * stops it, while lamps_ keeps its state in between.
 */
#include "DLGConnect.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "UNTLogo.h"

namespace {

constexpr int kLampWidth = 15;
constexpr int kLampHeight = 10;
// 7 pixels stay free at either end, the same 7 as in the lamps' setGeometry: 47 * 15 + 14 = 719.
constexpr int kStripWidth = TConnectLamps::kCount * kLampWidth + 2 * 7;
constexpr int kStripHeight = kLampHeight + 2 * 3;
constexpr int kImageHeight = 200;

const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);

// The colour shows only on a panel with autoFillBackground set, as the constructor does for the
// lamps.
void SetColour(QFrame* panel, const QColor& colour) {
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, colour);
    panel->setPalette(palette);
}

}  // namespace

TConnectDLG::TConnectDLG(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      ImageSplash(new QLabel(this)),
      PanelK2000(new QFrame(this)),
      Timer(new QTimer(this)) {
    setObjectName(QStringLiteral("ConnectDLG"));
    // The splash is white whatever the desktop's palette.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    ImageSplash->setObjectName(QStringLiteral("ImageSplash"));
    ImageSplash->setFixedSize(kStripWidth, kImageHeight);
    PanelK2000->setObjectName(QStringLiteral("PanelK2000"));
    PanelK2000->setFixedSize(kStripWidth, kStripHeight);
    for (int i = 0; i < TConnectLamps::kCount; ++i) {
        auto* lamp = new QFrame(PanelK2000);
        lamp->setObjectName(QStringLiteral("Lamp%1").arg(i));
        lamp->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        lamp->setLineWidth(1);
        lamp->setAutoFillBackground(true);
        // Lamp 0 starts at 7 and lamp 46 at 697, ending at 712 of 719.
        lamp->setGeometry(kLampWidth * i + 7, 3, kLampWidth, kLampHeight);
        lampPanels_[static_cast<size_t>(i)] = lamp;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ImageSplash);
    layout->addWidget(PanelK2000);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    PaintLamps();

    Timer->setInterval(kStepMilliseconds);
    connect(Timer, &QTimer::timeout, this, &TConnectDLG::Step);
}

bool TConnectDLG::LampIsRed(int lamp) const { return lamps_.IsRed(lamp); }

void TConnectDLG::Step() {
    lamps_.Step();
    PaintLamps();
    // repaint() draws at once instead of waiting for a later paint event.
    repaint();
}

void TConnectDLG::PaintLamps() {
    for (int i = 0; i < TConnectLamps::kCount; ++i) {
        SetColour(lampPanels_[static_cast<size_t>(i)], lamps_.IsRed(i) ? kRed : kMaroon);
    }
}

void TConnectDLG::showEvent(QShowEvent* event) {
    ImageSplash->setPixmap(BannerPixmap(ImageSplash->size(), devicePixelRatioF()));
    // The size must be final here, since the centring below uses rect().
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // For an area of 1920 x 1040 at the origin and a splash of 719 x 216: (959, 519) - (359,
        // 107) = (600, 412).
        move(area.center() - rect().center());
    }
    Timer->start();
    QDialog::showEvent(event);
}

void TConnectDLG::hideEvent(QHideEvent* event) {
    Timer->stop();
    QDialog::hideEvent(event);
}
