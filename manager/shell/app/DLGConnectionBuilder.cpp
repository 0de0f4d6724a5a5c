/*
 * Turns a connection string into editable fields and back. The constructor parses the string and
 * fills the pages, ShowKind brings up the page of the chosen radio button, and Fields collects the
 * widgets again for ConnectionString to write. The value of a TConnectionKind serves as button id
 * and as page index alike, so the enum and the order in which pages are added must agree. The
 * given string stays in original_, because the ODBC page shows it masked and the secrets have to
 * come from somewhere on the way back.
 */
#include "DLGConnectionBuilder.h"

#include <QDialogButtonBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "UNTDialogButtons.h"
#include "UNTLanguage.h"
#include "UNTSecrets.h"
#include "UserPrompt.h"

namespace {

// The string resource "The repository file %s does not exist."
constexpr int32_t kMissingFile = 2200;

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

}  // namespace

TConnectionBuilderDLG::TConnectionBuilderDLG(QWidget* parent, const QString& connectionString)
    : QDialog(parent), original_(connectionString) {
    setObjectName(QStringLiteral("ConnectionBuilderDLG"));
    setWindowTitle(QStringLiteral("Build the connection string"));

    auto* kinds = new QGroupBox(QStringLiteral("Database"), this);
    KindSQLite = new QRadioButton(QStringLiteral("&SQLite file"), kinds);
    KindPostgreSQL = new QRadioButton(QStringLiteral("&PostgreSQL server"), kinds);
    KindOdbc = new QRadioButton(QStringLiteral("&ODBC connection string"), kinds);
    KindSQLite->setObjectName(QStringLiteral("KindSQLite"));
    KindPostgreSQL->setObjectName(QStringLiteral("KindPostgreSQL"));
    KindOdbc->setObjectName(QStringLiteral("KindOdbc"));
    auto* kindLayout = new QHBoxLayout(kinds);
    kindLayout->addWidget(KindSQLite);
    kindLayout->addWidget(KindPostgreSQL);
    kindLayout->addWidget(KindOdbc);
    // The ids are the enum values, so idClicked can be cast straight back to a kind.
    auto* kindGroup = new QButtonGroup(this);
    kindGroup->addButton(KindSQLite, static_cast<int>(TConnectionKind::SQLite));
    kindGroup->addButton(KindPostgreSQL, static_cast<int>(TConnectionKind::PostgreSQL));
    kindGroup->addButton(KindOdbc, static_cast<int>(TConnectionKind::Odbc));

    Pages = new QStackedWidget(this);

    auto* sqlite = new QWidget(Pages);
    FileEdit = Edit(sqlite, "FileEdit");
    FileEdit->setMinimumWidth(FileEdit->fontMetrics().averageCharWidth() * 40);
    ChooseFileButton = new QPushButton(QStringLiteral("..."), sqlite);
    ChooseFileButton->setObjectName(QStringLiteral("ChooseFileButton"));
    ChooseFileButton->setToolTip(QStringLiteral("Choose the database file"));
    ChooseFileButton->setMaximumWidth(ChooseFileButton->fontMetrics().horizontalAdvance(QStringLiteral("...")) * 3);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(FileEdit);
    fileRow->addWidget(ChooseFileButton);
    auto* sqliteForm = new QFormLayout(sqlite);
    // The label is made by hand because a form row that holds a layout gets no buddy of its own;
    // without setBuddy, Alt+F would not reach FileEdit.
    auto* fileLabel = new QLabel(QStringLiteral("Database &file:"), sqlite);
    fileLabel->setBuddy(FileEdit);
    sqliteForm->addRow(fileLabel, fileRow);
    // Page 0. The PostgreSQL page follows as 1 and the ODBC page as 2; a page inserted between
    // them would shift what ShowKind selects.
    Pages->addWidget(sqlite);

    auto* postgres = new QWidget(Pages);
    HostEdit = Edit(postgres, "HostEdit");
    PortEdit = new QSpinBox(postgres);
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    // The spin box clamps to this range, so a port of 0 set from the parsed fields would become 1.
    PortEdit->setRange(1, 65535);
    DatabaseEdit = Edit(postgres, "DatabaseEdit");
    UserEdit = Edit(postgres, "UserEdit");
    PasswordEdit = Edit(postgres, "PasswordEdit");
    PasswordEdit->setEchoMode(QLineEdit::Password);
    AllowSavingPasswordCheck = new QCheckBox(QStringLiteral("Allow &saving password"), postgres);
    AllowSavingPasswordCheck->setObjectName(QStringLiteral("AllowSavingPasswordCheck"));
    auto* postgresForm = new QFormLayout(postgres);
    postgresForm->addRow(QStringLiteral("&Host:"), HostEdit);
    postgresForm->addRow(QStringLiteral("Po&rt:"), PortEdit);
    postgresForm->addRow(QStringLiteral("Data&base:"), DatabaseEdit);
    postgresForm->addRow(QStringLiteral("&User:"), UserEdit);
    postgresForm->addRow(QStringLiteral("Pass&word:"), PasswordEdit);
    // The empty label puts the check box in the column of the edits.
    postgresForm->addRow(QString(), AllowSavingPasswordCheck);
    Pages->addWidget(postgres);

    auto* odbc = new QWidget(Pages);
    OdbcEdit = Edit(odbc, "OdbcEdit");
    auto* odbcForm = new QFormLayout(odbc);
    odbcForm->addRow(QStringLiteral("&Connection string:"), OdbcEdit);
    Pages->addWidget(odbc);

    const TOkCancel buttons = MakeOkCancel(*this);
    ButtonOk = buttons.Ok;
    ButtonCancel = buttons.Cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(kinds);
    layout->addWidget(Pages);
    layout->addWidget(buttons.Box);

    // Reading comes after the pages are built, since the fields are spread over all three of them,
    // whatever kind the string has.
    const TConnectionFields fields = ReadConnectionFields(connectionString);
    readKind_ = fields.Kind;
    others_ = fields.Others;
    FileEdit->setText(fields.File);
    HostEdit->setText(fields.Host);
    PortEdit->setValue(fields.Port);
    DatabaseEdit->setText(fields.Database);
    UserEdit->setText(fields.User);
    PasswordEdit->setText(fields.Password);
    AllowSavingPasswordCheck->setChecked(fields.AllowSavingPassword);
    // Only masked text reaches the edit. For the other kinds it stays empty.
    OdbcEdit->setText(fields.Kind == TConnectionKind::Odbc ? MaskSecrets(fields.OdbcString) : QString());
    // setChecked does not raise idClicked, which reports clicks alone, so the page has to be
    // chosen by the explicit ShowKind call.
    kindGroup->button(static_cast<int>(fields.Kind))->setChecked(true);
    ShowKind(fields.Kind);

    connect(kindGroup, &QButtonGroup::idClicked, this, [this](int id) { ShowKind(static_cast<TConnectionKind>(id)); });
    connect(ChooseFileButton, &QPushButton::clicked, this, &TConnectionBuilderDLG::ChooseFile);
}

