/*
 * Builds a message box whose lower part, a read-only list of details, can be folded away. The
 * constructor lays out both parts once, and from then on ShowExpanded alone switches between the
 * two states. The texts can be set in either state, before or while the box is shown.
 */
#include "DLGDetailError.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

constexpr int32_t kTitle = 2087;
constexpr int32_t kDetailsCollapsed = 2158;
constexpr int32_t kDetailsExpanded = 2159;
constexpr int kImageSize = 32;

}  // namespace

TDetailErrorDLG::TDetailErrorDLG(QWidget* parent)
    : QDialog(parent),
      ImageInfo(new QLabel(this)),
      LabelMessage(new QLabel(this)),
      MemoErrorDetails(new QPlainTextEdit(this)),
      ButtonOK(new QPushButton(QStringLiteral("OK"), this)),
      ButtonDetails(new QPushButton(GetLanguageString(kDetailsCollapsed), this)) {
    setObjectName(QStringLiteral("DetailErrorDLG"));
    setWindowTitle(GetLanguageString(kTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ImageInfo->setObjectName(QStringLiteral("ImageInfo"));
    LabelMessage->setObjectName(QStringLiteral("LabelMessage"));
    MemoErrorDetails->setObjectName(QStringLiteral("MemoErrorDetails"));
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonDetails->setObjectName(QStringLiteral("ButtonDetails"));

    const QIcon info = style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this);
    ImageInfo->setPixmap(info.pixmap(kImageSize, kImageSize));
    ImageInfo->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Plain text keeps names that look like markup from being interpreted.
    LabelMessage->setTextFormat(Qt::PlainText);
    LabelMessage->setWordWrap(true);
    LabelMessage->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    MemoErrorDetails->setReadOnly(true);
    MemoErrorDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Each detail line stays on one row; a long one scrolls sideways.
    MemoErrorDetails->setLineWrapMode(QPlainTextEdit::NoWrap);
    ButtonOK->setDefault(true);
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonDetails, &QPushButton::clicked, this, &TDetailErrorDLG::ButtonDetailsClick);

    auto* message = new QHBoxLayout;
    message->addWidget(ImageInfo, 0, Qt::AlignTop);
    message->addWidget(LabelMessage, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonDetails);
    auto* layout = new QVBoxLayout(this);
    // The message and the details share spare height 1 to 2; while hidden, the details take none,
    // so the message gets it all.
    layout->addLayout(message, 1);
    layout->addLayout(buttons);
    layout->addWidget(MemoErrorDetails, 2);
    // expanded_ is false already, but only this call hides the details and fixes the window's
    // size.
    ShowExpanded(false);
}

void TDetailErrorDLG::SetMessage(const QString& text) {
    LabelMessage->setText(UserPrompt::DisplayText(text));
}

// An empty list leaves the details blank.
void TDetailErrorDLG::SetDetails(const QStringList& lines) {
    MemoErrorDetails->setPlainText(lines.join(QLatin1Char('\n')));
}

void TDetailErrorDLG::ButtonDetailsClick() {
    ShowExpanded(!expanded_);
}

// Flag, visibility, caption and size change together here, so they cannot disagree: true gives 440
// x 333, false 440 x 146.
void TDetailErrorDLG::ShowExpanded(bool expanded) {
    expanded_ = expanded;
    MemoErrorDetails->setVisible(expanded);
    ButtonDetails->setText(GetLanguageString(expanded ? kDetailsExpanded : kDetailsCollapsed));
    setFixedSize(kClientWidth, expanded ? kExpandedHeight : kCollapsedHeight);
}
