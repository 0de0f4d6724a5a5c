// Schedules and window timers: the entries a schedule yields, its text, and timers that arm, fire
// and re-arm on their window's thread.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "Eventually.h"
#include "KXAppTimer.h"
#include "KXApplication.h"
#include "KXStringPrint.h"
#include "KXThread.h"
#include "KXThreadPool.h"
#include "KXTimer.h"
#include "TempFolder.h"

namespace {

// The relative seconds of the first entries, at most `limit` of them.
std::vector<uint32_t> Entries(KXScheduleI& schedule, size_t limit = 6) {
    // GetItr hands over a new iterator that the caller must delete, so it goes straight into a
    // unique_ptr.
    std::unique_ptr<KXScheduleItrI> itr(schedule.GetItr());
    std::vector<uint32_t> seconds;
    // The size is tested before Next, so a schedule without an end stops after six entries and no
    // further entry is drawn. A schedule that yields nothing gives an empty vector.
    while (seconds.size() < limit && itr->Next()) {
        seconds.push_back(itr->GetCurrent().GetRelative());
    }
    return seconds;
}

KXString Text(const char* text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

}  // namespace

TEST(KXScheduleBase, EntriesAndText) {
    const KXDateTime now = KXDateTime::GetCurrentDateTime();
    const KXDateTime later = now + 3600;
    struct Case {
        // Built from the seconds between entries, a start (relative seconds or a date-time) and a
        // repeat count. The start comes on top of the count: (5, 7, 2) yields 7 and then 5 twice.
        // A count of 0 with an interval means no end, and a count without an interval yields
        // nothing.
        KXScheduleBase schedule;
        std::vector<uint32_t> entries;
        KXString text;
    } cases[] = {
        {KXScheduleBase(60, 0, 3), {60, 60, 60}, Text("Every 60 seconds for 3 times")},
        {KXScheduleBase(0, 10, 0), {10}, Text("Starting in 10 seconds")},
        {KXScheduleBase(5, 7, 2), {7, 5, 5}, Text("Every 5 seconds for 2 times, Starting in 7 seconds")},
        {KXScheduleBase(5, 0, 0), {5, 5, 5, 5, 5, 5}, Text("Every 5 seconds")},
        {KXScheduleBase(0, 0, 4), {}, Text("")},
        // A start already past yields no first entry.
        {KXScheduleBase(now - 100, 5, 0), {5, 5, 5, 5, 5, 5}, Text("Every 5 seconds")},
        {KXScheduleBase(later, 0, 0), {3600}, u"Starting at " + later.AsString(KXDateTime::localTimeZone)},
    };
    for (Case& c : cases) {
        // GetItr is not const, which is why the loop takes its cases by non-const reference.
        std::vector<uint32_t> entries = Entries(c.schedule);
        // A start a second late when the clock ticked while the test built it.
        if (!c.schedule.GetFirst().IsRelative() && !entries.empty() && entries[0] == 3599) {
            // Only the start at `later` can come out as 3599. The other date-time start lies in
            // the past and its first entry is 5, so this adjustment leaves it alone.
            entries[0] = 3600;
        }
        EXPECT_EQ(entries, c.entries) << c.text.AsUTF8();
        EXPECT_EQ(c.schedule.AsString(), c.text);
    }
}

TEST(KXScheduleBase, ResetStartsOver) {
    // Yields 7 for the start and 5 for the single repeat, then ends.
    KXScheduleBase schedule(5, 7, 1);
    std::unique_ptr<KXScheduleItrI> itr(schedule.GetItr());
    ASSERT_TRUE(itr->Next());
    ASSERT_TRUE(itr->Next());
    EXPECT_FALSE(itr->Next());
    // The end must hold: asking again after the last entry may not start the schedule over. Only
    // Reset does that.
    EXPECT_FALSE(itr->Next());
    itr->Reset();
    ASSERT_TRUE(itr->Next());
    EXPECT_EQ(itr->GetCurrent().GetRelative(), 7u);
}

namespace {

// Counts the calls of a timer's callback and notes the thread of the last one.
struct Calls {
    // Atomic because the callback runs on the window's or a pool thread while the test reads from
    // its own.
    std::atomic<int> count{0};
    std::atomic<uint32_t> thread{0};
    void Hit() {
        // Stored before the count goes up, so whoever sees the new count also sees the thread of
        // that run.
        thread = KXThread::GetCurrentThreadID().id;
        ++count;
    }
    // The callback keeps a plain pointer to this object, so the object must outlive every run of
    // the timer that holds the callback.
    KXSmartPtr<KXCallback> Callback() { return new KXCallbackMethVoid<Calls>(this, &Calls::Hit); }
};

// A schedule of relative entries of the given seconds.
class Listed : public KXScheduleI {
public:
    explicit Listed(std::vector<uint32_t> seconds) : seconds_(std::move(seconds)) {}
    // Each iterator has its own position, so several can walk one schedule independently. The
    // caller owns the result.
    KXScheduleItrI* GetItr() override { return new Itr(this); }
    KXString AsString() const override { return {}; }

private:
    class Itr : public KXScheduleItrI {
    public:
        // Refers to the schedule's vector instead of copying it, so the schedule must outlive its
        // iterators. The vector is not changed after construction, which keeps the reference and
        // the size check in Next valid.
        explicit Itr(Listed* schedule) : KXScheduleItrI(schedule), seconds_(schedule->seconds_) {}
        bool Next() override {
            if (next_ == seconds_.size()) {
                return false;
            }
            // next_ moves past the entry just taken. With {0, 1000} the first call gives 0, the
            // second 1000, and the third finds next_ at 2 and returns false.
            current_ = KXScheduleEntry(seconds_[next_++], 0);
            return true;
        }

