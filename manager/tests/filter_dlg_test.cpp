// The "Filters" dialog and the first-run preparation of the filters on SQLite and PostgreSQL
// repositories: OK stores the choice, Cancel and Esc store nothing, a renamed object shows again,
// and a changed installation hides the objects of the integrations it lacks.
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <optional>

#include "DLGFilter.h"
#include "DMFilter.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ORVCheckList.h"
#include "UNTRegistry.h"

namespace {

using managertest::OnRepository;

// Each test starts and ends with empty stores and no cached filters. The two go together:
// TFilterDM keeps the flags it has read in memory, so clearing the stores alone would let one
// test's choices answer in the next.
class FilterOnRepository : public OnRepository {
protected:
    void SetUp() override {
        OnRepository::SetUp();
        managertest::ClearStores();
        TFilterDM::DropFilterCache();
    }
    void TearDown() override {
        managertest::ClearStores();
        TFilterDM::DropFilterCache();
        OnRepository::TearDown();
    }

    // The dialog shown as the grid's button shows it; `act` closes it.
    void RunDialog(int32_t kind, const std::u16string& sql, const std::function<void(TFilterDLG&)>& act) {
        // The kind selects the registry key the choice goes to, and the SQL supplies the objects
        // listed, so the caller must pass a matching pair.
        TFilterDLG dialog(repository->Connection(), kind, sql);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        act(dialog);
        // The callback has to end in a click or key that closes the dialog; one that is still
        // visible here means the button or key under test did nothing.
        EXPECT_FALSE(dialog.isVisible());
    }

    // Space toggles the current row, so the name must be ticked beforehand or this helper ticks it
    // instead. A name that is not listed gives row -1 and a failure here, but the failed assertion
    // leaves only this helper and the calling test goes on.
    static void Untick(TFilterDLG& dialog, const QString& name) {
        const int row = static_cast<int>(dialog.CheckListBox->Items().indexOf(name));
        ASSERT_GE(row, 0) << name.toStdString();
        dialog.CheckListBox->setCurrentRow(row);
        dialog.CheckListBox->setFocus();
        QTest::keyClick(dialog.CheckListBox, Qt::Key_Space);
    }

    // Reads the flags as they are stored at this moment: the cache is dropped first, so the first
    // read fills it anew from the registry. The result follows the order of the names, and the
    // tests compare it by position.
    static std::vector<bool> Shown(int32_t kind, const QStringList& names) {
        TFilterDM::DropFilterCache();
        std::vector<bool> shown;
        for (const QString& name : names) {
            shown.push_back(TFilterDM::ReadFilterFlag(name, kind));
        }
        return shown;
    }
};

// The order by name is relied on: the dialog's lists are compared with DemoShop, Nightly, Weekly
// in just this sequence.
constexpr char16_t kProfiles[] = u"SELECT * FROM ORV_PROFILE ORDER BY NAME";

TEST_P(FilterOnRepository, OkStoresTheChoiceCancelAndEscStoreNothingARenamedObjectShowsAgain) {
    repository->LoadDemo();
    repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (2, 'Nightly'), (3, 'Weekly')");
    const QStringList names{QStringLiteral("DemoShop"), QStringLiteral("Nightly"), QStringLiteral("Weekly")};
    EXPECT_EQ(Shown(kFilterProfile, names), (std::vector<bool>{true, true, true})) << "a new user sees everything";

    RunDialog(kFilterProfile, kProfiles, [](TFilterDLG& dialog) {
        EXPECT_EQ(dialog.CheckListBox->CheckedItems(), dialog.CheckListBox->Items());
        Untick(dialog, QStringLiteral("Nightly"));
        QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    });
    // Only the middle value changes, which is Nightly. The other two stay ticked and remain shown.
    EXPECT_EQ(Shown(kFilterProfile, names), (std::vector<bool>{true, false, true}));

    RunDialog(kFilterProfile, kProfiles, [](TFilterDLG& dialog) {
        // The dialog opens with the stored choice and not with everything ticked, so Nightly is
        // missing from the checked items.
        EXPECT_EQ(dialog.CheckListBox->CheckedItems(), (QStringList{QStringLiteral("DemoShop"), QStringLiteral("Weekly")}));
        // Everything is unticked before Cancel, so a Cancel that stored would turn all three flags
        // false.
        dialog.UncheckAll1->trigger();
        QTest::mouseClick(dialog.ButtonCancel, Qt::LeftButton);
    });
    RunDialog(kFilterProfile, kProfiles, [](TFilterDLG& dialog) {
        // This time everything is ticked before Esc, the opposite change, so an Esc that stored
        // would bring Nightly back.
        dialog.CheckAll1->trigger();
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(Shown(kFilterProfile, names), (std::vector<bool>{true, false, true}));

    repository->Run(u"UPDATE ORV_PROFILE SET NAME = 'Nightly Run' WHERE PROFILEID = 2");
    // Flags are kept by name and not by PROFILEID. The new name has no value yet, and an object
    // without a value is shown, although the old name's 0 is still stored.
    EXPECT_EQ(Shown(kFilterProfile, {QStringLiteral("Nightly Run")}), std::vector<bool>{true});
    RunDialog(kFilterProfile, kProfiles, [](TFilterDLG& dialog) { QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton); });
    TORVRegistry registry;
    ASSERT_TRUE(registry.OpenKey(TFilterDM::FilterPath(kFilterProfile), false));
    // One value for each profile now listed: DemoShop, Nightly Run and Weekly. A fourth would be
    // the leftover of the old name.
    EXPECT_EQ(registry.GetValueNames().size(), 3);
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("Nightly"))) << "the old name's value goes at the next OK";
    EXPECT_EQ(registry.ValueType(QStringLiteral("Weekly")), orvwin::REG_DWORD);
}

