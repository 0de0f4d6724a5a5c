// The hook framework: an embedding program (the server with its user-exit scripts) takes part in fixed
// events of the library by advising hooks to the lists that the observed objects own.
//
//   class Audit : public ORVConnectionUE {
//       void OnBeforeStartTransaction(ORVStatus& status, ORVConnection*, ORVTransaction*) override {
//           status.Add(ORVErrorFromMessage(3088));         // taken care of: the library skips its own
//       }
//   } audit;
//   connection->UE.Advise(&audit);
//
// - A list calls its hooks in priority order (lower first), hooks of one priority by address; every
//   hook is called, whatever the status holds. A hook that does not implement the list's interface is
//   passed over. Hooks may live in plug-ins loaded with RTLD_LOCAL: the interfaces and lists have
//   their type information in this library.
// - Firing an event (ORVFireEvent): the "before" operation; unless the status then holds an error or
//   a 3088, the library's own action, whose failures join the status; the "after" operation with the
//   same status; every 3088 removed before the status leaves.
// - A hook belongs to its creator; destroying it unadvises it from every list. Destroying a list
//   leaves its hooks alive and tells them. No list is locked: advise and unadvise one list from one
//   thread at a time; it may be fired from several at once.
// - Every interface derives virtually from ORVUserExit, so a hook implementing several interfaces has
//   one priority and one set of lists.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"
#include "status/ORVStatus.h"

class ORVAdapter;
class ORVConnection;
class ORVTransaction;
class ORVUserExitListBase;

class ORV_LIB_API ORVUserExit {
public:
    ORVUserExit() = default;
    ORVUserExit(const ORVUserExit&) = delete;
    ORVUserExit& operator=(const ORVUserExit&) = delete;
    // Unadvises the hook from every list it is advised to.
    virtual ~ORVUserExit();

    virtual int32_t GetPriority() const;
    size_t GetNbProvider() const noexcept { return providers_.size(); }
    bool operator<(const ORVUserExit& other) const { return GetPriority() < other.GetPriority(); }
    bool operator==(const ORVUserExit& other) const { return GetPriority() == other.GetPriority(); }

protected:
    friend class ORVUserExitListBase;
    virtual void ProviderAdd(ORVUserExitListBase* list);
    virtual void ProviderRemove(ORVUserExitListBase* list);

private:
    std::set<ORVUserExitListBase*> providers_;
};

// Lower priority first; one priority by address.
struct ORV_LIB_API ORVUserExitPCmp {
    bool operator()(const ORVUserExit* a, const ORVUserExit* b) const;
};

class ORV_LIB_API ORVUserExitListBase {
public:
    ORVUserExitListBase() = default;
    ORVUserExitListBase(const ORVUserExitListBase&) = delete;
    ORVUserExitListBase& operator=(const ORVUserExitListBase&) = delete;
    virtual ~ORVUserExitListBase();

    // Advising a hook twice keeps one entry.
    void Advise(ORVUserExit* hook);
    void UnAdvise(ORVUserExit* hook);
    size_t GetNbUserExit() const noexcept { return hooks_.size(); }

protected:
    // Calls `call` with the interface pointer `resolve` finds for each hook, in calling order, as the
    // hooks are when the dispatch starts (a hook may unadvise itself); hooks without one are passed
    // over. A few hooks, the usual case of a dispatch per object, are copied without an allocation.
    template <class Resolve, class Call>
    void ForEachHook(const Resolve& resolve, const Call& call) {
        // Most lists are empty: they cost no more than this test.
        if (!entries_.empty()) {
            WalkHooks(resolve, call);
        }
    }

private:
    template <class Resolve, class Call>
    void WalkHooks(const Resolve& resolve, const Call& call) {
        const size_t count = entries_.size();
        constexpr size_t kFew = 4;
        void* few[kFew];
        std::vector<void*> many;
        void** casts = few;
        if (count > kFew) {
            many.resize(count);
            casts = many.data();
        }
        // Every cast before the first call: a hook's call may change the list, or end it.
        for (size_t i = 0; i < count; ++i) {
            casts[i] = entries_[i].CastFor(resolve);
        }
        for (size_t i = 0; i < count; ++i) {
            if (casts[i]) {
                call(casts[i]);
            }
        }
    }