    private:
        const std::vector<uint32_t>& seconds_;
        size_t next_ = 0;
    };
    std::vector<uint32_t> seconds_;
};

// A timer that counts its deletions.
class CountedTimer : public KXTimer {
public:
    CountedTimer(KXTimerWnd& window, KXScheduleI* schedule, std::atomic<int>& deleted)
        : KXTimer(window, schedule, nullptr), deleted_(deleted) {}
    // Counts whether the window or other code deletes the timer. The counter is held by reference
    // and must be declared before the window that owns the timers.
    ~CountedTimer() override { ++deleted_; }

private:
    std::atomic<int>& deleted_;
};

}  // namespace

TEST(KXTimer, IdsCountFromOnePerWindow) {
    KXTimerWnd window(u"ids", 2);
    KXTimer* first = new KXTimer(window, new KXScheduleBase(10, 0, 0), nullptr);
    KXTimer* second = new KXTimer(window, new KXScheduleBase(10, 0, 0), nullptr);
    // Neither ThreadInit nor Start has been called: constructing a timer is enough to give it an
    // id and make it known to the window.
    EXPECT_EQ(first->GetId(), 1u);
    EXPECT_EQ(second->GetId(), 2u);
    EXPECT_EQ(window.FindTimer(2), second);
    delete first;
    EXPECT_EQ(window.FindTimer(1), nullptr);
}

// Each entry runs the callback once, and the timer deletes itself after its last entry; a schedule
// without entries runs it once, at once. With OnWindowThread the callback runs on the window's
// thread and the pool is never made.
TEST(KXTimer, RunsEachEntryThenDeletesItself) {
    struct Case {
        const char* name;
        // A factory, because a timer is handed a schedule of its own from the heap and nothing
        // here deletes it afterwards.
        std::function<KXScheduleI*()> schedule;
        uint32_t flags;
        int runs;
    } cases[] = {
        {"window thread", [] { return new Listed({0, 0, 0}); }, KXTimer::OnWindowThread, 3},
        {"pool", [] { return new Listed({0, 0, 0}); }, 0, 3},
        {"no entries", [] { return new KXScheduleBase(0, 0, 0); }, 0, 1},
    };
    for (const Case& c : cases) {
        // Every case gets a fresh window, since a pool made for one case would still be there when
        // the next one checks for it.
        KXTimerWnd window(u"runs", 2);
        window.ThreadInit();
        Calls calls;
        KXTimer* timer = new KXTimer(window, c.schedule(), calls.Callback(), c.flags);
        // Read before Start. From then on the timer may delete itself on another thread at any
        // moment, so its pointer must not be used again.
        const uint32_t id = timer->GetId();
        timer->Start();
        // The id, unlike the pointer, can still be looked up after the timer is gone. Its absence
        // also means that the last run is over, so the count below is final.
        EXPECT_TRUE(Eventually([&] { return window.FindTimer(id) == nullptr; })) << c.name;
        EXPECT_EQ(calls.count, c.runs) << c.name;
        const bool onWindowThread = c.flags & KXTimer::OnWindowThread;
        EXPECT_EQ(calls.thread == window.GetLoopThreadId(), onWindowThread) << c.name;
        EXPECT_EQ(window.GetPool().IsNull(), onWindowThread) << c.name;
    }
}

TEST(KXTimer, LongWaitsArmForAnHourAtMost) {
    KXTimerWnd window(u"long", 1);
    window.ThreadInit();
    for (const uint32_t delay : {5000u, 3600u, 20u}) {
        // A timer on the stack must not reach its last entry, because it would then delete itself.
        // The shortest delay of 20 seconds is far longer than the loop body takes.
        KXTimer timer(window, new KXScheduleBase(0, delay, 0), nullptr);
        const KXDateTime before = KXDateTime::GetCurrentDateTime();
        timer.Start();
        // A delay of 5000 is armed for 3600 only, while the next run time below still lies the
        // full 5000 seconds ahead. 3600 is the border and 20 is armed as given.
        EXPECT_EQ(timer.GetArmSeconds(), std::min(delay, 3600u));
        EXPECT_GE(timer.GetNextRunTime() - before, delay);
        // One second of slack for a clock that ticks between reading `before` and starting the
        // timer.
        EXPECT_LE(timer.GetNextRunTime() - before, delay + 1);
    }
}

namespace {

// A global, because the clock function takes no argument that could carry the value. Atomic, as
// the window's thread may read it while the test sets it.
std::atomic<int64_t> glbFakeNow{0};

int64_t FakeNow() {
    return glbFakeNow.load();
}

}  // namespace

// Setting the clock re-examines entries given as a date-time, and only those.
TEST(KXTimer, AClockChangeReexaminesDateTimeEntries) {
    KXTimerWnd window(u"clock", 1);
    window.ThreadInit();
    const int64_t now = KXDateTime::GetCurrentDateTime().GetTime_t();
    glbFakeNow = now;
    // Installed after the fake time is set, otherwise the clock would read 0 at first. The hook is
    // static and serves all windows, so it is taken out again at the end.
    KXTimerWnd::SetWallClock(FakeNow);
    Calls absolute;
    Calls relative;
    KXTimer* atDate = new KXTimer(window, new KXScheduleBase(KXDateTime(now + 1000), 0, 0), absolute.Callback(),
                                  KXTimer::OnWindowThread);
    KXTimer* inSeconds = new KXTimer(window, new KXScheduleBase(0, 1000, 0), relative.Callback(),
                                     KXTimer::OnWindowThread);
    // Kept because this timer deletes itself during the second clock change, after which only its
    // id may be used.
    const uint32_t atDateId = atDate->GetId();
    atDate->Start();
    inSeconds->Start();

    // Back by an hour: the date-time is further away, and is armed for the longest arm.
    glbFakeNow = now - 3600;
    window.TimeChange();
    EXPECT_EQ(absolute.count, 0);
    // The date-time is now 1000 + 3600 = 4600 seconds away, which the limit cuts to 3600.
    EXPECT_EQ(atDate->GetArmSeconds(), 3600u);

    // Past the date-time: it runs at once, once, and its schedule ends.
    glbFakeNow = now + 2000;
    window.TimeChange();
    // Read without polling, so the run must be complete by the time TimeChange returns.
    EXPECT_EQ(absolute.count, 1);
    EXPECT_EQ(window.FindTimer(atDateId), nullptr);
    window.TimeChange();
    EXPECT_EQ(absolute.count, 1);

    EXPECT_EQ(relative.count, 0);
    // Still the 1000 seconds of its start, although the clock has been moved back and forth by
    // more than that.
    EXPECT_EQ(inSeconds->GetArmSeconds(), 1000u);
    // Its entry is still to come, so it has not deleted itself as the other one has.
    delete inSeconds;
    KXTimerWnd::SetWallClock(nullptr);
}

namespace {

// The state letter of a thread of this process ('S' while it sleeps), or 0.
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads "id (name) state ...", and the name may itself contain spaces and brackets,
    // so the last bracket counts. In "42 (a) b) S 1" the state stands two characters after it.
    const size_t close = line.rfind(')');
    // A thread that has ended has no file; the line is then empty and the result 0.
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// A callback held in the middle of its run: `entered` tells the test that it has begun, `release`
// lets it finish.
struct Blocking {
    KXEventSemaphore entered;
    KXEventSemaphore release;
    std::atomic<bool> deleted{false};
    std::atomic<bool> deletedDuringRun{false};
    void Run() {
        entered.Post();
        // Bounded to ten seconds, so a test that stops early does not leave the thread waiting
        // forever.
        release.Wait(10000);
        // Sampled as the run's last step: it turns true only if the delete returned while the
        // callback was still running.
        deletedDuringRun = deleted.load();
    }
};

}  // namespace

TEST(KXTimer, DeletingWaitsForTheRunningCallback) {
    KXTimerWnd window(u"delete", 1);
    window.ThreadInit();
    Blocking blocking;
    // Not its last entry: a timer deletes itself after that one.
    KXTimer* timer = new KXTimer(window, new Listed({0, 1000}),
                                 KXSmartPtr<KXCallback>(new KXCallbackMethVoid<Blocking>(&blocking, &Blocking::Run)));
    timer->Start();
    // The delete may start only once the callback is known to be running, otherwise there would be
    // nothing to wait for.
    ASSERT_EQ(blocking.entered.Wait(10000), KXWait::Signaled);
    // The kernel's thread id, which /proc uses, published by the thread itself. It stays 0 until
    // that thread runs.
    std::atomic<pid_t> deleter{0};
    std::thread deleting([&] {
        deleter = gettid();
        delete timer;
        blocking.deleted = true;
    });
    // The deleting thread waits for the timer's lock.
    EXPECT_TRUE(Eventually([&] { return deleter != 0 && ThreadState(deleter) == 'S'; }));
    EXPECT_FALSE(blocking.deleted);
    // The order matters: only after the release can the callback end, the delete return and the
    // join succeed. Joining first would block until the callback's own wait runs out.
    blocking.release.Post();
    deleting.join();
    EXPECT_FALSE(blocking.deletedDuringRun);
    EXPECT_TRUE(blocking.deleted);
}

TEST(KXTimerWnd, DeleteEndsTheThreadAndDeletesTheTimers) {
    std::atomic<int> deleted{0};
    auto window = std::make_unique<KXTimerWnd>(u"end", 1);
    window->ThreadInit();
    EXPECT_NE(window->GetLoopThreadId(), 0u);
    (new CountedTimer(*window, new KXScheduleBase(10, 0, 0), deleted))->Start();
    // Never started, unlike the one above: the window must delete both kinds.
    new CountedTimer(*window, new KXScheduleBase(10, 0, 0), deleted);
    window->Delete();
    // Checked without waiting, so Delete must return only when the timers are gone and the thread
    // has ended.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(window->GetLoopThreadId(), 0u);
    // Destroying a window after its Delete must work too.
    window.reset();
}

namespace {

// How many threads of this process bear the name.
int ThreadsNamed(const std::string& name) {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    // If the folder cannot be opened the loop does not run and the count is 0. A thread that ends
    // during the scan has no file left to read and is skipped.
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            ++count;
        }
    }
    if (tasks) {
        closedir(tasks);
    }
    return count;
}

}  // namespace

