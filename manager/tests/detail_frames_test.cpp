// The detail frames on SQLite and PostgreSQL repositories: the header keeps the tree's caption in
// step with the name typed, a refused save keeps the edit with the focus on its field, a failed one
// has the tree rebuilt, cancel puts back what was stored, and the note takes no more than its limit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "DMConfig.h"
#include "DMSequence.h"
#include "FRMDetailHeader.h"
#include "ManagerTestRepository.h"
#include "ScriptedPrompt.h"
#include "UNTDetailFrames.h"
#include "UNTLanguage.h"

namespace {

using managertest::OnRepository;
using orvado::Value;

using DetailFrameOnRepository = OnRepository;

// The window's side, as the frames see it.
struct Host : TDetailHost {
    void RebuildTree() override { ++rebuilt; }
    void ClearMetaInformation() override { ++cleared; }
    void SetSelectedCaption(const QString& caption) override { captions << caption; }
    void DeleteSelectedNode() override { ++deletedNodes; }
    int rebuilt = 0;
    int cleared = 0;
    int deletedNodes = 0;
    QStringList captions;
};

struct Docked {
    explicit Docked(managertest::ManagerTestRepository& repository, int kind = TConfigDM::kProfile)
        : sequence(repository.Connection(), repository.Dialect(), [](int32_t) {}),
          config(repository.Connection(), repository.Provider(), sequence, 1) {
        config.Open();
        window.resize(500, 300);
        frame = static_cast<TDetailHeaderFRM*>(GetDetailFrame({&window, config, kind, &window, &host}));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    TSequenceDM sequence;
    TConfigDM config;
    Host host;
    QWidget window;
    TDetailHeaderFRM* frame = nullptr;
};

TEST(DetailFrames, KindsWithoutAnEditorDockTheHeaderOrNothing) {
    managertest::ManagerTestRepository repository(managertest::Db::SQLite);
    TSequenceDM sequence(repository.Connection(), repository.Dialect(), [](int32_t) {});
    TConfigDM config(repository.Connection(), repository.Provider(), sequence, 1);
    config.Open();
    QWidget panel;
    for (const int kind : {TConfigDM::kProfile, TConfigDM::kProfileGroup, TConfigDM::kGlobalScript,
                           TConfigDM::kSpecificScript}) {
        TDetailMasterFRM* frame = GetDetailFrame({&panel, config, kind, &panel, nullptr});
        ASSERT_NE(qobject_cast<TDetailHeaderFRM*>(frame), nullptr) << kind;
        EXPECT_EQ(frame->Kind(), kind);
        delete frame;
    }
    for (const int kind : {11, 13, 16, 17, 18, 19}) {
        EXPECT_EQ(GetDetailFrame({&panel, config, kind, &panel, nullptr}), nullptr) << kind;
    }
}

TEST_P(DetailFrameOnRepository, TypingANameRenamesTheNodeLetterByLetterAndCancelPutsItBack) {
    repository->LoadDemo();
    Docked docked(*repository);
    docked.frame->LoadDetail(1);
    EXPECT_EQ(docked.frame->DBEdit1->text(), QStringLiteral("DemoShop"));
    EXPECT_FALSE(docked.frame->IsModified());
    docked.frame->DBEdit1->setFocus();
    docked.frame->DBEdit1->selectAll();
    QTest::keyClicks(docked.frame->DBEdit1, QStringLiteral("Web"));
    EXPECT_EQ(docked.host.captions, (QStringList{QStringLiteral("W"), QStringLiteral("We"),
                                                 QStringLiteral("Web")}));
    EXPECT_TRUE(docked.frame->IsModified());
    docked.frame->CancelDetail();
    EXPECT_FALSE(docked.frame->IsModified());
    EXPECT_EQ(docked.host.captions.last(), QStringLiteral("DemoShop"));
    EXPECT_EQ(docked.frame->DBEdit1->text(), QStringLiteral("DemoShop"));
    EXPECT_EQ(docked.host.deletedNodes, 0);

    docked.config.NewObject(TConfigDM::kProfile);
    EXPECT_TRUE(docked.frame->IsModified());
    docked.frame->CancelDetail();
    EXPECT_EQ(docked.host.deletedNodes, 1) << "a new object's node goes with it";
    EXPECT_EQ(repository->Scalar(u"SELECT COUNT(*) FROM ORV_PROFILE"), Value(1));
}

TEST_P(DetailFrameOnRepository, ARefusedSaveKeepsTheEditAndFocusesItsFieldAFailedOneRebuildsTheTree) {
    repository->LoadDemo();
    Docked docked(*repository);
    docked.frame->LoadDetail(1);
    docked.frame->DBMemo1->setFocus();
    docked.frame->DBEdit1->clear();
    QTest::keyClick(docked.frame->DBEdit1, Qt::Key_A);
    QTest::keyClick(docked.frame->DBEdit1, Qt::Key_Backspace);
    orvtest::Prompts().expect(UserPrompt::Kind::Information, QStringLiteral("Field Name is required."));
    EXPECT_FALSE(docked.frame->SaveDetail());
    EXPECT_TRUE(docked.frame->IsModified());
    EXPECT_TRUE(docked.frame->DBEdit1->hasFocus());
    EXPECT_EQ(docked.host.rebuilt, 0);

    QTest::keyClicks(docked.frame->DBEdit1, QStringLiteral("Nightly"));
    repository->Run(u"UPDATE ORV_PROFILE SET MODIFICATIONDATE = ? WHERE PROFILEID = 1",
                    {orvado::Timestamp{2026, 2, 2, 2, 2, 2}});
    orvtest::Prompts().expect(UserPrompt::Kind::Information, GetLanguageString(2143));
    EXPECT_FALSE(docked.frame->SaveDetail());
    EXPECT_FALSE(docked.frame->IsModified());
    EXPECT_EQ(docked.host.rebuilt, 1);
    EXPECT_EQ(docked.host.cleared, 1);
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = 1"), Value(u"DemoShop"));

    docked.frame->LoadDetail(1);
    docked.frame->DBEdit1->selectAll();
    QTest::keyClicks(docked.frame->DBEdit1, QStringLiteral("Nightly"));
    EXPECT_TRUE(docked.frame->SaveDetail());
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = 1"), Value(u"Nightly"));
}

// The note takes 2000 typed or pasted characters; one stored longer is shown and written back whole.
TEST_P(DetailFrameOnRepository, TheNoteTakesNoMoreThanItsLimitAndKeepsALongerStoredOne) {
    repository->LoadDemo();
    repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, NOTE) VALUES (2, 'Long', ?)",
                    {std::u16string(2100, u'n')});
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 2 WHERE TABLENAME = 'ORV_PROFILE'");
    Docked docked(*repository);
    docked.frame->LoadDetail(1);
    docked.frame->DBMemo1->setFocus();
    QApplication::clipboard()->setText(QString(1999, u'p'));
    docked.frame->DBMemo1->paste();
    QTest::keyClicks(docked.frame->DBMemo1, QStringLiteral("xyz"));
    EXPECT_EQ(docked.frame->DBMemo1->toPlainText(), QString(1999, u'p') + QStringLiteral("x"));
    EXPECT_TRUE(docked.frame->SaveDetail());
    EXPECT_EQ(repository->Scalar(u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = 1"),
              Value(std::u16string(1999, u'p') + u"x"));

    docked.frame->LoadDetail(2);
    EXPECT_EQ(docked.frame->DBMemo1->toPlainText().size(), 2100);
    docked.frame->DBEdit1->setFocus();
    QTest::keyClicks(docked.frame->DBEdit1, QStringLiteral("er"));
    EXPECT_TRUE(docked.frame->SaveDetail());
    EXPECT_EQ(repository->Scalar(u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = 2"), Value(std::u16string(2100, u'n')));
}

MANAGER_ON_REPOSITORIES(DetailFrameOnRepository);

}  // namespace
