/*
 * Asks for a user and password and logs in to the repository over the stored or chosen connection.
 * OkClick saves the connections, then LogInUser runs OpenConnection and CheckUser; on success the
 * result goes into LoginValues, the dialog closes as accepted and the connection stays open.
 * AdministrationClick takes the same login path but closes the connection when done. sequence_ and
 * loginDM_ work on ORVADOConnection, so they are made after it opens and dropped before it closes.
 * A failed step shows a message and leaves the dialog up for another try.
 */
#include "FRMADOLogin.h"

#include <QDialogButtonBox>
#include <QAction>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "DMLogin.h"
#include "DMSequence.h"
#include "FRMADODatabaseInformation.h"
#include "UNTDialogButtons.h"
#include "UNTErrorText.h"
#include "UNTHourglass.h"
#include "UNTLanguage.h"
#include "UNTLoginValues.h"
#include "UNTLogo.h"
#include "UNTProviderKind.h"
#include "UNTRegistry.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kLogin = 2023;
constexpr int32_t kPassword = 2024;
constexpr int32_t kInvalidUser = 2061;
constexpr int32_t kInvalidConnectionString = 2062;
constexpr int32_t kProviderError = 2190;
constexpr int32_t kFullRightsNeeded = 2193;
constexpr int32_t kMissingFile = 2200;

constexpr int kLogoSide = 96;

// One hook shared by all login dialogs. Being a local static it is created on first use, so it can
// be set at any point of start-up; the reference lets the setter replace it.
TADOLoginFRM::UserAdministration& Administration() {
    static TADOLoginFRM::UserAdministration show;
    return show;
}

// A link for the mouse; the keyboard has the same action on its Alt key.
QLabel* Link(QWidget* parent, const char* name, const QString& text, const QString& shortcut) {
    // The text is escaped because the label is rich text. The "#" leads nowhere: it is there so
    // that a click raises linkActivated.
    auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(text.toHtmlEscaped()), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setToolTip(text + QStringLiteral(" (") + shortcut + u')');
    return label;
}

}  // namespace

// Call this before a login dialog is built: the constructor looks at the hook to decide whether
// the link shows and the menu entry is enabled.
void TADOLoginFRM::SetUserAdministration(UserAdministration show) { Administration() = std::move(show); }

