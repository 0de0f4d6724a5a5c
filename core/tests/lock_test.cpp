// Critical sections, mutexes, events, semaphores, the baton and the console lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "KXError.h"
#include "KXException.h"
#include "KXLock.h"
#include "KXLockedCOUT.h"
#include "KXStringPrint.h"

namespace {

using namespace std::chrono_literals;

// Runs f on another thread and returns its result.
template <class F>
auto OnOtherThread(F f) {
    // The async policy forces a new thread. A deferred call would run on the caller's own thread,
    // where a recursive lock lets it in again and the exclusion checks would mean nothing. get()
    // blocks until f is done and rethrows what it threw.
    return std::async(std::launch::async, f).get();
}

// True while the future has not finished after a moment.
template <class T>
bool StillWaiting(std::future<T>& future) {
    // A slow machine can only make this true, so a check that something still waits may pass too
    // easily but does not fail by chance.
    return future.wait_for(50ms) == std::future_status::timeout;
}

// IsLocked gives 0 when another thread holds the section, otherwise one more than the entries the
// caller already has: 1 when free, 2 after one Lock, 3 after two.
TEST(KXCriticalSection, IsLockedCountsTheCallersEntries) {
    KXCriticalSection section;
    EXPECT_EQ(section.IsLocked(), 1u);
    EXPECT_EQ(section.IsLocked(), 1u);  // and it is free again
    EXPECT_TRUE(OnOtherThread([&] {
        const bool entered = section.TryLock();
        // Left entered, the section would stay held by a thread that has ended and the Lock below
        // would not get it.
        section.Unlock();
        return entered;
    }));

    section.Lock();
    EXPECT_EQ(section.IsLocked(), 2u);
    EXPECT_EQ(OnOtherThread([&] { return section.IsLocked(); }), 0u);
    EXPECT_FALSE(OnOtherThread([&] { return section.TryLock(); }));
    // A thread that does not hold it cannot leave it.
    OnOtherThread([&] {
        section.Unlock();
        return 0;
    });
    EXPECT_EQ(section.IsLocked(), 2u);
    section.Lock();
    EXPECT_EQ(section.IsLocked(), 3u);
    section.Unlock();
    section.Unlock();
    // Asked from another thread, because there an entry still held by this one would show as 0.
    EXPECT_EQ(OnOtherThread([&] { return section.IsLocked(); }), 1u);

    // The flag enters the section for the constructing thread, hence 2 at once and a single Unlock
    // to free it.
    KXCriticalSection held(true);
    EXPECT_EQ(held.IsLocked(), 2u);
    EXPECT_FALSE(OnOtherThread([&] { return held.TryLock(); }));
    held.Unlock();
    EXPECT_EQ(OnOtherThread([&] { return held.IsLocked(); }), 1u);
}

TEST(KXCriticalSection, ExcludesOtherThreads) {
    KXCriticalSection section;
    // A plain integer on purpose: if two threads were ever inside together, increments could be
    // lost and the total would fall short of 160000.
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CriticalSectionScope outer(&section);
                section.lock();  // recursive
                ++counter;
                section.unlock();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 8 * 20000);
}

TEST(KXEventSemaphore, PostResetAndWaitResults) {
    KXEventSemaphore event;
    EXPECT_FALSE(event.posted());
    EXPECT_EQ(event.wait(0), KXWait::Timeout);
    EXPECT_EQ(event.Wait(20), KXWait::Timeout);
    event.post();
    EXPECT_TRUE(event.posted());
    EXPECT_TRUE(event.Posted());  // and stays set
    EXPECT_EQ(event.wait(0), KXWait::Signaled);
    // A wait does not use up the event. If the wait before had cleared it, this one, which has no
    // time limit, would hang.
    EXPECT_EQ(event.wait(), KXWait::Signaled);
    // The event is used again below, and its waiters block only if it starts out reset.
    event.reset();
    EXPECT_FALSE(event.posted());

    KXEventSemaphore set(KXString(), true);
    EXPECT_EQ(set.wait(0), KXWait::Signaled);

    // A post wakes every waiter.
    std::vector<std::future<uint32_t>> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] { return event.wait(); }));
    }
    // Only the first waiter is looked at. The others may not have reached their wait yet, which
    // does no harm, since the post stays set and releases late arrivals too.
    EXPECT_TRUE(StillWaiting(waiters[0]));
    event.Post();
    for (auto& waiter : waiters) {
        EXPECT_EQ(waiter.get(), KXWait::Signaled);
    }
}