// Run in a process of its own, because the default window is shared by the whole process and an
// earlier test could already have started its thread.
ORV_CHILD_SCENARIO(default_timer_window) {
    std::printf("before=%d\n", ThreadsNamed("DefTimerWnd"));
    // The timer is never started; constructing it on the default window must be enough to bring up
    // the thread.
    KXTimer* timer = new KXTimer(KXTimerWnd::GetDefault(), new KXScheduleBase(0, 100, 0), nullptr);
    std::printf("after=%d\n", ThreadsNamed("DefTimerWnd"));
    std::printf("id=%u\n", timer->GetId());
    delete timer;
    return 0;
}

TEST(KXTimerWnd, TheDefaultWindowStartsItsThreadWithTheFirstTimer) {
    const auto values = orvtest::RunScenario("default_timer_window").Values();
    EXPECT_EQ(values.at("before"), "0");
    EXPECT_EQ(values.at("after"), "1");
    EXPECT_EQ(values.at("id"), "1");
}

namespace {

// Plain integers suffice, since the functions run on the thread of the message loop, which reads
// the results only after the loop has returned.
struct AppTimerCalls {
    KXApplication* app;
    int count = 0;
    uint32_t thread = 0;
    KXAppTimer* own = nullptr;
    int ownCalls = 0;
};

}  // namespace

