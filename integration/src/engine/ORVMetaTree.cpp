/*
 * Shows a class as a tree of groups holding its keys, foreign keys and attributes, with the
 * classes that foreign keys refer to nested inside. A class node makes its children the first time
 * it is opened, and a depth that shrinks on the way down ends the nesting even when foreign keys
 * lead back to the same class. Nodes are reference counted and a parent holds its children. Tags
 * set on attributes climb towards the root, which lets the matching see which keys are completely
 * fed.
 */
#include "engine/ORVMetaTree.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <type_traits>

#include "message/ORVLibMessage.h"
#include "model/ORVAttribute.h"
#include "model/ORVClass.h"
#include "model/ORVKey.h"

namespace {

constexpr int32_t kForeignKeysGroup = 3073;
constexpr int32_t kKeysGroup = 3074;
constexpr int32_t kAttributesGroup = 3075;

KXString GroupName(int32_t number) {
    return ORVLibMessageText(number, KXFormatArgs());
}

// Adds the group on first use and answers it.
template <int Kind>
ORVMetaParent& GroupOf(ORVMetaNode& owner, KXSmartPtr<ORVMetaParent>& group, int32_t number, bool alternative) {
    // Callers ask for a group only when they have a node to put in it, so a class without foreign
    // keys shows no empty group. The kinds in use are 0 for attributes, 1 for the keys of a full
    // view, 2 for foreign keys and 3 for the keys of a reduced view.
    if (!group) {
        group = new ORVMetaParentT<Kind>(GroupName(number), true, alternative);
        owner.AddNode(*group);
    }
    return *group;
}

}  // namespace

// ---- ORVMetaNode ---------------------------------------------------------------------------------

ORVMetaNode::~ORVMetaNode() = default;

