/*
 * Builds and runs the configurator's main window: a tree of lists and objects on the left, and on
 * the right the one frame that lists or edits the selected node. A selection first passes
 * mayChange, which settles unsaved edits through CanLeave, and then reaches NodeChanged, where
 * ShowNode docks a fitting frame in frame_ and loads the node's row. Saving, cancelling,
 * duplicating and deleting work on that frame and node, and a completed save, copy or deletion
 * raises the schema version. The flags filling_, closing_ and refreshing_ keep selection changes
 * made by the code itself from opening frames or asking questions. Window placement, expanded
 * nodes and the last selected path are kept in the registry between sessions.
 */
#include "FRMConfigMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>
#include <set>

#include "ConfigTree.h"
#include "DLGFilter.h"
#include "DMConfig.h"
#include "DMFilter.h"
#include "DMSequence.h"
#include "FRMDockable.h"
#include "FRMDetailGrid.h"
#include "FRMDetailHeader.h"
#include "FRMScriptGlobal.h"
#include "FRMScriptGlobalDetail.h"
#include "SqlStatement.h"
#include "UNTDetailFrames.h"
#include "UNTAdapterManager.h"
#include "UNTErrorText.h"
#include "UNTHelp.h"
#include "UNTHourglass.h"
#include "UNTImportExport.h"
#include "UNTLanguage.h"
#include "UNTRegistry.h"
#include "UNTServerLib.h"
#include "UNTServerResult.h"
#include "UNTServerScriptCheck.h"
#include "UserPrompt.h"

namespace {

// Numbers of language strings; GetLanguageString turns them into text when the prompt is shown.
constexpr int32_t kNeedsFullRights = 2193;
constexpr int32_t kConfirmDelete = 2058;
constexpr int32_t kConfirmSave = 2059;

// Node kinds of lists.
constexpr int kTypesList = 0;
// The numbers skipped in this run belong to object kinds; under the all-properties list, for
// example, FillTree uses 16 and 17 for types and their instances, and 18 and 19 for couples and
// their instance couples.
constexpr int kCouplesList = 3;
constexpr int kProfilesList = 5;
constexpr int kGroupsList = 7;
constexpr int kParametersList = 9;
constexpr int kSystemParametersList = 10;
// Unlike its neighbours this is the kind of an object, not of a list. UpdateToolState offers
// neither New nor Delete for it.
constexpr int kSystemParameter = 11;
constexpr int kUserParametersList = 12;
// Three list nodes carry this kind: the all-properties node and the lists of types and of couples
// beneath it.
constexpr int kAllPropertiesList = 14;
constexpr int kGlobalScriptsList = 20;
constexpr int kSpecificScriptsList = 22;

// Start of the names of the registry values that LoadLayout and SaveLayout exchange; a name
// changed on one side only would lose the stored setting.
constexpr char kPrefix[] = "ConfigMainFRM.";
constexpr char kTreeInfo[] = "ConfigMainFRM.TreeInfo.";
// This name also begins with kTreeInfo, so the clean-up of expansion values in SaveLayout has to
// exempt it by name.
constexpr char kLastLocation[] = "ConfigMainFRM.TreeInfo.LastLocation";

// The title string of each node kind.
int32_t TitleOf(int kind) {
    switch (kind) {
        case 0:
        case 1:
            return 2048;
        case 2:
            return 2160;
        case 3:
        case 4:
            return 2049;
        case 5:
        case 6:
            return 2050;
        case 7:
        case 8:
            return 2051;
        case 9:
            return 2052;
        case 10:
        case 11:
            return 2053;
        case 12:
        case 13:
            return 2054;
        case 20:
        case 21:
            return 2055;
        case 22:
        case 23:
            return 2056;
        // Kinds 14 to 19 end up here too: 2036 is also the caption FillTree gives to the
        // all-properties node.
        default:
            return 2036;
    }
}

// Null and empty values both become an empty string, so the code that fills the tree can pass row
// values without testing them.
QString Text(const orvado::Value& value) {
    return value.IsNull() || value.IsEmpty() ? QString() : QString::fromStdU16String(value.ToText());
}

// LoadLayout, RestoreLastLocation and SaveLayout all open this one key, so that what one session
// stores is found by the next.
QString DispositionKey() {
    return QStringLiteral("\\") + QString::fromUtf16(kORVFormDispositionKey);
}

// The status bar's third panel: a fill of the highlight colour of a given width, button face beside.
class ProgressPanel : public QWidget {
public:
    using QWidget::QWidget;
    // Filled width counted from the left edge; 0 leaves the whole panel in the button colour.
    int fill = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().button());
        painter.fillRect(QRect(0, 0, fill, height()), palette().highlight());
    }
};

// The label is created without a parent; the status bar becomes its owner when addWidget receives
// it.
QLabel* Panel(int width) {
    auto* label = new QLabel;
    label->setFixedWidth(width);
    return label;
}

}  // namespace

