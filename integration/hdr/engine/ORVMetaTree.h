// The meta tree: a class presented as a browsable tree of its keys, foreign keys and attributes under
// named groups. The match builder uses a target tree to find the keys a match covers; the server
// describes classes with it.
//
//   KXSmartPtr<ORVMetaNode> root(new ORVMetaClassTarget(*customerClass, 5));
//   std::vector<ORVMetaNode*> nodes;
//   root->GetVector(nodes, true, false, false);        // every leaf of the open part
//   static_cast<ORVMetaAttribute*>(nodes[0])->Tag(true);
//   root->Dump(stream, 2, true);
//   root->Clear();                                     // parents and children hold each other
//
// - Children are built once, on the first open with a depth above 0; later opens and closes only set
//   flags. A node's count is the size of its subtree.
// - Tagging a node tags its subtree and recomputes its ancestors: an ordinary parent is tagged when
//   all its children are, an alternative one (the keys of a class) when one of them is; within an
//   alternative group only the first member tagged stays tagged.
// - A parent and its children hold references to each other: a tree lives until Clear of its root.
// - Dump: with an indent, indent x (level - 1) blanks; with a marker, "-" for an open parent, "+" for
//   a closed one, a blank for a leaf, then a blank; then the node's own text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "ORVLibExport.h"

class ORVAttribute;
class ORVClass;
class ORVForeignKey;
class ORVKey;

class ORV_LIB_API ORVMetaNode {
public:
    using Children = std::vector<KXSmartPtr<ORVMetaNode>>;

    ORVMetaNode() = default;
    ORVMetaNode(const ORVMetaNode& other) : tagged_(other.tagged_) {}
    ORVMetaNode& operator=(const ORVMetaNode&) = delete;

    ORVMetaNode* GetParentP() const noexcept { return parent_.GetPtr(); }
    ORVMetaNode* GetRootP();
    uint32_t GetLevel() const;
    uint32_t GetCount() const noexcept { return count_; }
    void IncCount(uint32_t n);
    void DecCount(uint32_t n);
    bool IsParent() const { return vIsParent(); }
    bool IsOpen() const { return vIsOpen(); }
    bool IsTagged() const noexcept { return tagged_; }
    bool IsAlternative() const { return vIsAlternative(); }
    ORVMetaNode* GetP() noexcept { return this; }
    Children* GetElementVP() { return vGetElementVP(); }
    const Children* GetElementVP() const { return const_cast<ORVMetaNode*>(this)->vGetElementVP(); }

    void SetParent(ORVMetaNode& parent) { parent.AddNode(*this); }
    ORVMetaNode& AddNode(ORVMetaNode& child);
    bool EraseNode(ORVMetaNode& child);
    bool Erase();
    void Clear();

    void SetOpenMode(bool open, uint32_t depth) { vSetOpenMode(open, depth); }
    void Open(uint32_t depth) { vSetOpenMode(true, depth); }
    void Close(uint32_t depth) { vSetOpenMode(false, depth); }
    void Toggle(uint32_t depth) { vSetOpenMode(!vIsOpen(), depth); }

    void Tag(bool value) { Tag(value, true); }
    void Tag(bool value, bool up);
    void GetVector(std::vector<ORVMetaNode*>& nodes, bool leavesOnly, bool taggedOnly, bool withRoot);
    void Dump(std::wostream& stream, uint32_t indent, bool withMarker) const;

    uint32_t AddRef() const noexcept { return ++references_; }
    uint32_t Release() const;
    uint32_t NbRef() const noexcept { return references_; }

    virtual ~ORVMetaNode();
    virtual void vDump(std::wostream& stream) const = 0;
    virtual bool vIsOpen() const { return true; }
    virtual bool vIsParent() const { return false; }
    virtual bool vIsAlternative() const { return false; }
    virtual void vSetOpenMode(bool open, uint32_t depth);
    virtual Children* vGetElementVP() { return nullptr; }

private:
    KXSmartPtr<ORVMetaNode> parent_;
    uint32_t count_ = 1;
    bool tagged_ = false;
    mutable KXSafeCounter references_;
};

class ORV_LIB_API ORVMetaParent : public ORVMetaNode {
public:
    ORVMetaParent(const KXString& name, bool open, bool alternative)
        : name_(name), open_(open), alternative_(alternative) {}
    // Copies the name and the flags, not the children.
    ORVMetaParent(const ORVMetaParent& other)
        : ORVMetaNode(other), name_(other.name_), open_(other.open_), alternative_(other.alternative_) {}
    ~ORVMetaParent() override;

