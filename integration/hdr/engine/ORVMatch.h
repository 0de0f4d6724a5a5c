// ORVMatch: how the attributes of a source class map onto those of a target class; what
// ORVObject::CopyFrom and ORVClass::GetObjectKey read. ORVMatchContainer keeps one match per pair.
//
//   ORVMatch* match = new ORVMatch(*source, *target);
//   match->AddInfo({ORVMatch::Matched, ORVMatch::OnInsert | ORVMatch::OnUpdate, ORVMatch::Sync,
//                   source->GetAttributeExt(u"Name"), target->GetAttributeExt(u"Name")});
//   ORVMatchContainer::gAddMatch(*match);             // what the builder does once it is done
//   target->NewObject().CopyFrom(sourceObject, false, nullptr);    // finds it
//
// - Entries keep the order they were added in; a match is not changed once it is in the container.
// - GetKeyIndex answers -1 while no key resolution is known.
// - OnBeforeCopy and OnAfterCopy fire around every copy through the match (ORVObject.h).
// - The container is process-wide and not locked: matches are made and found by the thread that
//   runs transfers. It holds one reference on each match.
#pragma once

#include <cstdint>
#include <vector>

#include "KXRefCount.h"
#include "ORVLibExport.h"
#include "hooks/ORVUserExit.h"
#include "model/ORVAttribute.h"

class ORVClass;
class ORVMatch;
class ORVObject;

class ORV_LIB_API ORVMatchUE : public virtual ORVUserExit {
public:
    ~ORVMatchUE() override;
    // An error or 3088: nothing is copied.
    virtual void OnBeforeCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target);
    virtual void OnAfterCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target);
};

extern template class ORVUserExitList<ORVMatchUE>;

class ORV_LIB_API ORVMatchUEList : public ORVUserExitList<ORVMatchUE> {
public:
    ~ORVMatchUEList() override;
    void OnBeforeCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target);
    void OnAfterCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target);
};

class ORV_LIB_API ORVMatch {
public:
    enum Status : int32_t { Read = 0, ReadOnly = 1, Manual = 2, Matched = 3 };
    enum Active : int32_t { OnInsert = 1, OnUpdate = 2, OnTemplate = 4, OnReplication = 8, OnLookup = 16 };
    enum Mode : int32_t { Sync = 0, SyncAndDelete = 1, Append = 2, Wipe = 3 };

    struct Info {
        Status status;
        int32_t active;
        Mode mode;
        ORVAttributeExt source;
        ORVAttributeExt target;
    };

    ORVMatch(ORVClass& source, ORVClass& target);
    ORVMatch(const ORVMatch&) = delete;
    ORVMatch& operator=(const ORVMatch&) = delete;

    bool IsValid() const noexcept { return true; }
    ORVClass& GetSource() const noexcept { return *source_; }
    ORVClass& GetTarget() const noexcept { return *target_; }
    const std::vector<Info>& GetInfo() const noexcept { return entries_; }
    void AddInfo(const Info& entry) { entries_.push_back(entry); }
    int32_t GetKeyIndex() const noexcept { return -1; }
    ORVMatchUEList& UE() noexcept { return hooks_; }

    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

protected:
    virtual ~ORVMatch();

private:
    ORVClass* source_;
    ORVClass* target_;
    std::vector<Info> entries_;
    ORVMatchUEList hooks_;
    KXSafeCounter references_;
};

class ORV_LIB_API ORVMatchContainer {
public:
    // Null when the pair has no match.
    static ORVMatch* gFindMatch(const ORVClass* source, const ORVClass* target);
    // The pair's match; building one for a new pair comes with the match builder, so until then a
    // pair without a match answers null whatever `autoMatch` says.
    static ORVMatch* gMatchClass(const ORVClass* source, const ORVClass* target, bool autoMatch);
    // Keeps the match for its pair, replacing an earlier one.
    static void gAddMatch(ORVMatch& match);
    // Lets go of the pair's match.
    static void gUnmatchClass(const ORVClass* source, const ORVClass* target);
};