TEST(KXEventSemaphore, PulseWakesOnlyThoseWaiting) {
    KXEventSemaphore event;
    event.pulse();  // nobody waits: nothing remains
    EXPECT_FALSE(event.posted());
    EXPECT_EQ(event.wait(0), KXWait::Timeout);

    // A pulse leaves nothing behind, so a thread that reaches its wait too late would sleep on and
    // get() would hang. The counter shows that all three threads have started, but it is raised
    // just before the wait, hence the further sleep.
    std::atomic<int> waiting{0};
    std::vector<std::future<uint32_t>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] {
            ++waiting;
            return event.wait();
        }));
    }
    while (waiting < 3) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);  // into their waits
    event.Pulse();
    for (auto& waiter : waiters) {
        EXPECT_EQ(waiter.get(), KXWait::Signaled);
    }
    EXPECT_FALSE(event.posted());
}

// UnlockWait gives up the lock and sleeps; PostUnlock wakes the sleepers and gives up the lock.
// Both are called with the lock held, and a post made while nobody sleeps is not remembered.
TEST(KXSynchronizedCriticalSection, UnlockWaitSleepsUntilALaterPost) {
    KXSynchronizedCriticalSection monitor;
    monitor.Lock();
    monitor.PostUnlock();  // before anybody waits

    std::atomic<bool> waiting{false};
    auto consumer = std::async(std::launch::async, [&] {
        monitor.Lock();
        waiting = true;
        monitor.UnlockWait();
    });
    while (!waiting) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(StillWaiting(consumer));  // the early post does not count
    // The consumer set its flag while holding the lock, so this Lock succeeds only once UnlockWait
    // has let go. The post that follows therefore comes after the consumer began to wait.
    monitor.Lock();
    monitor.PostUnlock();
    consumer.get();

    // The consumer returned without the lock: another thread takes it.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        monitor.Lock();
        taken = true;
        monitor.Unlock();
    });
    // Polls for about five seconds instead of joining, because a lock that was never given back
    // would block the join for good.
    for (int i = 0; i < 5000 && !taken; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    if (!taken) {
        // A std::thread destroyed while still joinable ends the program, so it is detached before
        // the test returns.
        other.detach();
        FAIL() << "UnlockWait kept the lock";
    }
    other.join();
}

TEST(KXMutex, TimedLocksAndOwnership) {
    KXMutex mutex;
    EXPECT_TRUE(mutex.lock(0));
    EXPECT_TRUE(mutex.Lock());  // recursive
    EXPECT_FALSE(OnOtherThread([&] { return mutex.lock(0); }));
    EXPECT_FALSE(OnOtherThread([&] { return mutex.lock(30); }));
    // Two locks need two unlocks; after the first one the mutex would still belong to this thread.
    mutex.unlock();
    mutex.Unlock();
    EXPECT_TRUE(OnOtherThread([&] {
        const bool locked = mutex.lock(0);
        mutex.release();
        return locked;
    }));

    // Releasing a mutex one does not own fails.
    try {
        mutex.unlock();
        FAIL() << "unlocked a mutex not owned";
    } catch (const KXWindowsLastErrorException& e) {
        EXPECT_EQ(e.GetErrorCode(), EPERM);
    }

    // Owned from construction. The scope adds one level and takes it off again, so the later
    // unlock gives back the first level; had the scope released too much, that unlock would throw
    // as above.
    KXMutex owned(KXString(), true);
    EXPECT_FALSE(OnOtherThread([&] { return owned.lock(0); }));
    { MutexScope scope(owned); }
    owned.unlock();
    EXPECT_TRUE(OnOtherThread([&] {
        MutexScope scope(owned);
        return true;
    }));
}

TEST(KXMutex, AnAbandonedMutexPassesToTheNextThread) {
    KXMutex mutex;
    std::thread([&] { mutex.obtain(); }).join();  // ends holding it
    // The time limit turns a mutex that is never handed on into a failure instead of a hang. The
    // assertion stops the test here because unlocking without ownership throws.
    ASSERT_TRUE(mutex.lock(1000));
    mutex.unlock();
    // Released for good: others get it too.
    EXPECT_TRUE(OnOtherThread([&] {
        const bool locked = mutex.lock(1000);
        mutex.unlock();
        return locked;
    }));
}

