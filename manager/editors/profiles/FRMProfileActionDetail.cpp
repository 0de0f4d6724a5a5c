/*
 * Edits a profile's actions as grid lines, each with a TActionInfo behind it. A load refills the
 * dependence boxes, the tree of things that can be added and the lines. The option panel under the
 * grid mirrors the current line, and a user's choice is written straight into that line's action,
 * from which the cells are painted. SaveActions deletes the stored actions and inserts the lines
 * anew, but the lines take their new ids only when AcceptSave follows the successful outer save.
 * Line numbers start at 1, the view's rows at 0.
 */
#include "FRMProfileActionDetail.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

#include "RepositoryTransaction.h"
#include "SqlStatement.h"
#include "UNTServerLib.h"
#include "UNTRowValues.h"
#include "UNTDisposition.h"
#include "UNTLanguage.h"
#include "UNTRegistry.h"

// The action's columns, one select per kind; every branch names the same columns in the same order.
const char16_t TProfileActionDetailFRM::kActionQuery[] =
    u"select a.ACTIONID mainid, s.COMPTYPEID id, s.NAME name, s.RUNTYPE runtype, -1 deletetype, -1 matchtype, "
    u"s.COMPTYPEDEPID dep1, -1 dep2, a.RANK rnk, a.ACTIONENABLE active, 0 kind, a.DEFAULTVALUE defaultvalue "
    u"from ORV_SERVICE s, ORV_ACTION a where s.SERVICEID = a.ACTIONID and a.PROFILEID = :profileid "
    u"union all "
    u"select a.ACTIONID, c.SCRIPTID, t.NAME, c.RUNTYPE, -1, -1, c.COMPTYPEDEP1ID, c.COMPTYPEDEP2ID, a.RANK, "
    u"a.ACTIONENABLE, 1, a.DEFAULTVALUE from ORV_SCRIPTACTION c, ORV_SCRIPT t, ORV_ACTION a "
    u"where c.SCRIPTACTIONID = a.ACTIONID and c.SCRIPTID = t.SCRIPTID and a.PROFILEID = :profileid "
    u"union all "
    u"select a.ACTIONID, c.CLASSCOUPLEID, c.NAME, d.TRANSFERTYPE, d.DELETETYPE, d.MATCHTYPE, -1, -1, a.RANK, "
    u"a.ACTIONENABLE, 2, a.DEFAULTVALUE from ORV_DATATRANSFER d, ORV_CLASSCOUPLE c, ORV_ACTION a "
    u"where d.DATATRANSFERID = a.ACTIONID and d.CLASSCOUPLEID = c.CLASSCOUPLEID and a.PROFILEID = :profileid "
    u"order by 9, 1";

namespace {

// The bracket is left open: SaveActions appends the profile's number and closes it.
constexpr char16_t kActionsOfProfile[] =
    u"(SELECT ACTIONID FROM ORV_ACTION, ORV_PROFILE WHERE ORV_ACTION.PROFILEID = ORV_PROFILE.PROFILEID"
    u" AND ORV_PROFILE.PROFILEID = ";

QString Q(const orvado::Value& value) { return RowText(value); }

// NULL reads as -1 unless the caller names another value; throughout this frame -1 stands for
// "none".
int Int(const orvado::Value& value, int absent = -1) { return RowInt(value, absent); }

// The way back for Int: a dependence read from NULL as -1 is written as NULL again, not as a key
// of -1.
orvado::Value OrNull(int value) { return value == -1 ? orvado::Value::Null() : orvado::Value(value); }

QString Str(int id) { return GetLanguageString(id); }

// The texts of the option values, by value; a value without one draws nothing.
QString RunModeText(int value) { return value == 1 ? Str(2102) : value == 2 ? Str(2103) : QString(); }
QString TransferText(int value) {
    return value == 1 ? Str(2100) : value == 2 ? Str(2101) : value == 3 ? Str(2120) : QString();
}
// The texts are consecutive strings, so the value is an offset: delete type 2 is string 2106,
// match type 2 is 2110. The radio buttons take their captions from the same numbers.
QString DeleteText(int value) { return value >= 0 && value <= 3 ? Str(2104 + value) : QString(); }
QString MatchText(int value) { return value >= 0 && value <= 3 ? Str(2108 + value) : QString(); }

}  // namespace

