// Callbacks and threads: the registry, ownership, exit callbacks, priorities, names and switches.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "Eventually.h"
#include "KXCallback.h"
#include "KXException.h"
#include "KXLock.h"
#include "KXStackDump.h"
#include "KXStringPrint.h"
#include "KXThread.h"

namespace {

using namespace std::chrono_literals;

// Runs a function as the thread's callback.
class Body {
public:
    explicit Body(std::function<void()> run) : run_(std::move(run)) {}
    void Run() { run_(); }

    // The callback points to this Body, which must outlive every thread that uses it. Each call
    // makes a new callback object, so one Body can serve several threads.
    KXSmartPtr<KXCallback> Callback() {
        return new KXCallbackMethVoid<Body>(this, &Body::Run, KXString(u"test"));
    }

private:
    std::function<void()> run_;
};

// A thread that tells when it is destroyed.
class WatchedThread : public KXThread {
public:
    WatchedThread(const KXSmartPtr<KXCallback>& callback, std::atomic<bool>& destroyed)
        : KXThread(callback), destroyed_(destroyed) {}
    // The flag belongs to the test, not to the thread, so it can still be read after the object is
    // gone.
    ~WatchedThread() override { destroyed_ = true; }

private:
    std::atomic<bool>& destroyed_;
};

struct Pair : KXCallbackArgs {
    int left = 0;
    int right = 0;
};

struct Adder {
    int sum = 0;
    // A null pair subtracts 1, which makes a call with a null argument visible in the sum.
    void Add(Pair* pair) { sum += pair ? pair->left + pair->right : -1; }
};

TEST(KXCallback, MethodsAreCalledWithTheirArguments) {
    Adder adder;
    Pair* pair = new Pair;
    pair->left = 2;
    pair->right = 3;
    const KXSmartPtr<KXCallback> withArgs(
        new KXCallbackMeth<Adder, Pair*>(&adder, &Adder::Add, KXString(u"add"), pair));
    // The callback is the only holder of the pair, so the test must not delete it.
    EXPECT_EQ(pair->NbRef(), 1u);
    withArgs->Call();
    EXPECT_EQ(adder.sum, 5);
    // Call without an argument uses the stored pair, 2 + 3 = 5. An explicit null replaces it for
    // this call, giving 5 - 1 = 4.
    withArgs->Call(nullptr);
    EXPECT_EQ(adder.sum, 4);

    // Arguments of four kinds; places given as untyped pointers carry nothing.
    const KXSmartPtr<KXCallbackArgs> values(new KXCallbackArgsT<KXString, int>(KXString(u"a"), 7));
    const auto* typed = static_cast<KXCallbackArgsT<KXString, int>*>(values.GetPtr());
    EXPECT_EQ(typed->arg1, KXString(u"a"));
    EXPECT_EQ(typed->arg2, 7);
    EXPECT_EQ(typed->arg3, nullptr);
}

TEST(KXCallback, ArgumentsOnTheStackOutliveTheirHolders) {
    Adder adder;
    OnTheStack<Pair> pair;
    pair.left = 1;
    {
        const KXSmartPtr<KXCallback> callback(
            new KXCallbackMeth<Adder, Pair*>(&adder, &Adder::Add, KXString(), &pair));
        callback->Call();
        // One reference is the object's own and one the callback's. Because its own remains, the
        // count never falls to zero and nothing tries to delete an object on the stack.
        EXPECT_EQ(pair.NbRef(), 2u);
    }
    EXPECT_EQ(pair.NbRef(), 1u);  // released, not deleted
    EXPECT_EQ(adder.sum, 1);
}

TEST(KXThread, RegistryFollowsTheThread) {
    KXEventSemaphore release;
    KXThread* seenInside = nullptr;
    Body body([&] {
        seenInside = KXThread::GetCurrentThreadP();
        // Keeps the thread inside its body, so the checks on a running thread below cannot race
        // with its end.
        release.Wait();
    });
    const KXSmartPtr<KXThread> thread(new KXThread(body.Callback()));
    EXPECT_FALSE(thread->IsStarted());
    EXPECT_FALSE(thread->Exists());
    ASSERT_TRUE(thread->Start().Good());
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_NE(thread->GetThreadId().id, 0u);

    // Flags by id reach the object while it runs.
    KXThread::SetFlag(thread->GetThreadId(), 0x100);
    EXPECT_TRUE(thread->IsFlagSet(0x100));
    EXPECT_TRUE(KXThread::IsFlagSet(thread->GetThreadId(), 0x100));

    // Started twice: core error 15.
    EXPECT_EQ(int(thread->Start()), 15);

    release.Post();
    // Not running once the callback returned, before anybody joins.
    EXPECT_TRUE(Eventually([&] { return !thread->Exists(); }));
    EXPECT_TRUE(thread->IsStarted());
    // The flag was set on the object, but an id is only looked up among running threads, so the
    // answer is now false.
    EXPECT_FALSE(KXThread::IsFlagSet(thread->GetThreadId(), 0x100));
    EXPECT_EQ(seenInside, thread.GetPtr());
    // The test's own thread was not made by KXThread and has no object.
    EXPECT_EQ(KXThread::GetCurrentThreadP(), nullptr);

    thread->Join();
    thread->Join();  // once only
    try {
        // The join has used up the id, so waiting by id must throw instead of waiting for a thread
        // that is gone.
        KXThread::WaitForThread(thread->GetThreadId(), 10);
        ADD_FAILURE() << "waited twice";
    } catch (const KXException& e) {
        EXPECT_EQ(KXString(e.What()), KXString(u"Invalid Thread ID"));
    }
}

TEST(KXThread, WaitForThreadWaitsInSlices) {
    Body body([] { std::this_thread::sleep_for(60ms); });
    const KXSmartPtr<KXThread> thread(new KXThread(body.Callback()));
    ASSERT_TRUE(thread->Start().Good());
    // The 5 is a slice, not a limit: the next check, made without Eventually, holds only if the
    // call returned after the body's sleep of 60 ms.
    KXThread::WaitForThread(thread->GetThreadId(), 5);
    EXPECT_FALSE(thread->Exists());
    thread->Join();  // already waited for by its id: nothing to do
}

ORV_CHILD_SCENARIO(thread_throws) {
    // The parent must set THROW_KIND, because a std::string cannot be made from a null pointer.
    const char* kind = std::getenv("THROW_KIND");
    Body body([kind] {
        if (std::string(kind) == "core") {
            throw KXException(KXString(u"core failure"), true);
        }
        if (std::string(kind) == "std") {
            throw std::runtime_error("std failure");
        }
        // An int matches neither exception type and ends in the report for everything else.
        throw 42;
    });
    // Adding 1 and 10 tells the callbacks apart: 11 means that each ran once, while 1 or 10 would
    // show which one was left out.
    std::atomic<int> exits{0};
    Body exitA([&] { exits += 1; });
    Body exitB([&] { exits += 10; });
    const KXSmartPtr<KXThread> thread(new KXThread(body.Callback()));
    thread->AddExitFunction(exitA.Callback());
    thread->AddExitFunction(exitB.Callback());
    thread->Start();
    thread->Join();
    std::fflush(stdout);
    std::printf("exits=%d\nexists=%d\n", exits.load(), thread->Exists());
    return 0;
}

TEST(KXThread, ThrowingCallbackStillRunsItsExitCallbacks) {
    const struct {
        const char* kind;
        const char* report;
    } cases[] = {
        {"core", "EXCEPTION: core failure"},
        {"std", "std::exception: std failure"},
        {"other", "unhandled exception\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const orvtest::ChildResult result =
            orvtest::RunScenario("thread_throws", {std::string("THROW_KIND=") + c.kind});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.Values().at("exits"), "11");
        EXPECT_EQ(result.Values().at("exists"), "0");
        // The newline in the text for "other" matters: without it, the text would also match the
        // line "unhandled exception in KXThread", which is expected in all three cases.
        EXPECT_NE(result.out.find(c.report), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("unhandled exception in KXThread"), std::string::npos) << result.out;
    }
}

TEST(KXThread, DeleteOnEndNeverDeletesUnderAHolder) {
    KXEventSemaphore release;
    std::atomic<bool> destroyed{false};
    Body body([&] { release.Wait(); });

    // Held: the holder's reference keeps it after its body has ended.
    KXSmartPtr<KXThread> held(new WatchedThread(body.Callback(), destroyed));
    held->SetDeleteOnEnd(true);
    ASSERT_TRUE(held->Start().Good());
    release.Post();
    ASSERT_TRUE(Eventually([&] { return !held->Exists(); }));
    // Leaves the ended thread time to delete itself wrongly; without the pause the next check
    // could pass too early.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(held->NbRef(), 1u);
    // Drops the last reference, so the object is destroyed right here and the flag can be checked
    // without waiting.
    held = 0;
    EXPECT_TRUE(destroyed);

    // Owned by a plain pointer: it goes when its body ends.
    release.Reset();
    // The event stays set once posted. Without the reset above, the second body would not block,
    // and the object could be gone before the test expects it to be alive.
    destroyed = false;
    // After Start this pointer is good only while the body is blocked. Once release is posted, the
    // object may be deleted at any time and must not be touched.
    KXThread* plain = new WatchedThread(body.Callback(), destroyed);
    plain->SetDeleteOnEnd(true);
    ASSERT_TRUE(plain->Start().Good());
    EXPECT_FALSE(destroyed);
    release.Post();
    EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
}

TEST(KXThread, CountedThreadOutlivesItsLastHolderWhileRunning) {
    KXEventSemaphore release;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> finished{false};
    Body body([&] {
        release.Wait();
        finished = true;
    });
    KXSmartPtr<KXThread> thread(new WatchedThread(body.Callback(), destroyed));
    ASSERT_TRUE(thread->Start().Good());
    thread = 0;  // the body's own reference remains
    EXPECT_FALSE(destroyed);
    release.Post();
    // Also keeps the locals alive: the thread uses body, release and both flags by reference, so
    // the test may not return before it is done with them.
    EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
    EXPECT_TRUE(finished);
}

TEST(KXThread, JoiningItselfDoesNotWait) {
    // Declared first because the exit callback captures it by reference; it is assigned before
    // Start, so the callback never sees it empty.
    KXSmartPtr<KXThread> thread;
    std::promise<void> joined;
    Body exit([&] {
        // Runs on the very thread it joins, so a real wait would never end. The promise with its
        // limit of 5 s turns such a hang into a failure.
        thread->Join();  // from its own exit callback
        joined.set_value();
    });
    Body body([] {});
    thread = new KXThread(body.Callback());
    thread->AddExitFunction(exit.Callback());
    ASSERT_TRUE(thread->Start().Good());
    EXPECT_EQ(joined.get_future().wait_for(5s), std::future_status::ready);
    // The join from inside must not count as the real one: after this call from another thread,
    // the thread has to be gone.
    thread->Join();
    EXPECT_FALSE(thread->Exists());
}

TEST(KXThread, PrioritiesMapToTheThread) {
    // Lowest is ten nice steps below the process; from a process niced further the steps merge.
    if (getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())) > 9) {
        // Nice values end at 19. From 9, ten steps just fit; from 12 they would be cut from 22 to
        // 19, and the lowest priority could no longer be told from the one above.
        GTEST_SKIP() << "the process runs at too low a priority";
    }
    std::atomic<int> seen{0};
    // The priority is read from inside because the thread must still be alive to be asked.
    Body body([&] { seen = KXThread::GetThreadPriority(KXThread::GetCurrentThreadID()); });
    {
        // The test has no Join and reads the result right after the block, so it relies on the
        // destructor waiting for the thread.
        KXThread thread(body.Callback());
        ASSERT_TRUE(thread.Start(KXThreadPriority::Lowest).Good());
    }
    EXPECT_EQ(seen, KXThreadPriority::Lowest);

    // Raising a thread needs a privilege; without it the request is ignored, not refused.
    std::atomic<bool> raisedRan{false};
    Body raised([&] { raisedRan = true; });
    {
        KXThread thread(raised.Callback());
        ASSERT_TRUE(thread.Start(KXThreadPriority::TimeCritical).Good());
    }
    EXPECT_TRUE(raisedRan);

    // A value that is no priority: the error, and nothing started.
    std::atomic<bool> ran{false};
    Body never([&] { ran = true; });
    KXThread refused(never.Callback());
    const KXErrorID result = refused.Start(7);
    EXPECT_TRUE(result.Bad());
    EXPECT_FALSE(refused.IsStarted());
    // Gives a thread started by mistake time to set the flag.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
    // An empty id names no thread: setting fails, and reading gives the error value, not a
    // priority.
    EXPECT_FALSE(KXThread::SetThreadPriority(KXThread_t(), KXThreadPriority::Normal));
    EXPECT_EQ(KXThread::GetThreadPriority(KXThread_t()), KXThreadPriority::ErrorReturn);
}