// The process id keeps test runs at the same time from sharing an object. A child has another id,
// so it is given the finished name through the environment.
std::string NamedObject(const char* kind) {
    return std::string("orv-test-") + kind + "-" + std::to_string(getpid());
}

KXString FromEnv(const char* name) {
    KXString text;
    text.SetFromUTF8(std::getenv(name));
    return text;
}

ORV_CHILD_SCENARIO(named_mutex_try) {
    KXMutex mutex(FromEnv("ORV_TEST_NAME"));
    std::printf("free=%d\n", mutex.lock(0));
    return 0;
}

ORV_CHILD_SCENARIO(named_mutex_die_holding) {
    KXMutex mutex(FromEnv("ORV_TEST_NAME"));
    std::printf("locked=%d\n", mutex.lock(1000));
    // _exit skips the flushing of stdio as well as destructors. The line must be written out
    // first, while the mutex stays held until the process is gone.
    std::fflush(stdout);
    _exit(0);
}

TEST(KXMutex, NamedMutexesAreSharedBetweenProcesses) {
    const std::string name = NamedObject("mutex");
    KXString wide;
    wide.SetFromUTF8(name);
    // Owned from the start, so the first child finds it taken and prints free=0.
    KXMutex mutex(wide, true);
    const std::string env = "ORV_TEST_NAME=" + name;

    const orvtest::ChildResult held = orvtest::RunScenario("named_mutex_try", {env});
    ASSERT_EQ(held.exitCode, 0) << held.err;
    EXPECT_EQ(held.Values().at("free"), "0");
    mutex.unlock();

    // A process that ends holding the mutex hands it on.
    const orvtest::ChildResult died = orvtest::RunScenario("named_mutex_die_holding", {env});
    ASSERT_EQ(died.exitCode, 0) << died.err;
    EXPECT_EQ(died.Values().at("locked"), "1");
    EXPECT_TRUE(mutex.lock(5000));
    // Taking over the abandoned mutex counts as a single entry: a child is refused now, and one
    // unlock is enough for the next child to get it.
    const orvtest::ChildResult after = orvtest::RunScenario("named_mutex_try", {env});
    EXPECT_EQ(after.Values().at("free"), "0");
    mutex.unlock();
    EXPECT_EQ(orvtest::RunScenario("named_mutex_try", {env}).Values().at("free"), "1");
}

ORV_CHILD_SCENARIO(named_event_post) {
    KXEventSemaphore event(FromEnv("ORV_TEST_NAME"));
    std::printf("posted=%d\n", event.posted());
    event.post();
    return 0;
}

TEST(KXEventSemaphore, NamedEventsAreSharedBetweenProcesses) {
    const std::string name = NamedObject("event");
    KXString wide;
    wide.SetFromUTF8(name);
    KXEventSemaphore event(wide);
    EXPECT_EQ(event.wait(0), KXWait::Timeout);
    const orvtest::ChildResult result = orvtest::RunScenario("named_event_post", {"ORV_TEST_NAME=" + name});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("posted"), "0");
    // The child has exited by now, so the post outlives the process that made it, as this process
    // still has the event open.
    EXPECT_EQ(event.wait(5000), KXWait::Signaled);
}

