// The profile-group editor on the demo's repository: a new group with its members in one save, the
// members that would make a group hold itself refused, and members that share a rank.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMProfileGroup.h"
#include "FRMProfileGroupDetail.h"
#include "LoginTestSupport.h"
#include "ManagerTestRepository.h"
#include "ScriptedPrompt.h"
#include "UNTDetailFrames.h"

namespace {

using managertest::OnRepository;
using orvado::Value;

// Docks the group editor in a bare window on a repository freshly loaded with the demo and drives
// it as a user would. SetUp builds the id sequence first and the configuration datasets on top of
// it, and a test then calls Dock or DockStored, which sets the frame that Add works on. AddGroup
// and AddMember write rows with plain SQL, past the datasets, so a dataset has to be refreshed
// before it can locate such a row. Results are read back with SQL through Text, so the tests judge
// what was stored as well as what is shown.
class ProfileGroupOnRepository : public OnRepository {
protected:
    void SetUp() override {
        OnRepository::SetUp();
        managertest::ClearStores();
        repository->LoadDemo();
        sequence = std::make_unique<TSequenceDM>(repository->Connection(), repository->Dialect(), [](int32_t) {});
        sequence->EnsureSchemaParams();
        config = std::make_unique<TConfigDM>(repository->Connection(), repository->Provider(), *sequence, 1);
        config->Open();
    }
    // Goes in reverse order of SetUp: the window with the docked editor before the datasets the
    // editor was given, those before the sequence they were built on, and the base fixture with
    // its connection last.
    void TearDown() override {
        window.reset();
        config.reset();
        sequence.reset();
        managertest::ClearStores();
        OnRepository::TearDown();
    }
    // Needs config to be open. Waiting for exposure matters because the tests set focus and send
    // keys, which need a window that is really on screen.
    TProfileGroupFRM& Dock() {
        window = std::make_unique<QWidget>();
        window->resize(800, 500);
        frame = qobject_cast<TProfileGroupFRM*>(
            GetDetailFrame({window.get(), *config, TConfigDM::kProfileGroup, window.get(), nullptr}));
        EXPECT_NE(frame, nullptr);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *frame;
    }
    // The group of that id, as stored, in a docked editor.
    TProfileGroupFRM& DockStored(int id) {
        // The group was inserted behind the dataset's back, so without the refresh the locate
        // would search rows read before it existed.
        config->QRYProfileGroup.refresh();
        config->QRYProfileGroup.locate(u"PROFGROUPID", Value(id));
        TProfileGroupFRM& docked = Dock();
        docked.LoadDetail(id);
        return docked;
    }
    std::string Text(const std::u16string& sql) { return orvado::ToUtf8(repository->Scalar(sql).ToText()); }
    // Double-clicks the tree's top-level node of that name; answers whether it became a line.
    bool Add(const QString& name) {
        TProfileGroupDetailFRM& members = *frame->MembersFrame;
        // HasNoLines decides whether the grid is empty, not LineCount, so an empty grid counts as
        // 0 here and is tested again in the result.
        const int before = members.Lines().HasNoLines() ? 0 : members.Lines().LineCount();
        // Without MatchRecursive only top-level nodes are searched, so a member of the same name
        // below a group is not picked. An empty result gives null from value(0).
        QTreeWidgetItem* node = members.TreeView->findItems(name, Qt::MatchExactly).value(0);
        EXPECT_NE(node, nullptr) << name.toStdString();
        if (node == nullptr) {
            return false;
        }
        // The handler is called directly and no mouse event selects the node, so it has to be made
        // current first.
        members.TreeView->setCurrentItem(node);
        members.TreeViewDblClick();
        return members.Lines().LineCount() > before && !members.Lines().HasNoLines();
    }
    void AddGroup(int id, const std::u16string& name) {
        repository->Run(u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (?, ?, 1)",
                        {Value(id), Value(name)});
    }
    // A member is either a group or a profile; 0 means none and is stored as null. AddMember(50,
    // 51, 0, 1) writes group 51 into group 50 at rank 1 with a null profile.
    void AddMember(int group, int memberGroup, int memberProfile, int rank) {
        repository->Run(u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) "
                        u"values (?, ?, ?, ?)",
                        {Value(group), memberGroup > 0 ? Value(memberGroup) : Value::Null(),
                         memberProfile > 0 ? Value(memberProfile) : Value::Null(), Value(rank)});
    }

    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TConfigDM> config;
    std::unique_ptr<QWidget> window;
    TProfileGroupFRM* frame = nullptr;
};

