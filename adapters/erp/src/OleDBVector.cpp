/*
 * Fills the vector attributes of a batch of objects with the rows of other classes.
 * LoadVectorAttributes starts a Loader, which takes the class's vector attributes in turn, reads
 * the items of each with as few statements as the key lists allow, puts them into the parents'
 * vectors and then treats those items as parents in the same way. An OleDBVector tells it the item
 * class and the key pair, whose names FindKeyPair has checked; without a pair every parent gets
 * every item.
 */
#include "erp/OleDBVector.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "OleDBConnectString.h"
#include "OleDBIterator.h"
#include "OleDBModel.h"
#include "message/ORVLibMessage.h"
#include "model/ORVVector.h"

namespace orverp {

namespace {

constexpr int32_t kNotSupported = 3011;
constexpr int32_t kNoSuchAttribute = 3071;
constexpr int32_t kVectorsNotLoaded = 3009;
// Oracle refuses longer lists (ORA-01795); the same figure serves every database.
constexpr size_t kValuesPerStatement = 1000;
// The items' own vectors are loaded this many levels down, the batch's being the first.
constexpr uint32_t kDeepestLevel = 8;

ORVStatus Missing(const ORVClass& owner, const KXString& name) {
    return ORVErrorCondition(ORV::Error, kNoSuchAttribute, __FILE__, __LINE__, u"%s (%s.%s)",
                             ORVLibMessageText(kNoSuchAttribute, KXFormatArgs()), owner.GetName(), name);
}

// The vector a read gave the object's vector attribute, empty and its own, for the loader to fill
// before anyone sees the object; null when the object holds none there.
ORVVector* ItemsOf(const ORVObject& object, uint32_t index) {
    const ORVData value = object.GetData(index);
    if (value.GetType() != ORV::ORVVector) {
        return nullptr;
    }
    // The pointer is used after the local value is gone, so it depends on the object itself still
    // holding this vector.
    return const_cast<ORVVector*>(&value.AsVector());
}

// A key value as the lists and the distribution compare it; none for Null.
std::optional<std::u16string> KeyText(const ORVData& value) {
    // A null key matches nothing in an SQL list, so such a parent adds no value and its vector
    // stays empty.
    if (value.GetType() == ORV::Null || value.GetType() == ORV::Undefined) {
        return std::nullopt;
    }
    return std::u16string(value.TextView());
}

class Loader {
public:
    // Reads the items of one statement; false with the answer in `failed`.
    bool ReadItems(const orvoledb::OleDBClass& items, const std::u16string& condition,
                   std::vector<ORVObject>& out, ORVStatus& failed) {
        // A few thousand rows: workers reading ahead would cost more than they save.
        orvoledb::OleDBIterator rows(const_cast<orvoledb::OleDBClass&>(items),
                                     items.SelectText(KXString(condition), KXString(), false),
                                     static_cast<uint32_t>(kValuesPerStatement), {.readAhead = false});
        // Only the end of the rows returns true. After a failure `out` may hold the items read so
        // far, and the callers give up without handing them on.
        for (ORVStatus step = rows.vGetNext();; step = rows.vGetNext()) {
            if (step.Is(ORVStatusNumber::EndOfIteration)) {
                return true;
            }
            if (step.Is(ORVStatusNumber::ObjectFailed)) {
                // An item left out would be lost to its parent without a word.
                failed = ORVErrorAt(__FILE__, __LINE__, kVectorsNotLoaded);
                // The row's own status goes beneath 3009, so the caller can still see which value
                // could not be read.
                failed.Add(RemoveUnwantedStatus(step));
                return false;
            }
            if (!step.IsOk()) {
                failed = step;
                return false;
            }
            out.push_back(rows.vGetObject());
        }
    }

    // The vector attributes of the parents, all of `owner`, at this level.
    ORVStatus Load(const orvoledb::OleDBClass& owner, std::span<const ORVObject> parents, uint32_t level) {
        // Goes depth first: the items of one vector attribute get their own vectors before the
        // next attribute is read. The first failure ends the whole load.
        for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
            const auto* vector = dynamic_cast<const OleDBVector*>(&owner.GetAttribute(i));
            if (!vector) {
                continue;
            }
            std::vector<ORVObject> items;
            ORVStatus failed;
            const bool read = vector->KeyPairs().empty() ? LoadAll(*vector, parents, items, failed)
                                                         : LoadByKey(*vector, parents, items, failed);
            if (!read) {
                return failed;
            }
            // Items read at level 8 are kept, but their own vectors stay empty. Without the limit,
            // two classes that hold vectors of each other would recurse for as long as items are
            // found.
            if (!items.empty() && level < kDeepestLevel) {
                // The parents' vectors already hold these same items, so what is loaded into them
                // here shows through the parents. Passing all items at once lets them share the
                // key lists.
                if (ORVStatus deeper = Load(vector->ItemClass(), items, level + 1); !deeper.IsOk()) {
                    return deeper;
                }
            }
        }
        return ORVStatus();
    }

private:
    bool LoadAll(const OleDBVector& vector, std::span<const ORVObject> parents, std::vector<ORVObject>& items,
                 ORVStatus& failed) {
        // The empty condition reads the whole item class, once for each batch of parents.
        if (!ReadItems(vector.ItemClass(), std::u16string(), items, failed)) {
            return false;
        }
        for (const ORVObject& parent : parents) {
            if (ORVVector* receiver = ItemsOf(parent, vector.Index())) {
                receiver->assign(items.begin(), items.end());
            }
        }
        return true;
    }