// The order matters: widgets and actions first, then the callbacks, then the tree, and the layout
// last because it expands nodes that must already exist. The rights check comes after the widgets
// are built, so a user without full rights gets a complete window with an unfilled tree.
TConfigMainFRM::TConfigMainFRM(orvado::Connection connection, ProviderKind kind, const QString& connectionName,
                               TSequenceDM& sequence, int32_t accessLevel, TServerManager* server, QWidget* parent)
    : TMasterForm(parent),
      MenuToolBar(new QToolBar(QStringLiteral("Menu"))),
      MainToolbar(new QToolBar(QStringLiteral("Main"))),
      RzSplitterMain(new QSplitter(Qt::Horizontal)),
      TreeViewMain(new TConfigTree),
      PanelTitle(new QLabel),
      PanelMain(new QWidget),
      LabelLegend(new QLabel(QStringLiteral("= Filter applied"))),
      StatusBar(new QStatusBar),
      connection_(connection),
      sequence_(sequence),
      server_(server),
      scriptCheck_(std::make_unique<TServerScriptCheck>(ServerScriptCheck(this, server))),
      config_(std::make_unique<TConfigDM>(connection, kind, sequence, accessLevel)) {
    setObjectName(QStringLiteral("ConfigMainFRM"));
    QString caption = QStringLiteral("Configurator");
    // The default connection goes unnamed, whatever its case: a connection called "Plant" gives
    // "Configurator - Plant", while "default connection" or an empty name gives plain
    // "Configurator".
    if (!connectionName.isEmpty() && connectionName.compare(QStringLiteral("Default Connection"), Qt::CaseInsensitive) != 0) {
        caption += QStringLiteral(" - ") + connectionName;
    }
    setWindowTitle(caption);
    MenuToolBar->setObjectName(QStringLiteral("MenuToolBar"));
    MainToolbar->setObjectName(QStringLiteral("MainToolbar"));
    RzSplitterMain->setObjectName(QStringLiteral("RzSplitterMain"));
    TreeViewMain->setObjectName(QStringLiteral("TreeViewMain"));
    PanelTitle->setObjectName(QStringLiteral("PanelTitle"));
    PanelMain->setObjectName(QStringLiteral("PanelMain"));

    // Makes an action owned by the window and also adds it to the window itself, so its shortcut
    // works wherever the focus is in the window, even while the toolbar that shows the action is
    // hidden. An empty key sequence leaves the action without a shortcut.
    const auto action = [this](const QString& text, QStyle::StandardPixmap icon, const QKeySequence& keys) {
        auto* made = new QAction(style()->standardIcon(icon), text, this);
        if (!keys.isEmpty()) {
            made->setShortcut(keys);
            made->setShortcutContext(Qt::WindowShortcut);
        }
        addAction(made);
        return made;
    };
    ActionNew = action(QStringLiteral("&New"), QStyle::SP_FileIcon, QKeySequence(Qt::CTRL | Qt::Key_N));
    ActionDuplicate = action(QStringLiteral("Du&plicate"), QStyle::SP_FileDialogNewFolder, QKeySequence(Qt::CTRL | Qt::Key_D));
    ActionDelete = action(QStringLiteral("&Delete"), QStyle::SP_TrashIcon, QKeySequence(Qt::CTRL | Qt::Key_Delete));
    ActionSave = action(QStringLiteral("&Save"), QStyle::SP_DialogSaveButton, QKeySequence(Qt::CTRL | Qt::Key_S));
    ActionUndo = action(QStringLiteral("&Cancel"), QStyle::SP_DialogCancelButton, QKeySequence(Qt::Key_Escape));
    // setShortcuts replaces the single key set by the helper above, which is why Escape is listed
    // again beside Ctrl+Z.
    ActionUndo->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_Z)});
    ActionRefresh = action(QStringLiteral("&Refresh"), QStyle::SP_BrowserReload, QKeySequence(Qt::Key_F5));
    ActionExit = action(QStringLiteral("E&xit Configurator"), QStyle::SP_DialogCloseButton, QKeySequence());
    // F1 opens the main window's help.
    ActionHelp = action(QStringLiteral("&Help Topics"), QStyle::SP_DialogHelpButton, QKeySequence(Qt::Key_F1));
    connect(ActionHelp, &QAction::triggered, this, [] { ShowHelpTopics(); });
    connect(ActionNew, &QAction::triggered, this, &TConfigMainFRM::New);
    connect(ActionDuplicate, &QAction::triggered, this, &TConfigMainFRM::Duplicate);
    connect(ActionDelete, &QAction::triggered, this, &TConfigMainFRM::Delete);
    connect(ActionSave, &QAction::triggered, this, [this] { SaveAll(); });
    connect(ActionUndo, &QAction::triggered, this, &TConfigMainFRM::CancelAll);
    connect(ActionRefresh, &QAction::triggered, this, [this] {
        // F5 waits while a property editor of its own kind is shown.
        if (lastObjectKind_ >= 15 && lastObjectKind_ <= 19 && frame_ != nullptr) {
            return;
        }
        Refresh();
    });
    // Leaving by the command goes through close and therefore closeEvent, so it asks about unsaved
    // edits just as the window's own close button does.
    connect(ActionExit, &QAction::triggered, this, &QWidget::close);

    auto* configuratorMenu = new QMenu(QStringLiteral("Configurator"), this);
    configuratorMenu->addAction(ActionRefresh);
    configuratorMenu->addSeparator();
    configuratorMenu->addAction(ActionExit);
    auto* objectsMenu = new QMenu(QStringLiteral("Objects"), this);
    objectsMenu->addActions({ActionNew, ActionDuplicate, ActionDelete, ActionUndo, ActionSave});
    // The toolbar stands in for a menu bar: each menu hangs from a text button that opens it at
    // the first click.
    for (QMenu* menu : {configuratorMenu, objectsMenu}) {
        auto* button = new QToolButton;
        button->setText(menu->title());
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        MenuToolBar->addWidget(button);
    }
    ActionNew->setToolTip(QStringLiteral("New Object"));
    ActionDuplicate->setToolTip(QStringLiteral("Duplicate Object"));
    ActionDelete->setToolTip(QStringLiteral("Delete Object"));
    ActionSave->setToolTip(QStringLiteral("Save Object"));
    ActionUndo->setToolTip(QStringLiteral("Undo Modifications"));
    MainToolbar->addActions({ActionNew, ActionDuplicate, ActionDelete, ActionSave, ActionUndo, ActionRefresh});
    MainControlBar->AddToolBar(MenuToolBar, 0, 0);
    MainControlBar->AddToolBar(MainToolbar, MenuToolBar->sizeHint().height(), 0);
    UseHidePopupMenu(MainToolbar);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(TreeViewMain, 1);
    auto* legend = new QWidget;
    auto* legendLayout = new QHBoxLayout(legend);
    legendLayout->setContentsMargins(4, 2, 4, 2);
    auto* legendIcon = new QLabel;
    // The legend takes its picture from the tree class, so it stays the same as the image the tree
    // uses for a filtered list.
    legendIcon->setPixmap(TConfigTree::NodeImage(TConfigTree::FilteredListImage));
    legendLayout->addWidget(legendIcon);
    legendLayout->addWidget(LabelLegend, 1);
    leftLayout->addWidget(legend);
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    QFont bold = PanelTitle->font();
    bold.setBold(true);
    PanelTitle->setFont(bold);
    PanelTitle->setContentsMargins(6, 4, 6, 4);
    rightLayout->addWidget(PanelTitle);
    rightLayout->addWidget(PanelMain, 1);
    RzSplitterMain->addWidget(left);
    RzSplitterMain->addWidget(right);
    RzSplitterMain->setChildrenCollapsible(false);
    RzSplitterMain->setStretchFactor(1, 1);
    connect(RzSplitterMain, &QSplitter::splitterMoved, this, [this] {
        const int total = RzSplitterMain->width();
        const QList<int> sizes = RzSplitterMain->sizes();
        // Keeps the tree to half of the window: with a total of 1000, a tree dragged to 600 gives
        // 600 * 2 > 1000 and is set back to 500. LoadLayout and FirstTreeWidth hold to the same
        // limit.
        if (total > 0 && sizes.value(0) * 2 > total) {
            RzSplitterMain->setSizes({total / 2, total - total / 2});
        }
    });
    setCentralWidget(RzSplitterMain);
    StatusBar->addWidget(Panel(200));
    StatusBar->addWidget(Panel(200));
    auto* progress = new ProgressPanel;
    progress->setFixedWidth(50);
    StatusBar->addWidget(progress);
    setStatusBar(StatusBar);
    setMinimumSize(kMinWidth, kMinHeight);

    TreeViewMain->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* treeMenu = new QMenu(this);
    QAction* menuNew = treeMenu->addAction(QStringLiteral("&New"), this, &TConfigMainFRM::New);
    QAction* menuDuplicate = treeMenu->addAction(QStringLiteral("Du&plicate"), this, &TConfigMainFRM::Duplicate);
    QAction* menuDelete = treeMenu->addAction(QStringLiteral("&Delete"), this, &TConfigMainFRM::Delete);
    connect(TreeViewMain, &QWidget::customContextMenuRequested, this, [=, this](const QPoint& at) {
        // The node under the pointer is selected before the menu opens, so the commands act on
        // what was clicked and not on the node selected earlier. A click on empty space keeps the
        // selection.
        if (QTreeWidgetItem* under = TreeViewMain->itemAt(at)) {
            TreeViewMain->Select(under);
        }
        // The menu has actions of its own, separate from the toolbar's, so their state is copied
        // over at each opening.
        menuNew->setEnabled(ActionNew->isEnabled());
        menuDuplicate->setEnabled(ActionDuplicate->isEnabled());
        menuDelete->setEnabled(ActionDelete->isEnabled());
        treeMenu->popup(TreeViewMain->viewport()->mapToGlobal(at));
    });
    // The tree asks here before it leaves a node. While the tree is being filled the answer is yes
    // at once, so that no question about saving appears in the middle of a rebuild.
    TreeViewMain->mayChange = [this] { return filling_ || CanLeave(); };
    connect(TreeViewMain, &TConfigTree::currentNodeShown, this, &TConfigMainFRM::NodeChanged);
    // While the keys browse, the commands follow the selected node before its frame is shown.
    connect(TreeViewMain, &QTreeWidget::currentItemChanged, this, [this] {
        // Only the buttons follow during browsing; NodeChanged does the costlier work of docking a
        // frame and loading its row once the tree reports the node as shown.
        if (TreeViewMain->ChangePending()) {
            UpdateToolState(false);
        }
    });
    // The data module reports its modified state through this callback, which switches the
    // commands between browsing and editing.
    config_->UpdateToolState = [this](bool modified) { UpdateToolState(modified); };
    // Installed on the application, not on one widget, because eventFilter must see clicks and
    // keys meant for other widgets before they do. The destructor takes it out again.
    qApp->installEventFilter(this);

    // Without full rights the window stops here: the tree stays unfilled, no layout is loaded, and
    // opened_ is not set, so showEvent does not look for a last location either.
    if (accessLevel != TConfigDM::kFullRights) {
        UserPrompt::error(GetLanguageString(kNeedsFullRights));
        return;
    }
    // The library's adapters, for the type and instance editors; none when the server's host did not
    // answer.
    AdapterManagerOf(this, RemoteServerName(connection_), server == nullptr || server->RemoteNameValid());
    // Comes before FillTree, which reads a filter flag for nearly every name it adds.
    TFilterDLG::PrepareFilters(connection_);
    FillTree();
    // FillTree leaves the flag set. It has to be cleared before UpdateToolState, which returns at
    // once while it is set.
    filling_ = false;
    LoadLayout();
    UpdateToolState(false);
    opened_ = true;
}