TEST(KXThread, NamesAreCutAndReachOtherThreads) {
    KXEventSemaphore named;
    KXEventSemaphore release;
    std::string seen;
    Body body([&] {
        // Waits until the test has set the name from outside; otherwise the body could read it too
        // early.
        named.Wait();
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
        release.Wait();
    });
    KXThread thread(body.Callback());
    ASSERT_TRUE(thread.Start().Good());
    SetThreadName(thread.GetThreadId(), "ProfileGroupMember-7");
    named.Post();
    // Must come before the Join, or the body would wait forever and the Join with it.
    release.Post();
    thread.Join();
    // Linux allows 15 characters and a terminator, and pthread_setname_np refuses longer names
    // instead of cutting them. The 20 characters must therefore be cut beforehand, which leaves
    // "ProfileGroupMem".
    EXPECT_EQ(seen, "ProfileGroupMem");
}

TEST(KXThread, ThreadKeysAreLocalToEachThread) {
    const uint32_t key = KXThread::AllocateThreadKey();
    ASSERT_NE(key, 0xFFFFFFFFu);
    int here = 1;
    int there = 2;
    EXPECT_TRUE(KXThread::Set(key, &here));
    // Starts out non-null, so the null found afterwards proves that the body ran and that its slot
    // was empty.
    void* seen = &here;
    Body body([&] {
        seen = KXThread::Get(key);
        KXThread::Set(key, &there);
    });
    {
        KXThread thread(body.Callback());
        thread.Start();
    }
    EXPECT_EQ(seen, nullptr);
    // The body stored its own pointer under the same key; the value of this thread is untouched.
    EXPECT_EQ(KXThread::Get(key), &here);
    KXThread::ReleaseThreadKey(key);
}

