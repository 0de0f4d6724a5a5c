// ORVMatch: how the attributes of a source class map onto those of a target class; what
// ORVObject::CopyFrom, ORVClass::GetObjectKey and the data transfer read. ORVMatchContainer keeps one
// match per pair of classes; ORVMatchBuilder makes it.
//
//   class Couple : public ORVMatchContainerUE {
//       void OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) override {
//           status.Add(builder.Match(u"Code", u"PK.Code", ORVMatch::Matched, 3, ORVMatch::Sync));
//       }
//   } couple;
//   ORVMatchContainer::UE().Advise(&couple);
//   ORVMatch* match = ORVMatchContainer::gMatchClass(source, target, true);   // built once per pair
//   match->GetKeyIndex();                                                    // 0: PK is covered
//
// - Entries keep the order they were added in; a match is not changed once it is in the container.
// - Builder::Match: 3001 for an unknown attribute, 3078 for a target matched already (the first entry
//   stays), 3079 when either side is of type Other or an object or vector side meets another type; a
//   target reached through a key ("PK.Code") is a key attribute and gets active On lookup only.
// - Builder errors (hooks, automatic matching) never stop the match: they go to the accumulated error.
// - The key resolution table: the unique key all of whose attributes are targets of entries (the first
//   such key), and each foreign key whose referenced key is so covered, with the entries feeding them.
//   An entry counts for a key whichever way it names the attribute ("Code", "PK.Code"; a foreign
//   attribute by its own name or through its foreign key), so the automatic matching of two classes
//   with the same key columns resolves the key. Every entry onto an attribute of the unique key found
//   is then On lookup only: the transfer finds targets by it, and a new target takes it (ORVObject.h).
//   The attributes of the other keys stay copied as they were matched. GetKeyIndex answers -1 without
//   a key. A match put together by hand (AddInfo) has no table.
// - OnBeforeCopy and OnAfterCopy fire around every copy through the match (ORVObject.h).
// - The container is process-wide and not locked: matches are made and found by the thread that
//   runs transfers. It holds one reference on each match.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "ORVLibExport.h"
#include "data/ORVData.h"
#include "hooks/ORVUserExit.h"
#include "model/ORVAttribute.h"
#include "util/ORVNoCase.h"

class ORVClass;
class ORVMatch;
class ORVMatchBuilder;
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
    // An entry as it stands, without the builder's checks.
    void AddInfo(const Info& entry);
    // The key and its feeding entries (indexes into GetInfo), or null without a table.
    struct KeyRecord {
        int32_t keyIndex = -1;
        std::vector<uint32_t> entries;
    };
    const KeyRecord* GetKeyRecord() const noexcept { return keyTable_ ? &(*keyTable_)[0] : nullptr; }
    const KeyRecord* GetForeignKeyRecord(uint32_t index) const noexcept {
        return keyTable_ && index + 1 < keyTable_->size() ? &(*keyTable_)[index + 1] : nullptr;
    }
    int32_t GetKeyIndex() const noexcept { return keyTable_ ? (*keyTable_)[0].keyIndex : -1; }
    int32_t GetForeignKeyIndex(uint32_t index) const noexcept;
    // The entry whose target has this full dotted name, or null.
    const Info* FindTarget(const KXString& fullName) const;
    // Not supported: Error 3011.
    ORVStatus GetKey(const ORVObject& object, std::vector<ORVData>& values) const;
    ORVStatus GetForeignKey(const ORVObject& object, std::vector<ORVData>& values) const;
    ORVMatchUEList& UE() noexcept { return hooks_; }
    // One line per entry, then how each key of the table is resolved.
    void Dump(std::wostream& stream) const;
    // Source first, then target.
    bool operator<(const ORVMatch& other) const noexcept;

    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

protected:
    virtual ~ORVMatch();