// The row queries are built from connection_, and members initialise in declaration order, so
// connection_ has to be declared ahead of them. The sort order of coupleRows_ matters too:
// FillTree starts a heading whenever the couple id changes.
TProfileActionDetailFRM::TProfileActionDetailFRM(QWidget* owner, QWidget* panel, orvado::Connection connection,
                                                 TSequenceDM* sequence)
    : TDetailTreeGridForm(owner, panel, sequence),
      connection_(std::move(connection)),
      actionRows_(connection_, kActionQuery),
      scriptRows_(connection_, u"select scriptid, name from orv_script where (scripttype = 0) order by name"),
      coupleRows_(connection_, u"select t.COMPTYPECOUPLEID, t1.NAME, t2.NAME, c.CLASSCOUPLEID, c.NAME "
                               u"from ORV_CLASSCOUPLE c, ORV_COMPTYPECOUPLE t, ORV_COMPTYPE t1, ORV_COMPTYPE t2 "
                               u"where c.COMPTYPECOUPLEID = t.COMPTYPECOUPLEID and t.COMPTYPE1ID = t1.COMPTYPEID "
                               u"and t.COMPTYPE2ID = t2.COMPTYPEID order by t.COMPTYPECOUPLEID"),
      typeRows_(connection_, u"select COMPTYPEID, NAME from ORV_COMPTYPE order by NAME") {
    setObjectName(QStringLiteral("ProfileActionDetailFRM"));
    SelectNextAfterAdd = true;
    DragLines = false;  // lines move with "Move Up" and "Move Down" only
    // The titles follow the order of the texts handed to PutLine: kind, name, run mode, delete
    // type, match type, active.
    SetColumnTitles({Str(2097), Str(2017), Str(2148), Str(2149), Str(2150), Str(2099)});
    StringGrid->horizontalHeader()->setDefaultSectionSize(150);
    StringGrid->setAcceptDrops(false);
    // Key presses arrive at the grid and mouse events at its viewport; eventFilter treats the two
    // separately.
    StringGrid->installEventFilter(this);

    PageControlRunType = new QStackedWidget;
    PageControlRunType->setObjectName(QStringLiteral("PageControlRunType"));
    // The panel may not grow beyond its size hint, which leaves spare height to the grid.
    PageControlRunType->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    TabSheetService = new QWidget;
    TabSheetScript = new QWidget;
    TabSheetDataTransfer = new QWidget;
    for (QWidget* page : {TabSheetService, TabSheetScript, TabSheetDataTransfer}) {
        new QHBoxLayout(page);
        page->layout()->setContentsMargins(4, 4, 4, 4);
        PageControlRunType->addWidget(page);
    }
    const QStringList runModes{Str(2102), Str(2103)};
    // In all five groups the place of a caption is its button id, and the handlers below turn that
    // id into the stored value. Reordering captions would change what gets saved.
    rdoGrpRunModeService = RadioGroup(TabSheetService, QStringLiteral("Run Mode"), runModes);
    rdoGrpRunModeScript = RadioGroup(TabSheetScript, QStringLiteral("Run Mode"), runModes);
    rdoGrpTransferMode = RadioGroup(TabSheetDataTransfer, QStringLiteral("Transfer Mode"),
                                    {QStringLiteral("Regen"), QStringLiteral("NetChange"), QStringLiteral("NetChangeCRC")});
    rdoGrpDeleteType = RadioGroup(TabSheetDataTransfer, Str(2149), {Str(2104), Str(2105), Str(2106), Str(2107)});
    rdoGrpMatchType = RadioGroup(TabSheetDataTransfer, Str(2150), {Str(2108), Str(2109), Str(2110), Str(2111)});
    DBLookupComboBoxDepService = Lookup();
    DBLookupComboBoxDep1Script = Lookup();
    DBLookupComboBoxDep2Script = Lookup();
    const auto dependence = [](QWidget* page, std::initializer_list<QComboBox*> boxes) {
        auto* group = new QGroupBox(QStringLiteral("Dependence"));
        auto* grid = new QGridLayout(group);
        int row = 0;
        for (QComboBox* box : boxes) {
            // Rows count from 0 and labels from 1, so the first box is "#1:".
            grid->addWidget(new QLabel(QStringLiteral("#%1:").arg(row + 1)), row, 0);
            grid->addWidget(box, row, 1);
            ++row;
        }
        page->layout()->addWidget(group);
    };
    dependence(TabSheetService, {DBLookupComboBoxDepService});
    dependence(TabSheetScript, {DBLookupComboBoxDep1Script, DBLookupComboBoxDep2Script});
    for (QWidget* page : {TabSheetService, TabSheetScript, TabSheetDataTransfer}) {
        // The stretch at the end keeps the groups together on the left.
        static_cast<QHBoxLayout*>(page->layout())->addStretch();
    }
    // The option panel sits below the grid, in the grid's half of the splitter.
    if (auto* right = qobject_cast<QVBoxLayout*>(StringGrid->parentWidget()->layout())) {
        right->addWidget(PageControlRunType);
        right->setStretchFactor(StringGrid, 1);
    }

    // idClicked comes from a user's click and not from setChecked, so showing a line does not
    // write to it. The outer lambda copies apply because the connection outlives this constructor;
    // the inner one may take references, as OptionChosen calls it at once.
    const auto chosen = [this](QButtonGroup* group, std::function<void(TActionInfo&, int)> apply) {
        connect(group, &QButtonGroup::idClicked, this,
                [this, apply](int index) { OptionChosen([&](TActionInfo& a) { apply(a, index); }); });
    };
    // Run and transfer modes are stored from 1 and button ids count from 0: the second button, id
    // 1, stores 2. ShowLineOptions subtracts the 1 again.
    chosen(rdoGrpRunModeService, [](TActionInfo& a, int index) { a.RunType = index + 1; });
    chosen(rdoGrpRunModeScript, [](TActionInfo& a, int index) { a.RunType = index + 1; });
    chosen(rdoGrpTransferMode, [](TActionInfo& a, int index) { a.RunType = index + 1; });
    // Delete and match types are stored from 0, so the button id is the value itself.
    chosen(rdoGrpDeleteType, [](TActionInfo& a, int index) { a.DeleteType = index; });
    chosen(rdoGrpMatchType, [](TActionInfo& a, int index) { a.MatchType = index; });
    // The member pointer lets one helper serve both dependences. activated is emitted for a user's
    // choice, not when SetLookup sets the index; the data is a component type id, or -1 for the
    // blank entry.
    const auto picked = [this](QComboBox* box, int TActionInfo::*dependency) {
        connect(box, &QComboBox::activated, this, [this, box, dependency](int) {
            OptionChosen([&](TActionInfo& a) { a.*dependency = box->currentData().toInt(); });
        });
    };
    picked(DBLookupComboBoxDepService, &TActionInfo::Dep1);
    picked(DBLookupComboBoxDep1Script, &TActionInfo::Dep1);
    picked(DBLookupComboBoxDep2Script, &TActionInfo::Dep2);
    connect(this, &TDetailTreeGridForm::CurrentCellChanged, this, [this] { ShowLineOptions(); });
    // The services of a component type are fetched when its node is first opened, not for all
    // types at load.
    connect(TreeView, &QTreeWidget::itemExpanded, this, &TProfileActionDetailFRM::TreeViewExpanding);

    GridPopup->addSeparator();
    GridPopup->addAction(QStringLiteral("Active All"), this, [this] { SetAllActive(1); });
    GridPopup->addAction(QStringLiteral("Disable All"), this, [this] { SetAllActive(0); });
    GridPopup->addSeparator();
    QMenu* restore = GridPopup->addMenu(QStringLiteral("Restore Default Settings"));
    restore->addAction(QStringLiteral("Restore Defaults for Selected Line "), this,
                       [this] { RestoreLine(CurrentLine()); });
    restore->addAction(QStringLiteral("Restore Defaults for All Lines"), this, [this] { RestoreAll(); });
    restore->addSeparator();
    QMenu* fields = restore->addMenu(QStringLiteral("Fields To Restore"));
    // The menu entry is the switch and the bool behind mark follows it. FormShow and FormClose
    // therefore deal with the entries in settings_ alone, and checking an entry from a stored
    // setting updates the bool through toggled.
    const auto field = [this, fields](const QString& text, bool* mark, const char* setting) {
        QAction* entry = fields->addAction(text);
        entry->setCheckable(true);
        entry->setChecked(*mark);
        connect(entry, &QAction::toggled, this, [mark](bool on) { *mark = on; });
        settings_.emplace_back(QString::fromLatin1(setting), entry);
    };
    field(QStringLiteral("Transfer Mode"), &RestoreTransferType, "Profile.RestoreTransferType");
    field(QStringLiteral("Delete Type"), &RestoreDeleteType, "Profile.RestoreDeleteType");
    field(QStringLiteral("Match Type"), &RestoreMatchType, "Profile.RestoreMatchType");
    field(QStringLiteral("Run Mode"), &RestoreRunType, "Profile.RestoreRunType");
    field(QStringLiteral("Enabled"), &RestoreEnabledType, "Profile.RestoreEnabledType");

    sbtnColSel = new QToolButton;
    sbtnColSel->setObjectName(QStringLiteral("sbtnColSel"));
    sbtnColSel->setText(QStringLiteral("Column Selector"));
    sbtnColSel->setToolTip(QStringLiteral("Column Selector"));
    sbtnColSel->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    sbtnColSel->setToolButtonStyle(Qt::ToolButtonIconOnly);
    sbtnColSel->setAutoRaise(true);
    pmnColSelector = new QMenu(this);
    // The captions are read back from the grid's header, so the titles must be set before this.
    // Name and active are not offered and cannot be hidden from this menu.
    for (const auto& [column, setting] : std::initializer_list<std::pair<int, const char*>>{
             {ColKind, "Profile.ShowActionType"}, {ColRunMode, "Profile.ShowTransferType"},
             {ColDelete, "Profile.ShowDeleteType"}, {ColMatch, "Profile.ShowMatchType"}}) {
        QAction* entry = pmnColSelector->addAction(StringGrid->model()->headerData(column, Qt::Horizontal).toString());
        entry->setCheckable(true);
        // Checked before the connection is made, so ShowColumn does not run for columns that are
        // visible anyway.
        entry->setChecked(true);
        connect(entry, &QAction::toggled, this, [this, column = column](bool on) { ShowColumn(column, on); });
        settings_.emplace_back(QString::fromLatin1(setting), entry);
    }
    connect(sbtnColSel, &QToolButton::clicked, this, [this] { pmnColSelector->popup(QCursor::pos()); });
    if (auto* right = qobject_cast<QVBoxLayout*>(StringGrid->parentWidget()->layout())) {
        // The button goes second into the tool row, which is expected as the first item above the
        // grid.
        if (auto* tools = qobject_cast<QHBoxLayout*>(right->itemAt(0)->layout())) {
            tools->insertWidget(1, sbtnColSel);
        }
    }

    HintTimer = new QTimer(this);
    // Each mouse move restarts the half second, so the hint appears only after the pointer has
    // come to rest.
    HintTimer->setInterval(500);
    HintTimer->setSingleShot(true);
    connect(HintTimer, &QTimer::timeout, this, &TProfileActionDetailFRM::HintTimerTimer);
    // The ToolTip flag makes the label a window of its own, placed in screen coordinates; the
    // frame still owns it as parent.
    HintWindow = new QLabel(this, Qt::ToolTip);
    HintWindow->setObjectName(QStringLiteral("HintWindow"));
    HintWindow->setForegroundRole(QPalette::ToolTipText);
    HintWindow->setBackgroundRole(QPalette::ToolTipBase);
    HintWindow->setAutoFillBackground(true);
    HintWindow->setMargin(3);
    HintWindow->setWordWrap(true);
    HintWindow->setMaximumWidth(400);
    // Without tracking, moves are reported only while a button is held, and neither the hand
    // cursor nor the hint would work.
    StringGrid->viewport()->setMouseTracking(true);

    FormCreate();
    ShowLineOptions();
}