TEST(KXThread, DumpingAllStacksLeavesThreadsRunning) {
    KXEventSemaphore release;
    std::atomic<int> done{0};
    Body body([&] {
        release.Wait();
        KXThread::Milli_sleep(5);
        ++done;
    });
    std::vector<KXSmartPtr<KXThread>> threads;
    for (int i = 0; i < 3; ++i) {
        // All three threads share one Body, but each has a callback of its own.
        threads.push_back(new KXThread(body.Callback()));
        ASSERT_TRUE(threads.back()->Start().Good());
    }
    KXDumpAllStacks();
    // One post frees all three threads, because the event stays set.
    release.Post();
    for (const KXSmartPtr<KXThread>& thread : threads) {
        thread->Join();
    }
    // Each thread must get past its wait and its sleep after the dump, so a thread that the dump
    // stopped or ended would be missing here.
    EXPECT_EQ(done, 3);
}

ORV_CHILD_SCENARIO(thread_stack_size) {
    std::atomic<size_t> first{0};
    std::atomic<size_t> second{0};
    // A plain pointer is enough: it is changed only between the two blocks, when the first thread
    // has ended and the second does not exist yet.
    std::atomic<size_t>* target = &first;
    Body body([&] {
        pthread_attr_t attributes;
        // Asks for the attributes of the running thread, so the size is the one really in use and
        // not the one requested. The call fills the object, which has to be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attributes);
        size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        *target = size;
    });
    {
        KXThread thread(body.Callback());
        thread.Start();
    }
    // Read once per process.
    setenv("KX_THREAD_STACKSIZE", "4194304", 1);
    // If the variable were read again, the second thread would report 4194304 instead of the size
    // of the first.
    target = &second;
    {
        KXThread thread(body.Callback());
        thread.Start();
    }
    // Fresh attributes carry the system's default size, which the parent needs to judge the values
    // that are not accepted.
    pthread_attr_t defaults;
    pthread_attr_init(&defaults);
    size_t system = 0;
    pthread_attr_getstacksize(&defaults, &system);
    std::printf("first=%zu\nsecond=%zu\nsystem=%zu\n", first.load(), second.load(), system);
    return 0;
}

