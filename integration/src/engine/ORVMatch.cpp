/*
 * Pairs attributes of a source class with attributes of a target class and works out which keys of
 * the target those pairs can fill. A match already registered for the two classes is reused;
 * otherwise a builder makes one, its constructor running the hooks and the automatic matching.
 * IdentifyKeys must come after the entries are in, since it reads them to fill the key table, and
 * registration comes last. The process-wide map holds a counted reference and hands out plain
 * pointers, so callers depend on that reference unless they take their own.
 */
#include "engine/ORVMatch.h"

#include <algorithm>
#include <iomanip>
#include <map>
#include <ostream>
#include <utility>

#include "KXSmartPtr.h"
#include "KXStringStream.h"
#include "engine/ORVAdapter.h"
#include "engine/ORVMetaTree.h"
#include "model/ORVClass.h"
#include "model/ORVKey.h"
#include "model/ORVObject.h"

template class ORVUserExitList<ORVMatchUE>;

ORVMatchUE::~ORVMatchUE() = default;
// The base hooks do nothing, so a derived hook overrides just the calls it needs.
void ORVMatchUE::OnBeforeCopy(ORVStatus&, ORVMatch&, const ORVObject&, ORVObject&) {}
void ORVMatchUE::OnAfterCopy(ORVStatus&, ORVMatch&, const ORVObject&, ORVObject&) {}

ORVMatchUEList::~ORVMatchUEList() = default;
void ORVMatchUEList::OnBeforeCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target) {
    Dispatch(&ORVMatchUE::OnBeforeCopy, status, match, source, target);
}
void ORVMatchUEList::OnAfterCopy(ORVStatus& status, ORVMatch& match, const ORVObject& source, ORVObject& target) {
    Dispatch(&ORVMatchUE::OnAfterCopy, status, match, source, target);
}

ORVMatch::ORVMatch(ORVClass& source, ORVClass& target) : source_(&source), target_(&target) {}

void ORVMatch::AddInfo(const Info& entry) {
    entries_.push_back(entry);
    // An entry that is only read has no target and stays out of the index. The index keeps
    // positions rather than pointers, because entries_ may move its elements as it grows.
    if (entry.target.IsValid()) {
        targetIndex_.emplace(entry.target.GetName(), static_cast<uint32_t>(entries_.size() - 1));
    }
}

// The result points into entries_; use it before another entry is added.
const ORVMatch::Info* ORVMatch::FindTarget(const KXString& fullName) const {
    const auto found = targetIndex_.find(fullName);
    return found == targetIndex_.end() ? nullptr : &entries_[found->second];
}

// Gives -1 both for an index past the target's foreign keys and for a foreign key without a
// record.
int32_t ORVMatch::GetForeignKeyIndex(uint32_t index) const noexcept {
    const KeyRecord* record = index < target_->GetNbForeignKey() ? GetForeignKeyRecord(index) : nullptr;
    return record ? record->keyIndex : -1;
}

ORVStatus ORVMatch::GetKey(const ORVObject&, std::vector<ORVData>&) const {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}

ORVStatus ORVMatch::GetForeignKey(const ORVObject&, std::vector<ORVData>&) const {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}

// Orders by address, source first and target second. std::less is used because a plain < between
// unrelated pointers has no guaranteed order.
bool ORVMatch::operator<(const ORVMatch& other) const noexcept {
    return source_ != other.source_ ? std::less<>()(source_, other.source_) : std::less<>()(target_, other.target_);
}

namespace {

const wchar_t* StatusText(ORVMatch::Status status) {
    // The position in the table is the enum value, so the texts must stay in the order of
    // ORVMatch::Status. A value outside 0 to 3 gives an empty text.
    static const wchar_t* const texts[] = {L"Read", L"ReadOnly", L"Manual", L"Matched"};
    return status >= 0 && status <= 3 ? texts[status] : L"";
}

const wchar_t* ModeText(ORVMatch::Mode mode) {
    static const wchar_t* const texts[] = {L"Sync", L"Sync & Delete", L"Append", L"Wipe"};
    return mode >= 0 && mode <= 3 ? texts[mode] : L"";
}

void DumpFeeding(std::wostream& stream, const ORVMatch& match, const ORVMatch::KeyRecord& record) {
    stream << L'\n';
    for (const uint32_t index : record.entries) {
        // The record holds positions in the match's entry list, so entries may not be removed or
        // reordered once the key table is made.
        const ORVMatch::Info& entry = match.GetInfo()[index];
        stream << L"    " << entry.source.GetName() << L" --> " << entry.target.GetName() << L'\n';
    }
}

}  // namespace