TEST_P(ProfileGroupOnRepository, ANewGroupIsWrittenWithItsMembersAndNeverHoldsItself) {
    // CURVAL is the last id given out, so the new group should get the one after it. It is read
    // before NewObject, which may already draw from the sequence.
    const int64_t next = std::stoll(Text(u"select CURVAL from ORV_SEQUENCE where TABLENAME = 'ORV_PROFGROUP'")) + 1;
    TProfileGroupFRM& f = Dock();
    config->NewObject(TConfigDM::kProfileGroup);
    // The group has no stored id yet, hence -1. It cannot be executed until SaveDetail has written
    // it, which the two checks of SpeedButtonExecute show.
    f.LoadDetail(-1);
    EXPECT_EQ(f.ExecutionFlows->checkedId(), 1);
    EXPECT_FALSE(f.SpeedButtonExecute->isEnabled());
    f.DBEdit1->setFocus();
    // Selecting everything makes the typed name replace whatever the field was given for a new
    // group.
    f.DBEdit1->selectAll();
    QTest::keyClicks(f.DBEdit1, "Nightly");
    ASSERT_TRUE(Add("DemoShop"));
    ASSERT_TRUE(f.SaveDetail());
    EXPECT_TRUE(f.SpeedButtonExecute->isEnabled());
    EXPECT_EQ(Text(u"select count(*) from ORV_PROFGROUP"), "1");
    EXPECT_EQ(Text(u"select PROFGROUPID || ',' || EXECFLOWTYPE from ORV_PROFGROUP where NAME = 'Nightly'"),
              std::to_string(next) + ",1");
    // Concatenating a null gives null, so the absent member group is turned into -1. The expected
    // text reads: new group, no member group, profile 1, rank 1.
    EXPECT_EQ(Text(u"select PROFGROUPID || ',' || coalesce(MEMBRPROFGROUPID, -1) || ',' || MEMBRPROFILEID || ',' "
                   u"|| RANK from ORV_PROFGROUPMEMBR"),
              std::to_string(next) + ",-1,1,1");
    // The tree shows the new member under the group, once the user opens it.
    QTreeWidgetItem* nightly = f.MembersFrame->TreeView->findItems("Nightly", Qt::MatchExactly).value(0);
    ASSERT_NE(nightly, nullptr);
    f.MembersFrame->TreeView->setCurrentItem(nightly);
    // The right arrow expands the current node, and its child is looked for only afterwards.
    QTest::keyClick(f.MembersFrame->TreeView, Qt::Key_Right);
    ASSERT_EQ(nightly->childCount(), 1);
    EXPECT_EQ(nightly->child(0)->text(0), "DemoShop");

    // Nightly itself, and a group that holds it through another, are refused; another group is not.
    AddGroup(50, u"Outer");
    AddGroup(51, u"Middle");
    AddGroup(52, u"Weekly");
    // Together these rows make the chain Outer, Middle, Nightly. Adding Outer to Nightly would
    // close the circle over two steps, adding Middle over one; Weekly has no link to Nightly and
    // may be added.
    AddMember(50, 51, 0, 1);
    AddMember(51, static_cast<int>(next), 0, 1);
    // The dataset is read again and put back on Nightly, as the new rows came in by SQL.
    config->QRYProfileGroup.refresh();
    config->QRYProfileGroup.locate(u"PROFGROUPID", Value(next));
    f.LoadDetail(next);
    EXPECT_FALSE(Add("Nightly"));
    EXPECT_FALSE(Add("Outer"));
    EXPECT_FALSE(Add("Middle"));
    EXPECT_TRUE(Add("Weekly"));
    EXPECT_TRUE(Add("DemoShop"));  // the same profile again is another member
    ASSERT_TRUE(f.SaveDetail());
    // DemoShop from the first save, Weekly, and DemoShop a second time make 3; the refused groups
    // left no row.
    EXPECT_EQ(Text(u"select count(*) from ORV_PROFGROUPMEMBR where PROFGROUPID = " +
                   QString::number(next).toStdU16String()),
              "3");
}

