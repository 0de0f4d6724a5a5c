#include "DLGConfirmPropertyChanged.h"

#include <QCheckBox>
#include <QLabel>

#include "UNTLanguage.h"

namespace {

constexpr int32_t kPropertyChangedQuestion = 2178;

}  // namespace

TConfirmPropertyChangedDLG::TConfirmPropertyChangedDLG(QWidget* parent) : TQuestionDLG(parent) {
    setObjectName(QStringLiteral("ConfirmPropertyChangedDLG"));
    setWindowTitle(QStringLiteral("Property Changed"));
    SetQuestion(GetLanguageString(kPropertyChangedQuestion));
    CheckBoxSaveQuestion->hide();
    ImageInfo->hide();
    ArrangeControls();
}