uint32_t ORVMetaNode::Release() const {
    // Read before delete, since the member is gone afterwards.
    const uint32_t left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

ORVMetaNode* ORVMetaNode::GetRootP() {
    ORVMetaNode* node = this;
    while (node->GetParentP()) {
        node = node->GetParentP();
    }
    return node;
}

// The root is level 0, its groups 1, and its keys and foreign keys 2; IdentifyKeys selects nodes
// by that 2.
uint32_t ORVMetaNode::GetLevel() const {
    uint32_t level = 0;
    for (const ORVMetaNode* node = GetParentP(); node; node = node->GetParentP()) {
        ++level;
    }
    return level;
}

// The count covers a whole subtree, so a change is carried to each ancestor. AddNode and EraseNode
// pass the child's full count, not 1.
void ORVMetaNode::IncCount(uint32_t n) {
    for (ORVMetaNode* node = this; node; node = node->GetParentP()) {
        node->count_ += n;
    }
}

void ORVMetaNode::DecCount(uint32_t n) {
    for (ORVMetaNode* node = this; node; node = node->GetParentP()) {
        node->count_ -= n;
    }
}

ORVMetaNode& ORVMetaNode::AddNode(ORVMetaNode& child) {
    Children* children = vGetElementVP();
    if (!children) {
        // A leaf takes no children.
        return child;
    }
    // The old parent may hold the only reference, so one is taken before the child is removed
    // there. Otherwise moving a node would destroy it.
    KXSmartPtr<ORVMetaNode> held(&child);
    if (child.GetParentP()) {
        child.GetParentP()->EraseNode(child);
    }
    children->push_back(held);
    child.parent_ = this;
    IncCount(child.count_);
    return child;
}

bool ORVMetaNode::EraseNode(ORVMetaNode& child) {
    Children* children = vGetElementVP();
    if (!children) {
        return false;
    }
    const auto found = std::find_if(children->begin(), children->end(),
                                    [&](const KXSmartPtr<ORVMetaNode>& held) { return held.GetPtr() == &child; });
    if (found == children->end()) {
        return false;
    }
    DecCount(child.count_);
    // Puts off a possible deletion until the list has been changed and the parent pointer reset.
    const KXSmartPtr<ORVMetaNode> keep(&child);
    child.parent_ = nullptr;
    children->erase(found);
    return true;
}

bool ORVMetaNode::Erase() {
    ORVMetaNode* parent = GetParentP();
    return parent && parent->EraseNode(*this);
}

void ORVMetaNode::Clear() {
    // Erase at the end may drop the last reference to this node, which has to survive until the
    // function returns.
    const KXSmartPtr<ORVMetaNode> keep(this);
    if (Children* children = vGetElementVP()) {
        while (!children->empty()) {
            // Each child's Clear ends by erasing it from this list, so the next child moves to the
            // front and the loop ends. An iterator would not survive that.
            children->front()->Clear();
        }
    }
    Erase();
}

void ORVMetaNode::vSetOpenMode(bool open, uint32_t depth) {
    if (depth == 0) {
        return;
    }
    if (Children* children = vGetElementVP()) {
        // Walks a copy, which also holds the children, so opening one may change the original
        // list.
        for (const KXSmartPtr<ORVMetaNode>& child : Children(*children)) {
            child->vSetOpenMode(open, depth - 1);
        }
    }
}

// Sets the tag here, brings the ancestors into line when up is set, then hands the value to the
// children. An ordinary parent is tagged when all its children are, an alternative group when any
// is.
void ORVMetaNode::Tag(bool value, bool up) {
    if (value && tagged_) {
        return;
    }
    tagged_ = value;
    if (up) {
        ORVMetaNode* node = this;
        for (ORVMetaNode* parent = node->GetParentP(); parent; node = parent, parent = node->GetParentP()) {
            // The group already has a tagged member, so the newcomer gives way. If PK1 is complete
            // and the last attribute of PK2 is then tagged, PK2 and its attributes are untagged
            // again and PK1 stays.
            if (node->tagged_ && parent->IsAlternative() && parent->tagged_) {
                // Only one member of an alternative group stays tagged.
                node->Tag(false, true);
                if (!tagged_) {
                    return;
                }
                break;
            }
            parent->tagged_ = node->tagged_;
            const Children& siblings = *parent->GetElementVP();
            if (parent->IsAlternative()) {
                parent->tagged_ = std::any_of(siblings.begin(), siblings.end(),
                                              [](const KXSmartPtr<ORVMetaNode>& n) { return n->tagged_; });
                // Another member still keeps the group tagged, so nothing changes further up.
                if (parent->tagged_ && !node->tagged_) {
                    break;
                }
            } else {
                parent->tagged_ = std::all_of(siblings.begin(), siblings.end(),
                                              [](const KXSmartPtr<ORVMetaNode>& n) { return n->tagged_; });
            }
        }
    }
    if (Children* children = vGetElementVP()) {
        for (const KXSmartPtr<ORVMetaNode>& child : *children) {
            // With up off, the children do not recompute the parents that were settled above.
            child->Tag(value, false);
        }
    }
}

// Lists a node before its children. A closed node is listed but not entered, and with taggedOnly
// an untagged node cuts off its whole branch, even if some nodes below it are tagged.
void ORVMetaNode::GetVector(std::vector<ORVMetaNode*>& nodes, bool leavesOnly, bool taggedOnly, bool withRoot) {
    if (taggedOnly && !tagged_) {
        return;
    }
    if ((GetParentP() || withRoot) && (!leavesOnly || !IsParent())) {
        nodes.push_back(this);
    }
    if (!IsOpen()) {
        return;
    }
    if (Children* children = vGetElementVP()) {
        for (const KXSmartPtr<ORVMetaNode>& child : *children) {
            child->GetVector(nodes, leavesOnly, taggedOnly, false);
        }
    }
}

void ORVMetaNode::Dump(std::wostream& stream, uint32_t indent, bool withMarker) const {
    const uint32_t level = GetLevel();
    if (indent != 0 && level > 0) {
        // Level 1 starts at the margin: an indent of 4 puts level 3 at 8 spaces. The check for
        // level 0 keeps the unsigned subtraction from wrapping round.
        stream << std::wstring(static_cast<size_t>(indent) * (level - 1), L' ');
    }
    if (withMarker) {
        stream << (IsParent() ? (IsOpen() ? L"-" : L"+") : L" ") << L' ';
    }
    vDump(stream);
}

// ---- Parents and groups --------------------------------------------------------------------------

ORVMetaParent::~ORVMetaParent() = default;

void ORVMetaParent::vDump(std::wostream& stream) const {
    stream << name_;
}

void ORVMetaParent::vSetOpenMode(bool open, uint32_t depth) {
    // Set whatever the depth is, so a call with depth 0 opens or closes this node and leaves its
    // children as they are.
    open_ = open;
    ORVMetaNode::vSetOpenMode(open, depth);
}

ORVMetaClass::ORVMetaClass(const ORVClass& owner) : ORVMetaParent(owner.GetName(), false, false), class_(&owner) {}
ORVMetaClass::~ORVMetaClass() = default;

// ---- Source view ---------------------------------------------------------------------------------

ORVMetaClassSource::ORVMetaClassSource(const ORVClass& owner, uint32_t depth) : ORVMetaClassSource(owner, depth, true) {}

ORVMetaClassSource::ORVMetaClassSource(const ORVClass& owner, uint32_t depth, bool openNow) : ORVMetaClass(owner) {
    // ORVMetaFKeyT passes false, because it has settings to make before the children are built.
    if (openNow) {
        ORVMetaClassSource::vSetOpenMode(depth > 0, depth);
    }
}

ORVMetaClassSource::~ORVMetaClassSource() = default;

void ORVMetaClassSource::vSetOpenMode(bool open, uint32_t depth) {
    // Children are built once, on the first opening with some depth left; later calls only change
    // what is open.
    if (depth != 0 && open && !HasChildren()) {
        const ORVClass& owner = GetClass();
        KXSmartPtr<ORVMetaParent> attributes;
        for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
            if (owner.GetAttribute(i).vIsReadable()) {
                GroupOf<0>(*this, attributes, kAttributesGroup, false)
                    .AddNode(*new ORVMetaAttribute(owner.GetAttribute(i)));
            }
        }
        KXSmartPtr<ORVMetaParent> foreignKeys;
        for (uint32_t i = 0; i < owner.GetNbForeignKey(); ++i) {
            ORVMetaNode& node = GroupOf<2>(*this, foreignKeys, kForeignKeysGroup, false)
                                    .AddNode(*new ORVMetaFKeyT<ORVMetaClassSource>(owner.GetForeignKey(i), depth - 1));
            // The foreign key starts closed although its own children may exist already. The call
            // at the end of this method opens it again if the depth reaches that far: with depth 2
            // it does, with depth 1 it does not.
            node.vSetOpenMode(false, 1);
        }
    }
    ORVMetaParent::vSetOpenMode(open, depth);
}

