// The parameter and property frames, the question before properties are written, the column
// chooser and the tree-grid frame.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeWidget>

#include "DLGConfirmPropertyChanged.h"
#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMDetailTreeGrid.h"
#include "ManagerTestRepository.h"
#include "ORVColumnChooser.h"
#include "ScreenshotTour.h"
#include "UNTDetailFrames.h"
#include "UNTLanguage.h"

namespace {

// The demo's configuration with properties on every owner, a secret among them, and an override.
struct PropertiesConfig {
    // Gives each kind of owner a row. Region is EU on component type 1 and US on instance 2;
    // BatchMode is rows on the type couple and bulk on the instance couple, so a name appears at
    // both levels. Rows 102 and 105 have PASSWORD set. Row 107 has neither table nor record and
    // belongs to no owner.
    PropertiesConfig() : repository(managertest::Db::SQLite) {
        repository.LoadDemo();
        repository.Run(
            u"INSERT INTO ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, DESCRIPTION, PASSWORD) VALUES "
            u"(101, 'ORV_COMPTYPE', 1, 'Region', 'EU', 'Where the shop is', 0), "
            u"(102, 'ORV_COMPTYPE', 1, 'ApiKey', 'sealed:AAAA', 'The shop''s key', 1), "
            u"(103, 'ORV_COMPINSTANCE', 2, 'Region', 'US', NULL, 0), "
            u"(104, 'ORV_COMPTYPECOUPLE', 1, 'BatchMode', 'rows', NULL, 0), "
            u"(105, 'ORV_COMPTYPECOUPLE', 1, 'Token', 'sealed:BBBB', NULL, 1), "
            u"(106, 'ORV_COMPINSTCOUPLE', 1, 'BatchMode', 'bulk', NULL, 0), "
            u"(107, NULL, NULL, 'ShopRegion', 'North', NULL, 0)");
        // Opened after the inserts, so that the configuration starts with these properties in
        // place.
        config.Open();
    }
    managertest::ManagerTestRepository repository;
    TSequenceDM sequence{repository.Connection(), repository.Dialect(), [](int32_t) {}};
    TConfigDM config{repository.Connection(), repository.Provider(), sequence, 1};
};

// Loads the record with the given key into the frame for the kind. The configuration is returned
// with the panel, because the local pointer would otherwise be its last owner.
orvtest::TourWindow Docked(int kind, int64_t key, const QString& title) {
    auto kept = std::make_shared<PropertiesConfig>();
    auto panel = std::make_unique<QWidget>();
    panel->setWindowTitle(title);
    panel->resize(560, 320);
    TDetailMasterFRM* frame = GetDetailFrame({panel.get(), kept->config, kind, panel.get(), nullptr});
    frame->LoadDetail(key);
    return orvtest::TourWindow(std::move(panel), kept);
}

}  // namespace

// ENABLE_NETCHANGE_CRC.
ORV_TOUR_WINDOW(TSysParamFRM) {
    return Docked(11, 11, QStringLiteral("ENABLE_NETCHANGE_CRC"));
}

ORV_TOUR_WINDOW(TUserParamFRM) {
    // The key is the PROPERTIESID of the row without an owner, inserted in PropertiesConfig.
    return Docked(TConfigDM::kUserParameter, 107, QStringLiteral("ShopRegion"));
}

ORV_TOUR_WINDOW_STATE(TAllPropertiesFRM, 16) {
    return Docked(16, 1, QStringLiteral("OleDB"));
}

ORV_TOUR_WINDOW_STATE(TAllPropertiesFRM, 17) {
    // Key 2 is the RECORDID of row 103, the instance whose Region differs from the one on the
    // type.
    return Docked(17, 2, QStringLiteral("ShopTarget"));
}

ORV_TOUR_WINDOW_STATE(TAllPropertiesFRM, 18) {
    return Docked(18, 1, QStringLiteral("OleDB - OleDB"));
}

ORV_TOUR_WINDOW_STATE(TAllPropertiesFRM, 19) {
    return Docked(19, 1, QStringLiteral("ShopSource - ShopTarget"));
}

ORV_TOUR_WINDOW(TConfirmPropertyChangedDLG) {
    return std::make_unique<TConfirmPropertyChangedDLG>();
}