// Builds one titled group whose button ids equal the positions in items. The button group is a
// child of the box, which passes to the page with the layout, so the caller has nothing to free.
QButtonGroup* TProfileActionDetailFRM::RadioGroup(QWidget* page, const QString& title, const QStringList& items) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i]);
        group->addButton(button, i);
        layout->addWidget(button);
    }
    layout->addStretch();
    page->layout()->addWidget(box);
    return group;
}

QComboBox* TProfileActionDetailFRM::Lookup() {
    auto* box = new QComboBox;
    box->setMinimumWidth(160);
    return box;
}

void TProfileActionDetailFRM::FillLookups() {
    std::vector<std::pair<int, QString>> types;
    for (orvado::Recordset rs = typeRows_.open(); !rs.Eof(); rs.MoveNext()) {
        types.emplace_back(Int(rs[0].GetValue()), Q(rs[1].GetValue()));
    }
    // Filled again only when the types changed.
    if (types == types_ && DBLookupComboBoxDepService->count() == static_cast<int>(types.size()) + 1) {
        return;
    }
    types_ = std::move(types);
    for (QComboBox* box : {DBLookupComboBoxDepService, DBLookupComboBoxDep1Script, DBLookupComboBoxDep2Script}) {
        box->clear();
        // The blank entry comes first with -1 as its data, so "no dependence" is found like any
        // other key.
        box->addItem(QString(), -1);
        for (const auto& [id, name] : types_) {
            box->addItem(name, id);
        }
    }
}