    // Parents with the keys g1, O'Hara, g1, null and a:b give the list 'g1', 'O''Hara', 'a:b';
    // both parents of g1 are receivers of its items. Only the first key pair is used, and
    // AddKeyPair refuses a second.
    bool LoadByKey(const OleDBVector& vector, std::span<const ORVObject> parents,
                   std::vector<ORVObject>& items, ORVStatus& failed) {
        const OleDBVector::KeyPair& pair = vector.KeyPairs().front();
        // Each value once, in the order the parents first hold it, with the vectors that receive its items.
        std::vector<std::u16string> values;
        std::unordered_map<std::u16string, std::vector<ORVVector*>> receivers;
        for (const ORVObject& parent : parents) {
            const std::optional<std::u16string> value = KeyText(parent.GetData(pair.parent->GetOrder()));
            ORVVector* receiver = ItemsOf(parent, vector.Index());
            if (!value || !receiver) {
                continue;
            }
            auto [at, added] = receivers.try_emplace(*value);
            // Listing a value once also keeps the items single: repeated in a later statement, it
            // would bring the same rows again and append them twice.
            if (added) {
                values.push_back(*value);
            }
            at->second.push_back(receiver);
        }
        // 2,500 values make three statements, of 1000, 1000 and 500 values.
        for (size_t first = 0; first < values.size(); first += kValuesPerStatement) {
            std::u16string condition = static_cast<std::u16string>(pair.child->GetName()) + u" in (";
            const size_t last = std::min(values.size(), first + kValuesPerStatement);
            for (size_t v = first; v < last; ++v) {
                if (v > first) {
                    condition += u", ";
                }
                // Values are written as quoted text whatever their type, so a numeric key reads as
                // ORDER_ID in ('1', '2').
                condition += orvoledb::OleDBEnclosed(values[v], u'\'', u'\'');
            }
            condition += u')';
            // `items` grows over all the statements; starting from this mark keeps the earlier
            // items from being handed out again.
            const size_t before = items.size();
            if (!ReadItems(vector.ItemClass(), condition, items, failed)) {
                return false;
            }
            for (size_t k = before; k < items.size(); ++k) {
                const std::optional<std::u16string> key = KeyText(items[k].GetData(pair.child->GetOrder()));
                if (!key) {
                    continue;
                }
                // Items are matched by their key's text. One whose text equals no parent's value
                // stays in `items` but goes into no vector.
                if (const auto found = receivers.find(*key); found != receivers.end()) {
                    for (ORVVector* receiver : found->second) {
                        receiver->push_back(items[k]);
                    }
                }
            }
        }
        return true;
    }
};

}  // namespace

ORVStatus OleDBVector::FindKeyPair(const ORVClass& owner, const ORVClass& items, const KXString& parent,
                                   const KXString& child, std::vector<KeyPair>& pairs) {
    // Without names no pair is added and the call succeeds, which later makes the loader give
    // every item to every parent.
    if (parent.IsNull() && child.IsNull()) {
        return ORVStatus();
    }
    const ORVAttribute* parentAttribute = parent.IsNull() ? nullptr : owner.GetAttributeP(parent);
    // A child name without a parent name ends here too. A vector holds no single value, so it
    // cannot serve as a key on either side.
    if (!parentAttribute || parentAttribute->GetType() == ORV::ORVVector) {
        return Missing(owner, parent);
    }
    // A parent name alone names the child too.
    const KXString& childName = child.IsNull() ? parent : child;
    const ORVAttribute* childAttribute = items.GetAttributeP(childName);
    if (!childAttribute || childAttribute->GetType() == ORV::ORVVector) {
        return Missing(items, childName);
    }
    pairs.push_back({parentAttribute, childAttribute});
    return ORVStatus();
}

OleDBVector::OleDBVector(ORVClass& owner, const KXString& name, ORVClass& items, std::vector<KeyPair> pairs)
    : ORVAttribute(owner, name, ORV::ORVVector), items_(&items), pairs_(std::move(pairs)) {}

OleDBVector::~OleDBVector() = default;

// The cast is unchecked: the class given to the constructor must be an orvoledb::OleDBClass.
orvoledb::OleDBClass& OleDBVector::ItemClass() const noexcept {
    return static_cast<orvoledb::OleDBClass&>(*items_);
}

const ORVClass* OleDBVector::vGetRelatedClassP() const {
    return items_;
}

// One pair at most can be added, and only to an attribute that has none; it turns reading the
// whole item class into reading by key.
ORVStatus OleDBVector::AddKeyPair(const KXString& parent, const KXString& child) {
    if (!pairs_.empty()) {
        return ORVErrorAt(__FILE__, __LINE__, kNotSupported);
    }
    return FindKeyPair(GetClass(), *items_, parent, child, pairs_);
}

// Wraps only a thrown ORVStatus in 3009. A status that Load returns passes through as it is, so a
// failed statement keeps its own number.
ORVStatus LoadVectorAttributes(const orvoledb::OleDBClass& owner, std::span<const ORVObject> parents) {
    try {
        return Loader().Load(owner, parents, 1);
    } catch (ORVStatus& thrown) {
        ORVStatus failed = ORVErrorAt(__FILE__, __LINE__, kVectorsNotLoaded);
        failed.Add(RemoveUnwantedStatus(thrown));
        return failed;
    }
}

}  // namespace orverp
