// The "Ok" and "Cancel" buttons of the login's dialogs: Ok (ButtonOk, the default button) calls the
// dialog's accept(), Cancel (ButtonCancel) and Esc its reject(); a dialog that checks before it
// closes does so in its accept().
//
//   const TOkCancel buttons = MakeOkCancel(*this);
//   layout->addWidget(buttons.Box);
#pragma once

class QDialog;
class QDialogButtonBox;
class QPushButton;

struct TOkCancel {
    QDialogButtonBox* Box;
    QPushButton* Ok;
    QPushButton* Cancel;
};

TOkCancel MakeOkCancel(QDialog& dialog);
