/*
 * Keeps a list of column links (field, width, visibility, order) for each grid and carries them
 * between the grid's header, the registry and a modal window. SyncFromGrid reads the header into
 * the links and PushToGrid writes one link back, doing so only while its link is active. The
 * window is filled from the links, its list items remember link indexes, and ApplyChoices rebuilds
 * the links from the items before pushing them. Grids must be added before LoadFromRegistry,
 * because stored values are matched to links by number. Validation runs from each tab to the
 * window through callbacks, which enable or disable OK and Apply.
 */
#include "ORVColumnChooser.h"

#include <QAbstractItemModel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "ORVCheckList.h"
#include "UNTRegistry.h"
#include "UserPrompt.h"

namespace {

// The grid's columns in the order they are shown: logical indexes.
std::vector<int> ShownOrder(const QTableView* grid) {
    // Hidden sections are included, since the header counts them too. With columns 0, 1, 2 and the
    // last dragged to the front, the result is 2, 0, 1.
    const QHeaderView* header = grid->horizontalHeader();
    std::vector<int> order;
    for (int visual = 0; visual < header->count(); ++visual) {
        order.push_back(header->logicalIndex(visual));
    }
    return order;
}

QString TitleOf(const QTableView* grid, int column) {
    return grid->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

}  // namespace

// --- the dialog -----------------------------------------------------------------------------------

TORVColumnChooserDialog::TORVColumnChooserDialog(QObject* owner) : QObject(owner) {}

TORVColumnChooserDialog::~TORVColumnChooserDialog() = default;

// Any valid value under kFieldNameRole counts as the name, even an empty string; the title serves
// only when the model returns nothing for that role. The grid must have a model, which is not
// checked here.
QString TORVColumnChooserDialog::FieldOfColumn(const QTableView* grid, int column) {
    const QVariant field = grid->model()->headerData(column, Qt::Horizontal, kFieldNameRole);
    return field.isValid() ? field.toString() : TitleOf(grid, column);
}

int TORVColumnChooserDialog::ColumnOfField(const QTableView* grid, const QString& field) {
    if (grid == nullptr || grid->model() == nullptr) {
        return -1;
    }
    // The search runs in logical order and stops at the first match, so of two columns sharing a
    // field name or fallback title only the lower logical index is ever found.
    for (int column = 0; column < grid->model()->columnCount(); ++column) {
        if (FieldOfColumn(grid, column) == field) {
            return column;
        }
    }
    return -1;
}

TORVDBGridLink& TORVColumnChooserDialog::AddGridLink(QTableView* grid, const QString& tabCaption) {
    // The link lives on the heap, so the returned reference survives growth of links_. It ends
    // when the grid is destroyed.
    auto link = std::make_unique<TORVDBGridLink>();
    link->DBGrid = grid;
    link->TabCaption = tabCaption;
    TORVDBGridLink* added = link.get();
    links_.push_back(std::move(link));
    // The grid's end takes its link along.
    connect(grid, &QObject::destroyed, this, [this, added] {
        // The captured pointer is only compared, not followed. Erasing a link moves the later ones
        // down one index, and with that changes the number i in their registry names.
        links_.erase(std::remove_if(links_.begin(), links_.end(), [added](const auto& l) { return l.get() == added; }),
                     links_.end());
    });
    SyncFromGrid(*added);
    return *added;
}

// Rebuilds the link list with one entry per grid column in the shown order. Entries are matched by
// field name, so width and user options survive a reordering, while links whose field the grid
// lacks are dropped. Indexes into ColumnLinks taken before the call may point at other columns
// afterwards. Without a grid or model the list becomes empty.
void TORVColumnChooserDialog::SyncFromGrid(TORVDBGridLink& link) {
    QTableView* grid = link.DBGrid;
    if (grid == nullptr || grid->model() == nullptr) {
        link.ColumnLinks.clear();
        return;
    }
    std::vector<TORVColumnLink> synced;
    const QHeaderView* header = grid->horizontalHeader();
    for (const int column : ShownOrder(grid)) {
        const QString field = FieldOfColumn(grid, column);
        TORVColumnLink entry;
        entry.ColumnFieldName = field;
        for (const TORVColumnLink& known : link.ColumnLinks) {
            if (known.ColumnFieldName == field) {
                entry = known;
            }
        }
        entry.Visible = !header->isSectionHidden(column);
        // A hidden column keeps the width it had.
        if (entry.Visible || entry.Width <= 0) {
            // The header reports size 0 for a hidden section, so copying it would lose the width
            // to return to. A hidden column with no usable width of its own gets the default
            // section size.
            entry.Width = entry.Visible ? header->sectionSize(column) : header->defaultSectionSize();
        }
        synced.push_back(entry);
    }
    link.ColumnLinks = std::move(synced);
}

// Writes link j's position, visibility and width to its column. An inactive link, a missing grid
// or an unknown field leaves the grid as it is, while the link keeps its values. The caller must
// pass a valid j, since it is not checked.
void TORVColumnChooserDialog::PushToGrid(TORVDBGridLink& link, int j) {
    QTableView* grid = link.DBGrid;
    if (!link.Active || grid == nullptr) {
        return;
    }
    const TORVColumnLink& entry = link.ColumnLinks[static_cast<size_t>(j)];
    const int column = ColumnOfField(grid, entry.ColumnFieldName);
    if (column < 0) {
        return;
    }
    QHeaderView* header = grid->horizontalHeader();
    // There may be more links than header sections, so the target is held to the last one: with 3
    // sections, link 4 goes to position 2.
    const int to = std::min(j, header->count() - 1);
    if (header->visualIndex(column) != to) {
        header->moveSection(header->visualIndex(column), to);
    }
    header->setSectionHidden(column, !entry.Visible);
    if (entry.Width != -1 && entry.Width > 0 && entry.Visible) {
        header->resizeSection(column, entry.Width);
    }
}

// Keeps a newly activated link from sharing its grid with another active one. Deactivating reads
// the header one last time, so the link remembers the layout it leaves behind and can restore it
// on its next activation.
void TORVColumnChooserDialog::SetActive(TORVDBGridLink& link, bool active) {
    if (link.Active == active || (active && link.DBGrid == nullptr)) {
        return;
    }
    if (active) {
        // The other link has to be switched off first: it saves the grid's present layout, which
        // the pushes below overwrite. The recursion goes one level deep, because switching off
        // calls no further SetActive.
        for (const auto& other : links_) {
            if (other.get() != &link && other->DBGrid == link.DBGrid && other->Active) {
                SetActive(*other, false);
            }
        }
        link.Active = true;
        // Active must already be true, or PushToGrid would return at once. Going upwards matters:
        // when each link has its own column, columns 0 to j-1 are already in place, so column j
        // stands at j or later and moving it leaves them alone. With the header at A, B, C and
        // links C, A, B, the first push gives C, A, B and the others stay.
        for (int j = 0; j < static_cast<int>(link.ColumnLinks.size()); ++j) {
            PushToGrid(link, j);
        }
    } else {
        SyncFromGrid(link);
        link.Active = false;
    }
}

// Out-of-range or equal positions are ignored. `to` is the final index, counted after the removal:
// moving 0 to 2 in A, B, C, D leaves B, C, D and then gives B, C, A, D.
void TORVColumnChooserDialog::SetColumnPosition(TORVDBGridLink& link, int from, int to) {
    const int count = static_cast<int>(link.ColumnLinks.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) {
        return;
    }
    TORVColumnLink moved = link.ColumnLinks[static_cast<size_t>(from)];
    link.ColumnLinks.erase(link.ColumnLinks.begin() + from);
    link.ColumnLinks.insert(link.ColumnLinks.begin() + to, moved);
    // One push is enough, as moving a header section shifts the sections between in the same way
    // as the list above.
    PushToGrid(link, to);
}

void TORVColumnChooserDialog::SetColumnVisible(TORVDBGridLink& link, int j, bool visible) {
    link.ColumnLinks[static_cast<size_t>(j)].Visible = visible;
    PushToGrid(link, j);
}

// A width of 0 is stored but not pushed, because PushToGrid takes only positive widths; the next
// SyncFromGrid replaces it.
void TORVColumnChooserDialog::SetColumnWidth(TORVDBGridLink& link, int j, int width) {
    if (width == -1) {
        return;
    }
    link.ColumnLinks[static_cast<size_t>(j)].Width = width;
    PushToGrid(link, j);
}

// Points the link at another field, whose column then takes the link's position, visibility and
// width. The column named before is not reset, and a field the grid lacks changes only the link.
void TORVColumnChooserDialog::SetColumnFieldName(TORVDBGridLink& link, int j, const QString& field) {
    link.ColumnLinks[static_cast<size_t>(j)].ColumnFieldName = field;
    PushToGrid(link, j);
}

// With the object name "frmMainColSel", grid 0 and column 2 give "frmMainColSelGrid0Field2". The
// object name and the order of AddGridLink calls must therefore be the same when loading as when
// saving.
QString TORVColumnChooserDialog::BaseName(size_t i, size_t j) const {
    return objectName() + QStringLiteral("Grid") + QString::number(i) + QStringLiteral("Field") + QString::number(j);
}

// Overlays stored values on the existing links, reading as many entries per grid as it has links
// now. A value that is absent or of another type leaves the present setting alone. An empty key,
// or one that cannot be opened, changes nothing.
void TORVColumnChooserDialog::LoadFromRegistry() {
    TORVRegistry registry(RegistryRoot);
    if (RegistryKey.isEmpty() || !registry.OpenKeyReadOnly(RegistryKey)) {
        return;
    }
    // The type is checked before reading, so a missing value comes back as "none" rather than as a
    // number that would override the link.
    const auto number = [&registry](const QString& name) -> std::optional<int32_t> {
        if (registry.ValueType(name) != orvwin::REG_DWORD) {
            return std::nullopt;
        }
        return registry.ReadInteger(name);
    };
    for (size_t i = 0; i < links_.size(); ++i) {
        TORVDBGridLink& link = *links_[i];
        // Each link j's values, then the order the stored positions give (ties as they stand).
        std::vector<std::pair<int, TORVColumnLink>> placed;
        for (size_t j = 0; j < link.ColumnLinks.size(); ++j) {
            TORVColumnLink entry = link.ColumnLinks[j];
            const QString base = BaseName(i, j);
            if (registry.ValueType(base + QStringLiteral("_Name")) == orvwin::REG_SZ) {
                entry.ColumnFieldName = registry.ReadString(base + QStringLiteral("_Name"));
            }
            int position = static_cast<int>(j);
            if (const auto index = number(base + QStringLiteral("_Index"))) {
                position = *index;
            }
            if (const auto width = number(base + QStringLiteral("_Width")); width && *width != -1) {
                entry.Width = *width;
            }
            if (const auto visible = number(base + QStringLiteral("_Visible"))) {
                entry.Visible = *visible != 0;
            }
            if (const auto canChange = number(base + QStringLiteral("_CanChange"))) {
                // Only the one option bit is set or cleared; other bits in UserOptions pass
                // through.
                entry.UserOptions = *canChange != 0 ? entry.UserOptions | eauoCanChangeVisible
                                                    : entry.UserOptions & ~unsigned{eauoCanChangeVisible};
            }
            placed.emplace_back(position, entry);
        }
        // Stored positions serve only as sort keys, so gaps and duplicates are harmless: A, B, C
        // with positions 2, 0, 0 become B, C, A. A link without a stored position uses its own
        // index.
        std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        link.ColumnLinks.clear();
        for (auto& [position, entry] : placed) {
            link.ColumnLinks.push_back(entry);
        }
        for (int j = 0; j < static_cast<int>(link.ColumnLinks.size()); ++j) {
            PushToGrid(link, j);
        }
    }
}

void TORVColumnChooserDialog::SaveToRegistry() {
    TORVRegistry registry(RegistryRoot);
    if (RegistryKey.isEmpty() || !registry.OpenKey(RegistryKey, true)) {
        return;
    }
    for (size_t i = 0; i < links_.size(); ++i) {
        TORVDBGridLink& link = *links_[i];
        // An active link is read from the header first, so columns the user dragged or resized
        // directly in the grid are saved as well. An inactive link is saved from its own values,
        // since the grid is not showing them.
        if (link.Active) {
            SyncFromGrid(link);
        }
        for (size_t j = 0; j < link.ColumnLinks.size(); ++j) {
            const TORVColumnLink& entry = link.ColumnLinks[j];
            const QString base = BaseName(i, j);
            registry.WriteString(base + QStringLiteral("_Name"), entry.ColumnFieldName);
            registry.WriteInteger(base + QStringLiteral("_Index"), static_cast<int32_t>(j));
            registry.WriteInteger(base + QStringLiteral("_Width"), entry.Width);
            registry.WriteInteger(base + QStringLiteral("_Visible"), entry.Visible ? 1 : 0);
            registry.WriteInteger(base + QStringLiteral("_CanChange"), entry.CanChangeVisible() ? 1 : 0);
        }
    }
}

// Turns each tab's item order and check marks into the new link list and pushes it. Item data are
// indexes into ColumnLinks as FillChooser or the last Apply left them, so the links must not be
// reordered in between.
void TORVColumnChooserDialog::ApplyChoices(TORVDBGridChooserForm& form) {
    for (TORVColumnChooserForm* tab : form.Tabs()) {
        TORVDBGridLink& link = tab->Link();
        QTableView* grid = link.DBGrid;
        if (grid != nullptr) {
            // Each push may move, hide and resize a section; painting is held back until all of
            // them are done.
            grid->setUpdatesEnabled(false);
        }
        const std::vector<int> listed = tab->ItemLinks();
        std::vector<TORVColumnLink> ordered;
        std::vector<bool> taken(link.ColumnLinks.size(), false);
        for (size_t k = 0; k < listed.size(); ++k) {
            TORVColumnLink entry = link.ColumnLinks[static_cast<size_t>(listed[k])];
            entry.Visible = tab->ColumnChkLst->ItemState(static_cast<int>(k)) == Qt::Checked;
            ordered.push_back(entry);
            taken[static_cast<size_t>(listed[k])] = true;
        }
        // Links without an item, namely hidden ones the user may not change, go to the end in
        // their old order. With links A, B, C, D, where C is unlisted and D was dragged to the
        // top, the items give 3, 0, 1 and the result is D, A, B, C.
        for (size_t j = 0; j < link.ColumnLinks.size(); ++j) {
            if (!taken[j]) {
                ordered.push_back(link.ColumnLinks[j]);
            }
        }
        link.ColumnLinks = std::move(ordered);
        // The items now stand for the links in their new places.
        for (int k = 0; k < tab->ColumnChkLst->count(); ++k) {
            // Apply leaves the window open, so a second Apply or OK reads these indexes again; the
            // old ones would shuffle the columns a second time. Item k matches link k because
            // unlisted links were put last.
            tab->ColumnChkLst->item(k)->setData(Qt::UserRole, k);
        }
        for (int j = 0; j < static_cast<int>(link.ColumnLinks.size()); ++j) {
            PushToGrid(link, j);
        }
        if (grid != nullptr) {
            grid->setUpdatesEnabled(true);
        }
    }
}

// Builds one tab per link that still has a grid, so page numbers differ from link numbers once a
// link is skipped. The callbacks set here hold references to the form and this object, and both
// must outlive their use.
void TORVColumnChooserDialog::FillChooser(TORVDBGridChooserForm& form, int firstPage) {
    if (auto* ownerWidget = qobject_cast<QWidget*>(parent())) {
        form.setFont(ownerWidget->window()->font());
    }
    form.SetRegistry(RegistryRoot, RegistryKey);
    // A caption the user of the chooser left empty keeps the window's own.
    const auto caption = [](auto* control, const QString& text) {
        if (!text.isEmpty()) {
            control->setText(text);
        }
    };
    if (!Captions.Dialog.isEmpty()) {
        form.setWindowTitle(Captions.Dialog);
    }
    caption(form.OkBtn, Captions.OkButton);
    caption(form.ApplyBtn, Captions.ApplyButton);
    caption(form.CancelBtn, Captions.CancelButton);
    form.OnApply = [this, &form] { ApplyChoices(form); };
    for (const auto& link : links_) {
        if (link->DBGrid == nullptr) {
            continue;
        }
        // Columns may have been moved or resized in the grid since the last synchronisation, and
        // the list should show the present state.
        if (link->Active) {
            SyncFromGrid(*link);
        }
        auto* tab = new TORVColumnChooserForm(*link);
        tab->OnChange = [&form] { form.ValidateChoices(); };
        caption(tab->ColumnListLbl, Captions.CheckList);
        tab->MoveUpTlBtn->setToolTip(Captions.MoveUpHint);
        tab->MoveDownTlBtn->setToolTip(Captions.MoveDownHint);
        tab->CheckAllTlBtn->setToolTip(Captions.CheckAllHint);
        tab->UncheckAllTlBtn->setToolTip(Captions.UncheckAllHint);
        for (int j = 0; j < static_cast<int>(link->ColumnLinks.size()); ++j) {
            const TORVColumnLink& entry = link->ColumnLinks[static_cast<size_t>(j)];
            // A hidden column the user may not show is left out altogether; a visible one that may
            // not be hidden is listed but disabled, so it can still be moved.
            if (!entry.Visible && !entry.CanChangeVisible()) {
                continue;
            }
            const int column = ColumnOfField(link->DBGrid, entry.ColumnFieldName);
            QListWidgetItem* item = tab->ColumnChkLst->AddItem(
                column >= 0 ? TitleOf(link->DBGrid, column) : entry.ColumnFieldName,
                entry.Visible ? Qt::Checked : Qt::Unchecked, entry.CanChangeVisible());
            // The item carries its link index, because its row changes when the user moves it.
            item->setData(Qt::UserRole, j);
        }
        // This follows the filling, since the first row can only be selected, and the check
        // buttons judged, once the items exist.
        tab->InitButtons();
        form.PageControl->addTab(tab, link->TabCaption.isEmpty()
                                          ? QStringLiteral("(") + link->DBGrid->objectName() + QStringLiteral(")")
                                          : link->TabCaption);
    }
    // A page number past the last tab falls back to the first.
    form.PageControl->setCurrentIndex(firstPage < form.PageControl->count() ? firstPage : 0);
    form.ValidateChoices();
}

// Returns true only when the window was accepted; choices already made through Apply remain in the
// grids either way. The placement is stored after both outcomes, and as SavePlacement can throw,
// an accepted choice is applied before it.
bool TORVColumnChooserDialog::Execute(int firstPage) {
    TORVDBGridChooserForm form(qobject_cast<QWidget*>(parent()));
    FillChooser(form, firstPage);
    const bool chosen = UserPrompt::runModal(form) == QDialog::Accepted;
    if (chosen) {
        ApplyChoices(form);
    }
    form.SavePlacement();
    return chosen;
}

// --- one tab --------------------------------------------------------------------------------------

TORVColumnChooserForm::TORVColumnChooserForm(TORVDBGridLink& link, QWidget* parent)
    : QWidget(parent),
      ColumnListLbl(new QLabel),
      MoveUpTlBtn(new QToolButton),
      MoveDownTlBtn(new QToolButton),
      CheckAllTlBtn(new QToolButton),
      UncheckAllTlBtn(new QToolButton),
      ColumnChkLst(new TORVCheckList),
      link_(link) {
    setObjectName(QStringLiteral("ORVColumnChooserForm"));
    ColumnListLbl->setObjectName(QStringLiteral("ColumnListLbl"));
    ColumnChkLst->setObjectName(QStringLiteral("ColumnChkLst"));
    ColumnListLbl->setBuddy(ColumnChkLst);
    // A label has no click signal, and its buddy only answers the shortcut key, so mouse presses
    // are caught by the event filter.
    ColumnListLbl->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(ColumnListLbl);
    auto* body = new QHBoxLayout;
    body->addWidget(ColumnChkLst, 1);
    auto* tools = new QVBoxLayout;
    const auto tool = [&](QToolButton* b, const QString& name, QStyle::StandardPixmap icon) {
        b->setObjectName(name);
        b->setIcon(style()->standardIcon(icon));
        // Buttons start disabled because the list is still empty; UpdateButtons enables them
        // according to its content.
        b->setEnabled(false);
        b->setAutoRaise(true);
        tools->addWidget(b);
    };
    tool(MoveUpTlBtn, QStringLiteral("MoveUpTlBtn"), QStyle::SP_ArrowUp);
    tool(MoveDownTlBtn, QStringLiteral("MoveDownTlBtn"), QStyle::SP_ArrowDown);
    tool(CheckAllTlBtn, QStringLiteral("CheckAllTlBtn"), QStyle::SP_DialogApplyButton);
    tool(UncheckAllTlBtn, QStringLiteral("UncheckAllTlBtn"), QStyle::SP_DialogDiscardButton);
    tools->addStretch();
    body->addLayout(tools);
    layout->addLayout(body, 1);
    connect(MoveUpTlBtn, &QToolButton::clicked, this, [this] { MoveItem(-1); });
    connect(MoveDownTlBtn, &QToolButton::clicked, this, [this] { MoveItem(1); });
    connect(CheckAllTlBtn, &QToolButton::clicked, this, [this] { CheckAll(true); });
    connect(UncheckAllTlBtn, &QToolButton::clicked, this, [this] { CheckAll(false); });
    connect(ColumnChkLst, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    connect(ColumnChkLst, &TORVCheckList::changed, this, [this] {
        if (quiet_) {
            return;
        }
        UpdateButtons();
        if (OnChange) {
            OnChange();
        }
    });
}

// Reads the link index stored in each item, so after the second of three items is moved to the top
// the result is 1, 0, 2.
std::vector<int> TORVColumnChooserForm::ItemLinks() const {
    std::vector<int> links;
    for (int k = 0; k < ColumnChkLst->count(); ++k) {
        links.push_back(ColumnChkLst->item(k)->data(Qt::UserRole).toInt());
    }
    return links;
}

bool TORVColumnChooserForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ColumnListLbl && event->type() == QEvent::MouseButtonPress) {
        ColumnChkLst->setFocus(Qt::MouseFocusReason);
    }
    // The press is passed on, not consumed, so the label still handles it.
    return QWidget::eventFilter(watched, event);
}