// The event filter goes first so that no event reaches a half-destroyed window. With closing_ set
// and mayChange cleared, changes in the dying tree neither dock a frame nor ask about saving. The
// frame is deleted here by hand because it was built on *config_, and the members are destroyed
// before the base class would delete the child widgets.
TConfigMainFRM::~TConfigMainFRM() {
    qApp->removeEventFilter(this);
    closing_ = true;
    TreeViewMain->mayChange = nullptr;
    delete frame_.data();
}

// Gives the rows a list node shows in its grid. The result is null for a kind without rows of its
// own, such as kParametersList, so callers have to test it.
Dataset* TConfigMainFRM::ListDataset(int kind) const {
    switch (kind) {
        case kTypesList:
            return &config_->QRYCompType;
        case kCouplesList:
            return &config_->QRYCompTypeCouple;
        case kProfilesList:
            return &config_->QRYProfile;
        case kGroupsList:
            return &config_->QRYProfileGroup;
        case kSystemParametersList:
            return &config_->QRYSysParam;
        case kUserParametersList:
            return &config_->QRYProperties;
        case kAllPropertiesList:
            return &config_->QRYAllProperties;
        case kGlobalScriptsList:
            return &config_->QRYScriptGlobal;
        case kSpecificScriptsList:
            return &config_->QRYScriptSpecific;
        default:
            return nullptr;
    }
}

// Adds one node for each row that passes the filter, with the row's NAME as caption and the key
// field as id. A negative filterKind turns filtering off, as for the user parameters. A single
// hidden row is enough to mark the list: with 10 rows and 3 filtered out, 7 nodes are added and
// the list gets its filtered image.
void TConfigMainFRM::AddNodes(TConfigNode* list, Dataset& rows, int kind, int32_t filterKind, const char16_t* key) {
    bool filtered = false;
    const int nameField = rows.fieldIndex(u"NAME");
    const int keyField = rows.fieldIndex(key);
    for (int row = 0; row < rows.recordCount(); ++row) {
        const QString name = Text(rows.valueAt(row, nameField));
        if (filterKind >= 0 && !TFilterDM::ReadFilterFlag(name, filterKind)) {
            filtered = true;
            continue;
        }
        list->addChild(new TConfigNode(name, rows.valueAt(row, keyField).AsInt(), kind));
    }
    TreeViewMain->SetListImage(list, filtered);
}

// One instance as read by FillTree. The rows are read once and passed to both calls of FillTypes;
// type is the COMPTYPEID that picks the node an instance goes under.
struct TConfigMainFRM::InstanceRow {
    int64_t id;
    int64_t type;
    QString name;
};

// Works in two passes: the types are added and noted by id, then each instance is looked up by its
// type and hung beneath it. The kinds are parameters because the same rows fill two lists, once as
// editable types and instances and once as kinds 16 and 17. The filter is applied to the names of
// types, not to those of instances.
void TConfigMainFRM::FillTypes(TConfigNode* list, int typeKind, int instanceKind,
                               const std::vector<InstanceRow>& instances) {
    std::map<int64_t, TConfigNode*> types;
    bool filtered = false;
    Dataset& rows = config_->QRYCompType;
    const int nameField = rows.fieldIndex(u"NAME");
    const int keyField = rows.fieldIndex(u"COMPTYPEID");
    for (int row = 0; row < rows.recordCount(); ++row) {
        const QString name = Text(rows.valueAt(row, nameField));
        if (!TFilterDM::ReadFilterFlag(name, kFilterCompType)) {
            filtered = true;
            continue;
        }
        const int64_t id = rows.valueAt(row, keyField).AsInt();
        auto* node = new TConfigNode(name, id, typeKind);
        list->addChild(node);
        types[id] = node;
    }
    TreeViewMain->SetListImage(list, filtered);
    for (const InstanceRow& instance : instances) {
        // A filtered type has no entry in the map, so its instances are left out along with it.
        const auto type = types.find(instance.type);
        if (type != types.end()) {
            type->second->addChild(new TConfigNode(instance.name, instance.id, instanceKind));
        }
    }
}