// ---- Target view ---------------------------------------------------------------------------------

ORVMetaClassTarget::ORVMetaClassTarget(const ORVClass& owner, uint32_t depth) : ORVMetaClassTarget(owner, depth, true) {}

ORVMetaClassTarget::ORVMetaClassTarget(const ORVClass& owner, uint32_t depth, bool openNow) : ORVMetaClass(owner) {
    if (openNow) {
        ORVMetaClassTarget::vSetOpenMode(depth > 0, depth);
    }
}

ORVMetaClassTarget::~ORVMetaClassTarget() = default;

void ORVMetaClassTarget::vSetOpenMode(bool open, uint32_t depth) {
    if (depth != 0 && open && !HasChildren()) {
        const ORVClass& owner = GetClass();
        KXSmartPtr<ORVMetaParent> keys;
        for (uint32_t k = 0; k < owner.GetNbKey(); ++k) {
            const ORVKey& key = owner.GetKey(k);
            // Full and reduced views use different group types, so a dynamic_cast can tell them
            // apart.
            ORVMetaParent& group = full_ ? GroupOf<1>(*this, keys, kKeysGroup, true) : GroupOf<3>(*this, keys, kKeysGroup, true);
            ORVMetaNode& keyNode = group.AddNode(*new ORVMetaKey(key));
            // Marks key attributes already shown through a foreign key. In a key of A, B and C
            // where one foreign key holds A and C, A adds the foreign-key node and marks both, B
            // gets a node of its own and C is skipped.
            std::vector<bool> covered(key.GetNbAttribute(), false);
            for (uint32_t i = 0; i < key.GetNbAttribute(); ++i) {
                if (covered[i]) {
                    continue;
                }
                const ORVAttribute& attribute = key.GetAttribute(i);
                const ORVForeignKey* foreign = attribute.IsForeign() ? owner.GetForeignKeyP(attribute) : nullptr;
                if (!foreign) {
                    keyNode.AddNode(*new ORVMetaAttribute(attribute));
                    continue;
                }
                // One node for the foreign key, however many of the key's attributes it holds.
                for (uint32_t j = i; j < key.GetNbAttribute(); ++j) {
                    if (owner.GetForeignKeyP(key.GetAttribute(j)) == foreign) {
                        covered[j] = true;
                    }
                }
                // Built reduced, so below it only keys are shown, and with one level less, which
                // ends a chain of keys made of foreign keys.
                keyNode.AddNode(*new ORVMetaFKeyT<ORVMetaClassTarget>(*foreign, depth - 1, false));
            }
        }
        if (keys) {
            keys->vSetOpenMode(true, depth - 1);
        }
        if (full_) {
            KXSmartPtr<ORVMetaParent> foreignKeys;
            for (uint32_t i = 0; i < owner.GetNbForeignKey(); ++i) {
                // The depth need not shrink here: the node is reduced and so has no foreign-key
                // group of its own. Further nesting goes through keys, where it does shrink.
                ORVMetaNode& node = GroupOf<2>(*this, foreignKeys, kForeignKeysGroup, false)
                                        .AddNode(*new ORVMetaFKeyT<ORVMetaClassTarget>(owner.GetForeignKey(i), depth, false));
                node.vSetOpenMode(false, 1);
            }
            // This group has to stay the last one added, since IdentifyKeys stops at its first
            // attribute.
            KXSmartPtr<ORVMetaParent> attributes;
            for (uint32_t i = 0; i < owner.GetNbAttribute(); ++i) {
                const ORVAttribute& attribute = owner.GetAttribute(i);
                if (attribute.vIsWritable() && !attribute.IsForeign()) {
                    GroupOf<0>(*this, attributes, kAttributesGroup, false).AddNode(*new ORVMetaAttribute(attribute));
                }
            }
        }
    }
    ORVMetaParent::vSetOpenMode(open, depth);
}