namespace {

// The main window's three job-log grids, as the chooser sees them.
struct JobLogGrids {
    JobLogGrids() {
        // Sets up one grid from pairs of field name and caption. The column count has to come
        // first, as a header can only be set for a column that exists.
        const auto fill = [](QStandardItemModel& model, QTableView& view, const char* name,
                             const std::vector<std::pair<const char*, const char*>>& columns) {
            view.setObjectName(QString::fromLatin1(name));
            model.setColumnCount(static_cast<int>(columns.size()));
            for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
                // Each column gets two header values under different roles: for the first column
                // of the jobs "Job" is what the view draws, while "JOBID" lies under
                // kFieldNameRole for the chooser.
                model.setHeaderData(c, Qt::Horizontal, QString::fromLatin1(columns[static_cast<size_t>(c)].second));
                model.setHeaderData(c, Qt::Horizontal, QString::fromLatin1(columns[static_cast<size_t>(c)].first),
                                    TORVColumnChooserDialog::kFieldNameRole);
            }
            // A view does not take ownership of its model, so the model has to outlive it as a
            // member of the same struct.
            view.setModel(&model);
        };
        fill(jobsModel, jobs, "DBGridJobs",
             {{"JOBID", "Job"}, {"JOBSTATUS", "Status"}, {"JOBSTART", "Start"}, {"JOBEND", "End"},
              {"PROFILENAME", "Profile"}, {"USERID", "User"}, {"NOTE", "Note"}});
        fill(actionsModel, actions, "DBGridJobActions",
             {{"JOBACTIONID", "Action"}, {"JOBSTATUS", "Status"}, {"JOBACTIONSTART", "Start"},
              {"COMPINSTSRCNAME", "Source"}, {"COMPINSTDSTNAME", "Target"}, {"NAME", "Name"}, {"NOTE", "Note"}});
        fill(transactionsModel, transactions, "DBGridTransactions",
             {{"TRANSACTIONID", "Transaction"}, {"JOBSTATUS", "Status"}, {"TRANSDATE", "Date"},
              {"SOURCE", "Source"}, {"TARGET", "Target"}, {"NOTE", "Note"}});
        // Column 5 is the sixth, NOTE. It can be hidden only after fill has set the model, because
        // the view ignores columns it does not have yet. The chooser thus meets one hidden column.
        transactions.setColumnHidden(5, true);
        chooser.setObjectName(QStringLiteral("frmMainColSel"));
        // The captions are matched by position, so their order must stay as it is.
        chooser.Captions = {"Apply", "Cancel", "Check All", "Check List", "Dialog", "Down", "Up", "OK", "Uncheck All"};
        chooser.AddGridLink(&jobs, QStringLiteral("Jobs"));
        chooser.AddGridLink(&actions, QStringLiteral("Job Actions"));
        chooser.AddGridLink(&transactions, QStringLiteral("Transactions"));
    }
    // Members are destroyed in reverse order: the chooser goes before the grids it links to, and
    // the grids before their models.
    QStandardItemModel jobsModel, actionsModel, transactionsModel;
    QTableView jobs, actions, transactions;
    TORVColumnChooserDialog chooser;
};

}  // namespace

ORV_TOUR_WINDOW(TORVDBGridChooserForm) {
    // The chooser and its grids stay alive beside the form that was filled from them.
    auto kept = std::make_shared<JobLogGrids>();
    auto form = std::make_unique<TORVDBGridChooserForm>();
    kept->chooser.FillChooser(*form, 0);
    return orvtest::TourWindow(std::move(form), kept);
}

namespace {

struct ShopNode : TObjectInfo {
    // Copies the whole node, so that a holder of the base type gets a ShopNode back.
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<ShopNode>(*this); }
};

// The members of a profile group, as the group editor will list them.
class GroupMembers : public TDetailTreeGridForm {
public:
    explicit GroupMembers(QWidget* window) : TDetailTreeGridForm(window, window) {
        SetColumnTitles({QStringLiteral("Current Groups"), QStringLiteral("Rank")});
        // Called from this constructor and not from the base's, so that virtual calls made on the
        // way already reach the overrides below.
        FormCreate();
    }
    void FillTree() override {
        QTreeWidgetItem* profiles = AddNode(nullptr, QStringLiteral("Profiles"));
        for (const char* name : {"DemoShop", "Nightly", "Month End"}) {
            AddNode(profiles, QString::fromLatin1(name), 1);
        }
        // Comes last, since it expands only the items that are in the tree by then.
        TreeView->expandAll();
    }
    void FillGrid() override {
        // One node serves both lines. It lives until FillGrid returns, so its address must not be
        // used after that.
        const ShopNode node;
        PutLine({QStringLiteral("DemoShop"), QStringLiteral("1")}, &node, -1, false, false);
        PutLine({QStringLiteral("Nightly"), QStringLiteral("2")}, &node, -1, false, false);
    }
};

}  // namespace

ORV_TOUR_WINDOW(TDetailTreeGridForm) {
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Evening Group"));
    window->resize(560, 300);
    // The window is passed as the parent and owns the frame, which is why a plain new is enough.
    auto* frame = new GroupMembers(window.get());
    frame->LoadDetail(1);
    return window;
}