// A key that is not in the list, such as a type that no longer exists, shows the blank entry. The
// action behind the line keeps its value until the user picks another.
void TProfileActionDetailFRM::SetLookup(QComboBox* box, int key) {
    const int index = box->findData(key);
    box->setCurrentIndex(index < 0 ? 0 : index);
}

void TProfileActionDetailFRM::LoadDetail(int64_t key) {
    // Goes before the base load, because FillTree builds the service branch from types_, which is
    // filled here.
    FillLookups();
    TDetailTreeGridForm::LoadDetail(key);
    // Cleared after the load, so that filling the grid cannot leave the mark set and raise a
    // question about actions nobody touched.
    TypesChanged = false;
    written_.clear();
    ShowLineOptions();
}

void TProfileActionDetailFRM::FillTree() {
    // nodes_ owns the objects and the tree items carry an index into it. Until the next fill it
    // only grows, so the indexes stay valid while services are added later.
    nodes_.clear();
    const auto node = [this](QTreeWidgetItem* parent, const QString& text, std::unique_ptr<TObjectInfo> data) {
        // Pushed first: the index given to the node is that of the element just added.
        nodes_.push_back(std::move(data));
        return AddNode(parent, text, static_cast<int>(nodes_.size() - 1));
    };
    // The three headings get no index, which is how IsSelectionRefused tells them from things that
    // can be added.
    QTreeWidgetItem* service = AddNode(nullptr, Str(2076));
    serviceRoot_ = service;
    QTreeWidgetItem* script = AddNode(nullptr, Str(2075));
    QTreeWidgetItem* transfer = AddNode(nullptr, Str(2077));
    for (orvado::Recordset rs = scriptRows_.open(); !rs.Eof(); rs.MoveNext()) {
        auto action = std::make_unique<TActionInfo>();
        action->Id = Int(rs[0].GetValue());
        action->Kind = TActionInfo::kScript;
        node(script, Q(rs[1].GetValue()), std::move(action));
    }
    QTreeWidgetItem* couple = nullptr;
    int coupleId = -1;
    for (orvado::Recordset rs = coupleRows_.open(); !rs.Eof(); rs.MoveNext()) {
        // One heading per couple, opened when the id differs from the row before. Rows with the
        // ids 4, 4, 7 give two headings, the first with two entries; unsorted rows would repeat
        // headings.
        if (couple == nullptr || Int(rs[0].GetValue()) != coupleId) {
            coupleId = Int(rs[0].GetValue());
            couple = AddNode(transfer, Q(rs[1].GetValue()) + QStringLiteral(" - ") + Q(rs[2].GetValue()));
        }
        auto action = std::make_unique<TActionInfo>();
        action->Id = Int(rs[3].GetValue());
        action->Kind = TActionInfo::kDataTransfer;
        // A new transfer starts with the first delete and match type.
        action->DeleteType = 0;
        action->MatchType = 0;
        node(couple, Q(rs[4].GetValue()), std::move(action));
    }
    // The types the lookups read just before.
    for (const auto& [id, name] : types_) {
        // The node shows an expander although it has no children yet; without it the user could
        // not open it and TreeViewExpanding would not run.
        node(service, name, std::make_unique<TCompTypeInfo>(id, name))
            ->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
}

void TProfileActionDetailFRM::TreeViewExpanding(QTreeWidgetItem* node) {
    // Only component types directly under the service heading are filled, and only once: a node
    // with children is left as it is.
    if (node == nullptr || serviceRoot_ == nullptr || node->parent() != serviceRoot_ || node->childCount() > 0) {
        return;
    }
    const size_t index = node->data(0, Qt::UserRole).toUInt();
    const auto* type = index < nodes_.size() ? dynamic_cast<const TCompTypeInfo*>(nodes_[index].get()) : nullptr;
    if (type == nullptr) {
        return;
    }
    SqlStatement model(connection_, u"select COMPINSTANCEID from ORV_COMPINSTANCE where COMPTYPEID = :type and MODEL = 1");
    model.setParam(u"type", type->TypeId);
    // A type without an instance marked as MODEL offers no services; its expander is taken away.
    if (model.open().Eof()) {
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        return;
    }
    const TCompInstanceMetaInfo* info = server_ != nullptr ? server_->FindOrLoadMetaInfo(type->TypeId) : nullptr;
    // Without a server or its description of the type, the expander stays, so opening the node
    // again makes another attempt.
    if (info == nullptr) {
        return;
    }
    if (info->ServiceCount() == 0) {
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        return;
    }
    const int typeId = type->TypeId;
    for (int32_t s = 0; s < info->ServiceCount(); ++s) {
        auto action = std::make_unique<TActionInfo>();
        // A service has no id of its own here: the action holds its component type, and the node's
        // text is the service name that SaveActions later stores.
        action->Id = typeId;
        action->Kind = TActionInfo::kService;
        nodes_.push_back(std::move(action));
        AddNode(node, QString::fromStdU16String(info->GetService(s).Name), static_cast<int>(nodes_.size() - 1));
    }
}

// The column numbers follow kActionQuery. The rank in column 8 is not read: the query sorts by it,
// and the line's position carries it from then on.
void TProfileActionDetailFRM::FillGrid() {
    actionRows_.setParam(u"profileid", Key);
    for (orvado::Recordset rs = actionRows_.open(); !rs.Eof(); rs.MoveNext()) {
        TActionInfo action;
        action.MainId = Int(rs[0].GetValue());
        action.Id = Int(rs[1].GetValue());
        action.RunType = Int(rs[3].GetValue());
        action.DeleteType = Int(rs[4].GetValue());
        action.MatchType = Int(rs[5].GetValue());
        action.Dep1 = Int(rs[6].GetValue());
        action.Dep2 = Int(rs[7].GetValue());
        action.Active = Int(rs[9].GetValue(), 0);
        action.Kind = Int(rs[10].GetValue());
        // NULL and 0 are kept apart so that a save writes back what was read, although RestoreLine
        // treats both as "no defaults".
        action.DefaultValueNull = rs[11].GetValue().IsNull();
        action.DefaultValue = Int(rs[11].GetValue(), 0);
        // The option columns get empty texts because StringGridDrawCell paints them from the
        // action; a changed option therefore needs a repaint and no new cell text.
        PutLine({QString::number(action.Kind), Q(rs[2].GetValue()), {}, {}, {}, {}}, &action, -1, false, false);
    }
}

bool TProfileActionDetailFRM::IsSelectionRefused() {
    const QTreeWidgetItem* node = TreeView->currentItem();
    // Headings carry no index and component types carry another class of object, so scripts,
    // transfers and services are what remains.
    if (node == nullptr || !node->data(0, Qt::UserRole).isValid()) {
        return true;
    }
    const size_t index = node->data(0, Qt::UserRole).toUInt();
    return index >= nodes_.size() || dynamic_cast<TActionInfo*>(nodes_[index].get()) == nullptr;
}

// Needs a current node that IsSelectionRefused accepts, since node and cast are used untested. The
// line works on a copy, so changes to it leave the tree's object alone and the same node can be
// added again.
void TProfileActionDetailFRM::AddFromTree(QWidget* source, QTableView* grid, int column, int row) {
    const QTreeWidgetItem* node = TreeView->currentItem();
    TActionInfo action = *static_cast<TActionInfo*>(nodes_[node->data(0, Qt::UserRole).toUInt()].get());
    // -1 marks an action that is not stored yet; SaveActions draws an id for it.
    action.MainId = -1;
    action.DefaultValue = 0;
    action.DefaultValueNull = false;
    action.Active = 1;
    PutLine({QString::number(action.Kind), node->text(0), {}, {}, {}, QStringLiteral("1")}, &action, row, false, true);
    TDetailTreeGridForm::AddFromTree(source, grid, column, row);
    ShowLineOptions();
}

void TProfileActionDetailFRM::DeleteLine() {
    TDetailTreeGridForm::DeleteLine();
    // Another line, or none, is current now, and the panel has to follow it.
    ShowLineOptions();
}

bool TProfileActionDetailFRM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGrid->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            GridMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        } else if (event->type() == QEvent::Leave) {
            HideHint();
            // A point outside the grid: when the pointer returns to the very spot it left, that
            // counts as a move and the hint timer starts again.
            hintPoint_ = QPoint(-1, -1);
            StringGrid->viewport()->unsetCursor();
        }
    }
    if (watched == StringGrid && event->type() == QEvent::KeyPress) {
        HideHint();
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space) {
            ToggleActive();
            // Space is used up here, so the view's own handling of the key does not follow.
            return true;
        }
        if (key == Qt::Key_Delete) {
            const bool handled = TDetailTreeGridForm::eventFilter(watched, event);
            // A removed action counts as a change of options, so the profile's save asks its
            // question. The base deletes first and its answer is passed on.
            MarkTypesChanged();
            return handled;
        }
    }
    return TDetailTreeGridForm::eventFilter(watched, event);
}