void ORVMatch::Dump(std::wostream& stream) const {
    static const std::pair<int32_t, const wchar_t*> activeTexts[] = {
        {OnInsert, L", On insert"}, {OnUpdate, L", On update"}, {OnTemplate, L", On template"},
        {OnReplication, L", On replication"}, {OnLookup, L", On lookup"}};
    stream << std::left;
    for (const Info& entry : entries_) {
        // The status, the activity flags and the mode are joined in a string of their own first,
        // because setw pads just the next item written. Padding the parts one by one would break
        // the 40-character column.
        KXStringStream column(64);
        column << StatusText(entry.status);
        for (const auto& [bit, text] : activeTexts) {
            if ((entry.active & bit) != 0) {
                column << text;
            }
        }
        column << L", " << ModeText(entry.mode);
        column.flush();
        stream << std::setw(40) << column.GetStr() << L": " << std::setw(25) << entry.source.GetName();
        if (entry.target.IsValid()) {
            stream << L" --> " << std::setw(25) << entry.target.GetName();
        }
        stream << L'\n';
    }
    // The key table exists once IdentifyKeys has run; before that the dump ends with the entries.
    if (!keyTable_) {
        return;
    }
    // Slot 0 belongs to the unique key and slot i + 1 to foreign key i, so a target with two
    // foreign keys has three slots.
    const KeyRecord& unique = (*keyTable_)[0];
    stream << L"\nMatching used to resolve unique key: ";
    if (unique.keyIndex >= 0) {
        stream << target_->GetKey(static_cast<uint32_t>(unique.keyIndex));
    } else {
        stream << L"No match";
    }
    DumpFeeding(stream, *this, unique);
    // The second bound keeps the loop inside the table should the class have more foreign keys now
    // than when the table was built.
    for (uint32_t i = 0; i < target_->GetNbForeignKey() && i + 1 < keyTable_->size(); ++i) {
        const KeyRecord& record = (*keyTable_)[i + 1];
        stream << L"\nMatching used to resolve foreign key " << target_->GetForeignKey(i).GetName() << L": ";
        if (record.keyIndex >= 0) {
            stream << target_->GetForeignKey(i);
        } else {
            stream << L"No match";
        }
        DumpFeeding(stream, *this, record);
    }
}

std::wostream& operator<<(std::wostream& stream, const ORVMatch& match) {
    match.Dump(stream);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const ORVMatch* match) {
    if (match) {
        match->Dump(stream);
    }
    return stream;
}

ORVMatch::~ORVMatch() = default;

uint32_t ORVMatch::Release() const {
    // The count is kept in a local because the member is gone after delete.
    const uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

namespace {

// By the classes' serials, never reused: a class made where a dead one lay must not find its match.
using MatchKey = std::pair<uint64_t, uint64_t>;

// The direction counts: matching A to B and matching B to A are two separate entries.
MatchKey KeyOf(const ORVClass& source, const ORVClass& target) {
    return {source.GetSerial(), target.GetSerial()};
}

std::map<MatchKey, KXSmartPtr<ORVMatch>>& Matches() {
    static std::map<MatchKey, KXSmartPtr<ORVMatch>> matches;
    return matches;
}

}  // namespace

// The pointer is borrowed from the map. It gains no reference here, so a caller that keeps it
// across gUnmatchClass or gAddMatch for the same pair must hold its own.
ORVMatch* ORVMatchContainer::gFindMatch(const ORVClass* source, const ORVClass* target) {
    if (!source || !target) {
        return nullptr;
    }
    const auto found = Matches().find(KeyOf(*source, *target));
    return found == Matches().end() ? nullptr : found->second.GetPtr();
}

ORVMatch* ORVMatchContainer::gMatchClass(const ORVClass* source, const ORVClass* target, bool autoMatch) {
    if (!source || !target) {
        return nullptr;
    }
    // An existing match is returned as it is; autoMatch has no effect on it.
    if (ORVMatch* found = gFindMatch(source, target)) {
        return found;
    }
    ORVMatchBuilder builder(const_cast<ORVClass&>(*source), const_cast<ORVClass&>(*target), autoMatch);
    // By now the builder's constructor has run the hooks and the automatic matching, so the key
    // table sees their entries. The pair is registered only afterwards, which means that
    // gFindMatch called from one of those hooks does not find this match yet.
    builder.IdentifyKeys();
    gAddMatch(*builder.GetMatchP());
    return builder.GetMatchP();
}

ORVMatchContainerUEList& ORVMatchContainer::UE() {
    // One list serves every builder and is made on first use.
    static ORVMatchContainerUEList hooks;
    return hooks;
}

// ---- Container hooks -----------------------------------------------------------------------------

template class ORVUserExitList<ORVMatchContainerUE>;

ORVMatchContainerUE::~ORVMatchContainerUE() = default;
void ORVMatchContainerUE::OnBeforeCreateMatch(ORVStatus&, ORVMatchBuilder&) {}
void ORVMatchContainerUE::OnAfterCreateMatch(ORVStatus&, ORVMatchBuilder&) {}

ORVMatchContainerUEList::~ORVMatchContainerUEList() = default;
void ORVMatchContainerUEList::OnBeforeCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) {
    Dispatch(&ORVMatchContainerUE::OnBeforeCreateMatch, status, builder);
}
void ORVMatchContainerUEList::OnAfterCreateMatch(ORVStatus& status, ORVMatchBuilder& builder) {
    Dispatch(&ORVMatchContainerUE::OnAfterCreateMatch, status, builder);
}

