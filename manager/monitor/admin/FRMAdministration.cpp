/*
 * Runs a user list and a page of option check boxes in one window. The grid's model, the write
 * slots and the user dialog share one dataset: a write puts it into Insert or Edit, runs the
 * dialog on the row, and then posts or cancels. Afterwards ShowCurrentRow brings the grid back to
 * the dataset's row and works out again which actions are enabled; in the other direction, a
 * selection in the grid moves the dataset. The options take a separate path, loaded in the
 * constructor and written back in done.
 */
#include "FRMAdministration.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "DLGUserInformation.h"
#include "DMSequence.h"
#include "DatasetTableModel.h"
#include "UNTErrorText.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTUserAdministration.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kNameText = 2017;
constexpr int32_t kUsedByAnother = 2033;
constexpr int32_t kDeleteUser = 2041;
constexpr int32_t kErrorTitle = 2089;
constexpr int32_t kFullRightsNeeded = 2193;

// Pairs a check box caption with the TUserOptions member it shows, so that loading and saving can
// walk the same table.
struct OptionBox {
    const char* text;
    bool TUserOptions::*option;
};
// The position here is also the index into CheckBoxOptions and the number in the object name: the
// fourth entry has index 3, is named "CheckBoxOption3" and stands for AskOnDirectionChanged.
// Reordering the entries moves all three together, and the order given in the header has to
// follow.
const OptionBox kOptionBoxes[6] = {
    {"Always confirm on &exit", &TUserOptions::AskOnExit},
    {"Always confirm on e&xecuting a profile", &TUserOptions::AskOnExecute},
    {"Always confirm on &purging transactions", &TUserOptions::AskOnPurge},
    {"Always confirm on &transfer direction changes (class couples)", &TUserOptions::AskOnDirectionChanged},
    {"Always confirm profile &changes (other than enabling)", &TUserOptions::AskOnProfileChanged},
    {"&Real time drag", &TUserOptions::RealTimeDrag},
};

// Turns a null field into an empty string, so callers can use the login without a null test of
// their own.
QString Text(const orvado::Value& value) {
    return value.IsNull() ? QString() : QString::fromStdU16String(value.ToText());
}

}  // namespace

