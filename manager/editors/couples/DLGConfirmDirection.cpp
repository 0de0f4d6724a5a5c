/*
 * Sets up the base question dialog with the warning about scripts, tied to the option for
 * direction changes.
 */
#include "DLGConfirmDirection.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "UNTOptions.h"

TConfirmDirectionDLG::TConfirmDirectionDLG(QWidget* parent) : TQuestionDLG(parent) {
    setObjectName(QStringLiteral("ConfirmDirectionDLG"));
    setWindowTitle(QStringLiteral("Confirm Change Direction"));
    SetQuestion(QStringLiteral("Changing the class couple direction may cause the script attached not to work "
                               "properly. \n\nContinue?"));
    CheckBoxSaveQuestion->setText(QStringLiteral("Always ask on direction changed"));
    SetOption(kOptionAskOnDirectionChanged);
    ImageInfo->hide();
    // The default and the focus both go to No, so pressing Enter at once leaves the direction as
    // it is.
    ButtonYes->setDefault(false);
    ButtonNo->setDefault(true);
    ButtonNo->setFocus();
    ArrangeControls();
}