    const KXString& GetName() const noexcept { return name_; }

    void vDump(std::wostream& stream) const override;
    bool vIsOpen() const override { return open_; }
    bool vIsParent() const override { return true; }
    bool vIsAlternative() const override { return alternative_; }
    void vSetOpenMode(bool open, uint32_t depth) override;
    Children* vGetElementVP() override { return &children_; }

protected:
    void SetOpen(bool open) noexcept { open_ = open; }
    bool HasChildren() const noexcept { return !children_.empty(); }

private:
    KXString name_;
    Children children_;
    bool open_;
    bool alternative_;
};

// A group: 0 attributes, 1 keys of a full target node, 2 foreign keys, 3 keys of a keys-only node.
template <int Kind>
class ORVMetaParentT : public ORVMetaParent {
public:
    static constexpr int kKind = Kind;
    using ORVMetaParent::ORVMetaParent;
};

class ORV_LIB_API ORVMetaClass : public ORVMetaParent {
public:
    explicit ORVMetaClass(const ORVClass& owner);
    ~ORVMetaClass() override;
    const ORVClass& GetClass() const noexcept { return *class_; }

private:
    const ORVClass* class_;
};

// What can be read: the readable attributes and the foreign keys, each opening into its class.
class ORV_LIB_API ORVMetaClassSource : public ORVMetaClass {
public:
    ORVMetaClassSource(const ORVClass& owner, uint32_t depth);
    ~ORVMetaClassSource() override;
    void vSetOpenMode(bool open, uint32_t depth) override;

protected:
    // For the foreign-key nodes, which open once their own part is set.
    ORVMetaClassSource(const ORVClass& owner, uint32_t depth, bool openNow);
};

// What identifies and what can be written: the keys (an alternative group), and for a full node the
// foreign keys and the writable attributes that are not foreign.
class ORV_LIB_API ORVMetaClassTarget : public ORVMetaClass {
public:
    ORVMetaClassTarget(const ORVClass& owner, uint32_t depth);
    ~ORVMetaClassTarget() override;
    void vSetOpenMode(bool open, uint32_t depth) override;
    bool IsFull() const noexcept { return full_; }
    void SetFull(bool full) noexcept { full_ = full; }

protected:
    ORVMetaClassTarget(const ORVClass& owner, uint32_t depth, bool openNow);

private:
    bool full_ = true;
};

class ORV_LIB_API ORVMetaKey : public ORVMetaParent {
public:
    explicit ORVMetaKey(const ORVKey& key) : ORVMetaParent(KXString(), false, false), key_(&key) {}
    ~ORVMetaKey() override;
    const ORVKey& GetKey() const noexcept { return *key_; }
    // "PK<order + 1> <name>".
    void vDump(std::wostream& stream) const override;

private:
    const ORVKey* key_;
};

class ORV_LIB_API ORVMetaFKey {
public:
    explicit ORVMetaFKey(const ORVForeignKey& key) : key_(&key) {}
    virtual ~ORVMetaFKey();
    const ORVForeignKey& GetForeignKey() const noexcept { return *key_; }
    // "<name> (<referenced class>)".
    void Dump(std::wostream& stream) const;

private:
    const ORVForeignKey* key_;
};

// A foreign key, opening like the node of the class it refers to.
template <class ClassNode>
class ORVMetaFKeyT : public ClassNode, public ORVMetaFKey {
public:
    // `full` applies to target nodes: a keys-only one is set so before it opens.
    ORVMetaFKeyT(const ORVForeignKey& key, uint32_t depth, bool full = true);
    ~ORVMetaFKeyT() override;
    void vDump(std::wostream& stream) const override { ORVMetaFKey::Dump(stream); }
};

extern template class ORVMetaFKeyT<ORVMetaClassSource>;
extern template class ORVMetaFKeyT<ORVMetaClassTarget>;

class ORV_LIB_API ORVMetaAttribute : public ORVMetaNode {
public:
    explicit ORVMetaAttribute(const ORVAttribute& attribute) : attribute_(&attribute) {}
    ~ORVMetaAttribute() override;
    const ORVAttribute& GetAttribute() const noexcept { return *attribute_; }
    // The names of the keys and foreign keys above, outermost first, each followed by ".", then the
    // attribute's name.
    KXString GetFullName() const;
    void vDump(std::wostream& stream) const override;

private:
    const ORVAttribute* attribute_;
};