// Follows the scheme of FillTypes, with couples noted by id and their instance couples attached
// afterwards. Since an instance couple's caption is made of two names, NAME1 "Pump" and NAME2
// "Valve" show as "Pump - Valve".
void TConfigMainFRM::FillCouples(TConfigNode* list, int coupleKind, int instanceCoupleKind) {
    std::map<int64_t, TConfigNode*> couples;
    bool filtered = false;
    Dataset& rows = config_->QRYCompTypeCouple;
    const int nameField = rows.fieldIndex(u"NAME");
    const int keyField = rows.fieldIndex(u"COMPTYPECOUPLEID");
    for (int row = 0; row < rows.recordCount(); ++row) {
        const QString name = Text(rows.valueAt(row, nameField));
        if (!TFilterDM::ReadFilterFlag(name, kFilterCompTypeCouple)) {
            filtered = true;
            continue;
        }
        const int64_t id = rows.valueAt(row, keyField).AsInt();
        auto* node = new TConfigNode(name, id, coupleKind);
        list->addChild(node);
        couples[id] = node;
    }
    TreeViewMain->SetListImage(list, filtered);
    // The list of couples at the top level passes -1 and stays without children; the one under all
    // properties passes 19 and goes on.
    if (instanceCoupleKind < 0) {
        return;
    }
    Dataset& instanceCouples = config_->QRYCompInstCouple;
    for (int row = 0; row < instanceCouples.recordCount(); ++row) {
        const auto couple = couples.find(instanceCouples.valueAt(row, instanceCouples.fieldIndex(u"COMPTYPECOUPLEID")).AsInt());
        // As with types, an instance couple whose couple was filtered out is dropped.
        if (couple != couples.end()) {
            couple->second->addChild(new TConfigNode(
                Text(instanceCouples.valueAt(row, instanceCouples.fieldIndex(u"NAME1"))) + QStringLiteral(" - ") +
                    Text(instanceCouples.valueAt(row, instanceCouples.fieldIndex(u"NAME2"))),
                instanceCouples.valueAt(row, instanceCouples.fieldIndex(u"COMPINSTCOUPLEID")).AsInt(),
                instanceCoupleKind));
        }
    }
}

// Clears the tree and builds it anew from freshly opened data. All existing nodes are deleted, so
// no pointer to one may be kept across this call. It returns with filling_ still set, and the
// caller has to clear the flag once it is ready for selection changes.
void TConfigMainFRM::FillTree() {
    filling_ = true;
    TFilterDM::DropFilterCache();
    TreeViewMain->setUpdatesEnabled(false);
    // With sorting left on, the tree would sort again as nodes are inserted; with updates off, it
    // is not repainted until it is complete.
    TreeViewMain->setSortingEnabled(false);
    TreeViewMain->clear();
    config_->Open();
    // List nodes stand for no row, so they all share the id kListId and are told apart by their
    // kind.
    const auto list = [](int32_t title, int kind) { return new TConfigNode(GetLanguageString(title), TConfigNode::kListId, kind); };

    // One statement for the instances of every type, as both lists of types need them all.
    std::vector<InstanceRow> instances;
    SqlStatement instanceRows(connection_, u"SELECT COMPINSTANCEID, COMPTYPEID, NAME FROM ORV_COMPINSTANCE");
    for (orvado::Recordset rs = instanceRows.open(); !rs.Eof(); rs.MoveNext()) {
        instances.push_back({rs[0].GetValue().AsInt(), rs[1].GetValue().AsInt(), Text(rs[2].GetValue())});
    }
    TConfigNode* types = list(2048, kTypesList);
    FillTypes(types, TConfigDM::kCompType, TConfigDM::kCompInstance, instances);
    TConfigNode* couples = list(2049, kCouplesList);
    FillCouples(couples, TConfigDM::kCompTypeCouple, -1);
    TConfigNode* profiles = list(2050, kProfilesList);
    AddNodes(profiles, config_->QRYProfile, TConfigDM::kProfile, kFilterProfile, u"PROFILEID");
    TConfigNode* groups = list(2051, kGroupsList);
    AddNodes(groups, config_->QRYProfileGroup, TConfigDM::kProfileGroup, kFilterProfileGroup, u"PROFGROUPID");

    TConfigNode* parameters = list(2184, kParametersList);
    TConfigNode* system = list(2053, kSystemParametersList);
    Dataset& sysParams = config_->QRYSysParam;
    // Done by hand and not through AddNodes because the caption comes from TYPENAME; no filter
    // applies here.
    for (int row = 0; row < sysParams.recordCount(); ++row) {
        system->addChild(new TConfigNode(Text(sysParams.valueAt(row, sysParams.fieldIndex(u"TYPENAME"))),
                                         sysParams.valueAt(row, sysParams.fieldIndex(u"SYSPARAMID")).AsInt(),
                                         kSystemParameter));
    }
    TConfigNode* user = list(2054, kUserParametersList);
    // The -1 switches the filter off, so every user parameter is listed and this list is not
    // marked as filtered.
    AddNodes(user, config_->QRYProperties, TConfigDM::kUserParameter, -1, u"PROPERTIESID");
    TConfigNode* all = list(2036, kAllPropertiesList);
    TConfigNode* allTypes = list(2048, kAllPropertiesList);
    FillTypes(allTypes, 16, 17, instances);
    TConfigNode* allCouples = list(2049, kAllPropertiesList);
    FillCouples(allCouples, 18, 19);
    all->addChildren({allTypes, allCouples});
    parameters->addChildren({system, user, all});

    TConfigNode* global = list(2055, kGlobalScriptsList);
    AddNodes(global, config_->QRYScriptGlobal, TConfigDM::kGlobalScript, kFilterScriptGlobal, u"SCRIPTID");
    TConfigNode* specific = list(2056, kSpecificScriptsList);
    AddNodes(specific, config_->QRYScriptSpecific, TConfigDM::kSpecificScript, kFilterScriptSpecific, u"SCRIPTID");

    // The branches are built detached and handed over complete; from here on the tree owns them.
    TreeViewMain->addTopLevelItems({types, couples, profiles, groups, parameters, global, specific});
    // One sort of every level, as the view's sorting comes on.
    TreeViewMain->header()->setSortIndicator(0, Qt::AscendingOrder);
    TreeViewMain->setSortingEnabled(true);
    TreeViewMain->setUpdatesEnabled(true);
}

