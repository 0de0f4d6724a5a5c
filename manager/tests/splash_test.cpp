// The connecting splash: its lamps as painted, its steps from the window thread's timer, and nothing
// left running once it is closed.
#include <gtest/gtest.h>

#include <QFrame>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "DLGConnect.h"
#include "ProcessThreads.h"
#include "ScreenshotTour.h"

namespace {

// The threads of the process but Qt's shared pool, which drawing may wake and which ends its idle
// threads only after half a minute.
size_t OwnThreads() { return ThreadsOfProcess() - ThreadsNamed("Thread (pooled)"); }

QColor LampColour(const TConnectDLG& splash, int lamp) {
    const auto* panel = splash.PanelK2000->findChild<QFrame*>(QStringLiteral("Lamp%1").arg(lamp));
    return panel->palette().color(QPalette::Window);
}

TEST(ConnectSplash, FortySevenLampsOneOfThemRed) {
    TConnectDLG splash;
    splash.Timer->stop();  // the steps are made by hand here
    for (int lamp = 0; lamp < TConnectLamps::kCount; ++lamp) {
        const auto* panel = splash.PanelK2000->findChild<QFrame*>(QStringLiteral("Lamp%1").arg(lamp));
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->geometry(), QRect(15 * lamp + 7, 3, 15, 10));
        EXPECT_EQ(LampColour(splash, lamp), QColor(0x80, 0, 0));
    }
    for (const auto& [steps, red] : {std::pair{47, 46}, std::pair{2, 45}}) {
        for (int i = 0; i < steps; ++i) {
            splash.Step();
        }
        for (int lamp = 0; lamp < TConnectLamps::kCount; ++lamp) {
            EXPECT_EQ(LampColour(splash, lamp) == QColor(0xFF, 0, 0), lamp == red) << "lamp " << lamp;
        }
    }
}

TEST(ConnectSplash, TheTimerStepsWhileItShowsAndNothingOutlivesIt) {
    // The first window of the process starts the platform's own threads, which live on.
    {
        TConnectDLG first;
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(first));
    }
    const size_t threads = OwnThreads();
    for (int round = 0; round < 300; ++round) {
        auto splash = std::make_unique<TConnectDLG>();
        QPointer<QTimer> timer = splash->Timer;
        splash->show();
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), TConnectDLG::kStepMilliseconds);
        if (round == 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return splash->Lamps().Current() >= 2; }, 5000));
        }
        splash->close();
        EXPECT_FALSE(timer->isActive());
        splash.reset();
        EXPECT_TRUE(timer.isNull());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return OwnThreads() <= threads; }, 5000)) << OwnThreads() << " of " << threads;
}

}  // namespace