ORV_CHILD_SCENARIO(application_timers) {
    KXApplication app(u"prog");
    AppTimerCalls calls{&app};
    KXAppTimer counting(
        0,
        [](void* argument) {
            auto* calls = static_cast<AppTimerCalls*>(argument);
            calls->thread = KXThread::GetCurrentThreadID().id;
            // The third run asks for the exit. The test expects exactly 3, so no run may follow
            // that request.
            if (++calls->count == 3) {
                calls->app->PostExitRequest();
            }
        },
        &calls);
    // A timer that its own function destroys.
    calls.own = new KXAppTimer(
        0,
        [](void* argument) {
            auto* calls = static_cast<AppTimerCalls*>(argument);
            ++calls->ownCalls;
            // The timer is gone after this, but `calls` lives on the scenario's stack and stays
            // valid. A further run would show as ownCalls 2.
            delete calls->own;
        },
        &calls);
    app.RunMessageLoop();
    std::printf("count=%d\nown=%d\nsame_thread=%d\nloop_thread=%d\n", calls.count, calls.ownCalls,
                calls.thread == KXThread::GetCurrentThreadID().id ? 1 : 0,
                KXAppTimer::GetMsgLoopThreadID() == KXThread::GetCurrentThreadID().id ? 1 : 0);
    return 0;
}

class KXAppTimerTest : public TempFolderTest {};

TEST_F(KXAppTimerTest, RunOnTheMessageLoopUntilTheExitRequest) {
    // The application's diagnostics go to the test's folder.
    const auto values =
        orvtest::RunScenario("application_timers", {"TMPDIR=" + root_.string(), "-TMP", "-TEMP"}).Values();
    EXPECT_EQ(values.at("count"), "3");
    EXPECT_EQ(values.at("own"), "1");
    EXPECT_EQ(values.at("same_thread"), "1");
    EXPECT_EQ(values.at("loop_thread"), "1");
}
