/*
 * Hands the base question dialog its text, check box caption and option name, then arranges the
 * controls once their texts are known.
 */
#include "DLGConfirmProfileChanged.h"

#include <QCheckBox>

#include "UNTLanguage.h"
#include "UNTOptions.h"

TConfirmProfileChangedDLG::TConfirmProfileChangedDLG(QWidget* parent) : TQuestionDLG(parent) {
    setObjectName(QStringLiteral("ConfirmProfileChangedDLG"));
    setWindowTitle(QStringLiteral("Profile Changed"));
    QString question = GetLanguageString(2181);
    // Each CRLF becomes a single line feed.
    question.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    SetQuestion(question);
    CheckBoxSaveQuestion->setText(GetLanguageString(2182));
    SetOption(kOptionAskOnProfileChanged);
    ArrangeControls();
}