bool TProfileActionDetailFRM::OverName(const QPoint& position) const {
    const int row = StringGrid->rowAt(position.y());
    // The row limit leaves out view rows that have no line behind them, and -1 from rowAt is
    // refused.
    return row >= 0 && row < Lines().LineCount() && StringGrid->columnAt(position.x()) == ColName;
}

void TProfileActionDetailFRM::GridMouseMove(const QPoint& position) {
    if (OverName(position)) {
        StringGrid->viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        StringGrid->viewport()->unsetCursor();
    }
    // A move event at the same point changes nothing; otherwise it would take away a hint that is
    // already showing.
    if (position != hintPoint_) {
        HideHint();
        hintPoint_ = position;
        HintTimer->start();
    }
}

void TProfileActionDetailFRM::HintTimerTimer() {
    HintTimer->stop();
    // Every move elsewhere restarted the timer: the pointer rests at the hint point.
    if (!OverName(hintPoint_) || Action(StringGrid->rowAt(hintPoint_.y()) + 1) == nullptr) {
        return;
    }
    HintWindow->setText(Str(2191));
    HintWindow->adjustSize();
    // The offset keeps the label clear of the pointer.
    HintWindow->move(StringGrid->viewport()->mapToGlobal(hintPoint_) + QPoint(16, 16));
    HintWindow->show();
}

void TProfileActionDetailFRM::HideHint() {
    HintTimer->stop();
    HintWindow->hide();
}

void TProfileActionDetailFRM::ShowColumn(int column, bool show) {
    if (!show) {
        StringGrid->setColumnHidden(column, true);
        return;
    }
    // A column that returns takes its width from the saved form layout, and 100 when the key or
    // the value is missing.
    int width = 100;
    TORVRegistry registry;
    if (registry.OpenKeyReadOnly(QString::fromUtf16(kORVFormDispositionKey))) {
        const QString name = GridColumnValueName(GridPrefix(windowTitle(), objectName()), StringGrid->objectName(), column);
        width = ReadLayoutValue(registry, name).value_or(width);
    }
    StringGrid->setColumnHidden(column, false);
    StringGrid->setColumnWidth(column, width);
}

