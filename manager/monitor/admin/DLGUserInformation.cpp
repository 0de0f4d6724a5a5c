/*
 * Edits one user row that the caller has already put into Insert or Edit. Binders tie the name and
 * login edits to the row's fields, while the access level and the password have no binder here and
 * reach the row only in accept. accept changes the row but does not post it; the caller posts or
 * cancels according to the dialog's result. OK and Cancel both leave through done, which empties
 * the password edits.
 */
#include "DLGUserInformation.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dataset.h"
#include "DatasetBinders.h"
#include "UNTDialogButtons.h"
#include "UNTLanguage.h"
#include "UNTPassword.h"
#include "UNTUserAdministration.h"
#include "UserPrompt.h"

namespace {

QLineEdit* NewEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMinimumWidth(220);
    return edit;
}

QLineEdit* NewPasswordEdit(QWidget* parent, const char* name) {
    QLineEdit* edit = NewEdit(parent, name);
    edit->setEchoMode(QLineEdit::Password);
    // The same limit holds for both password edits, so an overlong password and its repetition are
    // cut alike.
    edit->setMaxLength(256);
    return edit;
}

}  // namespace

TUserInformationDLG::TUserInformationDLG(Dataset& query, bool newUser, QWidget* parent)
    : QDialog(parent), query_(query), newUser_(newUser) {
    setObjectName(QStringLiteral("UserInformationDLG"));
    setWindowTitle(QStringLiteral("User Information"));
    EditFirstName = NewEdit(this, "EditFirstName");
    EditLastName = NewEdit(this, "EditLastName");
    EditLogin = NewEdit(this, "EditLogin");
    EditPassword = NewPasswordEdit(this, "EditPassword");
    EditConfirmPassword = NewPasswordEdit(this, "EditConfirmPassword");
    ComboAccessLevel = new QComboBox(this);
    ComboAccessLevel->setObjectName(QStringLiteral("ComboAccessLevel"));
    // The list index is also the value stored in ACCESSLEVEL, so the order of the items must match
    // the kAccessLevel constants.
    ComboAccessLevel->addItems({QStringLiteral("Normal"), QStringLiteral("Administrator")});

    new LineEditBinder(EditFirstName, query_, u"FIRSTNAME");
    new LineEditBinder(EditLastName, query_, u"LASTNAME");
    new LineEditBinder(EditLogin, query_, u"LOGIN");

    const orvado::Value& login = query_.value(u"LOGIN");
    // A new row never counts as built-in, and a null login is not looked up. The flag is set once
    // here and read again in accept.
    builtIn_ = !newUser_ && !login.IsNull() && IsBuiltInAccount(QString::fromStdU16String(login.ToText()));
    const orvado::Value& level = query_.value(u"ACCESSLEVEL");
    // Only the text "1" selects Administrator for an ordinary account; null or any other value
    // falls back to Normal.
    const bool administrator = builtIn_ || (!level.IsNull() && level.ToText() == u"1");
    ComboAccessLevel->setCurrentIndex(administrator ? kAccessLevelAdministrator : kAccessLevelNormal);
    if (builtIn_) {
        for (QLineEdit* edit : {EditFirstName, EditLastName, EditLogin}) {
            edit->setReadOnly(true);
        }
        ComboAccessLevel->setEnabled(false);
    }

    auto* form = new QFormLayout;
    const auto row = [&](const char* text, QWidget* field) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    row("&First Name:", EditFirstName);
    row("&Last Name:", EditLastName);
    row("L&ogin:", EditLogin);
    row("&Password:", EditPassword);
    row("&Confirm Password:", EditConfirmPassword);
    row("&Access Level:", ComboAccessLevel);
    const TOkCancel buttons = MakeOkCancel(*this);
    ButtonOk = buttons.Ok;
    ButtonOk->setText(QStringLiteral("OK"));
    ButtonCancel = buttons.Cancel;
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons.Box);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TUserInformationDLG::accept() {
    // The level is written before the check, so a refused entry has already changed the row. The
    // next OK overwrites it, and after Cancel the caller cancels the row.
    query_.field(u"ACCESSLEVEL").setValue(builtIn_ ? kAccessLevelAdministrator : ComboAccessLevel->currentIndex());
    const orvado::Value& login = query_.value(u"LOGIN");
    const QString typedLogin = login.IsNull() ? QString() : QString::fromStdU16String(login.ToText());
    const std::optional<TUserEntryRefusal> refusal =
        CheckUserEntry(newUser_, typedLogin, EditPassword->text(), EditConfirmPassword->text());
    if (refusal) {
        UserPrompt::information(refusal->message, refusal->informationTitle ? QString() : windowTitle());
        return;
    }
    if (!EditPassword->text().isEmpty()) {
        // Only the hash enters the row. The typed text stays in the edits until QDialog::accept
        // calls done.
        query_.field(u"PASSWORD").setValue(HashPassword(EditPassword->text()).toStdU16String());
    }
    QDialog::accept();
}

// QDialog's accept and reject both end in this virtual method, so one override covers every button
// and Esc.
void TUserInformationDLG::done(int result) {
    EditPassword->clear();
    EditConfirmPassword->clear();
    QDialog::done(result);
}
