/*
 * Lets the user pick and edit named connections held in entries_. The combo lists the names in the
 * order of entries_, so its current index is also the position of the entry. A change goes into
 * entries_ first; then FillNames rebuilds the combo, or ShowSelected refreshes the string and the
 * buttons when the names are unchanged. The caller's list is not altered: it reads Entries and
 * Selected once the dialog is accepted.
 */
#include "FRMADODatabaseInformation.h"

#include <QDialogButtonBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "DLGConnectionBuilder.h"
#include "UNTDialogButtons.h"
#include "UNTLanguage.h"
#include "UNTSecrets.h"
#include "UserPrompt.h"

namespace {

// The string resource "Allow Saving Password is not checked. ..."
constexpr int32_t kPasswordNotSaved = 2192;

// The button has an icon and no text, so the hint also serves as the name that screen readers
// speak.
QToolButton* SpeedButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon, const char* hint) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(QString::fromLatin1(hint));
    button->setAccessibleName(QString::fromLatin1(hint));
    // A tool button takes focus by Tab alone unless told otherwise; this adds the click.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

TADODatabaseInformationFRM::TADODatabaseInformationFRM(QWidget* parent, const TConnectionList& connections,
                                                       int32_t selectedIndex)
    : QDialog(parent), entries_(connections) {
    setObjectName(QStringLiteral("ADODatabaseInformationFRM"));
    setWindowTitle(QStringLiteral("ADO Database information"));

    ConnectionNameCombo = new QComboBox(this);
    ConnectionNameCombo->setObjectName(QStringLiteral("ConnectionNameCombo"));
    ConnectionNameCombo->setMinimumWidth(ConnectionNameCombo->fontMetrics().averageCharWidth() * 48);
    AddButton = SpeedButton(this, "AddButton", QStyle::SP_FileDialogNewFolder, "Add a new connection");
    DeleteButton = SpeedButton(this, "DeleteButton", QStyle::SP_TrashIcon, "Delete the current connection");
    ConnectionStringEdit = new QLineEdit(this);
    ConnectionStringEdit->setObjectName(QStringLiteral("ConnectionStringEdit"));
    // The text is masked, so it must not be edited here; changes go through BuildClick, which
    // works on the whole string.
    ConnectionStringEdit->setReadOnly(true);
    BuildButton = new QPushButton(QStringLiteral("..."), this);
    BuildButton->setObjectName(QStringLiteral("BuildButton"));
    BuildButton->setToolTip(QStringLiteral("Build the connection string"));
    BuildButton->setAccessibleName(QStringLiteral("Build the connection string"));
    BuildButton->setMaximumWidth(BuildButton->fontMetrics().horizontalAdvance(QStringLiteral("...")) * 3);

    auto* nameLabel = new QLabel(QStringLiteral("Connection &Name:"), this);
    nameLabel->setBuddy(ConnectionNameCombo);
    auto* stringLabel = new QLabel(QStringLiteral("Connection &String:"), this);
    stringLabel->setBuddy(ConnectionStringEdit);

    auto* grid = new QGridLayout;
    grid->addWidget(nameLabel, 0, 0, 1, 2);
    grid->addWidget(ConnectionNameCombo, 1, 0);
    auto* speedButtons = new QHBoxLayout;
    speedButtons->addWidget(AddButton);
    speedButtons->addWidget(DeleteButton);
    grid->addLayout(speedButtons, 1, 1);
    grid->addWidget(stringLabel, 2, 0, 1, 2);
    grid->addWidget(ConnectionStringEdit, 3, 0);
    grid->addWidget(BuildButton, 3, 1);
    grid->setColumnStretch(0, 1);

    const TOkCancel buttons = MakeOkCancel(*this);
    ButtonOk = buttons.Ok;
    ButtonCancel = buttons.Cancel;

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addWidget(buttons.Box);
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    connect(ConnectionNameCombo, &QComboBox::currentIndexChanged, this, &TADODatabaseInformationFRM::ShowSelected);
    connect(AddButton, &QToolButton::clicked, this, &TADODatabaseInformationFRM::AddClick);
    connect(DeleteButton, &QToolButton::clicked, this, &TADODatabaseInformationFRM::DeleteClick);
    connect(BuildButton, &QPushButton::clicked, this, &TADODatabaseInformationFRM::BuildClick);

    // The index stored in an entry and its position in the list are different numbers, so the
    // given index is translated before it selects a row.
    FillNames(entries_.PositionOfIndex(selectedIndex));
}