TEST_P(ProfileGroupOnRepository, MembersThatShareARankAllShowAndAreRenumbered) {
    AddGroup(60, u"Shared");
    AddGroup(61, u"Inner");
    AddMember(60, 61, 0, 1);
    AddMember(60, 0, 1, 1);
    TProfileGroupFRM& f = DockStored(60);
    ASSERT_EQ(f.MembersFrame->Lines().LineCount(), 2);
    // Inner's row was inserted first and has the same rank, yet DemoShop comes first, so the order
    // does not hang on insertion.
    EXPECT_EQ(f.MembersFrame->Member(1)->Name, "DemoShop");
    EXPECT_EQ(f.MembersFrame->Member(2)->Name, "Inner");
    f.DBEdit1->setFocus();
    // Only the name is edited, which is enough for the save to write the ranks 1 and 1 as 1 and 2,
    // in the order shown.
    QTest::keyClicks(f.DBEdit1, "2");
    ASSERT_TRUE(f.SaveDetail());
    EXPECT_EQ(Text(u"select RANK from ORV_PROFGROUPMEMBR where MEMBRPROFILEID = 1"), "1");
    EXPECT_EQ(Text(u"select RANK from ORV_PROFGROUPMEMBR where MEMBRPROFGROUPID = 61"), "2");
}

// A group's members are made when it is first opened, or when adding walks on into it.
TEST_P(ProfileGroupOnRepository, AGroupsMembersAreThereWhenOpenedOrWalkedInto) {
    AddGroup(70, u"Weekly");
    AddGroup(71, u"Empty");
    AddMember(70, 71, 0, 1);
    AddMember(70, 0, 1, 2);
    TProfileGroupFRM& f = DockStored(71);
    TProfileGroupDetailFRM& members = *f.MembersFrame;
    QTreeWidgetItem* weekly = members.TreeView->findItems("Weekly", Qt::MatchExactly).value(0);
    QTreeWidgetItem* empty = members.TreeView->findItems("Empty", Qt::MatchExactly).value(0);
    ASSERT_NE(weekly, nullptr);
    ASSERT_NE(empty, nullptr);
    // The indicator is shown although the children may not have been made yet; otherwise the user
    // would have no way to see that Weekly can be opened.
    EXPECT_EQ(weekly->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);

    // Weekly holds the group edited: refused, and the walk goes on to its first member, by name.
    members.TreeView->setCurrentItem(weekly);
    members.TreeViewDblClick();
    EXPECT_TRUE(members.Lines().HasNoLines());
    ASSERT_EQ(weekly->childCount(), 2);
    EXPECT_EQ(members.TreeView->currentItem(), weekly->child(0));
    // Empty has rank 1 and DemoShop rank 2 in Weekly, so the tree lists them by name and not by
    // rank.
    EXPECT_EQ(weekly->child(0)->text(0), "DemoShop");
    members.TreeViewDblClick();
    ASSERT_EQ(members.Lines().LineCount(), 1);
    EXPECT_EQ(members.Member(1)->ProfileId, 1);
    // Adding a member moves the current node on to its next sibling, so repeated double-clicks
    // walk through the group.
    EXPECT_EQ(members.TreeView->currentItem(), weekly->child(1));
    members.TreeViewDblClick();  // the group edited itself
    EXPECT_EQ(members.Lines().LineCount(), 1);

    // Opened, closed and opened again by the user: its members once.
    members.TreeView->setCurrentItem(weekly);
    QTest::keyClick(members.TreeView, Qt::Key_Right);
    QTest::keyClick(members.TreeView, Qt::Key_Left);
    QTest::keyClick(members.TreeView, Qt::Key_Right);
    EXPECT_TRUE(weekly->isExpanded());
    // The walk above had already made the two members; opening the node must not add them once
    // more.
    EXPECT_EQ(weekly->childCount(), 2);
}

// Value-parameterized tests run only once their suite is instantiated, so this line has to stay
// after them.
MANAGER_ON_REPOSITORIES(ProfileGroupOnRepository);

}  // namespace