// ---- Builder -------------------------------------------------------------------------------------

ORVMatchBuilder::ORVMatchBuilder(ORVClass& source, ORVClass& target, bool autoMatch)
    : match_(new ORVMatch(source, target)), autoMatch_(autoMatch) {
    ORVStatus status;
    // The hooks receive the builder itself, so match_ has to exist by now. A before hook that sets
    // HookHandled, or an error, suppresses the automatic matching, while the after hook runs in
    // each case.
    ORVMatchContainer::UE().OnBeforeCreateMatch(status, *this);
    if (!status.IsError() && !status.Is(ORVStatusNumber::HookHandled) && autoMatch_) {
        if (const ORVStatus automatic = AutoMatch(); !automatic.IsOk()) {
            status.Add(automatic);
        }
    }
    ORVMatchContainer::UE().OnAfterCreateMatch(status, *this);
    // HookHandled is a signal between the hook and this constructor. Left in, it could make the
    // status look like something to report.
    status.DeleteNumber(ORVStatusNumber::HookHandled);
    if (!status.IsOk()) {
        // Failures go to the adapter's error list, and the match keeps the entries that did
        // succeed.
        ORVAdapter::gAddError(status);
    }
}

namespace {

bool TypesFit(ORV::DataType source, ORV::DataType target) {
    if (source == ORV::Other || target == ORV::Other) {
        return false;
    }
    // A vector goes only to a vector and an object only to an object.
    const bool composite = source == ORV::ORVVector || source == ORV::ORVObject;
    return !composite || source == target;
}

}  // namespace

ORVStatus ORVMatchBuilder::Match(const KXString& sourceName, const KXString& targetName, ORVMatch::Status status,
                                 int32_t active, ORVMatch::Mode mode) {
    ORVMatch& match = *match_;
    // Adds the attribute and class names of both sides to the error, so that it can be traced to
    // one pair when AutoMatch collects several.
    auto failed = [&](ORVStatus error) {
        error.SetContext(u"Function", ORVData(u"ORVMatchBuilder::Match"));
        error.SetContext(u"Source Attribute", ORVData(sourceName));
        error.SetContext(u"Source Class", ORVData(match.GetSource().GetName()));
        error.SetContext(u"Target Attribute", ORVData(targetName));
        error.SetContext(u"Target Class", ORVData(match.GetTarget().GetName()));
        return error;
    };
    const ORVAttributeExt source = match.GetSource().GetAttributeExt(sourceName);
    if (!source.IsValid()) {
        return failed(ORVErrorAt(__FILE__, __LINE__, 3001, sourceName, match.GetSource().GetName()));
    }
    // This comes before the target look-up, so with status Read a target name is neither checked
    // nor stored. The entry gets an invalid target and cannot clash with another one.
    if (targetName.IsNull() || status == ORVMatch::Read) {
        match.AddInfo({status, active, mode, source, ORVAttributeExt()});
        return ORVStatus();
    }
    const ORVAttributeExt target = match.GetTarget().GetAttributeExt(targetName);
    if (!target.IsValid()) {
        return failed(ORVErrorAt(__FILE__, __LINE__, 3001, targetName, match.GetTarget().GetName()));
    }
    // Compares the name of the resolved attribute, not the text passed in. A second entry onto the
    // same target name is refused with 3078.
    if (match.FindTarget(target.GetName())) {
        return failed(ORVErrorAt(__FILE__, __LINE__, 3078));
    }
    if (!TypesFit(source.GetAttribute().GetType(), target.GetAttribute().GetType())) {
        return failed(ORVErrorAt(__FILE__, __LINE__, 3079));
    }
    // Replaces whatever activity the caller asked for. AutoMatch passes OnInsert | OnUpdate, yet a
    // key attribute is stored with OnLookup alone.
    if (target.IsKey()) {
        active = ORVMatch::OnLookup;
    }
    match.AddInfo({status, active, mode, source, target});
    return ORVStatus();
}

