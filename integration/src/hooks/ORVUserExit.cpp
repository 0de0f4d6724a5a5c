/*
 * Keeps hooks and hook lists linked in both directions and forwards adapter, connection and
 * transaction events to the hooks. Advise and UnAdvise make and undo a link, and each updates the
 * list's ordered set, its entries and the hook's set of providers together. The lists' event
 * methods pass a member pointer and their arguments to Dispatch, and the interfaces supply empty
 * bodies for whatever a hook does not override. Lower priorities sort first, and hooks of equal
 * priority are ordered by address.
 */
#include "hooks/ORVUserExit.h"

#include <iterator>

#include "engine/ORVAdapter.h"

template class ORVUserExitList<ORVAdapterManagerUE>;
template class ORVUserExitList<ORVAdapterUE>;
template class ORVUserExitList<ORVConnectionUE>;

// ---- Hooks and lists -----------------------------------------------------------------------------

ORVUserExit::~ORVUserExit() {
    // UnAdvise changes the set that is walked.
    const std::set<ORVUserExitListBase*> providers = providers_;
    for (ORVUserExitListBase* list : providers) {
        list->UnAdvise(this);
    }
}

// The set asks for this on every comparison, so a hook must give the same answer for as long as it
// is advised; otherwise the set's order breaks.
int32_t ORVUserExit::GetPriority() const {
    return 0;
}

// Only the hook's half of the link. Advise calls it after the list has taken the hook; called
// alone, it would leave the two sides disagreeing.
void ORVUserExit::ProviderAdd(ORVUserExitListBase* list) {
    providers_.insert(list);
}

void ORVUserExit::ProviderRemove(ORVUserExitListBase* list) {
    providers_.erase(list);
}

bool ORVUserExitPCmp::operator()(const ORVUserExit* a, const ORVUserExit* b) const {
    const int32_t left = a->GetPriority();
    const int32_t right = b->GetPriority();
    // The address decides ties; without it the set would take two hooks of equal priority for one
    // and refuse the second. std::less gives a total order on pointers, which a bare < does not
    // promise.
    return left != right ? left < right : std::less<const ORVUserExit*>()(a, b);
}

ORVUserExitListBase::~ORVUserExitListBase() {
    // ProviderRemove touches only the hook's own set, so hooks_ can be walked directly. Without
    // this step a hook would keep the address of a destroyed list.
    for (ORVUserExit* hook : hooks_) {
        hook->ProviderRemove(this);
    }
}

void ORVUserExitListBase::Advise(ORVUserExit* hook) {
    if (!hook) {
        return;
    }
    // A hook advised twice is kept once: insert reports false, and neither entries_ nor the hook's
    // providers change.
    const auto [at, added] = hooks_.insert(hook);
    if (added) {
        // entries_ mirrors the order of hooks_. With priorities 0 and 10 present, a new hook of
        // priority 5 lands at set position 1, so its entry goes to index 1.
        entries_.insert(entries_.begin() + std::distance(hooks_.begin(), at), Entry(hook));
        hook->ProviderAdd(this);
    }
}

void ORVUserExitListBase::UnAdvise(ORVUserExit* hook) {
    // A null or unknown hook changes nothing, so UnAdvise may be repeated.
    if (hook && hooks_.erase(hook) > 0) {
        std::erase_if(entries_, [hook](const Entry& entry) { return entry.hook == hook; });
        hook->ProviderRemove(this);
    }
}

ORVAdapterManagerUEList& ORVAdapter::gGetManager() {
    // Never destroyed: hooks of the embedding program may outlive the library's statics.
    static ORVAdapterManagerUEList* manager = new ORVAdapterManagerUEList;
    return *manager;
}

// ---- The interfaces: every operation does nothing unless a hook overrides it ---------------------

ORVAdapterManagerUE::~ORVAdapterManagerUE() = default;
void ORVAdapterManagerUE::OnBeforeGetAdapter(ORVStatus&, const KXString&, ORVAdapter*&) {}
void ORVAdapterManagerUE::OnAfterGetAdapter(ORVStatus&, const KXString&, ORVAdapter*&) {}
void ORVAdapterManagerUE::OnBeforeDeleteAdapter(ORVStatus&, ORVAdapter*) {}
void ORVAdapterManagerUE::OnAfterDeleteAdapter(ORVStatus&, ORVAdapter*) {}