void TProfileActionDetailFRM::FormShow() {
    TDetailTreeGridForm::FormShow();
    if (settingsRead_) {
        return;
    }
    // Read at the first show only, so later shows keep what the user has switched since. The mark
    // is set before the key is opened, so a failed open is not repeated.
    settingsRead_ = true;
    TORVRegistry registry;
    if (!registry.OpenKey(QString::fromUtf16(kORVFormDispositionKey), true)) {
        return;
    }
    for (const auto& [name, entry] : settings_) {
        // With nothing stored, the restore field "Enabled" is on and all other entries are off,
        // which also hides the four optional columns.
        const bool missing = name == QStringLiteral("Profile.RestoreEnabledType");
        bool on = missing;
        try {
            on = registry.ValueExists(name) ? registry.ReadBool(name) : missing;
        } catch (const ERegistryException&) {
            // A value of another type counts as missing.
        }
        // An actual change emits toggled, which carries the setting on to the restore mark or to
        // the column.
        entry->setChecked(on);
    }
}

void TProfileActionDetailFRM::FormClose() {
    TDetailTreeGridForm::FormClose();
    TORVRegistry registry;
    if (!registry.OpenKey(QString::fromUtf16(kORVFormDispositionKey), true)) {
        return;
    }
    // Stored under the same names that FormShow reads.
    for (const auto& [name, entry] : settings_) {
        registry.WriteBool(name, entry->isChecked());
    }
}

// For changes that the profile frame asks about before it saves; switching an action on or off
// goes through FlipActive instead.
void TProfileActionDetailFRM::MarkTypesChanged() {
    SetModified();
    TypesChanged = true;
}

void TProfileActionDetailFRM::OptionChosen(const std::function<void(TActionInfo&)>& change) {
    TActionInfo* action = Action(CurrentLine());
    // ShowingLine is up while the panel is being filled from the line; a signal arriving then is
    // no user's choice and must not be written back.
    if (ShowingLine || action == nullptr) {
        return;
    }
    MarkTypesChanged();
    change(*action);
    // The cells are painted from the action, so a repaint is all the grid needs.
    StringGrid->viewport()->update();
}

void TProfileActionDetailFRM::ToggleActive() {
    if (TActionInfo* action = Action(CurrentLine())) {
        FlipActive(*action);
    }
}

// Switching an action on or off changes no option the scripts may check: no question before the save.
void TProfileActionDetailFRM::FlipActive(TActionInfo& action) {
    // The mark is saved and put back around SetModified: an earlier option change still leads to
    // the question, and this switch alone does not.
    const bool changed = TypesChanged;
    // Anything other than 1 counts as off and becomes 1.
    action.Active = action.Active == 1 ? 0 : 1;
    SetModified();
    TypesChanged = changed;
    StringGrid->viewport()->update();
}

void TProfileActionDetailFRM::SetAllActive(int active) {
    for (int line = 1; line <= Lines().LineCount(); ++line) {
        if (TActionInfo* action = Action(line)) {
            action->Active = active;
        }
    }
    SetModified();
    StringGrid->viewport()->update();
}

// Sets the options back from the bits in DefaultValue, limited to the fields ticked in the menu. A
// value of 0 means that no defaults are recorded, and the line stays as it is.
void TProfileActionDetailFRM::RestoreLine(int line) {
    TActionInfo* action = Action(line);
    if (action == nullptr || action->DefaultValue == 0) {
        return;
    }
    // For a transfer with all fields ticked, 75 is 64 + 8 + 2 + 1: active, match type 0, delete
    // type 0, transfer mode 1. 144 is 128 + 16: inactive, match type 1, delete type 1, transfer
    // mode 2.
    const int bits = action->DefaultValue;
    if (RestoreEnabledType) {
        action->Active = (bits & 1) != 0 ? 1 : 0;
    }
    if (action->Kind == TActionInfo::kDataTransfer) {
        if (RestoreMatchType) {
            action->MatchType = (bits & 2) != 0 ? 0 : 1;
        }
        if (RestoreDeleteType) {
            // The lower bit wins: 8 gives 0 even when 16 is set too, 16 alone gives 1, and neither
            // gives 3.
            action->DeleteType = (bits & 8) != 0 ? 0 : (bits & 16) != 0 ? 1 : 3;
        }
        if (RestoreTransferType) {
            action->RunType = (bits & 64) != 0 ? 1 : (bits & 128) != 0 ? 2 : 3;
        }
    } else if (RestoreRunType) {
        // For services and scripts bit 2 holds the run mode, where a transfer has its match type:
        // 3 gives active and run mode 1, while 1 gives active and run mode 2.
        action->RunType = (bits & 2) != 0 ? 1 : 2;
    }
    const bool changed = TypesChanged;
    SetModified();
    TypesChanged = changed;
    // The panel shows the current line, so its buttons have to follow the restored values.
    ShowLineOptions();
    StringGrid->viewport()->update();
}

void TProfileActionDetailFRM::RestoreAll() {
    for (int line = 1; line <= Lines().LineCount(); ++line) {
        // Each line is made current before it is restored, so the last line is current at the end.
        SetCurrentLine(line);
        RestoreLine(line);
    }
    StringGrid->viewport()->update();
}

// Carries the current line's action into the controls, the counterpart of OptionChosen;
// ShowingLine stays up for the whole of it.
void TProfileActionDetailFRM::ShowLineOptions() {
    ShowingLine = true;
    const TActionInfo* action = Action(CurrentLine());
    // A value without a button selects the first one: run mode -1 becomes index -2, which no
    // button has. This is display only, the action keeps its value. Without it the button of the
    // line shown before would stay checked.
    const auto check = [](QButtonGroup* group, int index) {
        if (QAbstractButton* button = group->button(index)) {
            button->setChecked(true);
        } else if (QAbstractButton* first = group->button(0)) {
            first->setChecked(true);
        }
    };
    if (action != nullptr) {
        if (action->Kind == TActionInfo::kService) {
            PageControlRunType->setCurrentWidget(TabSheetService);
            SetLookup(DBLookupComboBoxDepService, action->Dep1);
            check(rdoGrpRunModeService, action->RunType - 1);
        } else if (action->Kind == TActionInfo::kScript) {
            PageControlRunType->setCurrentWidget(TabSheetScript);
            SetLookup(DBLookupComboBoxDep1Script, action->Dep1);
            SetLookup(DBLookupComboBoxDep2Script, action->Dep2);
            check(rdoGrpRunModeScript, action->RunType - 1);
        } else {
            PageControlRunType->setCurrentWidget(TabSheetDataTransfer);
            check(rdoGrpTransferMode, action->RunType - 1);
            check(rdoGrpDeleteType, action->DeleteType);
            check(rdoGrpMatchType, action->MatchType);
        }
    }
    // With no action the page shown last remains and its boxes are disabled. The radio buttons can
    // still be clicked, but OptionChosen finds no action and does nothing.
    for (QComboBox* box : {DBLookupComboBoxDepService, DBLookupComboBoxDep1Script, DBLookupComboBoxDep2Script}) {
        box->setEnabled(action != nullptr);
    }
    ShowingLine = false;
}