TEST_P(FilterOnRepository, ACoupleIsStoredUnderItsTwoTypeNames) {
    repository->LoadDemo();
    repository->Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (2, 'Ledger', 'LEDGER')");
    // The couple joins type 2, Ledger, to the demo's type 1, OleDB, in that order, and the
    // dialog's entry keeps the order: "Ledger - OleDB".
    repository->Run(u"INSERT INTO ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) VALUES (2, 2, 1)");
    const std::u16string couples = repository->Dialect().ConfigCompTypeCouples();
    RunDialog(kFilterCompTypeCouple, couples, [](TFilterDLG& dialog) {
        EXPECT_EQ(dialog.CheckListBox->Items(), (QStringList{QStringLiteral("Ledger - OleDB"), QStringLiteral("OleDB - OleDB")}));
        Untick(dialog, QStringLiteral("Ledger - OleDB"));
        QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    });
    // The text shown in the list is also the name the flag is looked up by, so the separator and
    // the order of the two types must be the same in both places.
    EXPECT_EQ(Shown(kFilterCompTypeCouple, {QStringLiteral("Ledger - OleDB"), QStringLiteral("OleDB - OleDB")}),
              (std::vector<bool>{false, true}));
}

// A repository with an integration's type VornIV: a couple of it, a profile using its instance, one
// using an instance couple of it, their scripts, and a group; and the Ledger type beside it.
void AddVornIV(managertest::ManagerTestRepository& repository) {
    repository.LoadDemo();
    repository.Run(u"INSERT INTO ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) VALUES (2, 'VornIV', 'VORNIV'), "
                   u"(3, 'Ledger', 'LEDGER')");
    // Plant is the instance 3 of type 2, VornIV. Both of the profiles added below depend on it,
    // one directly and one through a couple.
    repository.Run(u"INSERT INTO ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, MODEL) VALUES (3, 2, 'Plant', 0)");
    repository.Run(u"INSERT INTO ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) VALUES (2, 1, 2)");
    repository.Run(u"INSERT INTO ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, "
                   u"COMPTYPECOUPLEID) VALUES (2, 1, 3, 2)");
    repository.Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME) VALUES (2, 'PlantAlone'), (3, 'PlantCoupled')");
    // A row names either an instance or an instance couple and has 0 for the other. Profile 2 uses
    // instance 3 itself; profile 3 uses instance couple 2, whose second member is instance 3.
    repository.Run(u"INSERT INTO ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) VALUES "
                   u"(2, 0, 3, 1), (3, 2, 0, 1)");
    repository.Run(u"INSERT INTO ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY) VALUES (2, 'PlantCheck', 4, 0), "
                   u"(3, 'PlantLocal', 0, 0)");
    repository.Run(u"INSERT INTO ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) VALUES "
                   u"(4, 2, 1, 1, 1), (5, 3, 1, 1, 1)");
    // The ids 4 and 5 repeat those of the actions just added, which ties PlantCheck to profile 2,
    // PlantAlone, and PlantLocal to profile 3, PlantCoupled. Changing an id in one statement alone
    // breaks that tie.
    repository.Run(u"INSERT INTO ORV_SCRIPTACTION (SCRIPTACTIONID, SCRIPTID, RUNTYPE) VALUES (4, 2, 1), (5, 3, 1)");
    repository.Run(u"INSERT INTO ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) VALUES (1, 'Plants', 1)");
}