// Rebuilds the combo from entries_ and selects a position; -1 selects nothing.
void TADODatabaseInformationFRM::FillNames(int selected) {
    {
        // clear() and the first addItem would each raise currentIndexChanged and run ShowSelected
        // on a half-filled combo.
        const QSignalBlocker quiet(ConnectionNameCombo);
        ConnectionNameCombo->clear();
        for (const TNamedConnection& connection : entries_.List()) {
            ConnectionNameCombo->addItem(connection.Name);
        }
        // Needed for -1 too, because the first item added to an empty combo becomes current by
        // itself.
        ConnectionNameCombo->setCurrentIndex(selected);
    }
    // The selection was made with signals blocked, so the string and the buttons are brought up to
    // date by hand.
    ShowSelected();
}

// Either test is enough. The position must be valid; the callers rule out -1 first.
bool TADODatabaseInformationFRM::IsDefaultEntry(int position) const {
    const TNamedConnection& connection = entries_.At(position);
    return IsDefaultConnectionName(connection.Name) || connection.Entry.Index == -1;
}

void TADODatabaseInformationFRM::ShowSelected() {
    const int position = ConnectionNameCombo->currentIndex();
    const bool selected = position >= 0;
    ConnectionStringEdit->setText(selected ? MaskSecrets(entries_.At(position).Entry.ConnectionString) : QString());
    // setText leaves the cursor at the end, which would show the tail of a long string instead of
    // its start.
    ConnectionStringEdit->setCursorPosition(0);
    // Taken from the edit and not from the entry, so the tooltip is masked as well.
    ConnectionStringEdit->setToolTip(ConnectionStringEdit->text());
    // The order matters: with nothing selected, IsDefaultEntry is not reached with -1.
    const bool editable = selected && !IsDefaultEntry(position);
    BuildButton->setEnabled(editable);
    DeleteButton->setEnabled(editable);
}

// The entry returned carries its connection string unmasked, ready to connect with.
std::optional<TNamedConnection> TADODatabaseInformationFRM::Selected() const {
    const int position = ConnectionNameCombo->currentIndex();
    if (position < 0) {
        return std::nullopt;
    }
    return entries_.At(position);
}

void TADODatabaseInformationFRM::AddClick() {
    const std::optional<QString> name = UserPrompt::askText(QStringLiteral("New Connection"), QStringLiteral("Name"));
    if (!name) {
        return;
    }
    // A negative position means nothing to select, and the method ends without a message.
    const int position = entries_.Add(*name);
    if (position < 0) {
        return;
    }
    FillNames(position);
    // BuildClick works on the combo's current row, so FillNames has to select the new entry first.
    // Cancelling the builder leaves the entry in the list.
    BuildClick();
}

void TADODatabaseInformationFRM::DeleteClick() {
    const int position = ConnectionNameCombo->currentIndex();
    // Tested again although the button is disabled in these cases, since the slot is public and
    // can be called directly.
    if (position < 0 || IsDefaultEntry(position)) {
        return;
    }
    entries_.Delete(position);
    // With three entries left this selects position 2; with none left it passes -1 and clears the
    // display.
    FillNames(entries_.Count() - 1);
}

void TADODatabaseInformationFRM::BuildClick() {
    const int position = ConnectionNameCombo->currentIndex();
    if (position < 0 || IsDefaultEntry(position)) {
        return;
    }
    // The builder gets the whole string, not the masked text of the edit, and does its own
    // masking.
    TConnectionBuilderDLG builder(this, entries_.At(position).Entry.ConnectionString);
    if (UserPrompt::runModal(builder) != QDialog::Accepted) {
        return;
    }
    entries_.SetConnectionString(position, builder.ConnectionString());
    ShowSelected();
    // The entry is already updated at this point; the box only informs and undoes nothing.
    if (builder.PasswordLeftOut()) {
        UserPrompt::information(GetLanguageString(kPasswordNotSaved));
    }
}
