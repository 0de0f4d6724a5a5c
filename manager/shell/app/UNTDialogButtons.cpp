/*
 * Builds the button row that dialogs share and wires it to the dialog's virtual slots, so an
 * overridden accept() runs on Ok.
 */
#include "UNTDialogButtons.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

TOkCancel MakeOkCancel(QDialog& dialog) {
    // The dialog owns the box and its buttons; the returned pointers last no longer than it does.
    auto* box = new QDialogButtonBox(&dialog);
    QPushButton* ok = box->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("ButtonOk"));
    cancel->setObjectName(QStringLiteral("ButtonCancel"));
    ok->setDefault(true);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return TOkCancel{box, ok, cancel};
}
