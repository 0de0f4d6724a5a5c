/*
 * Fills the shared question dialog with the purge texts and its option; the caller runs it and
 * compares the result with Yes.
 */
#include "DLGConfirmPurge.h"

#include <QCheckBox>

#include "UNTLanguage.h"
#include "UNTOptions.h"

namespace {

// String resources.
constexpr int32_t kPurgeQuestion = 2007;
constexpr int32_t kAlwaysAsk = 2008;

}  // namespace

// The controls are arranged last, once both texts are set.
TConfirmPurgeDLG::TConfirmPurgeDLG(QWidget* parent) : TQuestionDLG(parent) {
    setObjectName(QStringLiteral("ConfirmPurgeDLG"));
    setWindowTitle(QStringLiteral("Confirm Purge"));
    SetQuestion(GetLanguageString(kPurgeQuestion));
    CheckBoxSaveQuestion->setText(GetLanguageString(kAlwaysAsk));
    SetOption(kOptionAskOnPurge);
    ArrangeControls();
}
