// The views of an adapter, kept by name.
#include "engine/ORVAdapter.h"
#include "model/ORVView.h"

// The map holds the view through a smart pointer and the caller gets a plain one, which can go
// stale once the view is replaced or deleted. With failIfExists a present view stays untouched and
// the result is null with error 3045 recorded; without it the old entry goes before the new view
// is built.
ORVView* ORVAdapter::CreateView(const KXString& name, const KXString& sourceName, const KXString* names,
                                const KXString* sourceNames, bool failIfExists) {
    if (const auto present = views_.find(name); present != views_.end()) {
        if (failIfExists) {
            gAddError(ORVErrorAt(__FILE__, __LINE__, 3045));
            return nullptr;
        }
        views_.erase(present);
    }
    KXSmartPtr<ORVView> view(new ORVView(*this, name, sourceName, names, sourceNames));
    views_[name] = view;
    return view.GetPtr();
}

// Without mustExist this creates the view or overwrites it. With mustExist an absent name gives
// null and error 3069, and nothing is created.
ORVView* ORVAdapter::ReplaceView(const KXString& name, const KXString& sourceName, const KXString* names,
                                 const KXString* sourceNames, bool mustExist) {
    if (mustExist && views_.count(name) == 0) {
        gAddError(ORVErrorAt(__FILE__, __LINE__, 3069));
        return nullptr;
    }
    return CreateView(name, sourceName, names, sourceNames, false);
}

ORVStatus ORVAdapter::DeleteView(const KXString& name) {
    if (views_.erase(name) == 0) {
        return gAddError(ORVErrorAt(__FILE__, __LINE__, 3069));
    }
    return ORVStatus();
}

// An unknown name gives null without recording an error, unlike DeleteView.
ORVView* ORVAdapter::GetViewP(const KXString& name) const {
    const auto found = views_.find(name);
    return found == views_.end() ? nullptr : found->second.GetPtr();
}

// Finding the adapter may load its plug-in. No adapter means null here; gDeleteView, which returns
// a status, answers 3023 instead.
ORVView* ORVAdapter::gCreateView(const KXString& adapterName, const KXString& name, const KXString& sourceName,
                                 const KXString* names, const KXString* sourceNames, bool failIfExists) {
    ORVAdapter* adapter = gGetInstance(adapterName);
    return adapter ? adapter->CreateView(name, sourceName, names, sourceNames, failIfExists) : nullptr;
}

ORVView* ORVAdapter::gReplaceView(const KXString& adapterName, const KXString& name, const KXString& sourceName,
                                  const KXString* names, const KXString* sourceNames, bool mustExist) {
    ORVAdapter* adapter = gGetInstance(adapterName);
    return adapter ? adapter->ReplaceView(name, sourceName, names, sourceNames, mustExist) : nullptr;
}

ORVStatus ORVAdapter::gDeleteView(const KXString& adapterName, const KXString& name) {
    ORVAdapter* adapter = gGetInstance(adapterName);
    return adapter ? adapter->DeleteView(name) : ORVErrorAt(__FILE__, __LINE__, 3023);
}

ORVView* ORVAdapter::gGetViewP(const KXString& adapterName, const KXString& name) {
    const ORVAdapter* adapter = gGetInstance(adapterName);
    return adapter ? adapter->GetViewP(name) : nullptr;
}