// ---- Keys, foreign keys, attributes --------------------------------------------------------------

ORVMetaKey::~ORVMetaKey() = default;

void ORVMetaKey::vDump(std::wostream& stream) const {
    // The order counts from 0 and the label from 1, so the first key reads PK1.
    stream << L"PK" << (key_->GetOrder() + 1) << L' ' << key_->GetName();
}

ORVMetaFKey::~ORVMetaFKey() = default;

void ORVMetaFKey::Dump(std::wostream& stream) const {
    stream << key_->GetName() << L" (" << key_->GetForeignClass().GetName() << L')';
}

template <class ClassNode>
ORVMetaFKeyT<ClassNode>::ORVMetaFKeyT(const ORVForeignKey& key, uint32_t depth, bool full)
    : ClassNode(key.GetForeignClass(), depth, false), ORVMetaFKey(key) {
    // Has to come before the opening below: what the target view builds depends on this setting,
    // and it builds only once.
    if constexpr (std::is_same_v<ClassNode, ORVMetaClassTarget>) {
        this->SetFull(full);
    }
    this->vSetOpenMode(depth > 0, depth);
}

template <class ClassNode>
ORVMetaFKeyT<ClassNode>::~ORVMetaFKeyT() = default;

// The template's members are defined in this file alone, so both forms are instantiated here for
// other files to link against.
template class ORVMetaFKeyT<ORVMetaClassSource>;
template class ORVMetaFKeyT<ORVMetaClassTarget>;

ORVMetaAttribute::~ORVMetaAttribute() = default;

KXString ORVMetaAttribute::GetFullName() const {
    std::vector<KXString> names;
    // Gathers names from the inside out and then joins them in reverse; groups and the root class
    // add nothing. An attribute Id under key PK of foreign key FK collects PK, FK and becomes
    // "FK.PK.Id", the form that IdentifyKeys hands to GetAttributeExt.
    for (const ORVMetaNode* node = GetParentP(); node; node = node->GetParentP()) {
        if (const auto* foreign = dynamic_cast<const ORVMetaFKey*>(node)) {
            names.push_back(foreign->GetForeignKey().GetName());
        } else if (const auto* key = dynamic_cast<const ORVMetaKey*>(node)) {
            names.push_back(key->GetKey().GetName());
        }
    }
    KXString full;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        full += *name;
        full += u'.';
    }
    full += attribute_->GetName();
    return full;
}

void ORVMetaAttribute::vDump(std::wostream& stream) const {
    stream << attribute_->GetName();
}