void TORVColumnChooserForm::InitButtons() {
    ColumnChkLst->setCurrentRow(0);
    // Selecting row 0 updates the buttons only if the current row really changes; this call also
    // covers an empty list and a row that was already current.
    UpdateButtons();
}

// Without a current item the row is -1 and both move buttons are off. The check buttons look at
// enabled items only, so each is on just when pressing it would change something; a mixed list
// enables both.
void TORVColumnChooserForm::UpdateButtons() {
    const int current = ColumnChkLst->currentRow();
    MoveUpTlBtn->setEnabled(current > 0);
    MoveDownTlBtn->setEnabled(current >= 0 && current < ColumnChkLst->count() - 1);
    bool someUnchecked = false;
    bool someChecked = false;
    for (int k = 0; k < ColumnChkLst->count(); ++k) {
        if (ColumnChkLst->ItemEnabled(k)) {
            someUnchecked |= ColumnChkLst->ItemState(k) != Qt::Checked;
            someChecked |= ColumnChkLst->ItemState(k) != Qt::Unchecked;
        }
    }
    CheckAllTlBtn->setEnabled(someUnchecked);
    UncheckAllTlBtn->setEnabled(someChecked);
}

// The target row is not checked here. The move buttons are the guard: they are enabled only when a
// neighbour exists on that side, so other callers must ensure the same. OnChange is not called, as
// the order has no effect on whether the choice is valid.
void TORVColumnChooserForm::MoveItem(int delta) {
    const int current = ColumnChkLst->currentRow();
    ColumnChkLst->MoveItem(current, current + delta);
    UpdateButtons();
}

