/*
 * Draws a fixed-size box of picture, version line and button, and rolls the credits as child
 * labels moved by a timer. The state is creditsMode_ together with labels_: mode on with labels
 * means rolling, mode on without labels means the roll has ended. mousePressEvent starts and stops
 * the roll, CreditsStep advances it on each timeout, and EndCredits shows the closing picture.
 * PlaceControls must size the window before ShowPicture runs, since the picture is framed to that
 * size.
 */
#include "DLGAbout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include "engine/ORVVersionBlock.h"

namespace {

constexpr int kLabelWidth = 371;
constexpr int kLabelHeight = 25;
constexpr int kLabelStartTop = 68;
constexpr int kNextLineTop = 44;
constexpr int kLabelPoints = 16;
constexpr double kCreditsOpacity = 200.0 / 255.0;

// `picture` on a box that a larger font made larger: centred at the top rather than stretched out of
// shape, its edge columns and its last row (the field's colour) carried on to the box's edges.
QPixmap Framed(const QPixmap& picture, const QSize& size) {
    // Compared in device-independent pixels: an 1118 by 802 pixmap of ratio 2 counts as 559 by 401
    // and comes back unchanged for a box of that size.
    const QSize own = picture.deviceIndependentSize().toSize();
    if (own == size || picture.isNull()) {
        return picture;
    }
    const qreal ratio = picture.devicePixelRatio();
    // A new pixmap has undefined contents, so the three strips and the picture must cover it
    // between them.
    QPixmap framed(size * ratio);
    framed.setDevicePixelRatio(ratio);
    QPainter painter(&framed);
    // A 559 by 401 picture on a 660 by 421 box gives left 50 and right 609; the right strip is 51
    // wide and takes the odd pixel, the bottom strip is 20 high.
    const int left = (size.width() - own.width()) / 2;
    const int right = left + own.width();
    // Source rectangles count the pixmap's real pixels, unlike the targets, so own must not be
    // used for them.
    const int width = picture.width(), height = picture.height();
    painter.drawPixmap(QRect(0, 0, left, own.height()), picture, QRect(0, 0, 1, height));
    painter.drawPixmap(QRect(right, 0, size.width() - right, own.height()), picture, QRect(width - 1, 0, 1, height));
    painter.drawPixmap(QRect(0, own.height(), size.width(), size.height() - own.height()), picture,
                       QRect(0, height - 1, width, 1));
    painter.drawPixmap(QPoint(left, 0), picture);
    return framed;
}

}  // namespace