void TConnectionBuilderDLG::ShowKind(TConnectionKind kind) {
    // Only the page shown takes room, so that the short ones leave no empty space.
    for (int page = 0; page < Pages->count(); ++page) {
        // A stacked widget takes the largest hint of its pages but counts an Ignored one as zero.
        // With page 1 chosen, pages 0 and 2 are Ignored and page 1 alone sets the size.
        const QSizePolicy::Policy policy = page == static_cast<int>(kind) ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        Pages->widget(page)->setSizePolicy(policy, policy);
    }
    Pages->setCurrentIndex(static_cast<int>(kind));
    // The stack shrinks or grows first, then the dialog around it.
    Pages->adjustSize();
    adjustSize();
}

// Reads the widgets afresh at each call, so the result follows the user's edits. SQLite is the
// answer when neither of the other two buttons is checked.
TConnectionFields TConnectionBuilderDLG::Fields() const {
    TConnectionFields fields;
    fields.Kind = KindPostgreSQL->isChecked() ? TConnectionKind::PostgreSQL
                  : KindOdbc->isChecked()     ? TConnectionKind::Odbc
                                              : TConnectionKind::SQLite;
    fields.File = FileEdit->text();
    fields.Host = HostEdit->text();
    fields.Port = PortEdit->value();
    fields.Database = DatabaseEdit->text();
    fields.User = UserEdit->text();
    fields.Password = PasswordEdit->text();
    fields.AllowSavingPassword = AllowSavingPasswordCheck->isChecked();
    // The masked text is matched against the string given to the constructor, so original_ must
    // stay whole and unchanged while the dialog lives.
    fields.OdbcString = RestoreMaskedSecrets(OdbcEdit->text(), original_);
    // Attributes of one kind mean nothing to another. A string read as PostgreSQL and switched to
    // SQLite loses them in the result; switching back brings them in again, as others_ itself is
    // not touched.
    fields.Others = fields.Kind == readKind_ ? others_ : QString();
    return fields;
}

QString TConnectionBuilderDLG::ConnectionString() const { return WriteConnectionString(Fields()); }

void TConnectionBuilderDLG::ChooseFile() {
    QFileDialog chooser(this, QStringLiteral("Choose the repository file"));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setNameFilters({QStringLiteral("SQLite databases (*.db *.sqlite *.sqlite3)"), QStringLiteral("All files (*)")});
    const QFileInfo current(FileEdit->text());
    // An empty path would pass the exists() test as the working directory, hence the separate
    // check. A bare name such as "repo.db" does open the chooser there.
    if (!FileEdit->text().isEmpty() && current.dir().exists()) {
        chooser.setDirectory(current.dir());
    }
    // After Cancel the typed path stays as it was.
    if (UserPrompt::runModal(chooser) == QDialog::Accepted && !chooser.selectedFiles().isEmpty()) {
        FileEdit->setText(chooser.selectedFiles().front());
    }
}

// Returning without QDialog::accept keeps the dialog open. The check covers SQLite alone: the
// other two kinds are accepted as typed, with no attempt to connect. An empty file name counts as
// missing, and a relative one is looked up from the working directory.
void TConnectionBuilderDLG::accept() {
    if (KindSQLite->isChecked() && !QFileInfo::exists(FileEdit->text())) {
        UserPrompt::error(FormatLanguageString(kMissingFile, {FileEdit->text()}));
        FileEdit->setFocus();
        return;
    }
    QDialog::accept();
}
