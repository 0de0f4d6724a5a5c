// The fixture of the data-transfer tests: a source connection with the class Item (Id, Name; key PK
// on Id) and a target connection with Copy and Other of the same shape, all of the memory adapter.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "MemAdapter.h"
#include "engine/ORVAlgorithm.h"
#include "engine/ORVMatch.h"

namespace transfer {

using namespace orvmem;

inline std::vector<ClassSpec> SourceClasses() {
    return {{u"Item", {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}}, {{u"PK", {u"Id"}}}, {}, {}, true, true, true, true, true}};
}

// Other is in the connection too, but the fixture's own helpers match and transfer only to Copy. A
// test that wants objects in Other has to direct them there itself, for instance through the
// targetClass hook, which can write another class name.
inline std::vector<ClassSpec> TargetClasses() {
    return {
        {u"Copy", {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}}, {{u"PK", {u"Id"}}}},
        {u"Other", {{u"Id", ORV::Integer}, {u"Name", ORV::String, 40}}, {{u"PK", {u"Id"}}}},
    };
}

// Hooks given as functions; those not given do nothing.
class Hooks : public ORVAlgorithmUE {
public:
    std::function<void(ORVStatus&, ORVAlgorithm&)> begin;
    std::function<void(ORVStatus&, KXString&, KXString&)> filters;
    std::function<void(ORVStatus&, KXString&)> orderBy;
    std::function<void(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&)> before;
    std::function<void(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&)> after;
    std::function<void(ORVStatus&, KXString&)> targetClass;
    std::function<void(ORVStatus&, ORVAlgorithm&, ORVObject&, ORVObject&)> saved;
    std::function<void(ORVStatus&, const KXString&)> deferred;
    // Goes up on every OnAfterTransferObject, also when `after` is not given, so a test can count
    // transferred objects without setting a hook function.
    int afterCalls = 0;

    void OnBeginTransfer(ORVStatus& s, ORVAlgorithm& a) override {
        if (begin) begin(s, a);
    }
    void OnGetFilters(ORVStatus& s, ORVClass&, ORVClass&, KXString& source, KXString& target) override {
        if (filters) filters(s, source, target);
    }
    void OnGetSourceOrderBy(ORVStatus& s, ORVClass&, KXString& order) override {
        if (orderBy) orderBy(s, order);
    }
    void OnBeforeTransferObject(ORVStatus& s, ORVAlgorithm& a, ORVObject& source, ORVObject& target) override {
        if (before) before(s, a, source, target);
    }
    void OnAfterTransferObject(ORVStatus& s, ORVAlgorithm& a, ORVObject& source, ORVObject& target) override {
        ++afterCalls;
        if (after) after(s, a, source, target);
    }
    void OnGetTargetClass(ORVStatus& s, const ORVObject&, KXString& name) override {
        if (targetClass) targetClass(s, name);
    }
    void OnAfterSave(ORVStatus& s, ORVAlgorithm& a, ORVObject& source, ORVObject& target) override {
        if (saved) saved(s, a, source, target);
    }
    // With `deferred` set: the default condition, from the source key.
    void OnGetDeferredActionCondition(ORVStatus& s, const ORVObject&, KXString&) override {
        // Added only when a test listens for deferred actions; otherwise the status stays as it
        // came in.
        if (deferred) s.Add(ORVErrorFromMessage(3110));
    }
    // Passes on the condition alone; the action number and the three texts before it are dropped.
    void OnAddDeferredAction(ORVStatus& s, int32_t, const KXString&, const KXString&, const KXString&,
                             const KXString& condition) override {
        if (deferred) deferred(s, condition);
    }
};

// Matches Id through the key (on look-up) and Name.
class KeyCouple : public ORVMatchContainerUE {
public:
    void OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) override {
        // Both results go into the caller's status, so a failure of either match shows there.
        // "PK.Id" reaches the attribute through the key PK, while Name is matched as a plain
        // attribute.
        status.Add(builder.Match(u"Id", u"PK.Id", ORVMatch::Matched, 3, ORVMatch::Sync));
        status.Add(builder.Match(u"Name", u"Name", ORVMatch::Matched, 3, ORVMatch::Sync));
    }
};

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        // The accumulated error is shared by the whole process; taking it here keeps what an
        // earlier test left out of this one. The adapter is made before the connections because
        // both are constructed on it.
        ORVAdapter::gGetError(true);
        adapter_ = KXSmartPtr<MemAdapter>(new MemAdapter(u"Mem"));
        source_ = KXSmartPtr<MemConnection>(new MemConnection(*adapter_, u"From", SourceClasses()));
        target_ = KXSmartPtr<MemConnection>(new MemConnection(*adapter_, u"To", TargetClasses()));
    }
    void TearDown() override {
        // Has to come before the classes are dropped: Items() and Copies() dereference what
        // GetClassP finds in the connections.
        ORVMatchContainer::gUnmatchClass(&Items(), &Copies());
        source_->DropClasses();
        target_->DropClasses();
        ORVAdapter::gGetError(true);
    }

    // The result of GetClassP is dereferenced unchecked, so this and Copies() are for use only
    // while the connections still have their classes.
    MemClass& Items() { return static_cast<MemClass&>(*source_->GetClassP(u"Item")); }
    MemClass& Copies() { return static_cast<MemClass&>(*target_->GetClassP(u"Copy")); }
    // Fill(3) inserts (1, "n1"), (2, "n2") and (3, "n3"); Fill(0) inserts nothing. Numbering
    // starts at 1 on each call, so a second call repeats the same keys.
    void Fill(int count) {
        for (int i = 1; i <= count; ++i) {
            KXString name;
            name.Format(u"n%d", i);
            Items().Insert({ORVData(i), ORVData(name)});
        }
    }
    // The match: by key, or the automatic one (every attribute by its name, the key found by Id).
    void KeyMatch() {
        // The couple lives on the stack and the hook list is shared, so it is advised just around
        // the one gMatchClass call and taken off before it goes out of scope. The match is made
        // from what its OnBeforeCreateMatch adds, with the automatic matching off.
        KeyCouple couple;
        ORVMatchContainer::UE().Advise(&couple);
        ORVMatchContainer::gMatchClass(&Items(), &Copies(), false);
        ORVMatchContainer::UE().UnAdvise(&couple);
    }
    void AutoMatch() { ORVMatchContainer::gMatchClass(&Items(), &Copies(), true); }
    // Transfers from Item to Copy whatever match is in place, so KeyMatch or AutoMatch is normally
    // called first. The flushed flag is not handed on.
    ORVStatus Run(ORVAlgorithm& algorithm) {
        bool flushed = false;
        return algorithm.DataTransfer(Items(), Copies(), nullptr, flushed);
    }
    // The transaction name ends in the process number: in process 4711 this counts the log entries
    // "Commit ResyncData-4711" of the target.
    size_t Commits() const { return target_->Count("Commit ResyncData-" + std::to_string(getpid())); }

    // Declared first and so destroyed last, after both connections that were constructed on it.
    KXSmartPtr<MemAdapter> adapter_;
    KXSmartPtr<MemConnection> source_;
    KXSmartPtr<MemConnection> target_;
};

}  // namespace transfer