// Refills the tree while keeping the user's place. As the old nodes are deleted, the selection is
// remembered by kind and id and the expanded nodes by their paths. A node that was renamed or
// filtered out meanwhile is simply not expanded again.
void TConfigMainFRM::RebuildTree() {
    TConfigNode* selected = TreeViewMain->CurrentNode();
    const int kind = selected != nullptr ? selected->Kind() : -1;
    const int64_t id = selected != nullptr ? selected->Id() : 0;
    std::set<QString> expanded;
    for (QTreeWidgetItemIterator it(TreeViewMain); *it; ++it) {
        if ((*it)->isExpanded()) {
            expanded.insert(TreeViewMain->Node(*it)->Path());
        }
    }
    // The frame goes before its node does, so none is left showing an object whose node has been
    // deleted.
    CloseFrame();
    FillTree();
    for (QTreeWidgetItemIterator it(TreeViewMain); *it; ++it) {
        if ((*it)->childCount() > 0 && expanded.count(TreeViewMain->Node(*it)->Path()) != 0) {
            (*it)->setExpanded(true);
        }
    }
    // Has to come before the selection below: NodeChanged ignores a change that arrives while the
    // flag is set, and the window would be left without a frame.
    filling_ = false;
    TConfigNode* again = TreeViewMain->Find(kind, id);
    // The selected object may have been deleted or filtered out since; the first top-level list
    // then takes its place.
    if (again == nullptr) {
        again = TreeViewMain->Node(TreeViewMain->topLevelItem(0));
    }
    // Clearing the current item first makes the next call a real change even if the tree already
    // stands on that node, so its frame is shown.
    TreeViewMain->setCurrentItem(nullptr);
    TreeViewMain->setCurrentItem(again);
}

// The one place where a selection turns into a frame. Changes during filling or closing are
// ignored, and no node at all closes the frame. Otherwise the node's path is noted for SaveLayout,
// the frame is shown and the commands are set to match it.
void TConfigMainFRM::NodeChanged(QTreeWidgetItem* current) {
    if (filling_ || closing_) {
        filling_ = false;
        return;
    }
    if (current == nullptr) {
        CloseFrame();
        UpdateToolState(false);
        return;
    }
    // Set by Delete around the removal of a node. If the node the tree moves to has children, the
    // selection goes on to its first child, and that change shows the frame instead of this one.
    // The flag is cleared beforehand, so the step down is made only once.
    if (selectFirstChild_) {
        selectFirstChild_ = false;
        if (current->childCount() > 0) {
            TreeViewMain->setCurrentItem(current->child(0));
            return;
        }
    }
    Hourglass busy;
    auto* node = TreeViewMain->Node(current);
    lastPath_ = node->Path();
    ShowNode(node);
    // A frame may come up modified (the property frame's offer to seal plain secrets).
    UpdateToolState(frame_ != nullptr && frame_->IsModified());
}

// Destroys the frame at once and may be called when there is none. Code that could still be
// running inside the frame must not end up here; DeleteSelectedNode defers the deletion for that
// reason.
void TConfigMainFRM::CloseFrame() {
    if (frame_ != nullptr) {
        frame_->close();
        delete frame_.data();
    }
    frame_ = nullptr;
}

// Keeps the present frame if it has the same kind and the same form, grid or detail, and then only
// refreshes its lookups. Moving between two profiles thus reuses one frame, while moving from a
// list to one of its objects replaces it. For a detail kind GetDetailFrame may give null, which
// callers have to expect.
void TConfigMainFRM::DockFrame(int kind, bool list) {
    if (frame_ != nullptr && frame_->Kind() == kind && (qobject_cast<TDetailGridFRM*>(frame_.data()) != nullptr) == list) {
        frame_->RefreshLookups();
        return;
    }
    CloseFrame();
    if (list) {
        frame_ = new TDetailGridFRM(this, *config_, kind, PanelMain, this);
    } else {
        frame_ = GetDetailFrame({this, *config_, kind, PanelMain, this});
    }
}

void TConfigMainFRM::ShowListNode(TConfigNode* node) {
    PanelTitle->setText(GetLanguageString(TitleOf(node->Kind())));
    DockFrame(node->Kind(), true);
    // The cast holds because DockFrame with list set to true leaves a grid frame in frame_,
    // whether reused or new.
    auto* grid = static_cast<TDetailGridFRM*>(frame_.data());
    grid->SetListKind(node->Kind());
    if (Dataset* rows = ListDataset(node->Kind())) {
        grid->SetDataset(*rows);
    }
    // The parameters node only groups other lists and has no rows, so its frame appears without
    // the grid.
    grid->DBGrid->setVisible(node->Kind() != kParametersList);
    grid->show();
}

// Lists go to ShowListNode; for an object the steps are title, data, frame, row. The frame has to
// be docked before LoadDetail can fill it, and a kind without a frame leaves only the title.
void TConfigMainFRM::ShowNode(TConfigNode* node) {
    if (node->IsList()) {
        ShowListNode(node);
        return;
    }
    const int kind = node->Kind();
    lastObjectKind_ = kind;
    PanelTitle->setText(GetLanguageString(TitleOf(kind)));
    // An instance is edited among the instances of its type, the node above it.
    if (kind == TConfigDM::kCompInstance && node->parent() != nullptr) {
        const int64_t type = static_cast<TConfigNode*>(node->parent())->Id();
        // A type that has not been saved yet has no id, so there are no instances to open for it.
        if (type != TConfigNode::kNewId) {
            config_->OpenInstances(type);
        }
    }
    DockFrame(kind, false);
    if (frame_ == nullptr) {
        return;
    }
    frame_->LoadDetail(node->Id());
    frame_->show();
}

// Does nothing when the object has no node, for example because a filter hides it.
void TConfigMainFRM::SelectNode(int kind, int64_t id) {
    if (TConfigNode* node = TreeViewMain->Find(kind, id)) {
        TreeViewMain->Select(node);
    }
}

// Sets every command from the selected node and the modified state. Unsaved edits leave only Save
// and Cancel available, so no other command can replace the frame and lose them. New is offered on
// lists other than the system parameters, and on a type, where it makes an instance.
void TConfigMainFRM::UpdateToolState(bool modified) {
    if (filling_) {
        return;
    }
    modified_ = modified;
    const TConfigNode* s = TreeViewMain->CurrentNode();
    const bool list = s != nullptr && s->IsList();
    const int kind = s != nullptr ? s->Kind() : -1;
    const bool object = s != nullptr && !list;
    ActionNew->setEnabled(!modified && s != nullptr && (list || kind == TConfigDM::kCompType) &&
                          kind != kSystemParametersList);
    ActionDuplicate->setEnabled(!modified && object &&
                                (kind == TConfigDM::kProfile || kind == TConfigDM::kProfileGroup ||
                                 kind == TConfigDM::kGlobalScript || kind == TConfigDM::kSpecificScript));
    // Kinds 16 to 19 are the types, instances and couples repeated under all properties; the
    // objects themselves are deleted from their own lists.
    ActionDelete->setEnabled(!modified && object && kind != kSystemParameter && !(kind >= 16 && kind <= 19));
    ActionSave->setEnabled(modified);
    ActionUndo->setEnabled(modified);
    ActionRefresh->setEnabled(!modified);
}

