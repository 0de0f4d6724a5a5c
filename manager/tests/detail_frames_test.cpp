// The detail frames on SQLite and PostgreSQL repositories: the header keeps the tree's caption in
// step with the name typed, a refused save keeps the edit with the focus on its field, a failed one
// has the tree rebuilt, cancel puts back what was stored, and the note takes no more than its limit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPainter>
#include <QTableView>
#include <QTest>

#include "DMConfig.h"
#include "DMSequence.h"
#include "DLGFilter.h"
#include "DMFilter.h"
#include "FRMDetailGrid.h"
#include "FRMDetailHeader.h"
#include "FRMScriptGlobalDetail.h"
#include "LoginTestSupport.h"
#include "ORVCheckList.h"
#include <QPushButton>
#include <QAction>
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
    // Keeps the captions in the order they came, so a test can check each step of the typing and
    // not just the final name.
    void SetSelectedCaption(const QString& caption) override { captions << caption; }
    void DeleteSelectedNode() override { ++deletedNodes; }
    int rebuilt = 0;
    int cleared = 0;
    int deletedNodes = 0;
    QStringList captions;
};

// A frame docked in a shown window over its own config. Members are destroyed in reverse order, so
// the window goes before the host, the config and the sequence that its frame was given.
struct Docked {
    explicit Docked(managertest::ManagerTestRepository& repository, int kind = TConfigDM::kProfile)
        : sequence(repository.Connection(), repository.Dialect(), [](int32_t) {}),
          config(repository.Connection(), repository.Provider(), sequence, 1) {
        config.Open();
        window.resize(500, 300);
        // The cast is unchecked, so the kind passed in must be one that gives a TDetailHeaderFRM;
        // kProfile and kProfileGroup are confirmed with qobject_cast in the first test below.
        frame = static_cast<TDetailHeaderFRM*>(GetDetailFrame({&window, config, kind, &window, &host}));
        window.show();
        // An EXPECT, as googletest's ASSERT macros return from the function and cannot be used in
        // a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    TSequenceDM sequence;
    TConfigDM config;
    Host host;
    QWidget window;
    TDetailHeaderFRM* frame = nullptr;
};

// Makes a frame for one kind after another on the same panel and deletes each before the next is
// docked. The host is null throughout, as no frame here is loaded or edited.
TEST(DetailFrames, EachKindDocksItsFrameOrNothing) {
    managertest::ManagerTestRepository repository(managertest::Db::SQLite);
    TSequenceDM sequence(repository.Connection(), repository.Dialect(), [](int32_t) {});
    TConfigDM config(repository.Connection(), repository.Provider(), sequence, 1);
    config.Open();
    QWidget panel;
    for (const int kind : {TConfigDM::kProfile, TConfigDM::kProfileGroup}) {
        TDetailMasterFRM* frame = GetDetailFrame({&panel, config, kind, &panel, nullptr});
        // qobject_cast gives null for a missing frame as well as for one of another class, so one
        // check covers both and stops the test before the pointer is used.
        ASSERT_NE(qobject_cast<TDetailHeaderFRM*>(frame), nullptr) << kind;
        EXPECT_EQ(frame->Kind(), kind);
        delete frame;
    }
    // The script editor, over the kind's own query.
    for (const int kind : {TConfigDM::kGlobalScript, TConfigDM::kSpecificScript}) {
        auto* frame = qobject_cast<TScriptGlobalDetailFRM*>(GetDetailFrame({&panel, config, kind, &panel, nullptr}));
        ASSERT_NE(frame, nullptr) << kind;
        EXPECT_EQ(frame->Kind(), kind);
        EXPECT_EQ(frame->DetailSource()->dataset(), config.DatasetOfKind(kind));
        EXPECT_EQ(frame->FrameFamily(), TDetailMasterFRM::Family::Header);
        delete frame;
    }
    // The parameter and property frames.
    for (const int kind : {11, 13, 16, 17, 18, 19}) {
        TDetailMasterFRM* frame = GetDetailFrame({&panel, config, kind, &panel, nullptr});
        ASSERT_NE(frame, nullptr) << kind;
        // 11 and 13 each have a family of their own; 16 to 19 fall through to the last branch and
        // share AllProperties.
        EXPECT_EQ(frame->FrameFamily(), kind == 11   ? TDetailMasterFRM::Family::SystemParameter
                                        : kind == 13 ? TDetailMasterFRM::Family::UserParameter
                                                     : TDetailMasterFRM::Family::AllProperties)
            << kind;
        delete frame;
    }
    // A kind without a frame gives a null pointer, so a caller has to test the result before using
    // it.
    EXPECT_EQ(GetDetailFrame({&panel, config, 15, &panel, nullptr}), nullptr);
}

TEST_P(DetailFrameOnRepository, TypingANameRenamesTheNodeLetterByLetterAndCancelPutsItBack) {
    repository->LoadDemo();
    Docked docked(*repository);
    docked.frame->LoadDetail(1);
    EXPECT_EQ(docked.frame->DBEdit1->text(), QStringLiteral("DemoShop"));
    EXPECT_FALSE(docked.frame->IsModified());
    docked.frame->DBEdit1->setFocus();
    // With the whole name selected, the first key replaces it; otherwise the letters would be
    // added to DemoShop.
    docked.frame->DBEdit1->selectAll();
    QTest::keyClicks(docked.frame->DBEdit1, QStringLiteral("Web"));
    // One caption for each key and no others, which also shows that loading the record sent none.
    EXPECT_EQ(docked.host.captions, (QStringList{QStringLiteral("W"), QStringLiteral("We"),
                                                 QStringLiteral("Web")}));
    EXPECT_TRUE(docked.frame->IsModified());
    // Cancelling sends the stored name to the tree as one more caption. The node stays, since its
    // record exists in the repository.
    docked.frame->CancelDetail();
    EXPECT_FALSE(docked.frame->IsModified());
    EXPECT_EQ(docked.host.captions.last(), QStringLiteral("DemoShop"));
    EXPECT_EQ(docked.frame->DBEdit1->text(), QStringLiteral("DemoShop"));
    EXPECT_EQ(docked.host.deletedNodes, 0);

    // The new object is made through the config, not the frame, yet the frame counts as modified
    // at once. Cancelling it removes its node, and the table still holds just the demo profile.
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
    // The focus starts on the note, so finding it on the name field later is the work of the
    // refused save.
    docked.frame->DBMemo1->setFocus();
    docked.frame->DBEdit1->clear();
    // Qt reports clear() as a change made by code, not by the user. A letter typed and erased
    // again leaves the field just as empty, but after real edits.
    QTest::keyClick(docked.frame->DBEdit1, Qt::Key_A);
    QTest::keyClick(docked.frame->DBEdit1, Qt::Key_Backspace);
    // The prompt has to be announced before the save, which shows it before returning.
    orvtest::Prompts().expect(UserPrompt::Kind::Information, QStringLiteral("Field Name is required."));
    EXPECT_FALSE(docked.frame->SaveDetail());
    EXPECT_TRUE(docked.frame->IsModified());
    EXPECT_TRUE(docked.frame->DBEdit1->hasFocus());
    EXPECT_EQ(docked.host.rebuilt, 0);

    QTest::keyClicks(docked.frame->DBEdit1, QStringLiteral("Nightly"));
    // Changes the stored row behind the loaded record, as another user would, so the next save
    // meets a row that is no longer the one it read.
    repository->Run(u"UPDATE ORV_PROFILE SET MODIFICATIONDATE = ? WHERE PROFILEID = 1",
                    {orvado::Timestamp{2026, 2, 2, 2, 2, 2}});
    orvtest::Prompts().expect(UserPrompt::Kind::Information, GetLanguageString(2143));
    EXPECT_FALSE(docked.frame->SaveDetail());
    // Unlike the refusal, the failed save gives up the edit. The tree is rebuilt and the meta
    // information cleared once each, and the stored name is untouched.
    EXPECT_FALSE(docked.frame->IsModified());
    EXPECT_EQ(docked.host.rebuilt, 1);
    EXPECT_EQ(docked.host.cleared, 1);
    EXPECT_EQ(repository->Scalar(u"SELECT NAME FROM ORV_PROFILE WHERE PROFILEID = 1"), Value(u"DemoShop"));

    // Loading again picks up the row with its new modification date, so the same typed name can
    // now be saved.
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
    // Row 2 was inserted with its id by hand, so the table's counter is moved up to match it.
    repository->Run(u"UPDATE ORV_SEQUENCE SET CURVAL = 2 WHERE TABLENAME = 'ORV_PROFILE'");
    Docked docked(*repository);
    docked.frame->LoadDetail(1);
    docked.frame->DBMemo1->setFocus();
    // The paste leaves room for one character of the 2000: x is taken as the last, while y and z
    // are dropped.
    QApplication::clipboard()->setText(QString(1999, u'p'));
    docked.frame->DBMemo1->paste();
    QTest::keyClicks(docked.frame->DBMemo1, QStringLiteral("xyz"));
    EXPECT_EQ(docked.frame->DBMemo1->toPlainText(), QString(1999, u'p') + QStringLiteral("x"));
    EXPECT_TRUE(docked.frame->SaveDetail());
    EXPECT_EQ(repository->Scalar(u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = 1"),
              Value(std::u16string(1999, u'p') + u"x"));

    // The limit holds for input, not for loading: all 2100 stored characters appear.
    docked.frame->LoadDetail(2);
    EXPECT_EQ(docked.frame->DBMemo1->toPlainText().size(), 2100);
    docked.frame->DBEdit1->setFocus();
    // Only the name is edited, so the save has something to write while the overlong note must
    // come back uncut.
    QTest::keyClicks(docked.frame->DBEdit1, QStringLiteral("er"));
    EXPECT_TRUE(docked.frame->SaveDetail());
    EXPECT_EQ(repository->Scalar(u"SELECT NOTE FROM ORV_PROFILE WHERE PROFILEID = 2"), Value(std::u16string(2100, u'n')));
}

}  // namespace

namespace {

struct GridHost : Host {
    void NewRecord() override { ++newRecords; }
    int newRecords = 0;
};

// The picture of a VISIBLE cell's image as the grid paints it.
QImage CellImage(TDetailGridFRM& grid, int row) {
    // visualRect is in viewport coordinates, which is why the viewport is grabbed and not the
    // whole grid. The row must be scrolled into view, or the rectangle is empty.
    const QRect cell = grid.DBGrid->visualRect(grid.DBGrid->model()->index(row, 0));
    // The image sits 5 pixels right of and 4 below the cell's corner: for a cell at (0, 30) the 16
    // by 16 cut starts at (5, 34).
    return grid.DBGrid->viewport()
        ->grab()
        .toImage()
        .copy(QRect(cell.topLeft() + QPoint(5, 4), QSize(16, 16)))
        .convertToFormat(QImage::Format_RGB32);
}

QImage Expected(TDetailGridFRM& grid, int image, bool selected) {
    QImage picture(16, 16, QImage::Format_ARGB32_Premultiplied);
    // The background is filled first because it shows through the transparent parts of the image.
    // The result is turned to RGB32 like the grabbed cell, so the two can be compared directly.
    picture.fill(selected ? grid.DBGrid->palette().highlight().color() : grid.DBGrid->palette().base().color());
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, grid.OptionImage(image));
    painter.end();
    return picture.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

TEST(DetailGrid, TheFilterButtonAndTheVisibleColumnBelongToListsWithAFilter) {
    managertest::ManagerTestRepository repository(managertest::Db::SQLite);
    TSequenceDM sequence(repository.Connection(), repository.Dialect(), [](int32_t) {});
    TConfigDM config(repository.Connection(), repository.Provider(), sequence, 1);
    config.Open();
    // A list without a filter reports filter kind 0, the same as list 0, which has one; the number
    // alone therefore cannot tell whether a list can be filtered.
    const struct {
        int listKind;
        bool filter;
        int32_t filterKind;
    } lists[] = {{0, true, 0},   {3, true, 1},   {5, true, 2},  {7, true, 3},  {9, false, 0},
                 {10, false, 0}, {12, false, 0}, {14, false, 0}, {20, true, 4}, {22, true, 5}};
    QWidget panel;
    // One grid serves all the rows, so switching must undo the previous kind as well: from 7 to 9
    // the button goes off, from 14 to 20 it comes on again.
    TDetailGridFRM grid(&panel, config, 5, &panel, nullptr);
    for (const auto& list : lists) {
        SCOPED_TRACE(list.listKind);
        grid.SetListKind(list.listKind);
        // The dataset is the same for each kind, so a difference in the columns comes from the
        // list kind alone.
        grid.SetDataset(config.QRYProfile);
        EXPECT_EQ(grid.ButtonFilter->isEnabled(), list.filter);
        EXPECT_EQ(grid.DBGrid->toolTip().isEmpty(), !list.filter);
        EXPECT_EQ(grid.ListFilterKind(), list.filterKind);
        EXPECT_EQ(grid.DBGrid->model()->headerData(0, Qt::Horizontal).toString() == QStringLiteral("VISIBLE"),
                  list.filter);
    }
    EXPECT_FALSE(grid.IsModified());
}

TEST_P(DetailFrameOnRepository, TheProfilesListShowsWhatIsHiddenAndItsButtonsFilterAndAddARecord) {
    repository->LoadDemo();
    repository->Run(u"INSERT INTO ORV_PROFILE (PROFILEID, NAME, NOTE) VALUES (2, 'Nightly', 'every night')");
    // Stored settings and cached filters would outlive a test, so they are dropped here and again
    // at the end.
    managertest::ClearStores();
    TFilterDM::DropFilterCache();
    TSequenceDM sequence(repository->Connection(), repository->Dialect(), [](int32_t) {});
    TConfigDM config(repository->Connection(), repository->Provider(), sequence, 1);
    config.Open();
    GridHost host;
    QWidget window;
    window.resize(600, 300);
    auto* grid = new TDetailGridFRM(&window, config, 5, &window, &host);
    grid->SetDataset(config.QRYProfile);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A selected row is painted on the highlight colour, while the expected pictures below use the
    // plain base colour.
    grid->DBGrid->clearSelection();
    EXPECT_EQ(CellImage(*grid, 1), Expected(*grid, 0, false));

    // The answer is set up before the click that opens the dialog. It picks row 1, Nightly, and
    // Space flips its check mark before OK is pressed.
    orvtest::Prompts().expectDialog(QStringLiteral("TFilterDLG"), [](QDialog& shown) {
        auto& dialog = static_cast<TFilterDLG&>(shown);
        dialog.CheckListBox->setCurrentRow(1);
        QTest::keyClick(dialog.CheckListBox, Qt::Key_Space);
        QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    });
    QTest::mouseClick(grid->ButtonFilter, Qt::LeftButton);
    orvtest::Prompts().VerifyAllShown();
    // Lets pending events run, so the grid is up to date before its cells are read.
    QTest::qWait(1);
    EXPECT_EQ(CellImage(*grid, 1), Expected(*grid, 1, false)) << "Nightly is hidden";
    // DemoShop keeps image 0, so the filter touched just the row that was flipped.
    EXPECT_EQ(CellImage(*grid, 0), Expected(*grid, 0, false));

    grid->Newrecord1->trigger();
    EXPECT_EQ(host.newRecords, 1);
    managertest::ClearStores();
    TFilterDM::DropFilterCache();
}

// TEST_P tests run only once they are instantiated with parameters; the plain TEST ones open their
// own SQLite repository.
MANAGER_ON_REPOSITORIES(DetailFrameOnRepository);