// The text of one option cell, taken from the action and not from the stored cell text. Delete and
// match types apply to transfers alone; the other kinds show nothing there.
QString TProfileActionDetailFRM::OptionText(const TActionInfo& action, int column) {
    const bool transfer = action.Kind == TActionInfo::kDataTransfer;
    switch (column) {
        case ColKind:
            return action.Kind == TActionInfo::kService ? Str(2076) : action.Kind == TActionInfo::kScript ? Str(2075)
                                                                                                         : Str(2077);
        // The same number has different texts by kind: RunType is a transfer mode for transfers
        // and a run mode for the rest.
        case ColRunMode: return transfer ? TransferText(action.RunType) : RunModeText(action.RunType);
        case ColDelete: return transfer ? DeleteText(action.DeleteType) : QString();
        case ColMatch: return transfer ? MatchText(action.MatchType) : QString();
        default: return {};
    }
}

// Painting and clicking both use this rectangle, so they agree on where the symbol is. It is 14
// wide and at most 14 high: a cell of height 24 gives 14, one of height 16 gives 12.
QRect TProfileActionDetailFRM::ActiveSymbol(const QRect& cell) {
    return QRect(cell.left() + 8, cell.top() + 2, 14, std::min(14, cell.height() - 4));
}

void TProfileActionDetailFRM::StringGridDrawCell(QPainter& painter, const QRect& rect, int line, int column) {
    const TActionInfo* action = Action(line);
    // Names and lines without an action are left to the base.
    if (action == nullptr || column == ColName) {
        TDetailTreeGridForm::StringGridDrawCell(painter, rect, line, column);
        return;
    }
    // The base paints the background; this line's own texts are drawn in place of the cells'.
    const bool current = line == CurrentLine();
    painter.fillRect(rect, palette().color(current ? QPalette::Highlight : QPalette::Window));
    painter.setPen(palette().color(current ? QPalette::HighlightedText : QPalette::WindowText));
    if (column == ColActive) {
        const QRect symbol = ActiveSymbol(rect);
        // Pen, brush and smoothing are changed for the symbol alone; saving and restoring keeps
        // them out of the cells painted next.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const bool active = action->Active == 1;
        painter.setBrush(active ? QColor(0x2e, 0x9d, 0x3c) : QColor(0xd9, 0xd9, 0xd9));
        painter.setPen(QPen(active ? QColor(0x1d, 0x6b, 0x27) : QColor(0x80, 0x80, 0x80), 1));
        painter.drawRoundedRect(symbol, 3, 3);
        painter.setPen(QPen(active ? Qt::white : QColor(0x80, 0x80, 0x80), 2));
        // Active is a tick in two strokes that meet near the bottom, inactive a cross on the two
        // diagonals.
        if (active) {
            painter.drawLine(symbol.left() + 3, symbol.center().y(), symbol.center().x() - 1, symbol.bottom() - 3);
            painter.drawLine(symbol.center().x() - 1, symbol.bottom() - 3, symbol.right() - 3, symbol.top() + 3);
        } else {
            painter.drawLine(symbol.topLeft() + QPoint(4, 4), symbol.bottomRight() - QPoint(4, 4));
            painter.drawLine(symbol.topRight() + QPoint(-4, 4), symbol.bottomLeft() + QPoint(4, -4));
        }
        painter.restore();
        return;
    }
    const QRect text = rect.adjusted(3, 0, -3, 0);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(OptionText(*action, column), Qt::ElideRight, text.width()));
}

void TProfileActionDetailFRM::GridMouseDown(const QPoint& position) {
    const int row = StringGrid->rowAt(position.y());
    const int column = StringGrid->columnAt(position.x());
    TActionInfo* action = Action(row + 1);
    if (action != nullptr && column == ColActive) {
        const QRect cell = StringGrid->visualRect(StringGrid->model()->index(row, column));
        const QRect symbol = ActiveSymbol(cell);
        // The click area is a little wider than the symbol. With the cell's left edge at 100 the
        // symbol covers 108 to 121, and clicks from 103 to 124 count; further right in the cell
        // nothing is switched.
        if (position.x() >= cell.left() + 3 && position.x() <= symbol.right() + 3) {
            FlipActive(*action);
        }
    }
    StringGrid->viewport()->update();
}