// True means nothing is left unsaved, which includes having had nothing to save; CanLeave relies
// on this to let the user go on. A failed save returns false and leaves node, frame and commands
// as they are.
bool TConfigMainFRM::SaveAll() {
    Hourglass busy;
    if (frame_ == nullptr || !frame_->IsModified()) {
        return true;
    }
    TConfigNode* node = TreeViewMain->CurrentNode();
    const bool saved = frame_->SaveDetail();
    if (!saved) {
        return false;
    }
    // A new object's node takes the id its row was given.
    if (frame_ != nullptr && node != nullptr && node->Id() == TConfigNode::kNewId && frame_->DetailSource() != nullptr &&
        frame_->DetailSource()->dataset() != nullptr) {
        Dataset& rows = *frame_->DetailSource()->dataset();
        node->SetId(rows.field(TConfigDM::KeyFieldOfKind(node->Kind())).asInteger());
    }
    // Reached only after a real save; the early return above keeps an unmodified frame from
    // raising the version.
    RaiseSchemaVersion();
    UpdateToolState(false);
    return true;
}

// Called after a save, a copy or a deletion has already succeeded. A failure here is therefore
// reported but undoes nothing and does not stop the caller.
void TConfigMainFRM::RaiseSchemaVersion() {
    try {
        sequence_.IncrementSchemaParam(TSequenceDM::kSchemaVersion);
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
}

void TConfigMainFRM::CancelAll() {
    if (frame_ != nullptr && frame_->IsModified()) {
        frame_->CancelDetail();
    }
    // The state is read from the frame again and not assumed, and the frame is tested again
    // because cancelling may have removed it.
    UpdateToolState(frame_ != nullptr && frame_->IsModified());
}

// Decides whether the current node may be left. Yes counts only if the save succeeds, No discards
// the edits, and Cancel stays. While refreshing_ is set the question has already been answered in
// Refresh and is not put a second time.
bool TConfigMainFRM::CanLeave() {
    if (refreshing_ || frame_ == nullptr || !frame_->IsModified()) {
        return true;
    }
    switch (UserPrompt::confirm(GetLanguageString(kConfirmSave), UserPrompt::Buttons::YesNoCancel)) {
        case UserPrompt::Answer::Yes:
            return SaveAll();
        case UserPrompt::Answer::No:
            CancelAll();
            return true;
        default:
            return false;
    }
}

// Returns true only if the check ran and passed. When the server aborts, EndOnServerAbort takes
// over; any other server error is shown and counts as not passed.
bool TConfigMainFRM::ValidateScript(const QString& text, const QString& fileName) {
    try {
        return scriptCheck_->ValidateScript(fileName, text);
    } catch (const EServerAbortException& e) {
        EndOnServerAbort(e);
    } catch (const EORVOLEException& e) {
        // Unjudged is not passed: the text stays unwritten in the editor.
        UserPrompt::error(e.Message());
    }
    return false;
}

void TConfigMainFRM::ClearMetaInformation() {
    // The window can run without a server object, in which case there is nothing to clear.
    if (server_ != nullptr) {
        server_->ClearMetaInfo();
    }
}

bool TConfigMainFRM::ScriptError() const {
    return scriptCheck_->ScriptError();
}

// Puts a node with the id kNewId and a provisional caption into the tree, selects it so that
// NodeChanged docks a frame of the right kind, and only then starts the new row. SaveAll later
// replaces the id with the one the row was given. The enabled state is tested first, which also
// guarantees that a node is selected.
void TConfigMainFRM::New() {
    if (!ActionNew->isEnabled()) {
        return;
    }
    TConfigNode* s = TreeViewMain->CurrentNode();
    int kind = -1;
    TConfigNode* parent = s;
    switch (s->Kind()) {
        case kTypesList:
            kind = TConfigDM::kCompType;
            break;
        case TConfigDM::kCompType:
            kind = TConfigDM::kCompInstance;
            break;
        case kCouplesList:
            kind = TConfigDM::kCompTypeCouple;
            break;
        case kProfilesList:
            kind = TConfigDM::kProfile;
            break;
        case kGroupsList:
            kind = TConfigDM::kProfileGroup;
            break;
        case kParametersList:
        case kUserParametersList:
            kind = TConfigDM::kUserParameter;
            // New works on the parameters node as well as on the user parameters list, but the
            // object belongs under the latter in both cases.
            parent = TreeViewMain->Find(kUserParametersList, TConfigNode::kListId);
            break;
        case kGlobalScriptsList:
            kind = TConfigDM::kGlobalScript;
            break;
        case kSpecificScriptsList:
            kind = TConfigDM::kSpecificScript;
            break;
        default:
            return;
    }
    if (parent == nullptr) {
        return;
    }
    auto* node = new TConfigNode(GetLanguageString(2026), TConfigNode::kNewId, kind);
    parent->insertChild(0, node);
    parent->setExpanded(true);
    // Selecting can be refused, or can end with no frame or one of another kind; the provisional
    // node must then not remain.
    if (!TreeViewMain->Select(node) || frame_ == nullptr || frame_->Kind() != kind) {
        // No frame edits such an object yet: nothing to type into.
        delete node;
        return;
    }
    config_->NewObject(kind);
    QLineEdit* name = nullptr;
    if (auto* header = qobject_cast<TDetailHeaderFRM*>(frame_.data())) {
        name = header->DBEdit1;
    } else if (auto* script = qobject_cast<TScriptGlobalDetailFRM*>(frame_.data())) {
        name = script->ScriptGlobal->EditName;
    }
    // The name is focused and selected so that typing replaces it straight away.
    if (name != nullptr) {
        name->setFocus();
        name->selectAll();
    }
}

// The data module makes the copy first and returns its id; the node follows only when the
// refreshed rows contain it. The copy becomes a sibling of the original and is selected, which
// opens it for editing.
void TConfigMainFRM::Duplicate() {
    if (!ActionDuplicate->isEnabled()) {
        return;
    }
    TConfigNode* s = TreeViewMain->CurrentNode();
    int32_t copy = 0;
    try {
        switch (s->Kind()) {
            case TConfigDM::kProfile:
                copy = config_->DuplicateProfile(s->Id());
                break;
            case TConfigDM::kProfileGroup:
                copy = config_->DuplicateProfileGroup(s->Id());
                break;
            case TConfigDM::kGlobalScript:
            case TConfigDM::kSpecificScript:
                copy = config_->DuplicateScript(s->Id());
                break;
            default:
                return;
        }
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
        return;
    }
    // An id of 0 or less means that no copy was made, so neither the version nor the tree changes.
    if (copy <= 0) {
        return;
    }
    RaiseSchemaVersion();
    Dataset& rows = *config_->DatasetOfKind(s->Kind());
    rows.refresh();
    // Locating also places the dataset on the copy, whose NAME is read below for the caption.
    if (!rows.locate(TConfigDM::KeyFieldOfKind(s->Kind()), orvado::Value(copy))) {
        return;
    }
    auto* node = new TConfigNode(QString::fromStdU16String(rows.field(u"NAME").asText()), copy, s->Kind());
    s->parent()->addChild(node);
    TreeViewMain->Select(node);
}

// The row is deleted first, and the node goes only if that succeeded, so a refused deletion leaves
// the tree unchanged.
void TConfigMainFRM::Delete() {
    if (!ActionDelete->isEnabled()) {
        return;
    }
    if (UserPrompt::confirm(GetLanguageString(kConfirmDelete)) != UserPrompt::Answer::Yes) {
        return;
    }
    TConfigNode* s = TreeViewMain->CurrentNode();
    if (s == nullptr || !config_->DeleteObject(s->Kind(), s->Id())) {
        return;
    }
    // Deleting the node makes the tree move to another one, which runs NodeChanged from inside the
    // delete. The frame is closed beforehand so that CanLeave finds nothing to ask about and
    // DockFrame cannot reuse the frame of the deleted object.
    selectFirstChild_ = true;
    CloseFrame();
    delete s;
    // Reset here as well, in case no selection change came along to use the flag up.
    selectFirstChild_ = false;
    RaiseSchemaVersion();
    UpdateToolState(false);
}

// Unsaved edits are settled before refreshing_ is set, because from then on CanLeave agrees to
// everything. The tree is then rebuilt from the database and the server's meta information is
// dropped, so both are read anew.
void TConfigMainFRM::Refresh() {
    if (!CanLeave()) {
        return;
    }
    refreshing_ = true;
    SaveLayout();
    RebuildTree();
    ClearMetaInformation();
    refreshing_ = false;
}

// Changes the caption in the tree only, not the stored row.
void TConfigMainFRM::SetSelectedCaption(const QString& caption) {
    if (TConfigNode* node = TreeViewMain->CurrentNode()) {
        node->setText(0, caption);
    }
}

// Removes the selected node together with its frame and moves to the parent. The frame is taken
// out of frame_ first, so neither CanLeave nor DockFrame meets it again, and filling_ keeps the
// tree's own choice of a next node from being shown.
void TConfigMainFRM::DeleteSelectedNode() {
    TConfigNode* node = TreeViewMain->CurrentNode();
    if (node == nullptr) {
        return;
    }
    // The frame goes with its node; the next node shows its own.
    QTreeWidgetItem* parent = node->parent();
    QPointer<TDetailMasterFRM> keep = frame_;
    frame_ = nullptr;
    filling_ = true;
    delete node;
    filling_ = false;
    if (keep != nullptr) {
        // Deleted later and not at once, so that a call coming from the frame itself can still
        // return into it.
        keep->deleteLater();
    }
    // The tree may already have moved to the parent during the deletion; going through null makes
    // the selection count as a change and shows its frame.
    TreeViewMain->setCurrentItem(nullptr);
    TreeViewMain->setCurrentItem(parent);
}

// Restores size, place, splitter, toolbar and expanded nodes. A missing value falls back singly,
// whereas a missing key or an error on the way brings the default size in the middle of the
// primary screen.
void TConfigMainFRM::LoadLayout() {
    bool placed = false;
    try {
        TORVRegistry registry;
        if (registry.OpenKey(DispositionKey(), false)) {
            const QString prefix = QLatin1StringView(kPrefix);
            // Gives the stored number, or the fallback when the value does not exist.
            const auto read = [&](const char* name, int fallback) {
                const QString value = prefix + QLatin1StringView(name);
                return registry.ValueExists(value) ? registry.ReadInteger(value) : fallback;
            };
            const int height = read("Height", kMinHeight);
            const int width = read("Width", kMinWidth);
            const int left = read("Left", x());
            const int top = read("Top", y());
            resize(std::max(width, kMinWidth), std::max(height, kMinHeight));
            move(left, top);
            const QString percent = prefix + QStringLiteral("RzSplitterMain.Percent");
            // Runs after resize, since the percentage applies to the restored width: 25 percent of
            // 1000 gives a tree of 250. The stored number is held between 1 and 50, so the tree
            // neither vanishes nor passes half of the window.
            TDockableFRM::SetSplitterPosition(RzSplitterMain, registry.ValueExists(percent)
                                                                  ? std::clamp(registry.ReadInteger(percent), 1, 50) *
                                                                        this->width() / 100
                                                                  : FirstTreeWidth());
            if (registry.ValueExists(prefix + QStringLiteral("MainToolbar"))) {
                RestoreToolBar(MainToolbar, registry.ReadString(prefix + QStringLiteral("MainToolbar")));
            }
            placed = true;
            for (QTreeWidgetItemIterator it(TreeViewMain); *it; ++it) {
                // Values are named by caption alone, so nodes with the same caption, such as the
                // two lists of types, share one value.
                const QString value = QLatin1StringView(kTreeInfo) + (*it)->text(0);
                // Guarded for each node, so one unreadable value costs only that node its
                // expansion and not the whole layout.
                try {
                    if (registry.ValueExists(value)) {
                        (*it)->setExpanded(registry.ReadBool(value));
                    }
                } catch (const std::exception&) {
                }
            }
        }
    } catch (const std::exception&) {
        placed = false;
    }
    if (!placed) {
        resize(kMinWidth, kMinHeight);
        TDockableFRM::SetSplitterPosition(RzSplitterMain, FirstTreeWidth());
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - QPoint(kMinWidth / 2, kMinHeight / 2));
        }
    }
}

