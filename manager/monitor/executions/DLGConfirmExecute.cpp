/*
 * Fills the general question dialog with the text for one profile or group and ties its check box
 * to the option that decides whether the question is asked at all.
 */
#include "DLGConfirmExecute.h"

#include <QCheckBox>

#include "UNTLanguage.h"
#include "UNTOptions.h"

namespace {

// String resources.
constexpr int32_t kExecuteQuestion = 2005;
constexpr int32_t kAlwaysAsk = 2006;

}  // namespace

TConfirmExecuteDLG::TConfirmExecuteDLG(const QString& name, QWidget* parent) : TQuestionDLG(parent) {
    setObjectName(QStringLiteral("ConfirmExecuteDLG"));
    setWindowTitle(QStringLiteral("Confirm Execution"));
    SetQuestion(FormatLanguageString(kExecuteQuestion, {name}));
    CheckBoxSaveQuestion->setText(GetLanguageString(kAlwaysAsk));
    SetOption(kOptionAskOnExecute);
    ArrangeControls();
}