TEST(KXCountingSemaphore, CountsWithinItsMaximum) {
    // Runs the call and returns the text of the KXException it throws, or an empty string when it
    // throws none.
    const auto message = [](auto make) {
        try {
            make();
        } catch (const KXException& e) {
            return std::u16string(e.What());
        }
        return std::u16string();
    };
    EXPECT_EQ(message([] { KXCountingSemaphore(5, 3); }),
              u"KXCountingSemaphore exception: initial greater than the maximum");

    KXCountingSemaphore semaphore(2, 3);
    // 2 + 2 would pass the maximum of 3. The whole release is refused, not cut to fit, so the
    // count stays 2.
    EXPECT_EQ(message([&] { semaphore.Unlock(2); }), u"KXCountingSemaphore overflow");
    EXPECT_EQ(semaphore.GetCount(), 2u);
    EXPECT_EQ(semaphore.GetSize(), 3u);
    EXPECT_TRUE(semaphore.TryLock(0));
    // Only 2 are left, and a refused request takes none of them: the next line still gets both.
    EXPECT_FALSE(semaphore.TryLock(3));
    EXPECT_TRUE(semaphore.TryLock(2));
    EXPECT_EQ(semaphore.GetCount(), 0u);
    // More than the maximum can never come.
    EXPECT_FALSE(message([&] { semaphore.Lock(4); }).empty());

    // Needs two units at once. The count goes from 0 to 1 with post(1), which is not enough, then
    // to 3 with Unlock(2); the taker removes 2 and leaves 1.
    auto taker = std::async(std::launch::async, [&] {
        semaphore.wait(2);
        return semaphore.GetCount();
    });
    EXPECT_TRUE(StillWaiting(taker));
    semaphore.post(1);
    EXPECT_TRUE(StillWaiting(taker));
    semaphore.Unlock(2);
    EXPECT_EQ(taker.get(), 1u);

    EXPECT_EQ(KXCountingSemaphore().GetSize(), 0x7FFFFFFFu);
    EXPECT_EQ(KXCountingSemaphore().GetCount(), 1u);
}

// Turns start at 1, and each is granted once the turn before it has been unlocked. Turn 3
// therefore waits through both the gap before turn 2 and turn 2 itself.
TEST(KXBaton, TurnsComeInOrder) {
    KXBaton baton;
    baton.Lock(1);
    baton.Unlock();

    auto third = std::async(std::launch::async, [&] {
        baton.Lock(3);
        baton.Unlock();
        return true;
    });
    EXPECT_TRUE(StillWaiting(third));
    baton.Lock(2);
    EXPECT_TRUE(StillWaiting(third));  // turn 2 is still held
    baton.Unlock();
    EXPECT_TRUE(third.get());

    // Threads that start in any order take their turns in order.
    KXBaton ordered;
    std::vector<int> order;
    std::vector<std::thread> threads;
    // Started from 8 down to 1, so that start order works against turn order. The vector needs no
    // lock of its own, because a thread appends only during its turn.
    for (int turn = 8; turn >= 1; --turn) {
        threads.emplace_back([&, turn] {
            ordered.Lock(turn);
            order.push_back(turn);
            ordered.Unlock();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

    // A turn already passed is granted at once.
    ordered.Lock(5);
    ordered.Unlock();
}

// Eight threads write 200 lines each, every line in several pieces under one lock. Pieces from two
// threads on one line would show that the lock failed.
ORV_CHILD_SCENARIO(console_lines) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                KXLockedCOUT lock;
                KXLockedCOUT nested;  // recursive
                std::wostream& out = KXLockedCOUT::GetCout(1);
                out << "line " << t << ' ' << i << u" caf\u00e9 ";
                // A surrogate pair written unit by unit is one character.
                out << KXString(u"\U0001F600").c_str()[0] << KXString(u"\U0001F600").c_str()[1];
                out << L" end" << std::endl;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Without a line end, written at exit.
    KXConsoleOut() << u"last";
    return 0;
}

TEST(KXLockedCOUT, WholeLinesInUTF8) {
    const orvtest::ChildResult result = orvtest::RunScenario("console_lines");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    std::string line;
    std::map<int, int> perThread;
    int count = 0;
    // getline also returns a last line without a line end. Leaving the loop at "last" keeps that
    // word in the variable, so the check below tells the marker from output that simply stopped.
    while (std::getline(lines, line) && line != "last") {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "line %d %d", &t, &i), 2) << line;
        // The accented letter is two bytes in UTF-8 and the surrogate pair one sequence of four;
        // units converted singly would not give these bytes.
        const std::string expected =
            "line " + std::to_string(t) + " " + std::to_string(i) + " caf\xC3\xA9 \xF0\x9F\x98\x80 end";
        ASSERT_EQ(line, expected);
        // A new map entry starts at 0, so each thread's numbers must run 0, 1, 2 and so on,
        // whatever lines of other threads lie between.
        EXPECT_EQ(perThread[t]++, i);
        ++count;
    }
    EXPECT_EQ(count, 1600);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(GlbGetTraceLevel(), 1u);
}

}  // namespace