    // A hook with what the list's run-time cast answered for it, and the hook's vtable then. The cast
    // answers the same while that vtable stays: it changes only while the hook is constructed or
    // destroyed, when a cast may answer differently (nothing for an interface already destroyed).
    // Lists may be dispatched from several threads at once: the pair is kept in atomics, the cast
    // published before the vtable it belongs to.
    struct Entry {
        explicit Entry(ORVUserExit* h) noexcept : hook(h) {}
        Entry(const Entry& other) noexcept
            : hook(other.hook),
              vtable(other.vtable.load(std::memory_order_acquire)),
              cast(other.cast.load(std::memory_order_relaxed)) {}
        Entry& operator=(const Entry& other) noexcept {
            hook = other.hook;
            cast.store(other.cast.load(std::memory_order_relaxed), std::memory_order_relaxed);
            vtable.store(other.vtable.load(std::memory_order_relaxed), std::memory_order_release);
            return *this;
        }
        template <class Resolve>
        void* CastFor(const Resolve& resolve) {
            const void* now = VTableOf(hook);
            if (now == vtable.load(std::memory_order_acquire)) {
                return cast.load(std::memory_order_relaxed);
            }
            void* answer = resolve(hook);
            cast.store(answer, std::memory_order_relaxed);
            vtable.store(now, std::memory_order_release);
            return answer;
        }

        ORVUserExit* hook;
        std::atomic<const void*> vtable{nullptr};
        std::atomic<void*> cast{nullptr};
    };
    // The vtable pointer of the hook's ORVUserExit part: its first word, ORVUserExit having no base.
    static const void* VTableOf(const ORVUserExit* hook) noexcept {
        const void* vtable = nullptr;
        std::memcpy(&vtable, static_cast<const void*>(hook), sizeof vtable);
        return vtable;
    }

    std::set<ORVUserExit*, ORVUserExitPCmp> hooks_;
    // The hooks in the set's order, each with its cast.
    std::vector<Entry> entries_;
};

// A list of hooks of one interface.
template <class Interface>
class ORV_LIB_API ORVUserExitList : public ORVUserExitListBase {
public:
    ~ORVUserExitList() override;

protected:
    // Calls the operation on every hook of the interface, in order.
    template <class... Params, class... Args>
    void Dispatch(void (Interface::*operation)(ORVStatus&, Params...), ORVStatus& status, Args&&... args) {
        ForEachHook([](ORVUserExit* hook) -> void* { return dynamic_cast<Interface*>(hook); },
                    [&](void* target) { (static_cast<Interface*>(target)->*operation)(status, args...); });
    }
};

template <class Interface>
ORVUserExitList<Interface>::~ORVUserExitList() = default;

// Fires one event: before, the action unless an error or 3088 stands, after, then 3088 removed.
template <class Before, class Action, class After>
void ORVFireEvent(ORVStatus& status, const Before& before, const Action& action, const After& after) {
    before();
    if (!status.IsError() && !status.Is(ORVStatusNumber::HookHandled)) {
        status.Add(action());
    }
    after();
    status.DeleteNumber(ORVStatusNumber::HookHandled);
}

// ---- Getting and deleting adapters ---------------------------------------------------------------

class ORV_LIB_API ORVAdapterManagerUE : public virtual ORVUserExit {
public:
    ~ORVAdapterManagerUE() override;
    // The name is not registered: a hook may supply the adapter; an error or 3088 prevents the load.
    virtual void OnBeforeGetAdapter(ORVStatus& status, const KXString& name, ORVAdapter*& adapter);
    // Before the adapter is handed out.
    virtual void OnAfterGetAdapter(ORVStatus& status, const KXString& name, ORVAdapter*& adapter);
    virtual void OnBeforeDeleteAdapter(ORVStatus& status, ORVAdapter* adapter);
    virtual void OnAfterDeleteAdapter(ORVStatus& status, ORVAdapter* adapter);
};