// Builds the pages first, then connects the signals and opens the query last, so the rows arrive
// when the model, the selection handler and the actions exist. The window owns its TUserQuery but
// holds the sequence only by reference, so the sequence must outlive it.
TAdministrationFRM::TAdministrationFRM(orvado::Connection connection, TSequenceDM& sequence, int32_t accessLevel,
                                       QWidget* parent)
    : QDialog(parent),
      users_(std::make_unique<TUserQuery>(std::move(connection))),
      sequence_(sequence),
      accessLevel_(accessLevel) {
    setObjectName(QStringLiteral("AdministrationFRM"));
    setWindowTitle(QStringLiteral("Administration"));
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));

    auto* usersPage = new QWidget(PageControl);
    usersPage->setObjectName(QStringLiteral("TabSheetUsers"));
    auto* toolBar = new QToolBar(usersPage);
    NewUserAction = toolBar->addAction(QStringLiteral("New user"));
    EditUserAction = toolBar->addAction(QStringLiteral("Edit user"));
    DeleteUserAction = toolBar->addAction(QStringLiteral("Delete user"));
    // The tool bar makes a QToolButton for each plain action, so the casts succeed and the
    // pointers are used below without a test.
    ButtonNewUser = qobject_cast<QToolButton*>(toolBar->widgetForAction(NewUserAction));
    ButtonEditUser = qobject_cast<QToolButton*>(toolBar->widgetForAction(EditUserAction));
    ButtonDeleteUser = qobject_cast<QToolButton*>(toolBar->widgetForAction(DeleteUserAction));
    for (QToolButton* button : {ButtonNewUser, ButtonEditUser, ButtonDeleteUser}) {
        // Tab reaches the buttons, but a mouse click does not take the focus away from the grid.
        button->setFocusPolicy(Qt::TabFocus);
    }
    ButtonNewUser->setObjectName(QStringLiteral("ButtonNewUser"));
    ButtonEditUser->setObjectName(QStringLiteral("ButtonEditUser"));
    ButtonDeleteUser->setObjectName(QStringLiteral("ButtonDeleteUser"));

    GridUsers = new QTableView(usersPage);
    GridUsers->setObjectName(QStringLiteral("GridUsers"));
    model_ = new DatasetTableModel(users_->Query, this);
    model_->setColumns({u"FullName"});
    GridUsers->setModel(model_);
    GridUsers->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridUsers->setSelectionMode(QAbstractItemView::SingleSelection);
    GridUsers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control instead of walking through the cells.
    GridUsers->setTabKeyNavigation(false);
    GridUsers->horizontalHeader()->setStretchLastSection(true);
    GridUsers->horizontalHeader()->hide();
    GridUsers->verticalHeader()->hide();
    // With this policy Qt builds the pop-up menu from the grid's own actions, so adding them below
    // is all the menu needs.
    GridUsers->setContextMenuPolicy(Qt::ActionsContextMenu);
    MenuNew = new QAction(QStringLiteral("New..."), GridUsers);
    MenuEdit = new QAction(QStringLiteral("Edit..."), GridUsers);
    MenuDelete = new QAction(QStringLiteral("Delete"), GridUsers);
    GridUsers->addActions({MenuNew, MenuEdit, MenuDelete});
    auto* usersLayout = new QVBoxLayout(usersPage);
    usersLayout->addWidget(toolBar);
    usersLayout->addWidget(GridUsers);
    PageControl->addTab(usersPage, QStringLiteral("User Administration"));

    auto* optionsPage = new QWidget(PageControl);
    optionsPage->setObjectName(QStringLiteral("TabSheetOptions"));
    auto* optionsLayout = new QVBoxLayout(optionsPage);
    const TUserOptions options = LoadOptions();
    for (size_t i = 0; i < 6; ++i) {
        CheckBoxOptions[i] = new QCheckBox(QString::fromLatin1(kOptionBoxes[i].text), optionsPage);
        CheckBoxOptions[i]->setObjectName(QStringLiteral("CheckBoxOption%1").arg(i));
        CheckBoxOptions[i]->setChecked(options.*kOptionBoxes[i].option);
        optionsLayout->addWidget(CheckBoxOptions[i]);
    }
    optionsLayout->addStretch();
    PageControl->addTab(optionsPage, QStringLiteral("General Options"));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ButtonOk"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addWidget(buttons);
    setMinimumSize(363, 384);
    // Takes the larger of the minimum and the size hint for each side: a hint of 300 by 500 opens
    // the window at 363 by 500.
    resize(std::max(363, sizeHint().width()), std::max(384, sizeHint().height()));

    connect(NewUserAction, &QAction::triggered, this, &TAdministrationFRM::NewUser);
    connect(EditUserAction, &QAction::triggered, this, &TAdministrationFRM::EditUser);
    connect(DeleteUserAction, &QAction::triggered, this, &TAdministrationFRM::DeleteUser);
    connect(MenuNew, &QAction::triggered, this, &TAdministrationFRM::NewUser);
    connect(MenuEdit, &QAction::triggered, this, &TAdministrationFRM::EditUser);
    connect(MenuDelete, &QAction::triggered, this, &TAdministrationFRM::DeleteUser);
    connect(GridUsers, &QTableView::doubleClicked, this, &TAdministrationFRM::EditUser);
    // This has to follow setModel, which creates the selection model. The dataset moves only in
    // Browse, because a move during Insert or Edit would leave the row being worked on. The
    // comparison with recNo keeps ShowCurrentRow's own selection from moving the dataset a second
    // time.
    connect(GridUsers->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& index) {
        if (index.isValid() && users_->Query.state() == DatasetState::Browse && index.row() != users_->Query.recNo()) {
            users_->Query.moveTo(index.row());
        }
        CurrentRowChanged();
    });

    EditUserAction->setEnabled(false);
    DeleteUserAction->setEnabled(false);
    // A failed open is reported and the window still appears, with the options page usable. The
    // write slots test isOpen for this case.
    try {
        users_->Query.open();
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
    ShowCurrentRow();
}

// Defined here because the header only declares TUserQuery, and unique_ptr needs the complete type
// to delete it.
TAdministrationFRM::~TAdministrationFRM() = default;

// Shows the refusal itself, so a caller simply returns on false. The slots test it first, so a
// user without the right level gets the box even when the list is closed or empty.
bool TAdministrationFRM::MayWrite() const {
    if (accessLevel_ == 1) {
        return true;
    }
    UserPrompt::error(GetLanguageString(kFullRightsNeeded));
    return false;
}

// A closed query gives -1 and leaves the selection alone. Selecting the row that is already
// current emits no signal, so CurrentRowChanged is called directly to bring the actions up to date
// in that case too.
void TAdministrationFRM::ShowCurrentRow() {
    const int row = users_->Query.isOpen() ? users_->Query.recNo() : -1;
    if (row >= 0) {
        GridUsers->setCurrentIndex(model_->index(row, 0));
    }
    CurrentRowChanged();
}