ORVStatus ORVMatchBuilder::AutoMatch() {
    ORVStatus collected;
    const ORVClass& target = match_->GetTarget();
    for (uint32_t i = 0; i < target.GetNbAttribute(); ++i) {
        const ORVAttribute& attribute = target.GetAttribute(i);
        // Attributes held by a foreign key are not paired by name here; an explicit Match can
        // still name them.
        if (!attribute.vIsWritable() || attribute.IsForeign()) {
            continue;
        }
        const ORVStatus matched = Match(attribute.GetName(), attribute.GetName(), ORVMatch::Matched,
                                        ORVMatch::OnInsert | ORVMatch::OnUpdate, ORVMatch::Sync);
        // One failure, such as a source class without an attribute of that name, does not stop the
        // loop; the remaining attributes are still tried.
        if (!matched.IsOk()) {
            collected.Add(matched);
        }
    }
    return collected;
}

namespace {

// What a target attribute stands for, however it is named ("Id", "PK.Id"): the foreign keys its path
// goes through and the attribute at its end. An attribute that a foreign key holds stands for the
// attribute it refers to, as the meta tree shows it under its key.
struct TargetIdentity {
    std::vector<const ORVForeignKey*> path;
    const ORVAttribute* attribute = nullptr;
    // Compares pointers, so two identities are equal only when they lead through the same
    // foreign-key objects, in the same order, to the same attribute object.
    bool operator==(const TargetIdentity&) const = default;
};

TargetIdentity IdentityOf(const ORVAttributeExt& target) {
    // The target must be valid, as the loop dereferences the attribute at once; IdentifyKeys
    // checks that before each call.
    TargetIdentity identity{target.GetForeignPath(), target.GetAttributeP()};
    // Bounded: foreign keys that refer to each other's attributes would go round for ever.
    for (int depth = 0; depth < 16 && identity.attribute->IsForeign(); ++depth) {
        const ORVForeignKey* foreign = identity.attribute->GetClass().GetForeignKeyP(*identity.attribute);
        if (!foreign) {
            break;
        }
        const std::vector<uint32_t>& orders = foreign->GetAttributeOrders();
        // The position within the foreign key selects the attribute on the other side. If the
        // foreign key holds the attributes with orders 4 and 7, the attribute with order 7 is at
        // position 1 and stands for GetForeignAttributeP(1).
        const auto at = std::find(orders.begin(), orders.end(), identity.attribute->GetOrder());
        if (at == orders.end()) {
            break;
        }
        identity.path.push_back(foreign);
        identity.attribute = foreign->GetForeignAttributeP(static_cast<uint32_t>(at - orders.begin()));
    }
    return identity;
}

}  // namespace

