/*
 * Fills the shared question dialog with the exit texts and the option its check box stands for,
 * and wraps it in a yes-or-no call.
 */
#include "DLGClose.h"

#include <QCheckBox>

#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kQuitQuestion = 2003;
constexpr int32_t kAlwaysAsk = 2004;

}  // namespace

TCloseDLG::TCloseDLG(QWidget* parent) : TQuestionDLG(parent) {
    setObjectName(QStringLiteral("CloseDLG"));
    setWindowTitle(QStringLiteral("ORV Manager"));
    SetQuestion(GetLanguageString(kQuitQuestion));
    CheckBoxSaveQuestion->setText(GetLanguageString(kAlwaysAsk));
    SetOption(kOptionAskOnExit);
    ArrangeControls();
}

// The options are loaded on each call; an answer other than Yes counts as no.
bool ConfirmExit(QWidget* parent) {
    if (!LoadOptions().AskOnExit) {
        return true;
    }
    TCloseDLG dialog(parent);
    return UserPrompt::runModal(dialog) == TQuestionDLG::Yes;
}