// Copies the state of the tool bar actions to the menu entries, so the two cannot differ. The
// built-in test runs only when there is a row to ask about.
void TAdministrationFRM::CurrentRowChanged() {
    const bool hasRow = users_->Query.isOpen() && !users_->Query.isEmpty();
    EditUserAction->setEnabled(hasRow);
    DeleteUserAction->setEnabled(hasRow && !users_->CurrentIsBuiltIn());
    MenuEdit->setEnabled(EditUserAction->isEnabled());
    MenuDelete->setEnabled(DeleteUserAction->isEnabled());
}

void TAdministrationFRM::NewUser() {
    if (!MayWrite() || !users_->Query.isOpen()) {
        return;
    }
    Dataset& query = users_->Query;
    query.insert();
    // Set before the dialog is created, because its constructor reads this field to choose the
    // entry shown in the list.
    query.field(u"ACCESSLEVEL").setValue(kAccessLevelNormal);
    TUserInformationDLG dialog(query, true, this);
    if (UserPrompt::runModal(dialog) == QDialog::Accepted) {
        PostUser(true);
    } else {
        query.cancel();
    }
    ShowCurrentRow();
}

void TAdministrationFRM::EditUser() {
    Dataset& query = users_->Query;
    // A double click in the grid arrives here without going through EditUserAction, so its
    // disabled state does not help and the row is checked again.
    if (!MayWrite() || !query.isOpen() || query.isEmpty()) {
        return;
    }
    query.edit();
    TUserInformationDLG dialog(query, false, this);
    if (UserPrompt::runModal(dialog) == QDialog::Accepted) {
        PostUser(false);
    } else {
        query.cancel();
    }
    ShowCurrentRow();
}

// Expects the row still in Insert or Edit. A taken login or an exception in the try block ends in
// cancel, so no half-finished row stays behind.
void TAdministrationFRM::PostUser(bool newUser) {
    Dataset& query = users_->Query;
    const QString login = Text(query.value(u"LOGIN"));
    // A new row has no USERID yet and passes -1. An edited row passes its own id, so that keeping
    // its login does not count as a clash with itself.
    const int64_t id = newUser ? -1 : query.field(u"USERID").asInteger();
    const auto usedByAnother = [&] {
        UserPrompt::information(FormatLanguageString(kUsedByAnother, {GetLanguageString(kNameText)}),
                                GetLanguageString(kErrorTitle));
        query.cancel();
    };
    try {
        if (users_->LoginUsedByAnother(login, id)) {
            usedByAnother();
            return;
        }
        if (newUser) {
            // The id is drawn only after the login check, so a login refused there uses up no
            // number.
            query.field(u"USERID").setValue(sequence_.NextId(u"ORV_USER"));
        }
        query.post();
    } catch (const std::exception& e) {
        if (newUser) {
            usedByAnother();
        } else {
            UserPrompt::error(ReportedErrorText(e));
            query.cancel();
        }
        return;
    }
    // Reads the rows again so that the grid shows what the database now holds, including a changed
    // place in the list.
    query.refresh();
}

void TAdministrationFRM::DeleteUser() {
    Dataset& query = users_->Query;
    // The built-in test repeats the rule behind the disabled action, so the slot keeps it however
    // it is called.
    if (!MayWrite() || !query.isOpen() || query.isEmpty() || users_->CurrentIsBuiltIn()) {
        return;
    }
    const QString login = Text(query.value(u"LOGIN"));
    if (UserPrompt::confirm(FormatLanguageString(kDeleteUser, {login})) != UserPrompt::Answer::Yes) {
        return;
    }
    try {
        query.remove();
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
    ShowCurrentRow();
}

// Does not look at the result before saving, so Esc stores the options just as OK does, but only
// for access level 1.
void TAdministrationFRM::done(int result) {
    if (accessLevel_ == 1) {
        // Loaded afresh rather than kept from the constructor, so anything in the options without
        // a check box keeps its currently stored value.
        TUserOptions options = LoadOptions();
        for (size_t i = 0; i < 6; ++i) {
            options.*kOptionBoxes[i].option = CheckBoxOptions[i]->isChecked();
        }
        SaveOptions(options, kOptionsAll);
    }
    // Only the constructor opens the query in this class, so a window shown again after this would
    // start with it closed.
    users_->Query.close();
    QDialog::done(result);
}
