// OleDBVector: a vector attribute of an ERP class, which relates each of its objects (an order head)
// to the objects of another class, its items (the order's lines), by a key pair: the items whose
// child attribute holds the parent attribute's value. A script adds it to the class:
//
//   heads->vAddVectorAttribute(u"LINES", u"ORDER_LINE", u"ORDER_ID", u"ORDER_ID");
//   ORVVector lines = head.GetData(u"LINES", 0, 0xFFFFFFFF).AsVector();
//
// - Type ORVVector (9), readable, not writable, its related class the item class; it follows the
//   class's columns and is never selected.
// - Key names: both empty, no pair: every object gets every item of the item class; a parent name
//   alone names the child attribute too. A name that either class lacks answers 3071 naming it, and
//   no attribute is made. One pair at most: a second answers 3011, as vAddVectorCondition does.
//
// LoadVectorAttributes fills the vector attributes of a batch of objects that a read made, each
// vector empty until then: per vector attribute one SELECT of the item class's read statement,
//
//   select LINE_ID, ORDER_ID, ... from R_ORDER_LINE where ORDER_ID in ('1', '2', '3')
//
// - The list holds each parent's value once, in the order the parents first hold it, as text with
//   each quote doubled; at most 1000 values a statement, in list order. A parent whose value is Null
//   is left out and keeps an empty vector.
// - Items are objects of the item class in statement and row order; each parent receives, in row
//   order, every item whose child value reads as the same text as its parent value, also parents
//   sharing a value. Without a pair one statement reads every item, and every parent receives them all.
// - The items' own vector attributes load the same way, the items their parents, down to 8 levels;
//   deeper vectors stay empty, so cyclic data stays finite.
// - A statement's failure is its answer (the translated status); an item row that cannot be read,
//   or an integration status thrown meanwhile, answers 3009 with the cause.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/ORVAttribute.h"
#include "model/ORVObject.h"

namespace orvoledb {
class OleDBClass;
}

namespace orverp {

class OleDBVector : public ORVAttribute {
public:
    struct KeyPair {
        // An attribute of the owning class, and the item class's attribute whose values match it.
        const ORVAttribute* parent;
        const ORVAttribute* child;
    };

    // The pair of these key names (3071 naming a name that is missing); no pair for two empty names.
    static ORVStatus FindKeyPair(const ORVClass& owner, const ORVClass& items, const KXString& parent,
                                 const KXString& child, std::vector<KeyPair>& pairs);

    OleDBVector(ORVClass& owner, const KXString& name, ORVClass& items, std::vector<KeyPair> pairs);
    ~OleDBVector() override;

    // Its position in the owning class's attributes.
    uint32_t Index() const noexcept { return GetOrder(); }
    orvoledb::OleDBClass& ItemClass() const noexcept;
    const std::vector<KeyPair>& KeyPairs() const noexcept { return pairs_; }
    ORVStatus AddKeyPair(const KXString& parent, const KXString& child);

    const ORVClass* vGetRelatedClassP() const override;
    const ValueList& vGetValueList() const override { return EmptyValueList(); }
    bool vIsReadable() const override { return true; }
    bool vIsWritable() const override { return false; }

private:
    ORVClass* items_;
    std::vector<KeyPair> pairs_;
};

// Fills the vector attributes of the objects, all of the class, that a read has just made.
ORVStatus LoadVectorAttributes(const orvoledb::OleDBClass& owner, std::span<const ORVObject> parents);

}  // namespace orverp