int TConfigMainFRM::FirstTreeWidth() const {
    // A fifth of the window, or what the captions shown need beside a vertical scroll bar; at most half.
    const int needed = TreeViewMain->CaptionsWidth() + 2 * TreeViewMain->frameWidth() +
                       TreeViewMain->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, TreeViewMain);
    // At a width of 1000 the limits are 200 and 500: a need of 150 gives 200, 300 stays 300, and
    // 700 is cut to 500.
    return std::clamp(needed, width() / 5, width() / 2);
}

// Writes what LoadLayout and RestoreLastLocation read. It gives up silently if the key cannot be
// opened, but errors while writing can reach the caller, and closeEvent catches them.
void TConfigMainFRM::SaveLayout() {
    TORVRegistry registry;
    if (!registry.OpenKey(DispositionKey(), true)) {
        return;
    }
    const QString prefix = QLatin1StringView(kPrefix);
    registry.WriteInteger(prefix + QStringLiteral("Height"), height());
    registry.WriteInteger(prefix + QStringLiteral("Width"), width());
    registry.WriteInteger(prefix + QStringLiteral("Left"), x());
    registry.WriteInteger(prefix + QStringLiteral("Top"), y());
    const QList<int> sizes = RzSplitterMain->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    // Stored as a percentage so that it fits other window widths: panes of 250 and 750 give 25. If
    // both are 0, for instance before any layout, 20 is stored.
    registry.WriteInteger(prefix + QStringLiteral("RzSplitterMain.Percent"), total > 0 ? sizes.value(0) * 100 / total : 20);
    // Only expanded nodes are written: a node without a value stays as the fill left it, collapsed.
    // The store rewrites its file at each write, and a large tree has thousands of nodes.
    std::set<QString> expanded;
    for (QTreeWidgetItemIterator it(TreeViewMain); *it; ++it) {
        if ((*it)->isExpanded()) {
            expanded.insert(QLatin1StringView(kTreeInfo) + (*it)->text(0));
        }
    }
    for (const QString& name : registry.GetValueNames()) {
        // Removes expansion values that no longer apply, and those of a wrong type or holding
        // false, so the loop below writes only what is absent. A node still expanded costs no
        // write, a collapsed one loses its value, and a newly expanded one gains it. The type is
        // tested before ReadBool so that only a number is read as a flag.
        if (name.contains(QLatin1StringView(kTreeInfo)) && name != QLatin1StringView(kLastLocation) &&
            (!expanded.contains(name) || registry.ValueType(name) != orvwin::REG_DWORD || !registry.ReadBool(name))) {
            registry.DeleteValue(name);
        }
    }
    for (const QString& name : expanded) {
        if (!registry.ValueExists(name)) {
            registry.WriteBool(name, true);
        }
    }
    registry.WriteString(QLatin1StringView(kLastLocation), lastPath_);
    registry.WriteString(prefix + QStringLiteral("MainToolbar"), ToolBarToString(MainToolbar));
}