TADOLoginFRM::TADOLoginFRM(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ImageLogo(new QLabel(this)),
      UserEdit(new QLineEdit(this)),
      PasswordEdit(new QLineEdit(this)),
      PopupMenu(new QMenu(this)) {
    setObjectName(QStringLiteral("ADOLoginFRM"));
    setWindowTitle(QStringLiteral("ORV Login"));

    ImageLogo->setObjectName(QStringLiteral("ImageLogo"));
    ImageLogo->setFixedSize(kLogoSide, kLogoSide);
    ImageLogo->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    UserEdit->setObjectName(QStringLiteral("UserEdit"));
    UserEdit->setMaxLength(kMaxLoginLength);
    UserEdit->setMinimumWidth(UserEdit->fontMetrics().averageCharWidth() * 28);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    // The password echoes "*", as it always has.
    PasswordEdit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    auto* userLabel = new QLabel(GetLanguageString(kLogin), this);
    userLabel->setBuddy(UserEdit);
    auto* passwordLabel = new QLabel(GetLanguageString(kPassword), this);
    passwordLabel->setBuddy(PasswordEdit);

    LabelAdvanced = Link(this, "LabelAdvanced", QStringLiteral("Advanced"), QStringLiteral("Alt+D"));
    LabelAdministration = Link(this, "LabelAdministration", QStringLiteral("Administration"), QStringLiteral("Alt+N"));
    LabelAdministration->setVisible(static_cast<bool>(Administration()));

    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    AdvancedMenuItem = PopupMenu->addAction(QStringLiteral("Advanced"));
    AdvancedMenuItem->setObjectName(QStringLiteral("AdvancedMenuItem"));
    AdvancedMenuItem->setShortcut(QKeySequence(Qt::ALT | Qt::Key_D));
    AdministrationMenuItem = PopupMenu->addAction(QStringLiteral("Administration"));
    AdministrationMenuItem->setObjectName(QStringLiteral("AdministrationMenuItem"));
    AdministrationMenuItem->setShortcut(QKeySequence(Qt::ALT | Qt::Key_N));
    // Disabled along with the hidden link, so that Alt+N does nothing either when no hook is set.
    AdministrationMenuItem->setEnabled(static_cast<bool>(Administration()));
    // The menu is never shown: its entries give the links' actions to the keyboard.
    addAction(AdvancedMenuItem);
    addAction(AdministrationMenuItem);

    const TOkCancel buttons = MakeOkCancel(*this);
    ButtonOk = buttons.Ok;
    ButtonCancel = buttons.Cancel;

    auto* fields = new QGridLayout;
    fields->addWidget(userLabel, 0, 0);
    fields->addWidget(UserEdit, 0, 1);
    fields->addWidget(passwordLabel, 1, 0);
    fields->addWidget(PasswordEdit, 1, 1);
    auto* links = new QHBoxLayout;
    links->addWidget(LabelAdvanced);
    links->addSpacing(12);
    links->addWidget(LabelAdministration);
    links->addStretch(1);
    fields->addLayout(links, 2, 1);
    fields->setRowStretch(3, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(ImageLogo, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addLayout(fields, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons.Box);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Link and menu entry share one slot, so mouse and keyboard cannot drift apart.
    connect(LabelAdvanced, &QLabel::linkActivated, this, &TADOLoginFRM::ChooseConnection);
    connect(LabelAdministration, &QLabel::linkActivated, this, &TADOLoginFRM::AdministrationClick);
    connect(AdvancedMenuItem, &QAction::triggered, this, &TADOLoginFRM::ChooseConnection);
    connect(AdministrationMenuItem, &QAction::triggered, this, &TADOLoginFRM::AdministrationClick);

    ImageLogo->setPixmap(EmblemPixmap(kLogoSide, devicePixelRatioF()));
    LoadConnections();
}

// Closing here fixes the order of destruction whatever the order of the members.
TADOLoginFRM::~TADOLoginFRM() { CloseConnection(); }

void TADOLoginFRM::LoadConnections() {
    // The :: picks the free function, which the member of the same name hides. SaveConnections
    // does likewise.
    TStoredConnections stored = ::LoadConnections();
    UserEdit->setText(stored.UserName);
    // The password is not among the stored values, so it starts empty.
    PasswordEdit->clear();
    userList_ = std::move(stored.UserList);
    index_ = stored.Index;
    connectionString_ = stored.ConnectionString;
    connectionName_ = stored.ConnectionName;
}

void TADOLoginFRM::SaveConnections() {
    try {
        // index_ takes the index handed back by the save; if the call throws, it keeps its old
        // value.
        index_ = ::SaveConnections(UserEdit->text(), userList_, index_);
    } catch (const std::exception& e) {
        // The user's store refused the change; the login goes on with what it holds.
        UserPrompt::error(ReportedErrorText(e));
    }
}

// loginDM_ refers to *sequence_, and both refer to the connection, so each goes before what it
// uses. This also runs when nothing is open, for example at the start of ChooseConnection.
void TADOLoginFRM::CloseConnection() {
    loginDM_.reset();
    sequence_.reset();
    ORVADOConnection.Close();
}

// Checks what can be known from the string alone, then opens the connection and builds the two
// objects on it. After true, providerKind_, sequence_ and loginDM_ are set; after a failure past
// the first checks, everything is closed again.
bool TADOLoginFRM::OpenConnection() {
    if (connectionString_.isEmpty()) {
        UserPrompt::information(GetLanguageString(kInvalidConnectionString));
        return false;
    }
    ProviderKind kind = GetProviderKind(connectionString_);
    // An unknown kind is not yet an error if KindNeedsDataSource holds: the decision then waits
    // until the open connection can give its DBMS name.
    if (kind == ProviderKind::Unknown && !KindNeedsDataSource(connectionString_)) {
        UserPrompt::error(GetLanguageString(kProviderError));
        return false;
    }
    // The driver would make an empty database of a missing file, which is never a repository.
    if (const std::optional<QString> file = SQLiteDatabaseFile(connectionString_); file && !QFileInfo::exists(*file)) {
        UserPrompt::error(FormatLanguageString(kMissingFile, {*file}));
        return false;
    }
    // Comes after the checks on the string, so a refusal above leaves the present connection
    // alone.
    CloseConnection();
    try {
        // Lives as long as the try block and is gone before the handler shows its box.
        const Hourglass busy;
        ORVADOConnection.Open(connectionString_.toStdU16String());
        if (kind == ProviderKind::Unknown) {
            kind = ProviderKindOfDbms(ORVADOConnection.DbmsName());
        }
    } catch (const std::exception& e) {
        CloseConnection();
        UserPrompt::error(ReportedErrorText(e));
        return false;
    }
    // Reached when the connection opened but its DBMS name gave no known kind either.
    if (kind == ProviderKind::Unknown) {
        CloseConnection();
        UserPrompt::error(GetLanguageString(kProviderError));
        return false;
    }
    providerKind_ = kind;
    // The callback gets the number of a language string. sequence_ has to exist before loginDM_,
    // which takes a reference to it.
    sequence_ = std::make_unique<TSequenceDM>(ORVADOConnection, ORVManagerDialect(kind),
                                              [](int32_t text) { UserPrompt::warning(GetLanguageString(text)); });
    loginDM_ = std::make_unique<TLoginDM>(ORVADOConnection, *sequence_);
    return true;
}

// Three results: true for a valid user, false for a refused one, nullopt when the check itself
// failed and its message has been shown. Needs a successful OpenConnection first, as loginDM_ is
// dereferenced unchecked.
std::optional<bool> TADOLoginFRM::CheckUser() {
    try {
        const Hourglass busy;
        const bool passed = loginDM_->CheckUser(UserEdit->text(), PasswordEdit->text());
        accessLevel_ = loginDM_->AccessLevel();
        return passed;
    } catch (const std::exception& e) {
        // Keeps the level of an earlier login from surviving a failed check.
        accessLevel_ = 0;
        CloseConnection();
        UserPrompt::error(ReportedErrorText(e));
        return std::nullopt;
    }
}

// The connection is closed before the box, so it is not held open while the user reads. The
// password is then selected, ready to be typed over.
void TADOLoginFRM::RefuseUser() {
    CloseConnection();
    UserPrompt::information(GetLanguageString(kInvalidUser));
    PasswordEdit->setFocus();
    PasswordEdit->selectAll();
}

bool TADOLoginFRM::LogInUser() {
    if (!OpenConnection()) {
        return false;
    }
    const std::optional<bool> passed = CheckUser();
    // nullopt skips RefuseUser, which would add a second message, and returns false; false calls
    // it and returns false; true returns true with the connection still open.
    if (passed && !*passed) {
        RefuseUser();
    }
    return passed.value_or(false);
}

// Overrides the dialog's own accept, so confirming goes through the login first; OkClick calls
// QDialog::accept when it succeeds.
void TADOLoginFRM::accept() { OkClick(); }

void TADOLoginFRM::OkClick() {
    // Saved before the login is tried, so the user name and the connection are kept even if the
    // login is refused.
    SaveConnections();
    if (!LogInUser()) {
        return;
    }
    // Filled before the dialog ends, so the values are there when the caller's modal call returns.
    LoginValues() = MakeLoginValues(providerKind_, connectionString_);
    QDialog::accept();
}

void TADOLoginFRM::ChooseConnection() {
    CloseConnection();
    TConnectionList shown = userList_;
    if (shown.isEmpty()) {
        // An empty list is shown with one default entry, index -1 and no string. It goes into the
        // copy, not into userList_.
        shown.append(TNamedConnection{QString::fromUtf16(kDefaultConnectionName), TStringObject{-1, QString()}});
    }
    TADODatabaseInformationFRM dialog(this, shown, index_);
    if (UserPrompt::runModal(dialog) == QDialog::Accepted) {
        const std::optional<TNamedConnection> chosen = dialog.Selected();
        if (chosen && !chosen->Entry.ConnectionString.isEmpty()) {
            connectionString_ = chosen->Entry.ConnectionString;
            connectionName_ = chosen->Name;
            index_ = chosen->Entry.Index;
            userList_ = dialog.Entries();
        } else {
            // With no string, the next OpenConnection stops at its first check and tells the user
            // so.
            connectionString_.clear();
            connectionName_.clear();
        }
    }
    // Runs after Cancel too, which stores the user name typed so far.
    SaveConnections();
    CloseConnection();
}

void TADOLoginFRM::AdministrationClick() {
    // The action can be reached without the link, so the hook is tested before it is called.
    if (!Administration()) {
        return;
    }
    if (!LogInUser()) {
        return;
    }
    std::optional<int32_t> level;
    try {
        // Asks for the level by name instead of using accessLevel_. The result is optional, and an
        // empty one compares unequal to 1, so it ends in the refusal below.
        level = loginDM_->LookUpAccessLevel(UserEdit->text());
    } catch (const std::exception& e) {
        CloseConnection();
        UserPrompt::error(ReportedErrorText(e));
        return;
    }
    if (level == 1) {
        // The hook runs while the connection is open and it closes right after, so work on it must
        // be finished when the hook returns.
        Administration()(*this);
    } else {
        UserPrompt::error(GetLanguageString(kFullRightsNeeded));
    }
    CloseConnection();
}

// Centres the dialog at each showing and puts the cursor in the user field if that is empty,
// otherwise in the password field, so a returning user can type the password at once.
void TADOLoginFRM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
    (UserEdit->text().isEmpty() ? UserEdit : PasswordEdit)->setFocus();
}
