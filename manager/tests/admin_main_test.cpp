// The administration's entries of the main window: Purge Transactions (Ctrl+Shift+P) and
// Administration (Ctrl+A) for full rights only, Help Topics (F1), About, and the exit question.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QPushButton>
#include <QTest>

#include "DLGAbout.h"
#include "DLGPurgeTransactions.h"
#include "DLGQuestion.h"
#include "DMSequence.h"
#include "FRMAdministration.h"
#include "FRMMain.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTHelp.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTRegistry.h"

namespace {

using managertest::OnRepository;

// Runs the main window on a test repository and reaches its administration entries as a user
// would, by shortcut, menu entry, mouse click and closing. One test compares what two access
// levels can open; the other follows help, the About box and the questions on closing. Dialogs are
// answered by handlers queued just before the action that opens them. The window works on a
// sequence object owned by the fixture, so the two are created and released in opposite order.
class MainWindowAdministration : public OnRepository {
protected:
    void SetUp() override {
        OnRepository::SetUp();
        // Cleared before the window exists, so it starts on default options. The closing test
        // relies on this, as the exit question is on by default.
        orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE");
        sequence = std::make_unique<TSequenceDM>(repository->Connection(), repository->Dialect(), [](int32_t) {});
        main = std::make_unique<TMainFRM>(repository->Connection(), repository->Provider(), QStringLiteral("Local"),
                                          *sequence);
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(*main));
    }
    void TearDown() override {
        // Turns the exit question off before the window is released, so that no dialog can open
        // with nobody to answer it. The registry is wiped after that, which removes this setting
        // too.
        SaveOption(kOptionAskOnExit, false);
        // The window goes first because it was given a reference to the sequence object.
        main.reset();
        sequence.reset();
        orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE");
        OnRepository::TearDown();
    }
    std::unique_ptr<TSequenceDM> sequence;
    std::unique_ptr<TMainFRM> main;
};

TEST_P(MainWindowAdministration, PurgeAndAdministrationAnswerOnlyFullRights) {
    // Level 2 has restricted rights: both entries are greyed out and their shortcuts do nothing.
    main->SetAccessLevel(2);
    EXPECT_FALSE(main->Entry(QStringLiteral("PurgeMenuItem"))->isEnabled());
    EXPECT_FALSE(main->Entry(QStringLiteral("AdministrationMenuItem"))->isEnabled());
    QTest::keyClick(main.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);  // inert: nothing asked
    QTest::keyClick(main.get(), Qt::Key_A, Qt::ControlModifier);
    // The administration window would be a child of the main one, so finding none proves that
    // Ctrl+A opened nothing.
    EXPECT_EQ(main->findChild<TAdministrationFRM*>(), nullptr);

    main->SetAccessLevel(1);
    // The handler cancels at once: the test is about the dialog opening, and nothing is purged.
    orvtest::Prompts().expectDialog("TPurgeTransactionsDLG", [](QDialog& dialog) { dialog.reject(); });
    QTest::keyClick(main.get(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    // The main window is active again once the dialog has gone, as on a desktop.
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
    QTest::keyClick(main.get(), Qt::Key_A, Qt::ControlModifier);
    // The window is not modal, so the key click has already returned while it stays open, and it
    // can be looked up here.
    auto* administration = main->findChild<TAdministrationFRM*>();
    ASSERT_NE(administration, nullptr);
    EXPECT_TRUE(administration->isVisible());
    EXPECT_FALSE(administration->isModal());
    administration->close();
}

TEST_P(MainWindowAdministration, F1OpensTheHelpAboutShowsTheVersionAndClosingAsks) {
    std::vector<QUrl> opened;
    // Recorded instead of opened. The previous opener is restored right after the key, before
    // anything else in the test runs.
    const UrlOpener previous = SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    QTest::keyClick(main.get(), Qt::Key_F1);
    SetUrlOpener(previous);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(HelpIndexFile())});

    orvtest::Prompts().expectDialog("TAboutDLG", [](QDialog& dialog) {
        QTest::mouseClick(static_cast<TAboutDLG&>(dialog).ButtonOk, Qt::LeftButton);
    });
    main->Entry(QStringLiteral("AboutMenuItem"))->trigger();
    // A double click on the window's surface and a click on the "Source Component:" title show it too.
    for (int way = 0; way < 2; ++way) {
        // Queued again on each pass, as one handler answers one showing of the box.
        orvtest::Prompts().expectDialog("TAboutDLG", [](QDialog& dialog) {
            QTest::mouseClick(static_cast<TAboutDLG&>(dialog).ButtonOk, Qt::LeftButton);
        });
        if (way == 0) {
            QTest::mouseDClick(main->statusBar(), Qt::LeftButton);
        } else {
            // Asserted because the next lines read through the pointer.
            ASSERT_NE(main->SourceComponentLabel, nullptr);
            EXPECT_EQ(main->SourceComponentLabel->text(), QStringLiteral(" Source Component: "));
            QTest::mouseClick(main->SourceComponentLabel, Qt::LeftButton);
        }
    }

    // While busy the window refuses to close first, and asks nothing more.
    main->SetBusy(true);
    orvtest::Prompts().expect(UserPrompt::Kind::Information, GetLanguageString(2176));
    main->close();
    EXPECT_TRUE(main->isVisible());
    // Busy is lifted before the next close, which would otherwise be refused again before the exit
    // question is reached.
    main->SetBusy(false);

    orvtest::Prompts().expectDialog("TCloseDLG", [](QDialog& dialog) {
        QTest::mouseClick(static_cast<TQuestionDLG&>(dialog).ButtonNo, Qt::LeftButton);
    });
    // Answered with No, the close is ignored and the window stays.
    main->close();
    EXPECT_TRUE(main->isVisible());
    orvtest::Prompts().expectDialog("TCloseDLG", [](QDialog& dialog) {
        QTest::mouseClick(static_cast<TQuestionDLG&>(dialog).ButtonYes, Qt::LeftButton);
    });
    // The same question answered with Yes lets the window go.
    main->close();
    EXPECT_FALSE(main->isVisible());
}

// Supplies the repositories on which the two tests above are run.
MANAGER_ON_REPOSITORIES(MainWindowAdministration);

}  // namespace