void TORVColumnChooserForm::CheckAll(bool checked) {
    // While this is set, the handler of changed() returns early, so the whole run is reported
    // once, at the end, with all items in their final state.
    quiet_ = true;
    for (int k = 0; k < ColumnChkLst->count(); ++k) {
        if (ColumnChkLst->ItemEnabled(k)) {
            ColumnChkLst->SetItemState(k, checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    quiet_ = false;
    UpdateButtons();
    if (OnChange) {
        OnChange();
    }
}

// --- the window -----------------------------------------------------------------------------------

TORVDBGridChooserForm::TORVDBGridChooserForm(QWidget* parent)
    : QDialog(parent, Qt::Tool),
      PageControl(new QTabWidget),
      OkBtn(new QPushButton(QStringLiteral("&Ok"))),
      CancelBtn(new QPushButton(QStringLiteral("&Cancel"))),
      ApplyBtn(new QPushButton(QStringLiteral("&Apply"))),
      registry_(std::make_unique<TORVRegistry>(orvwin::HKEY_CURRENT_USER)) {
    setObjectName(QStringLiteral("ORVDBGridChooserForm"));
    setWindowTitle(QStringLiteral("Column Selector"));
    PageControl->setObjectName(QStringLiteral("PageControl"));
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    ApplyBtn->setObjectName(QStringLiteral("ApplyBtn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(PageControl, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    buttons->addWidget(ApplyBtn);
    layout->addLayout(buttons);
    OkBtn->setDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(ApplyBtn, &QPushButton::clicked, this, [this] {
        if (OnApply) {
            OnApply();
        }
    });
    // This size holds when no usable size is stored; RestorePlacement starts from it.
    resize(320, 360);
}

// Defined here because the header only declares TORVRegistry, and destroying the unique_ptr needs
// the complete type.
TORVDBGridChooserForm::~TORVDBGridChooserForm() = default;

void TORVDBGridChooserForm::SetRegistry(orvwin::PredefinedKey root, const QString& key) {
    registry_ = std::make_unique<TORVRegistry>(root);
    registryKey_ = key;
}

std::vector<TORVColumnChooserForm*> TORVDBGridChooserForm::Tabs() const {
    std::vector<TORVColumnChooserForm*> tabs;
    for (int page = 0; page < PageControl->count(); ++page) {
        // The cast is unchecked and relies on every page being a TORVColumnChooserForm, as
        // FillChooser adds them; a page of another type would break it.
        tabs.push_back(static_cast<TORVColumnChooserForm*>(PageControl->widget(page)));
    }
    return tabs;
}

// A single tab without a checked column blocks OK and Apply for all tabs, since both apply every
// tab at once. A window without tabs counts as valid.
void TORVDBGridChooserForm::ValidateChoices() {
    valid_ = true;
    for (const TORVColumnChooserForm* tab : Tabs()) {
        if (tab->ColumnChkLst->CheckedItems().isEmpty()) {
            valid_ = false;
        }
    }
    OkBtn->setEnabled(valid_);
    ApplyBtn->setEnabled(valid_);
}

void TORVDBGridChooserForm::showEvent(QShowEvent* event) {
    // Placed before the base class handles the event, and on each show, so a window hidden and
    // shown again returns to its stored or centred place.
    RestorePlacement();
    QDialog::showEvent(event);
}

// Each stored number is used on its own, with a default for any that is missing. Height and width
// must be positive, while top and left may be negative and are corrected by the clamping below.
void TORVDBGridChooserForm::RestorePlacement() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    QSize size = this->size();
    std::optional<int> top;
    std::optional<int> left;
    TORVRegistry registry(orvwin::HKEY_CURRENT_USER);
    if (!registryKey_.isEmpty() && registry.OpenKeyReadOnly(registryKey_)) {
        const auto number = [&registry](const char* name) -> std::optional<int> {
            const QString value = QString::fromLatin1(name);
            return registry.ValueType(value) == orvwin::REG_DWORD ? std::optional<int>(registry.ReadInteger(value))
                                                                  : std::nullopt;
        };
        if (const auto height = number("DBGridChooserHeight"); height && *height > 0) {
            size.setHeight(*height);
        }
        if (const auto width = number("DBGridChooserWidth"); width && *width > 0) {
            size.setWidth(*width);
        }
        top = number("DBGridChooserTop");
        left = number("DBGridChooserLeft");
    }
    // The place is the frame's, the size the client area's.
    const QSize frame = frameGeometry().size() - geometry().size();
    // Limiting the client size to the area less the frame lets the whole window fit, which the
    // clamping below relies on.
    size = size.boundedTo(area.size() - frame);
    resize(size);
    const QSize whole = size + frame;
    // In an area 1920 wide starting at 0, a window 328 wide with its frame is centred at (1920 -
    // 328) / 2 = 796.
    int y = top.value_or(area.top() + (area.height() - whole.height()) / 2);
    int x = left.value_or(area.left() + (area.width() - whole.width()) / 2);
    // The whole window inside the available area.
    x = std::max(area.left(), std::min(x, area.right() + 1 - whole.width()));
    // QRect's bottom() and right() are one less than the true edge, hence the + 1. The outer max
    // lets the top left corner win. With an area 1920 wide and a window 328 wide, a stored left of
    // 1800 becomes 1592.
    y = std::max(area.top(), std::min(y, area.bottom() + 1 - whole.height()));
    move(x, y);
}

// Without a key nothing is stored and nothing is thrown. An existing key is opened or a new one
// created, and failure throws with the key in the message.
void TORVDBGridChooserForm::SavePlacement() {
    if (registryKey_.isEmpty()) {
        return;
    }
    if (!registry_) {
        throw std::runtime_error("Registry not assigned");
    }
    registry_ = std::make_unique<TORVRegistry>(orvwin::HKEY_CURRENT_USER);
    if (!registry_->OpenKey(registryKey_, true)) {
        throw std::runtime_error("Cannot open registry:" + registryKey_.toStdString());
    }
    // x() and y() include the frame while height() and width() do not, matching the way
    // RestorePlacement uses move and resize. Mixing the two would make the window drift or grow
    // with each use.
    registry_->WriteInteger(QStringLiteral("DBGridChooserTop"), y());
    registry_->WriteInteger(QStringLiteral("DBGridChooserLeft"), x());
    registry_->WriteInteger(QStringLiteral("DBGridChooserHeight"), height());
    registry_->WriteInteger(QStringLiteral("DBGridChooserWidth"), width());
}
