/*
 * Asks a yes-or-no question with a check box whose state is saved as an option when the dialog
 * closes. ArrangeControls computes the whole layout from the text and from sizes scaled to the
 * font, and runs again for a new question, on each showing and after a font or style change. Both
 * buttons and reject end in done, which saves the option before the base class closes the dialog.
 */
#include "DLGQuestion.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cmath>

#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UserPrompt.h"

namespace {

// The sizes below were made for a font this many pixels high; a taller one scales them.
constexpr double kDesignFontHeight = 16.0;
constexpr int kClientWidth = 264;
constexpr int kClientHeight = 112;
constexpr int kWidenFrom = 272;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonGap = 5;
constexpr int kImageSize = 32;

}  // namespace

TQuestionDLG::TQuestionDLG(QWidget* parent)
    : QDialog(parent),
      ImageInfo(new QLabel(this)),
      ImageWarning(new QLabel(this)),
      LabelQuestion(new QLabel(this)),
      CheckBoxSaveQuestion(new QCheckBox(this)),
      ButtonYes(new QPushButton(QStringLiteral("Yes"), this)),
      ButtonNo(new QPushButton(QStringLiteral("No"), this)) {
    setObjectName(QStringLiteral("QuestionDLG"));
    setWindowTitle(GetLanguageString(2146));
    ImageInfo->setObjectName(QStringLiteral("ImageInfo"));
    ImageWarning->setObjectName(QStringLiteral("ImageWarning"));
    LabelQuestion->setObjectName(QStringLiteral("LabelQuestion"));
    CheckBoxSaveQuestion->setObjectName(QStringLiteral("CheckBoxSaveQuestion"));
    ButtonYes->setObjectName(QStringLiteral("ButtonYes"));
    ButtonNo->setObjectName(QStringLiteral("ButtonNo"));

    // Keeps Qt from reading markup in a question, which is shown literally.
    LabelQuestion->setTextFormat(Qt::PlainText);
    ImageWarning->hide();
    CheckBoxSaveQuestion->setChecked(true);
    ButtonYes->setDefault(true);
    connect(ButtonYes, &QPushButton::clicked, this, [this] { done(Yes); });
    connect(ButtonNo, &QPushButton::clicked, this, [this] { done(No); });
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ArrangeControls();
}

int TQuestionDLG::Scaled(int pixels) const {
    // Sizes grow with the font but never shrink: a height of 20 gives factor 1.25 and turns 8 into
    // 10, while a height of 12 leaves 8.
    const double factor = std::max(1.0, fontMetrics().height() / kDesignFontHeight);
    return static_cast<int>(std::lround(pixels * factor));
}

void TQuestionDLG::SetQuestion(const QString& text) {
    question_ = text;
    LabelQuestion->setText(UserPrompt::DisplayText(text));
    ArrangeControls();
}

void TQuestionDLG::ArrangeControls() {
    const int margin = Scaled(8);
    const int image = Scaled(kImageSize);
    const QIcon info = style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this);
    const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this);
    ImageInfo->setPixmap(info.pixmap(image, image));
    ImageWarning->setPixmap(warning.pixmap(image, image));
    ImageInfo->setGeometry(margin, margin, image, image);
    ImageWarning->setGeometry(margin, margin, image, image);

    const int textLeft = Scaled(48);
    LabelQuestion->setGeometry(QRect(QPoint(textLeft, Scaled(16)), LabelQuestion->sizeHint()));
    // The 48 is the icon's bottom plus a margin (8 + 32 + 8), so what follows clears the icon even
    // under a one-line question.
    int below = std::max(Scaled(48), LabelQuestion->geometry().bottom() + 1 + margin);
    int right = LabelQuestion->geometry().right() + 1;
    // Asks for isHidden, not isVisible: before the dialog is shown its children are all invisible,
    // and the check box would be left out of the layout.
    if (!CheckBoxSaveQuestion->isHidden()) {
        CheckBoxSaveQuestion->setGeometry(QRect(QPoint(textLeft, below), CheckBoxSaveQuestion->sizeHint()));
        right = std::max(right, CheckBoxSaveQuestion->geometry().right() + 1);
        below = CheckBoxSaveQuestion->geometry().bottom() + 1;
    }
    // Unscaled, the buttons stand at 112 - 8 - 25 = 79 or lower, 11 below the content. A check box
    // ending at 65 asks for 76, so 79 holds and the dialog is 112 high.
    const int buttonTop = std::max(Scaled(kClientHeight) - margin - Scaled(kButtonHeight), below + Scaled(11));
    ButtonYes->setFixedSize(Scaled(kButtonWidth), Scaled(kButtonHeight));
    ButtonNo->setFixedSize(Scaled(kButtonWidth), Scaled(kButtonHeight));
    ButtonYes->move(ButtonYes->x(), buttonTop);
    ButtonNo->move(ButtonNo->x(), buttonTop);

    int width = Scaled(kClientWidth);
    // The width stays at 264 until the content plus 10 exceeds 272: a right edge of 262 keeps 264,
    // and 263 gives 273.
    if (right + Scaled(10) > Scaled(kWidenFrom)) {
        width = right + Scaled(10);
    }
    setFixedSize(width, buttonTop + Scaled(kButtonHeight) + margin);
    // Called directly because Qt holds back the resize event of a hidden widget until it is shown,
    // and sends none when the size stays the same.
    CentreButtons();
}

void TQuestionDLG::CentreButtons() {
    // At width 264 this is (264 - 75 - 75 - 5) / 2 = 54, which puts No at 134.
    const int yes = (width() - ButtonYes->width() - ButtonNo->width() - Scaled(kButtonGap)) / 2;
    ButtonYes->move(yes, ButtonYes->y());
    ButtonNo->move(yes + ButtonYes->width() + Scaled(kButtonGap), ButtonNo->y());
}

void TQuestionDLG::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    CentreButtons();
}

void TQuestionDLG::showEvent(QShowEvent* event) {
    // The check box may have been shown or hidden since the last layout, so the places are
    // computed again before the dialog appears.
    ArrangeControls();
    QDialog::showEvent(event);
}

void TQuestionDLG::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // A style change matters as well, since the icons and the size hints come from the style.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        ArrangeControls();
    }
}

void TQuestionDLG::done(int result) {
    // Saved whichever button was pressed; option 0 means that there is nothing to save.
    if (option_ != 0) {
        SaveOption(option_, CheckBoxSaveQuestion->isChecked());
    }
    QDialog::done(result);
}

// Escape and the window's close button arrive here and count as No, so the check box is saved for
// them too.
void TQuestionDLG::reject() { done(No); }