// The list's code and type information live in the library.
extern template class ORVUserExitList<ORVAdapterManagerUE>;

class ORV_LIB_API ORVAdapterManagerUEList : public ORVUserExitList<ORVAdapterManagerUE> {
public:
    ~ORVAdapterManagerUEList() override;
    void OnBeforeGetAdapter(ORVStatus& status, const KXString& name, ORVAdapter*& adapter);
    void OnAfterGetAdapter(ORVStatus& status, const KXString& name, ORVAdapter*& adapter);
    void OnBeforeDeleteAdapter(ORVStatus& status, ORVAdapter* adapter);
    void OnAfterDeleteAdapter(ORVStatus& status, ORVAdapter* adapter);
};

// ---- Opening and closing connections -------------------------------------------------------------

class ORV_LIB_API ORVAdapterUE : public virtual ORVUserExit {
public:
    ~ORVAdapterUE() override;
    // A hook may supply the connection; an error or 3088 prevents the adapter's own.
    virtual void OnBeforeOpen(ORVStatus& status, ORVAdapter* adapter, ORVConnection*& connection);
    // Also after a failed open (the connection null, the status holding why).
    virtual void OnAfterOpen(ORVStatus& status, ORVAdapter* adapter, ORVConnection*& connection);
    // An error or 3088 keeps the connection open.
    virtual void OnBeforeClose(ORVStatus& status, ORVConnection* connection);
    virtual void OnAfterClose(ORVStatus& status, ORVConnection* connection);
    // Fired by the embedding program only, for a connection whose communication failed; the flag and
    // the text are its own.
    virtual void OnCommFailure(ORVStatus& status, const ORVStatus& failure, ORVConnection* connection, bool& flag,
                               KXString& text);
};

// The list's code and type information live in the library.
extern template class ORVUserExitList<ORVAdapterUE>;

class ORV_LIB_API ORVAdapterUEList : public ORVUserExitList<ORVAdapterUE> {
public:
    ~ORVAdapterUEList() override;
    void OnBeforeOpen(ORVStatus& status, ORVAdapter* adapter, ORVConnection*& connection);
    void OnAfterOpen(ORVStatus& status, ORVAdapter* adapter, ORVConnection*& connection);
    void OnBeforeClose(ORVStatus& status, ORVConnection* connection);
    void OnAfterClose(ORVStatus& status, ORVConnection* connection);
    void OnCommFailure(ORVStatus& status, const ORVStatus& failure, ORVConnection* connection, bool& flag,
                       KXString& text);
};

// ---- Transactions --------------------------------------------------------------------------------

class ORV_LIB_API ORVConnectionUE : public virtual ORVUserExit {
public:
    ~ORVConnectionUE() override;
    virtual void OnBeforeStartTransaction(ORVStatus& status, ORVConnection* connection, ORVTransaction* transaction);
    virtual void OnAfterStartTransaction(ORVStatus& status, ORVConnection* connection, ORVTransaction* transaction);
    virtual void OnBeforeEndTransaction(ORVStatus& status, ORVTransaction* transaction, bool commit);
    virtual void OnAfterEndTransaction(ORVStatus& status, ORVTransaction* transaction, bool commit);
};

// The list's code and type information live in the library.
extern template class ORVUserExitList<ORVConnectionUE>;

class ORV_LIB_API ORVConnectionUEList : public ORVUserExitList<ORVConnectionUE> {
public:
    ~ORVConnectionUEList() override;
    void OnBeforeStartTransaction(ORVStatus& status, ORVConnection* connection, ORVTransaction* transaction);
    void OnAfterStartTransaction(ORVStatus& status, ORVConnection* connection, ORVTransaction* transaction);
    void OnBeforeEndTransaction(ORVStatus& status, ORVTransaction* transaction, bool commit);
    void OnAfterEndTransaction(ORVStatus& status, ORVTransaction* transaction, bool commit);
};