private:
    friend class ORVMatchBuilder;

    ORVClass* source_;
    ORVClass* target_;
    std::vector<Info> entries_;
    // Entry indexes by the target's full dotted name.
    std::map<KXString, uint32_t, ORVNoCase> targetIndex_;
    std::optional<std::vector<KeyRecord>> keyTable_;
    ORVMatchUEList hooks_;
    KXSafeCounter references_;
};

ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVMatch& match);
// A null match prints nothing.
ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVMatch* match);

class ORV_LIB_API ORVMatchContainerUE : public virtual ORVUserExit {
public:
    ~ORVMatchContainerUE() override;
    // Before the automatic matching: entries added here come first; an error or 3088 skips it.
    virtual void OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder);
    // 3088 is removed; anything else not OK goes to the accumulated error. The match is kept.
    virtual void OnAfterCreateMatch(ORVStatus& status, ORVMatchBuilder& builder);
};

extern template class ORVUserExitList<ORVMatchContainerUE>;

class ORV_LIB_API ORVMatchContainerUEList : public ORVUserExitList<ORVMatchContainerUE> {
public:
    ~ORVMatchContainerUEList() override;
    void OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder);
    void OnAfterCreateMatch(ORVStatus& status, ORVMatchBuilder& builder);
};

// Builds the match of a pair: the hooks, then (with auto-match) the same-name entries. Copies share
// the match.
class ORV_LIB_API ORVMatchBuilder {
public:
    ORVMatchBuilder(ORVClass& source, ORVClass& target, bool autoMatch);

    ORVStatus Match(const KXString& sourceName, const KXString& targetName, ORVMatch::Status status,
                    int32_t active, ORVMatch::Mode mode);
    // Each writable, not foreign target attribute from the source attribute of its name, On insert and
    // On update; the failures collected, the rest still matched.
    ORVStatus AutoMatch();
    void SetAutoMatch(bool on) noexcept { autoMatch_ = on; }
    bool GetAutoMatch() const noexcept { return autoMatch_; }
    ORVMatch* GetMatchP() const noexcept { return match_.GetPtr(); }
    bool IsValid() const noexcept { return true; }
    ORVClass& GetSource() const noexcept { return match_->GetSource(); }
    ORVClass& GetTarget() const noexcept { return match_->GetTarget(); }
    int32_t GetKeyIndex() const noexcept { return match_->GetKeyIndex(); }
    int32_t GetForeignKey(uint32_t index) const noexcept { return match_->GetForeignKeyIndex(index); }
    const std::vector<ORVMatch::Info>& GetInfo() const noexcept { return match_->GetInfo(); }
    void Dump(std::wostream& stream) const { match_->Dump(stream); }

private:
    friend class ORVMatchContainer;
    // Fills the match's key resolution table from the target's meta tree.
    void IdentifyKeys();

    KXSmartPtr<ORVMatch> match_;
    bool autoMatch_;
};

class ORV_LIB_API ORVMatchContainer {
public:
    // Null when the pair has no match.
    static ORVMatch* gFindMatch(const ORVClass* source, const ORVClass* target);
    // The pair's match, built on the first request (so the first request decides on auto-match);
    // null only for a null class.
    static ORVMatch* gMatchClass(const ORVClass* source, const ORVClass* target, bool autoMatch);
    // Keeps the match for its pair, replacing an earlier one.
    static void gAddMatch(ORVMatch& match);
    // Lets go of the pair's match.
    static void gUnmatchClass(const ORVClass* source, const ORVClass* target);
    // The same by class paths ("connection::class", ORVAdapter::gGetClassP): null, or nothing done,
    // unless both classes exist.
    static ORVMatch* gFindMatch(const KXString& sourcePath, const KXString& targetPath);
    static ORVMatch* gMatchClass(const KXString& sourcePath, const KXString& targetPath, bool autoMatch);
    static void gUnmatchClass(const KXString& sourcePath, const KXString& targetPath);
    // The hooks around building a match.
    static ORVMatchContainerUEList& UE();
};