TEST(KXThread, StackSizeComesFromTheEnvironmentOnce) {
    const struct {
        const char* value;
        const char* expected;  // "system" for the default
    } cases[] = {{"1048576", "1048576"}, {"abc", "system"}, {"-5", "system"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const orvtest::ChildResult result =
            orvtest::RunScenario("thread_stack_size", {std::string("KX_THREAD_STACKSIZE=") + c.value});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto values = result.Values();
        // A text that is no number and a negative one both fall back to the default; 1048576 must
        // be used exactly.
        const std::string expected = std::string(c.expected) == "system" ? values.at("system") : c.expected;
        EXPECT_EQ(values.at("first"), expected);
        EXPECT_EQ(values.at("second"), expected);
    }
}

ORV_CHILD_SCENARIO(thread_com_model) {
    std::atomic<bool> single{false};
    Body body([&] { single = KXThread::GetCurrentThreadP()->IsFlagSet(KXThread::ComSingleThreaded); });
    // Returns the earlier setting, hence "before=0". The new one holds for threads started from
    // now on, so the thread below must see the flag on its own object.
    const bool before = KXThread::InitializeCOM(true);
    {
        KXThread thread(body.Callback());
        thread.Start();
    }
    // Returns the model it replaces: the parent expects 1, the single-threaded one chosen by the
    // call with true.
    const KXThread::ComModel previous = KXThread::InitializeCOM(KXThread::ComMultiThreaded);
    std::printf("before=%d\nsingle=%d\nprevious=%d\nsta=%d\n", before, single.load(), int(previous),
                KXThread::IsSingleThreadedCOMApartment());
    return 0;
}

TEST(KXThread, ComModelAppliesToLaterThreads) {
    const orvtest::ChildResult result = orvtest::RunScenario("thread_com_model");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("before"), "0");
    EXPECT_EQ(values.at("single"), "1");
    EXPECT_EQ(values.at("previous"), "1");
    EXPECT_EQ(values.at("sta"), "0");  // there are no apartments
}

}  // namespace
