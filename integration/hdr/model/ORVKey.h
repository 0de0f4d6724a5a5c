// ORVKey: a unique key of a class, an ordered list of its attributes; ORVForeignKey: attributes of a
// class that refer to a unique key of another class, the i-th to the referenced key's i-th.
//
//   const ORVKey* key = customerClass->GetKeyP(0);
//   std::wcout << *key;                 // "PK_Customer(Company, Code)"
//   std::wcout << *foreignKey;          // "FK_Company(Company) on Company using unique index PK(Id)"
//
// - Keys are values in their class's key vectors; the class builds them (ORVClass::AddKey,
//   AddForeignKey) and they live as long as the class.
// - Out-of-range positions answer -1 or null; names are found without regard to case.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"

class ORVAttribute;
class ORVClass;

class ORV_LIB_API ORVKey {
public:
    ORVKey(ORVClass& owner, const KXString& name, int32_t order, std::vector<uint32_t> attributes, bool internal);
    ORVKey(const ORVKey&) = default;
    ORVKey& operator=(const ORVKey&) = default;
    virtual ~ORVKey();

    const KXString& GetName() const noexcept { return name_; }
    ORVClass& GetClass() const noexcept { return *owner_; }
    int32_t GetOrder() const noexcept { return order_; }
    const KXString& GetHint() const noexcept { return hint_; }
    void SetHint(const KXString& hint) { hint_ = hint; }
    bool IsInternal() const noexcept { return internal_; }
    void SetInternal(bool internal) noexcept { internal_ = internal; }

    uint32_t GetNbAttribute() const noexcept { return static_cast<uint32_t>(attributes_.size()); }
    // The class attribute index of the i-th attribute, or -1.
    int32_t GetAttributeOrder(uint32_t i) const noexcept;
    const std::vector<uint32_t>& GetAttributeOrders() const noexcept { return attributes_; }
    ORVAttribute* GetAttributeP(uint32_t i) const;
    ORVAttribute& GetAttribute(uint32_t i) const { return *GetAttributeP(i); }
    ORVAttribute* GetAttributeP(const KXString& name) const;
    ORVAttribute& GetAttribute(const KXString& name) const { return *GetAttributeP(name); }

private:
    ORVClass* owner_;
    KXString name_;
    KXString hint_;
    int32_t order_;
    bool internal_;
    std::vector<uint32_t> attributes_;
};

class ORV_LIB_API ORVForeignKey : public ORVKey {
public:
    ORVForeignKey(ORVClass& owner, const KXString& name, int32_t order, std::vector<uint32_t> attributes,
                  const ORVClass& foreignClass, uint32_t foreignIndex);
    ~ORVForeignKey() override;

    ORVClass& GetForeignClass() const noexcept { return *foreignClass_; }
    uint32_t GetForeignIndex() const noexcept { return foreignIndex_; }
    // The i-th attribute of the referenced key.
    ORVAttribute* GetForeignAttributeP(uint32_t i) const;
    ORVAttribute& GetForeignAttribute(uint32_t i) const { return *GetForeignAttributeP(i); }

private:
    ORVClass* foreignClass_;
    uint32_t foreignIndex_;
};

ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVKey& key);
ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVForeignKey& key);