TAboutDLG::TAboutDLG(QWidget* parent, const QString& programFile)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      creditLines_(DefaultCreditLines()) {
    setObjectName(QStringLiteral("AboutDLG"));
    setWindowTitle(QStringLiteral("About ORV Manager"));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    LogoImage = new QLabel(this);
    LogoImage->setObjectName(QStringLiteral("LogoImage"));
    LogoImage->setScaledContents(true);

    MemoVersion = new QPlainTextEdit(this);
    MemoVersion->setObjectName(QStringLiteral("MemoVersion"));
    MemoVersion->setReadOnly(true);
    MemoVersion->setFrameShape(QFrame::NoFrame);
    MemoVersion->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoVersion->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoVersion->setFocusPolicy(Qt::NoFocus);
    MemoVersion->setPlainText(VersionText(programFile.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                  : programFile));
    QPalette memoPalette = MemoVersion->palette();
    memoPalette.setColor(QPalette::Base, QColor(0x17, 0x40, 0x72));
    memoPalette.setColor(QPalette::Text, Qt::white);
    MemoVersion->setPalette(memoPalette);

    MemoCredits = new QPlainTextEdit(this);
    MemoCredits->setObjectName(QStringLiteral("MemoCredits"));
    MemoCredits->setPlainText(creditLines_.join(u'\n'));
    MemoCredits->hide();

    ButtonOk = new QPushButton(QStringLiteral("OK"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    connect(ButtonOk, &QPushButton::clicked, this, &TAboutDLG::accept);

    CreditsTimer = new QTimer(this);
    CreditsTimer->setInterval(kStepMs);
    connect(CreditsTimer, &QTimer::timeout, this, &TAboutDLG::CreditsStep);
    // Comes last because it measures the memo's text and the button; it also shows the first
    // picture.
    PlaceControls();
}

void TAboutDLG::PlaceControls() {
    // The version line and "OK" stand side by side at the foot, below the picture's texts; a font
    // larger than the one the box was drawn for widens it (and heightens it) rather than cut them.
    constexpr int kMargin = 12;
    constexpr int kPictureTextBottom = 260;
    const QFontMetrics metrics(MemoVersion->font());
    const int memoHeight = metrics.height() + kMargin;
    const int memoWidth =
        std::max(380, metrics.horizontalAdvance(MemoVersion->toPlainText()) +
                          2 * static_cast<int>(MemoVersion->document()->documentMargin()) + kMargin);
    const QSize button = ButtonOk->sizeHint().expandedTo(QSize(75, 25));
    // With a 75 wide button, the narrowest memo needs 380 + 75 + 36 = 491, which fits; the box
    // widens only when the memo passes 448.
    const int width = std::max(kWidth, memoWidth + button.width() + 3 * kMargin);
    const int height = std::max(kHeight, kPictureTextBottom + std::max(memoHeight, button.height()) + 2 * kMargin);
    setFixedSize(width, height);
    LogoImage->setGeometry(0, 0, width, height);
    MemoVersion->setGeometry(kMargin, height - memoHeight - kMargin, memoWidth, memoHeight);
    ButtonOk->setGeometry(width - button.width() - kMargin, height - button.height() - kMargin, button.width(),
                          button.height());
    // picture_ is empty only on the constructor's call; later calls fit the picture already
    // showing to the new size.
    ShowPicture(picture_.isEmpty() ? QStringLiteral("SPLASH") : picture_);
}

void TAboutDLG::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A font change can arrive before the controls exist. ButtonOk is the last of those
    // PlaceControls uses, so testing it covers the others.
    if (event->type() == QEvent::FontChange && ButtonOk) {
        PlaceControls();
    }
}

QString TAboutDLG::VersionText(const QString& programFile) {
    ORVVersionBlock block;
    KXString cause;
    QString version;
    // A failed read is not reported: the version stays empty and the text ends in the space after
    // the name.
    if (ORVReadVersionBlock(KXString(programFile.toStdU16String()), block, cause) && block.hasFixed) {
        version = QString::fromStdU16String(std::u16string(ORVVersionText(block.fileVersion)));
    }
    return QStringLiteral("iVorn Flowline Junctura") + u' ' + version;
}

QStringList TAboutDLG::DefaultCreditLines() {
    return {QStringLiteral("ORV Manager"),       QStringLiteral("Design"),
            QStringLiteral("The architects"),    QStringLiteral("Development"),
            QStringLiteral("The developers"),    QStringLiteral("Quality"),
            QStringLiteral("The testers"),       QStringLiteral("Documentation"),
            QStringLiteral("The writers"),       QStringLiteral("Thank you for using ORV")};
}

void TAboutDLG::ShowPicture(const QString& name) {
    // The library is static: nothing else would pull its resources into the program.
    static const bool registered = [] {
        Q_INIT_RESOURCE(about);
        return true;
    }();
    Q_UNUSED(registered);
    picture_ = name;
    // QPixmap takes no @2x twin by itself; the twin's name gives the pixmap its ratio.
    const bool scaled = devicePixelRatioF() > 1.0;
    LogoImage->setPixmap(Framed(QPixmap(QStringLiteral(":/about/") + name +
                                        (scaled ? QStringLiteral("@2x") : QString()) + QStringLiteral(".png")),
                                size()));
}

void TAboutDLG::mousePressEvent(QMouseEvent* event) {
    const Qt::KeyboardModifiers both = Qt::ControlModifier | Qt::ShiftModifier;
    if ((event->modifiers() & both) == both) {
        if (creditsMode_) {
            creditsMode_ = false;
            RemoveLabels();
            EndCredits();
        } else {
            StartCredits();
        }
    } else if (creditsMode_) {
        // The mode stays on here, so the next plain press finds no labels and takes the branch
        // below.
        if (!labels_.empty()) {
            RemoveLabels();
            EndCredits();
        } else {
            creditsMode_ = false;
            MemoVersion->show();
            ShowPicture(QStringLiteral("SPLASH"));
        }
    }
    QDialog::mousePressEvent(event);
}

// Also undoes what an earlier roll left behind, a hidden memo and the closing picture. With no
// credit lines the timer still starts, and its first step ends the roll.
void TAboutDLG::StartCredits() {
    creditsMode_ = true;
    setWindowOpacity(kCreditsOpacity);
    MemoVersion->show();
    ShowPicture(QStringLiteral("SPLASH"));
    RemoveLabels();
    nextLine_ = 0;
    steps_ = 0;
    AddCreditLabel();
    CreditsTimer->start();
}

// Past the last line nothing is added, so the remaining labels roll out and labels_ runs empty,
// which ends the roll. The dialog owns each label as its parent; labels_ holds plain pointers that
// must go when a label is deleted.
void TAboutDLG::AddCreditLabel() {
    if (nextLine_ >= creditLines_.size()) {
        return;
    }
    auto* label = new QLabel(creditLines_[nextLine_++], this);
    label->setObjectName(QStringLiteral("CreditLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(kLabelPoints);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setGeometry(0, kLabelStartTop, kLabelWidth, kLabelHeight);
    label->show();
    labels_.push_back(label);
}

// A label needs 68 moves to reach the top. The first one makes them in 75 steps, 7 of them
// shrinking, so it goes after 2.25 seconds, by then at 9 points and 18 high.
void TAboutDLG::CreditsStep() {
    if (!creditsMode_ || labels_.empty()) {
        EndCredits();
        return;
    }
    const bool shrink = ++steps_ % 10 == 0;
    bool addNext = false;
    std::vector<QLabel*> kept;
    for (QLabel* label : labels_) {
        if (shrink) {
            QFont font = label->font();
            font.setPointSize(std::max(1, font.pointSize() - 1));
            label->setFont(font);
            label->resize(label->width(), std::max(1, label->height() - 1));
        } else {
            label->move(label->x(), label->y() - 1);
            // Tested only after a move, because a label can rest at 44 through a shrinking step
            // and would then bring its successor twice. The first label gets there on step 26, the
            // third on step 79, just before shrinking step 80.
            addNext = addNext || label->y() == kNextLineTop;
        }
        if (label->y() <= 0) {
            delete label;
        } else {
            kept.push_back(label);
        }
    }
    labels_ = std::move(kept);
    // Done after labels_ is replaced: a label pushed inside the loop would disturb the iteration
    // and be lost with the old vector.
    if (addNext) {
        AddCreditLabel();
    }
    if (labels_.empty()) {
        EndCredits();
    }
}

// Leaves creditsMode_ alone; a caller that wants the mode off clears it itself.
void TAboutDLG::EndCredits() {
    CreditsTimer->stop();
    setWindowOpacity(1.0);
    MemoVersion->hide();
    ShowPicture(QStringLiteral("ORVTEAM"));
}

void TAboutDLG::RemoveLabels() {
    for (QLabel* label : labels_) {
        delete label;
    }
    labels_.clear();
}

// Does its own clean-up because EndCredits would hide the memo and switch the picture while the
// box closes.
void TAboutDLG::accept() {
    creditsMode_ = false;
    CreditsTimer->stop();
    RemoveLabels();
    setWindowOpacity(1.0);
    QDialog::accept();
}
