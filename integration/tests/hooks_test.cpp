/*
 * Checks how lists of user exits dispatch events to the hooks advised to them. Hooks record their
 * calls in a vector owned by the test, and the expected sequence is then compared with it. An
 * event runs in three steps: the hooks before, the library's own action unless a hook's answer
 * prevents it, and the hooks after. The tests also cover the link between hook and list when
 * either dies first, hooks that leave during a dispatch, hooks of another interface, and a hook
 * that lives in a dynamically loaded plug-in.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/ORVAdapter.h"
#include "hooks/ORVUserExit.h"

namespace {

// Records the order of the calls it sees.
class RecordingHook : public ORVConnectionUE {
public:
    // The vector is kept by reference, so it must outlive the hook; the tests declare it first.
    RecordingHook(int32_t priority, int id, std::vector<int>& calls) : priority_(priority), id_(id), calls_(calls) {}
    int32_t GetPriority() const override { return priority_; }
    void OnBeforeStartTransaction(ORVStatus& status, ORVConnection*, ORVTransaction*) override {
        // Recorded before leaving the list, so the call shows up even when the hook unadvises
        // itself in it.
        calls_.push_back(id_);
        if (leave_) {
            leave_->UnAdvise(this);
        }
        if (answer_ != 0) {
            status.Add(ORVErrorFromMessage(answer_));
        }
    }
    void OnAfterStartTransaction(ORVStatus& status, ORVConnection*, ORVTransaction*) override {
        // The negated id tells an after-call from a before-call in the same vector: hook 5 leaves
        // 5 and then -5.
        calls_.push_back(-id_);
        // Keeps what the status looked like at this point, because the caller's status may differ
        // once the event is over.
        afterSawError_ = status.IsError();
    }
    int32_t answer_ = 0;
    bool afterSawError_ = false;
    ORVConnectionUEList* leave_ = nullptr;  // unadvises itself from this list when called

private:
    int32_t priority_;
    int id_;
    std::vector<int>& calls_;
};

// A hook of another interface.
class ManagerHook : public ORVAdapterManagerUE {
public:
    void OnBeforeGetAdapter(ORVStatus& status, const KXString&, ORVAdapter*&) override {
        // A warning with number 1 is the trace by which a test sees that this hook was reached.
        status.Add(ORVStatus(ORV::Warning, 1));
    }
};

// Fires the start of a transaction as the library does; answers whether the own action ran.
bool FireStart(ORVConnectionUEList& list, ORVStatus& status) {
    bool acted = false;
    ORVFireEvent(
        status, [&] { list.OnBeforeStartTransaction(status, nullptr, nullptr); },
        [&] {
            // Set only if the event gets as far as the action, which is how a test tells a
            // prevented action from one that ran.
            acted = true;
            return ORVStatus();
        },
        [&] { list.OnAfterStartTransaction(status, nullptr, nullptr); });
    return acted;
}

// Advises itself and fires its list while it is made and while it is destroyed; the part of the
// hook of another interface is gone by then.
class FiresWhileMadeOrDestroyed : public virtual ORVAdapterManagerUE {
public:
    explicit FiresWhileMadeOrDestroyed(ORVConnectionUEList& list) : list_(list) {
        // While this constructor runs, the object's dynamic type is this class, which does not
        // derive from ORVConnectionUE. The list therefore takes the hook in before it can be
        // called as a connection hook.
        list_.Advise(this);
        Fire();
    }
    ~FiresWhileMadeOrDestroyed() override { Fire(); }
    void Fire() {
        ORVStatus status;
        list_.OnBeforeStartTransaction(status, nullptr, nullptr);
    }

private:
    ORVConnectionUEList& list_;
};

class TwoInterfaces : public ORVConnectionUE, public FiresWhileMadeOrDestroyed {
public:
    TwoInterfaces(ORVConnectionUEList& list, std::vector<int>& calls)
        : FiresWhileMadeOrDestroyed(list), calls_(calls) {}
    // The dynamic type is still TwoInterfaces here, so this call reaches the override below. The
    // base destructor fires again afterwards, when the override can no longer be called.
    ~TwoInterfaces() override { Fire(); }
    void OnBeforeStartTransaction(ORVStatus&, ORVConnection*, ORVTransaction*) override {
        calls_.push_back(1);
    }

private:
    std::vector<int>& calls_;
};

}  // namespace

TEST(Hooks, CalledByPriorityThenAddress) {
    std::vector<int> calls;
    RecordingHook five(5, 5, calls);
    RecordingHook zeroA(0, 1, calls);
    RecordingHook zeroB(0, 2, calls);
    ORVConnectionUEList list;
    list.Advise(&five);
    list.Advise(&zeroB);
    list.Advise(&zeroA);
    list.Advise(&zeroA);
    // Four calls to Advise, three hooks: advising zeroA a second time adds nothing.
    EXPECT_EQ(list.GetNbUserExit(), 3u);
    ORVStatus status;
    EXPECT_TRUE(FireStart(list, status));
    // The placement of the two locals is up to the compiler, so the expected order is worked out
    // at run time. If zeroB lies lower, lower is 2, higher is 3 - 2 = 1, and the calls are 2, 1,
    // 5, -2, -1, -5. The after-calls keep the order of the before-calls instead of reversing it.
    const int lower = &zeroA < &zeroB ? 1 : 2;
    const int higher = 3 - lower;
    EXPECT_EQ(calls, (std::vector<int>{lower, higher, 5, -lower, -higher, -5}));
}

// A dispatch calls the hooks advised when it started, also when one leaves on the way; the next one
// no longer calls it. With a few hooks and with many.
TEST(Hooks, AHookThatLeavesDuringADispatchIsCalledOnceMore) {
    for (const int count : {3, 6}) {
        SCOPED_TRACE(count);
        std::vector<int> calls;
        std::vector<std::unique_ptr<RecordingHook>> hooks;
        ORVConnectionUEList list;
        for (int id = 1; id <= count; ++id) {
            hooks.push_back(std::make_unique<RecordingHook>(id, id, calls));
            list.Advise(hooks.back().get());
        }
        hooks.front()->leave_ = &list;
        ORVStatus status;
        list.OnBeforeStartTransaction(status, nullptr, nullptr);
        list.OnBeforeStartTransaction(status, nullptr, nullptr);
        std::vector<int> expected;
        for (int id = 1; id <= count; ++id) {
            expected.push_back(id);
        }
        // The second dispatch starts at hook 2, as hook 1 left during the first. For three hooks
        // the whole record is 1, 2, 3, 2, 3.
        for (int id = 2; id <= count; ++id) {
            expected.push_back(id);
        }
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(list.GetNbUserExit(), static_cast<size_t>(count - 1));
    }
}

TEST(Hooks, ADestroyedHookLeavesEveryList) {
    std::vector<int> calls;
    ORVConnectionUEList first;
    ORVConnectionUEList second;
    {
        RecordingHook hook(0, 1, calls);
        first.Advise(&hook);
        second.Advise(&hook);
        EXPECT_EQ(hook.GetNbProvider(), 2u);
    }
    EXPECT_EQ(first.GetNbUserExit(), 0u);
    EXPECT_EQ(second.GetNbUserExit(), 0u);

    RecordingHook survivor(0, 2, calls);
    {
        // The opposite order of death: the list goes first and must take itself off the hook's
        // providers, so that the count falls from 2 to 1.
        ORVConnectionUEList shortLived;
        shortLived.Advise(&survivor);
        first.Advise(&survivor);
        EXPECT_EQ(survivor.GetNbProvider(), 2u);
    }
    EXPECT_EQ(survivor.GetNbProvider(), 1u);
    first.UnAdvise(&survivor);
    EXPECT_EQ(survivor.GetNbProvider(), 0u);
}

TEST(Hooks, HandledAndFailedEvents) {
    std::vector<int> calls;
    RecordingHook handler(0, 1, calls);
    RecordingHook later(1, 2, calls);
    ManagerHook otherInterface;
    ORVConnectionUEList list;
    list.Advise(&handler);
    list.Advise(&later);
    // The list accepts a hook of another interface but passes over it: the recorded calls below
    // hold only the ids 1 and 2.
    list.Advise(&otherInterface);

    ORVStatus empty;
    ORVConnectionUEList none;
    EXPECT_TRUE(FireStart(none, empty));
    EXPECT_TRUE(empty.IsOk());

    // 3088 is the answer by which a hook says it has handled the event. The action is skipped, the
    // remaining hooks are still called, and the number is taken out of the status, which ends up
    // ok.
    handler.answer_ = 3088;
    ORVStatus handled;
    EXPECT_FALSE(FireStart(list, handled));
    EXPECT_FALSE(handled.Is(3088));
    EXPECT_TRUE(handled.IsOk());
    EXPECT_EQ(calls, (std::vector<int>{1, 2, -1, -2}));

    calls.clear();
    // Any other error also skips the action but stays in the status. The second hook and the
    // after-calls still run, and the after-calls see the error.
    handler.answer_ = 3030;
    ORVStatus failed;
    EXPECT_FALSE(FireStart(list, failed));
    EXPECT_EQ(calls, (std::vector<int>{1, 2, -1, -2}));
    EXPECT_TRUE(later.afterSawError_);
    EXPECT_EQ(failed.GetVal(), 3030);

    ORVAdapter* adapter = nullptr;
    ORVStatus managerStatus;
    ORVAdapter::gGetManager().Advise(&otherInterface);
    ORVAdapter::gGetManager().OnBeforeGetAdapter(managerStatus, u"ORVA10-OleDB", adapter);
    // The manager is shared by the whole process, so the local hook is taken off again at once.
    ORVAdapter::gGetManager().UnAdvise(&otherInterface);
    EXPECT_TRUE(managerStatus.Is(1));
}

TEST(Hooks, AHookInAPluginLoadedLocallyIsReached) {
    // RTLD_LOCAL keeps the plug-in's symbols from binding with those of other libraries, so type
    // information may exist twice. Finding the hook's interface and catching its exception must
    // work even so. RTLD_NOW makes an unresolved symbol fail here rather than in a later call.
    void* plugin = dlopen(ORV_TEST_HOOK_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    using Create = ORVUserExit* (*)(int32_t);
    using Destroy = void (*)(ORVUserExit*);
    const auto create = reinterpret_cast<Create>(dlsym(plugin, "OrvTestHookCreate"));
    const auto destroy = reinterpret_cast<Destroy>(dlsym(plugin, "OrvTestHookDestroy"));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    ORVUserExit* hook = create(3);
    {
        ORVConnectionUEList list;
        list.Advise(hook);
        ORVStatus status;
        list.OnBeforeStartTransaction(status, nullptr, nullptr);
        EXPECT_TRUE(status.Is(4242));
        try {
            ORVStatus ended;
            list.OnBeforeEndTransaction(ended, nullptr, true);
            ADD_FAILURE() << "nothing thrown";
        } catch (const ORVStatus& thrown) {
            EXPECT_EQ(thrown.GetMsg().AsUTF8(), "thrown by the plug-in");
        }
        ORVAdapterManagerUEList managers;
        managers.Advise(hook);  // not of that interface: passed over
        ORVAdapter* adapter = nullptr;
        ORVStatus passed;
        managers.OnBeforeGetAdapter(passed, u"x", adapter);
        EXPECT_TRUE(passed.IsOk());
    }
    EXPECT_EQ(hook->GetNbProvider(), 0u);
    // The hook goes back to the plug-in that made it, and before dlclose, since its destructor is
    // code in that library.
    destroy(hook);
    dlclose(plugin);
}

// A hook is reached through its interface only while that part of it exists: not from its base's
// constructor, yet once it is made; from its own destructor, no longer from its base's.
TEST(Hooks, AHookIsReachedOnlyWhileItsInterfaceExists) {
    std::vector<int> calls;
    ORVConnectionUEList list;
    {
        TwoInterfaces hook(list, calls);
        EXPECT_TRUE(calls.empty());
        hook.Fire();
        hook.Fire();
        EXPECT_EQ(calls.size(), 2u);
    }
    // Only one of the two calls fired during destruction is recorded, the one from the hook's own
    // destructor: 2 + 1 = 3.
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(list.GetNbUserExit(), 0u);
}
