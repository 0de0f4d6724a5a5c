/*
 * Lets the user tick which objects of one kind are shown, and keeps the ticks in the registry as
 * one value per object name. The list is filled from the query when the dialog is shown, and OK
 * empties the kind's key before writing it anew. The static operations work on the same keys
 * without a dialog: PrepareFilters resets them and then hides what belongs to absent integrations.
 * Changes made here are followed by DropFilterCache, so that later reads through TFilterDM do not
 * rest on old flags.
 */
#include "DLGFilter.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <array>

#include "DMFilter.h"
#include "ORVCheckList.h"
#include "SqlStatement.h"
#include "UNTRegistry.h"

namespace {

constexpr char kIntegModified[] = "IntegModified";
constexpr char kIntegInstalled[] = "IntegInstalled";

// The integrations of the maker: a marker in "IntegInstalled", and the component types that
// belong to it.
struct Integration {
    const char* marker;
    std::array<const char*, 2> types;
};
// Markers are in capitals because the installed list is upper-cased before the search. They are
// sought as substrings, so none may occur within another: "VORNIV" does not contain "VORNV". An
// unused type slot is null and skipped.
constexpr Integration kIntegrations[] = {
    {"VORNIV", {"VornIV", nullptr}},
    {"VORNV", {"VornERP", nullptr}},
    {"DATACOURT", {"Datacourt", "Loomwright"}},
    {"VELLICOR", {"Vellicor", nullptr}},
};

// "IntegModified" as a number: a value that is no decimal number counts as none, so that a bad
// value, already reset, never stops the configurator from opening.
int64_t ModifiedCount(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

// Null and empty values both give an empty string, and ToText is not asked for either.
QString Text(const orvado::Value& value) {
    return value.IsNull() || value.IsEmpty() ? QString() : QString::fromStdU16String(value.ToText());
}

}  // namespace

TFilterDLG::TFilterDLG(orvado::Connection connection, int32_t filterKind, std::u16string sql, QWidget* parent)
    : QDialog(parent),
      CheckListBox(new TORVCheckList(this)),
      ButtonOK(new QPushButton(QStringLiteral("OK"), this)),
      ButtonCancel(new QPushButton(QStringLiteral("Cancel"), this)),
      PopupMenu(new QMenu(this)),
      connection_(connection),
      filterKind_(filterKind),
      sql_(std::move(sql)) {
    setObjectName(QStringLiteral("FilterDLG"));
    setWindowTitle(QStringLiteral("Filters"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    CheckListBox->setObjectName(QStringLiteral("CheckListBox"));
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    CheckAll1 = PopupMenu->addAction(QStringLiteral("Check All"), this, [this] { SetAll(true); });
    UncheckAll1 = PopupMenu->addAction(QStringLiteral("Uncheck All"), this, [this] { SetAll(false); });
    CheckListBox->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position comes in the viewport's coordinates, so the viewport must map it to the screen.
    connect(CheckListBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu->popup(CheckListBox->viewport()->mapToGlobal(at)); });
    ButtonOK->setDefault(true);
    // Saving comes before accept, so the caller finds the new choice stored when the modal run
    // returns.
    connect(ButtonOK, &QPushButton::clicked, this, [this] {
        SaveFilter();
        accept();
    });
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CheckListBox, 1);
    layout->addLayout(buttons);
    resize(320, 400);
}

void TFilterDLG::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shows that come from the window system, such as a restore after minimising, must not refill
    // the list, or ticks not yet saved would be lost.
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TFilterDLG::FormShow() {
    // The dialog may be shown again; without this the rows would be listed twice.
    CheckListBox->clear();
    if (sql_.empty()) {
        return;
    }
    SqlStatement query(connection_, sql_);
    for (orvado::Recordset rows = query.open(); !rows.Eof(); rows.MoveNext()) {
        // This text is more than a caption: it is also the name under which the flag is read here
        // and written by SaveFilter, so changing its form loses the stored choices.
        const QString name = filterKind_ == kFilterCompTypeCouple
                                 ? Text(rows[u"COMPTYPENAME1"].GetValue()) + QStringLiteral(" - ") +
                                       Text(rows[u"COMPTYPENAME2"].GetValue())
                                 : Text(rows[u"NAME"].GetValue());
        CheckListBox->AddItem(name, TFilterDM::ReadFilterFlag(name, filterKind_) ? Qt::Checked : Qt::Unchecked);
    }
    if (CheckListBox->count() > 0) {
        CheckListBox->setCurrentRow(0);
    }
}

// Changes only the list; nothing is stored until OK.
void TFilterDLG::SetAll(bool checked) {
    for (int row = 0; row < CheckListBox->count(); ++row) {
        CheckListBox->SetItemState(row, checked ? Qt::Checked : Qt::Unchecked);
    }
}

void TFilterDLG::SaveFilter() {
    TORVRegistry registry;
    // Opening with creation first proves that the key can be had before anything is cleared. It is
    // closed again because ClearFilter works through a registry object of its own.
    if (!registry.OpenKey(TFilterDM::FilterPath(filterKind_), true)) {
        return;
    }
    registry.CloseKey();
    ClearFilter(TFilterDM::FilterKey(filterKind_));
    if (!registry.OpenKey(TFilterDM::FilterPath(filterKind_), true)) {
        return;
    }
    for (int row = 0; row < CheckListBox->count(); ++row) {
        // If two rows carry the same text, the later one's tick is what stays.
        registry.WriteInteger(CheckListBox->item(row)->text(), CheckListBox->ItemState(row) == Qt::Checked ? 1 : 0);
    }
    TFilterDM::DropFilterCache();
}

void TFilterDLG::ClearFilter(const QString& key) {
    TORVRegistry registry;
    // No separator is added before the key, so it has to begin with its own backslash.
    const QString path = QStringLiteral("\\") + QString::fromUtf16(kORVRegistryKey) + QStringLiteral("\\Filters") + key;
    // A missing key has nothing to clear and is not created.
    if (!registry.KeyExists(path) || !registry.OpenKey(path, false)) {
        return;
    }
    for (const QString& name : registry.GetValueNames()) {
        registry.DeleteValue(name);
    }
    TFilterDM::DropFilterCache();
}

// Writes 0 for the names that depend on the type, in five filter kinds, and leaves the other
// values of those keys alone. Profile groups are not among the kinds.
void TFilterDLG::HideComponentTypeObjects(orvado::Connection connection, const QString& typeName) {
    TFilterDM names(connection);
    for (const int32_t kind :
         {kFilterCompType, kFilterCompTypeCouple, kFilterProfile, kFilterScriptGlobal, kFilterScriptSpecific}) {
        TORVRegistry registry;
        // A kind whose key cannot be opened is passed over, and the rest are still done.
        if (!registry.OpenKey(TFilterDM::FilterPath(kind), true)) {
            continue;
        }
        for (const QString& name : names.DependantNames(kind, typeName)) {
            registry.WriteInteger(name, 0);
        }
    }
    TFilterDM::DropFilterCache();
}

// Runs in two stages: the machine's key tells whether anything changed and what is installed, then
// the stored filters are rebuilt from that.
void TFilterDLG::PrepareFilters(orvado::Connection connection) {
    QString installed;
    {
        TLocalMachineRegistry install;
        try {
            if (!install.OpenKey(QStringLiteral("\\") + QString::fromUtf16(kORVInstallKey), false)) {
                return;
            }
        } catch (const ERegistryException&) {
            return;  // no rights to set the machine's values: nothing to prepare
        }
        QString modified;
        try {
            modified = install.ValueExists(QLatin1StringView(kIntegModified))
                           ? install.ReadString(QLatin1StringView(kIntegModified))
                           : QString();
        } catch (const ERegistryException&) {
            modified.clear();
        }
        // Reset before the value is tested, so that one change leads to one preparation and later
        // openings return early.
        install.WriteString(QLatin1StringView(kIntegModified), QStringLiteral("0"));
        // Only the low byte counts: 257 leaves 1 and goes on, 256 leaves 0 and returns.
        if ((ModifiedCount(modified) & 0xFF) == 0) {
            return;
        }
        try {
            installed = install.ValueExists(QLatin1StringView(kIntegInstalled))
                            ? install.ReadString(QLatin1StringView(kIntegInstalled)).toUpper()
                            : QString();
        } catch (const ERegistryException&) {
            installed.clear();
        }
    }
    // Relies on the filter kinds being consecutive numbers from the first to the last named here.
    for (int32_t kind = kFilterCompType; kind <= kFilterScriptSpecific; ++kind) {
        ClearFilter(TFilterDM::FilterKey(kind));
    }
    // Must come before the hiding below, whose zeros would otherwise be overwritten.
    TFilterDM(connection).MarkAllShown();
    for (const Integration& integration : kIntegrations) {
        // An empty list contains no marker, so the types of all four integrations are then hidden.
        if (installed.contains(QLatin1StringView(integration.marker))) {
            continue;
        }
        for (const char* type : integration.types) {
            if (type != nullptr) {
                HideComponentTypeObjects(connection, QString::fromLatin1(type));
            }
        }
    }
}