// A null pointer leaves IntegModified unwritten. The caller must have cleared the stores before,
// or the value of an earlier case would still be there.
void Install(const QString* modified, const QString& installed) {
    TORVRegistry machine(orvwin::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(QStringLiteral("\\") + QString::fromUtf16(kORVInstallKey), true));
    if (modified != nullptr) {
        machine.WriteString(QStringLiteral("IntegModified"), *modified);
    }
    machine.WriteString(QStringLiteral("IntegInstalled"), installed);
}

QString IntegModified() {
    TORVRegistry machine(orvwin::HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(machine.OpenKey(QStringLiteral("\\") + QString::fromUtf16(kORVInstallKey), false));
    return machine.ReadString(QStringLiteral("IntegModified"));
}

TEST_P(FilterOnRepository, AChangedInstallationHidesTheObjectsOfTheIntegrationsItLacks) {
    AddVornIV(*repository);
    const struct {
        int32_t kind;
        QString name;
    } objects[] = {
        {kFilterCompType, QStringLiteral("VornIV")},          {kFilterCompType, QStringLiteral("Ledger")},
        {kFilterCompTypeCouple, QStringLiteral("OleDB - VornIV")}, {kFilterCompTypeCouple, QStringLiteral("OleDB - OleDB")},
        {kFilterProfile, QStringLiteral("PlantAlone")},       {kFilterProfile, QStringLiteral("PlantCoupled")},
        {kFilterProfile, QStringLiteral("DemoShop")},         {kFilterScriptGlobal, QStringLiteral("PlantCheck")},
        {kFilterScriptSpecific, QStringLiteral("PlantLocal")}, {kFilterScriptSpecific, QStringLiteral("CheckTotals")},
        {kFilterProfileGroup, QStringLiteral("Plants")},
    };
    // The values follow the order of the objects above. Everything that reaches VornIV is hidden:
    // the type, its couple, both Plant profiles and their scripts. Ledger stays shown although the
    // installed list does not name it either, and so does the group Plants.
    const std::vector<bool> vornIVHidden{false, true, false, true, false, false, true, false, false, true, true};
    const std::vector<bool> all(vornIVHidden.size(), true);
    // Whether the filters are prepared hangs on the stored text: 257 acts like 1 and 256 like 0,
    // in line with their low bytes, 1 and 0. Text that is no number and a missing value both count
    // as unchanged.
    const struct {
        std::optional<QString> modified;
        std::vector<bool> shown;
    } cases[] = {
        {QStringLiteral("1"), vornIVHidden}, {QStringLiteral("257"), vornIVHidden}, {QStringLiteral("256"), all},
        {QStringLiteral("abc"), all},  {QStringLiteral("0"), all},      {std::nullopt, all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modified.value_or(QStringLiteral("(none)")).toStdString());
        // Without this, the flags hidden by the first case would still be stored when the later
        // cases expect everything shown.
        managertest::ClearStores();
        Install(c.modified ? &*c.modified : nullptr, QStringLiteral("vornv datacourt vellicor"));
        TFilterDLG::PrepareFilters(repository->Connection());
        std::vector<bool> shown;
        for (const auto& object : objects) {
            // The objects are of different kinds, so each is asked for alone and the single flag
            // is taken from the front.
            shown.push_back(Shown(object.kind, {object.name}).front());
        }
        EXPECT_EQ(shown, c.shown);
        // The mark ends as "0" in every case, also where it was missing or no number, and the "0"
        // case above shows that such a mark hides nothing.
        EXPECT_EQ(IntegModified(), QStringLiteral("0"));
    }
    managertest::ClearStores();
    TFilterDLG::PrepareFilters(repository->Connection());  // no Install key: nothing happens
    EXPECT_EQ(Shown(kFilterCompType, {QStringLiteral("VornIV")}), std::vector<bool>{true});
}

MANAGER_ON_REPOSITORIES(FilterOnRepository);

}  // namespace