// Replaces the profile's stored actions with the grid's lines. An exception leaves before the
// commit and before written_ is set, so the lines keep the ids they had and a later save can start
// over.
void TProfileActionDetailFRM::SaveActions(int64_t profileId) {
    RepositoryTransaction save(connection_);
    // Service parameters belong to their action: those of a removed service go with it.
    std::set<int> kept;
    for (int line = 1; line <= Lines().LineCount(); ++line) {
        // Lines with -1 were never stored and cannot match a stored service.
        if (const TActionInfo* action = Action(line); action != nullptr && action->MainId != -1) {
            kept.insert(action->MainId);
        }
    }
    std::vector<int> removedServices;
    {
        // The block ends the query and its recordset before the first delete is sent; the ids are
        // collected in the vector for that reason.
        SqlStatement services(connection_, u"select a.ACTIONID from ORV_ACTION a, ORV_SERVICE s "
                                           u"where s.SERVICEID = a.ACTIONID and a.PROFILEID = :profileid");
        services.setParam(u"profileid", profileId);
        for (orvado::Recordset rs = services.open(); !rs.Eof(); rs.MoveNext()) {
            if (const int id = Int(rs[0].GetValue()); !kept.contains(id)) {
                removedServices.push_back(id);
            }
        }
    }
    for (const int id : removedServices) {
        // Parameters of services that stay are not touched: their service row is deleted below but
        // comes back under the same id.
        SqlStatement params(connection_, u"DELETE FROM ORV_SERVICEPARAM WHERE SERVICEID = :id");
        params.setParam(u"id", id);
        params.execute();
    }
    const std::u16string ofProfile = std::u16string(kActionsOfProfile) + QString::number(profileId).toStdU16String() + u")";
    // The detail tables go before ORV_ACTION, because the subselect finds their rows through it.
    // With the actions deleted first it would find none, and the detail rows would be left behind.
    for (const std::u16string_view table :
         {u"Delete From ORV_SCRIPTACTION WHERE SCRIPTACTIONID IN ", u"Delete From ORV_SERVICE WHERE SERVICEID IN ",
          u"Delete From ORV_DATATRANSFER WHERE DATATRANSFERID IN "}) {
        SqlStatement(connection_, std::u16string(table) + ofProfile).execute();
    }
    SqlStatement(connection_, u"Delete FROM ORV_ACTION WHERE PROFILEID = " + QString::number(profileId).toStdU16String())
        .execute();

    // Indexed by line number, so slot 0 stays unused; -1 means that nothing was written for the
    // line.
    std::vector<int> written(static_cast<size_t>(Lines().LineCount()) + 1, -1);
    int rank = 0;
    // Prepared once for all lines.
    SqlStatement row(connection_,
                     u"insert into ORV_ACTION (ACTIONID, PROFILEID, ACTIONTYPE, RANK, ACTIONENABLE, DEFAULTVALUE) "
                     u"values (:id, :profile, :type, :rank, :active, :defaults)");
    SqlStatement service(connection_, u"insert into ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, "
                                      u"RUNTYPE) values (:id, :type, :dep, :name, :run)");
    SqlStatement script(connection_, u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, "
                                     u"COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) values (:id, :dep1, :dep2, :script, :run)");
    SqlStatement transfer(connection_, u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, "
                                       u"TRANSFERTYPE, MATCHTYPE) values (:id, :couple, :del, :transfer, :match)");
    for (int line = 1; line <= Lines().LineCount(); ++line) {
        const TActionInfo* action = Action(line);
        if (action == nullptr) {
            continue;
        }
        // A stored action keeps its id over the delete and insert, which keeps its service
        // parameters attached; a new one draws the next id.
        const int id = action->MainId != -1 ? action->MainId : NextId(u"ORV_ACTION");
        row.setParam(u"id", id);
        row.setParam(u"profile", profileId);
        // ACTIONTYPE is numbered differently from Kind: a service is 2, a script 1 and a transfer
        // 3.
        row.setParam(u"type", action->Kind == TActionInfo::kService ? 2 : action->Kind == TActionInfo::kScript ? 1 : 3);
        // Ranks are given out afresh as 1, 2, 3 in line order, which is how moved lines keep their
        // place. A line without an action uses up no number.
        row.setParam(u"rank", ++rank);
        row.setParam(u"active", action->Active);
        row.setParam(u"defaults", action->DefaultValueNull ? orvado::Value::Null() : orvado::Value(action->DefaultValue));
        row.execute();
        if (action->Kind == TActionInfo::kService) {
            SqlStatement& detail = service;
            detail.setParam(u"id", id);
            // What Id refers to depends on the kind: here a component type, below a script or a
            // class couple.
            detail.setParam(u"type", action->Id);
            detail.setParam(u"dep", OrNull(action->Dep1));
            // The line's name is stored with the service and identifies it within its type, so the
            // cell text is data here and not mere display.
            detail.setParam(u"name", Lines().Text(line, ColName).toStdU16String());
            detail.setParam(u"run", action->RunType);
            detail.execute();
        } else if (action->Kind == TActionInfo::kScript) {
            SqlStatement& detail = script;
            detail.setParam(u"id", id);
            detail.setParam(u"dep1", OrNull(action->Dep1));
            detail.setParam(u"dep2", OrNull(action->Dep2));
            detail.setParam(u"script", action->Id);
            detail.setParam(u"run", action->RunType);
            detail.execute();
        } else {
            SqlStatement& detail = transfer;
            detail.setParam(u"id", id);
            detail.setParam(u"couple", action->Id);
            detail.setParam(u"del", action->DeleteType);
            detail.setParam(u"transfer", action->RunType);
            detail.setParam(u"match", action->MatchType);
            detail.execute();
        }
        written[static_cast<size_t>(line)] = id;
    }
    save.commit();
    // The ids are set aside and not yet put into the lines: the outer save can still fail, and a
    // new line must then still be -1 to count as not stored.
    written_ = std::move(written);
}

void TProfileActionDetailFRM::AcceptSave() {
    // The size test covers a call with no ids waiting: written_ is then empty and no line is
    // touched.
    for (int line = 1; line <= Lines().LineCount() && static_cast<size_t>(line) < written_.size(); ++line) {
        if (TActionInfo* action = Action(line); action != nullptr && written_[static_cast<size_t>(line)] != -1) {
            // From now on the line is a stored action: the next save reuses this id, and a
            // double-click can fetch its script.
            action->MainId = written_[static_cast<size_t>(line)];
        }
    }
    // Used up, so that a later call cannot assign these ids to lines that have moved since.
    written_.clear();
    ClearObjects();
    TypesChanged = false;
}