// Walks the stored path down the tree, one caption per colon. For "A:B" it looks among the
// top-level nodes for A, cuts the path to "B" and goes on among the children of A. Errors and an
// empty path leave the selection as it is.
void TConfigMainFRM::RestoreLastLocation() {
    QString path;
    try {
        TORVRegistry registry;
        if (registry.OpenKey(DispositionKey(), false) && registry.ValueExists(QLatin1StringView(kLastLocation))) {
            path = registry.ReadString(QLatin1StringView(kLastLocation));
        }
    } catch (const std::exception&) {
        return;
    }
    if (path.isEmpty()) {
        return;
    }
    QTreeWidgetItem* node = TreeViewMain->topLevelItem(0);
    int sibling = 0;
    QTreeWidgetItem* parent = nullptr;
    while (node != nullptr) {
        const qsizetype colon = path.indexOf(QLatin1Char(':'));
        const QString segment = colon < 0 ? path : path.left(colon);
        if (node->text(0).compare(segment, Qt::CaseInsensitive) != 0) {
            ++sibling;
            // Both calls give null past the last sibling, which ends the loop; a path that no
            // longer exists thus selects nothing.
            node = parent != nullptr ? parent->child(sibling) : TreeViewMain->topLevelItem(sibling);
            continue;
        }
        // The path is used up, or the matched node has no children to search; either way this node
        // is the one selected.
        if (colon < 0 || node->childCount() == 0) {
            break;
        }
        path = path.mid(colon + 1);
        parent = node;
        sibling = 0;
        node = node->child(0);
    }
    if (node != nullptr) {
        TreeViewMain->setCurrentItem(node);
    }
}

// The last location is restored once, at the first showing after a successful opening. Later
// showings keep the node the user is on.
void TConfigMainFRM::showEvent(QShowEvent* event) {
    TMasterForm::showEvent(event);
    if (!locationRestored_ && opened_) {
        locationRestored_ = true;
        RestoreLastLocation();
    }
}

// Unsaved edits can still stop the closing. After that closing_ makes NodeChanged ignore the tree,
// and a pending change is dropped so that it does not dock a frame in a closing window. A layout
// that cannot be saved is reported but does not keep the window open.
void TConfigMainFRM::closeEvent(QCloseEvent* event) {
    if (!CanLeave()) {
        event->ignore();
        return;
    }
    closing_ = true;
    TreeViewMain->DropPendingChange();
    try {
        SaveLayout();
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
    CloseFrame();
    TMasterForm::closeEvent(event);
    // Cleared because a closed widget may be shown again, and its tree has to answer to selections
    // then.
    closing_ = false;
}

// Returns true only if the event was aimed at the docked frame and that frame was destroyed on the
// way; the caller must then not let the event go on.
bool TConfigMainFRM::ShowsPendingNodeFirst(QObject* watched, QEvent* event) {
    // A click anywhere but in the tree, or a key typed outside it, ends the keys' browsing: the
    // node they reached is shown before the event is handled, so that every command and every edit
    // meets the frame of the selected node.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::KeyPress && type != QEvent::ShortcutOverride) {
        return false;
    }
    // A key goes up the parents of the widget it was typed in: that widget is the focus widget.
    auto* widget = type == QEvent::MouseButtonPress ? qobject_cast<QWidget*>(watched) : QApplication::focusWidget();
    // The filter can see the same event again at a parent widget, so only its arrival at the
    // widget itself counts. Other windows and the tree, where browsing goes on, are left alone.
    if (widget == nullptr || widget != watched || widget->window() != this || widget == TreeViewMain ||
        TreeViewMain->isAncestorOf(widget)) {
        return false;
    }
    // The guarded pointer turns null if NodeChanged deletes the frame. If DockFrame reuses it for
    // the new node, the pointer stays valid and the event proceeds normally.
    QPointer<TDetailMasterFRM> shown = frame_;
    const bool inFrame = shown != nullptr && (widget == shown || shown->isAncestorOf(widget));
    // Dropped before the node is shown by hand, so that the waiting change does not show it a
    // second time.
    TreeViewMain->DropPendingChange();
    NodeChanged(TreeViewMain->currentItem());
    return inFrame && shown == nullptr;
}

// Sees the events of the whole application. A waiting selection is dealt with first, so that the
// key handling below meets the frame of the selected node.
bool TConfigMainFRM::eventFilter(QObject* watched, QEvent* event) {
    if (TreeViewMain->ChangePending() && ShowsPendingNodeFirst(watched, event)) {
        // The frame the user reached for is gone; the event goes with it.
        return true;
    }
    // Docked frames see each key before the window's shortcuts do.
    if (event->type() == QEvent::ShortcutOverride && frame_ != nullptr) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && (widget == this || isAncestorOf(widget))) {
            auto* keyEvent = static_cast<QKeyEvent*>(event);
            int key = keyEvent->key();
            for (TDockableFRM* docked : TDockableFRM::DockedFramesInOrder(PanelMain)) {
                // A frame that has used the key sets it to 0. The loop does not stop there, so the
                // frames after it are called with 0.
                docked->OnKeyDown(key, keyEvent->modifiers());
            }
            if (key == 0) {
                // Accepting tells Qt not to treat the key as a shortcut, so the window's action
                // with the same key is not triggered as well.
                event->accept();
                return true;
            }
        }
    }
    return TMasterForm::eventFilter(watched, event);
}