void ORVMatchBuilder::IdentifyKeys() {
    ORVMatch& match = *match_;
    const ORVClass& target = match.GetTarget();
    // Runs parallel to entries_: identities[i] belongs to entry i. An entry without a target gets
    // an empty identity to keep the positions aligned.
    std::vector<TargetIdentity> identities;
    identities.reserve(match.entries_.size());
    for (const ORVMatch::Info& entry : match.entries_) {
        identities.push_back(entry.target.IsValid() ? IdentityOf(entry.target) : TargetIdentity{});
    }
    // The first entry whose target is the attribute of this node, or -1.
    auto feeding = [&](const ORVMetaAttribute& node) -> int32_t {
        const ORVAttributeExt named = target.GetAttributeExt(node.GetFullName());
        if (!named.IsValid()) {
            return -1;
        }
        // Searches by identity, not by name, so an entry onto "Id" also feeds the node whose full
        // name is "PK.Id".
        const auto found = std::find(identities.begin(), identities.end(), IdentityOf(named));
        return found == identities.end() ? -1 : static_cast<int32_t>(found - identities.begin());
    };
    // The nodes collected below are plain pointers into this tree, so root has to live until the
    // last of them has been used.
    KXSmartPtr<ORVMetaNode> root(new ORVMetaClassTarget(target, 5));
    std::vector<ORVMetaNode*> nodes;
    root->GetVector(nodes, false, false, false);
    for (ORVMetaNode* node : nodes) {
        auto* attribute = dynamic_cast<ORVMetaAttribute*>(node);
        if (!attribute) {
            continue;
        }
        // The target view adds its plain attributes group last, after the keys and foreign keys,
        // so no key attribute can follow.
        if (dynamic_cast<ORVMetaParentT<0>*>(attribute->GetParentP())) {
            break;
        }
        if (feeding(*attribute) >= 0) {
            // Tagging climbs the tree: a key becomes tagged once all its members are. With a key
            // of two attributes and one of them fed, the key stays untagged and gets no record.
            attribute->Tag(true);
        }
    }
    // The tagged attributes of a key or foreign-key node directly under the class's groups.
    auto recordOf = [&](ORVMetaNode& keyNode, int32_t index) {
        ORVMatch::KeyRecord record;
        // An incomplete key returns the default record, whose negative keyIndex means no match.
        if (!keyNode.IsTagged()) {
            return record;
        }
        record.keyIndex = index;
        std::vector<ORVMetaNode*> tagged;
        keyNode.GetVector(tagged, true, true, true);
        for (ORVMetaNode* leaf : tagged) {
            if (auto* attribute = dynamic_cast<ORVMetaAttribute*>(leaf)) {
                // The cast is sound because only attributes for which feeding found an entry were
                // tagged above, so it does not return -1 here.
                record.entries.push_back(static_cast<uint32_t>(feeding(*attribute)));
            }
        }
        return record;
    };
    std::vector<ORVMatch::KeyRecord> table(1 + target.GetNbForeignKey());
    for (ORVMetaNode* node : nodes) {
        // The root is level 0 and the groups level 1, so level 2 holds the target's own keys and
        // foreign keys. A foreign key nested inside a key lies deeper and must not fill a slot.
        if (node->GetLevel() != 2) {
            continue;
        }
        // The first complete key takes slot 0; later keys leave it alone.
        if (auto* key = dynamic_cast<ORVMetaKey*>(node); key && table[0].keyIndex < 0) {
            table[0] = recordOf(*key, key->GetKey().GetOrder());
        } else if (auto* foreign = dynamic_cast<ORVMetaFKey*>(node)) {
            const int32_t order = target.GetForeignKeyOrder(foreign->GetForeignKey().GetName());
            if (order >= 0) {
                table[static_cast<size_t>(order) + 1] = recordOf(*node, order);
            }
        }
    }
    // The targets are found by the key: every entry onto one of its attributes, however it names it,
    // is used on look-up only, as one through the key's name is.
    for (const uint32_t fed : table[0].entries) {
        for (size_t i = 0; i < identities.size(); ++i) {
            // The record names just the first entry feeding each attribute. If entries 0 and 3
            // lead to the same one as "Id" and "PK.Id", the record lists 0, but both are switched
            // to look-up.
            if (identities[i] == identities[fed]) {
                match.entries_[i].active = ORVMatch::OnLookup;
            }
        }
    }
    // Moved only now, because the loop above still reads slot 0.
    match.keyTable_ = std::move(table);
    root->Clear();
}

void ORVMatchContainer::gAddMatch(ORVMatch& match) {
    // A match already stored for this pair is replaced and loses the map's reference.
    Matches()[KeyOf(match.GetSource(), match.GetTarget())] = KXSmartPtr<ORVMatch>(&match);
}

void ORVMatchContainer::gUnmatchClass(const ORVClass* source, const ORVClass* target) {
    if (source && target) {
        Matches().erase(KeyOf(*source, *target));
    }
}

namespace {
// Both classes of the paths, or false.
bool ResolvePair(const KXString& sourcePath, const KXString& targetPath, ORVClass*& source, ORVClass*& target) {
    source = ORVAdapter::gGetClassP(sourcePath);
    // The target path is looked up only when the source was found; either failing makes the path
    // overloads return null or do nothing.
    target = source ? ORVAdapter::gGetClassP(targetPath) : nullptr;
    return source && target;
}
}  // namespace

ORVMatch* ORVMatchContainer::gFindMatch(const KXString& sourcePath, const KXString& targetPath) {
    ORVClass* source = nullptr;
    ORVClass* target = nullptr;
    return ResolvePair(sourcePath, targetPath, source, target) ? gFindMatch(source, target) : nullptr;
}

ORVMatch* ORVMatchContainer::gMatchClass(const KXString& sourcePath, const KXString& targetPath, bool autoMatch) {
    ORVClass* source = nullptr;
    ORVClass* target = nullptr;
    return ResolvePair(sourcePath, targetPath, source, target) ? gMatchClass(source, target, autoMatch) : nullptr;
}

void ORVMatchContainer::gUnmatchClass(const KXString& sourcePath, const KXString& targetPath) {
    ORVClass* source = nullptr;
    ORVClass* target = nullptr;
    if (ResolvePair(sourcePath, targetPath, source, target)) {
        gUnmatchClass(source, target);
    }
}