ORVAdapterUE::~ORVAdapterUE() = default;
// The connection is a reference to a pointer, so a hook can exchange it for the caller.
void ORVAdapterUE::OnBeforeOpen(ORVStatus&, ORVAdapter*, ORVConnection*&) {}
void ORVAdapterUE::OnAfterOpen(ORVStatus&, ORVAdapter*, ORVConnection*&) {}
void ORVAdapterUE::OnBeforeClose(ORVStatus&, ORVConnection*) {}
void ORVAdapterUE::OnAfterClose(ORVStatus&, ORVConnection*) {}
void ORVAdapterUE::OnCommFailure(ORVStatus&, const ORVStatus&, ORVConnection*, bool&, KXString&) {}

ORVConnectionUE::~ORVConnectionUE() = default;
void ORVConnectionUE::OnBeforeStartTransaction(ORVStatus&, ORVConnection*, ORVTransaction*) {}
void ORVConnectionUE::OnAfterStartTransaction(ORVStatus&, ORVConnection*, ORVTransaction*) {}
void ORVConnectionUE::OnBeforeEndTransaction(ORVStatus&, ORVTransaction*, bool) {}
void ORVConnectionUE::OnAfterEndTransaction(ORVStatus&, ORVTransaction*, bool) {}

// ---- The lists' dispatchers ----------------------------------------------------------------------

ORVAdapterManagerUEList::~ORVAdapterManagerUEList() = default;
void ORVAdapterManagerUEList::OnBeforeGetAdapter(ORVStatus& status, const KXString& name, ORVAdapter*& adapter) {
    Dispatch(&ORVAdapterManagerUE::OnBeforeGetAdapter, status, name, adapter);
}
void ORVAdapterManagerUEList::OnAfterGetAdapter(ORVStatus& status, const KXString& name, ORVAdapter*& adapter) {
    Dispatch(&ORVAdapterManagerUE::OnAfterGetAdapter, status, name, adapter);
}
void ORVAdapterManagerUEList::OnBeforeDeleteAdapter(ORVStatus& status, ORVAdapter* adapter) {
    Dispatch(&ORVAdapterManagerUE::OnBeforeDeleteAdapter, status, adapter);
}
void ORVAdapterManagerUEList::OnAfterDeleteAdapter(ORVStatus& status, ORVAdapter* adapter) {
    Dispatch(&ORVAdapterManagerUE::OnAfterDeleteAdapter, status, adapter);
}

ORVAdapterUEList::~ORVAdapterUEList() = default;
void ORVAdapterUEList::OnBeforeOpen(ORVStatus& status, ORVAdapter* adapter, ORVConnection*& connection) {
    Dispatch(&ORVAdapterUE::OnBeforeOpen, status, adapter, connection);
}
void ORVAdapterUEList::OnAfterOpen(ORVStatus& status, ORVAdapter* adapter, ORVConnection*& connection) {
    Dispatch(&ORVAdapterUE::OnAfterOpen, status, adapter, connection);
}
void ORVAdapterUEList::OnBeforeClose(ORVStatus& status, ORVConnection* connection) {
    Dispatch(&ORVAdapterUE::OnBeforeClose, status, connection);
}
void ORVAdapterUEList::OnAfterClose(ORVStatus& status, ORVConnection* connection) {
    Dispatch(&ORVAdapterUE::OnAfterClose, status, connection);
}
// A hook can answer through flag and text, which are references; failure is const.
void ORVAdapterUEList::OnCommFailure(ORVStatus& status, const ORVStatus& failure, ORVConnection* connection,
                                     bool& flag, KXString& text) {
    Dispatch(&ORVAdapterUE::OnCommFailure, status, failure, connection, flag, text);
}

ORVConnectionUEList::~ORVConnectionUEList() = default;
void ORVConnectionUEList::OnBeforeStartTransaction(ORVStatus& status, ORVConnection* connection,
                                                   ORVTransaction* transaction) {
    Dispatch(&ORVConnectionUE::OnBeforeStartTransaction, status, connection, transaction);
}
void ORVConnectionUEList::OnAfterStartTransaction(ORVStatus& status, ORVConnection* connection,
                                                  ORVTransaction* transaction) {
    Dispatch(&ORVConnectionUE::OnAfterStartTransaction, status, connection, transaction);
}
// commit goes by value: hooks learn of it but cannot change it.
void ORVConnectionUEList::OnBeforeEndTransaction(ORVStatus& status, ORVTransaction* transaction, bool commit) {
    Dispatch(&ORVConnectionUE::OnBeforeEndTransaction, status, transaction, commit);
}
void ORVConnectionUEList::OnAfterEndTransaction(ORVStatus& status, ORVTransaction* transaction, bool commit) {
    Dispatch(&ORVConnectionUE::OnAfterEndTransaction, status, transaction, commit);
}
