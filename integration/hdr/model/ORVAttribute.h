// ORVAttribute: one typed attribute of a class; ORVAttributeExt: an attribute reached from a class
// through a path of keys and foreign keys ("FK_Customer.Name").
//
//   class MyAttribute : public ORVAttribute { ... };         // an adapter's attribute
//   auto* name = new MyAttribute(myClass, u"Name", ORV::String, 40);
//   myClass.AddAttribute(*name);                              // its order is now its position
//   name->GetTypeName();                                      // "String[40]"
//
// - The class does not own its attributes: the adapter class that made them frees them.
// - The key and foreign bits are set by the class when a key or foreign key takes the attribute.
// - GetTypeName: the type name; "[length]" for a String with a length; "(length[,scale])" for other
//   types with a length or scale; a value list's entries as " - a(1), b(2)", or " (<count> " and the
//   text of 3101 when it has more than 25; a vector's related class as "(<class>)".
// - Dump: the order right-aligned in 4, a blank, the name left-aligned in 31, the access ("RW", "RO",
//   "WO", "--"), a blank and the type name; no line end.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <vector>

#include "KXString.h"
#include "ORVLibExport.h"
#include "data/ORVData.h"
#include "status/ORVStatus.h"
#include "util/ORVNoCase.h"

class ORVAdapter;
class ORVClass;
class ORVConnection;
class ORVKey;
class ORVForeignKey;

class ORV_LIB_API ORVAttribute {
public:
    using ValueList = std::map<KXString, int32_t, ORVNoCase>;
    enum Access : int32_t { cAttrRead = 1, cAttrWrite = 2, cAttrReadWrite = 3 };

    ORVAttribute(ORVClass& owner, const KXString& name, ORV::DataType type, uint16_t length = 0, uint16_t scale = 0);
    ORVAttribute(const ORVAttribute&) = delete;
    virtual ~ORVAttribute();

    const KXString& GetName() const noexcept { return name_; }
    uint16_t GetOrder() const noexcept { return order_; }
    ORV::DataType GetType() const noexcept { return type_; }
    uint16_t GetLength() const noexcept { return length_; }
    uint16_t GetScale() const noexcept { return scale_; }
    bool IsKey() const noexcept { return (flags_ & kKey) != 0; }
    bool IsForeign() const noexcept { return (flags_ & kForeign) != 0; }
    ORVClass& GetClass() const noexcept { return *owner_; }
    ORVConnection& GetConnection() const;
    ORVAdapter& GetAdapter() const;
    KXString GetTypeName() const;
    void Dump(std::wostream& stream) const;

    void SetType(ORV::DataType type) noexcept { type_ = type; }
    void SetLength(uint16_t length) noexcept { length_ = length; }
    void SetScale(uint16_t scale) noexcept { scale_ = scale; }
    void SetKey(bool key) noexcept { SetFlag(kKey, key); }

    // The class of the objects that an ORVObject or ORVVector attribute holds.
    virtual const ORVClass* vGetRelatedClassP() const = 0;
    // EmptyValueList() for attributes without one.
    virtual const ValueList& vGetValueList() const = 0;
    virtual bool vIsReadable() const = 0;
    virtual bool vIsWritable() const = 0;
    virtual bool vIsAggregate() const;
    virtual bool vIsStripped() const;
    // Not supported by default: 3011 goes to the accumulated error.
    virtual void vSetIsStripped(bool stripped);
    virtual void vDump(std::wostream& stream) const;
    virtual ORVStatus vAddVectorCondition(const KXString& attributeClass, const KXString& attributeVector);

    static const ValueList& EmptyValueList();

protected:
    // For attributes held by value: copies name, type, order, length, scale and the key and foreign
    // bits; the owning class stays.
    ORVAttribute& operator=(const ORVAttribute& other);

private:
    friend class ORVClass;
    static constexpr uint8_t kForeign = 1;
    static constexpr uint8_t kKey = 2;
    void SetFlag(uint8_t flag, bool on) noexcept { flags_ = on ? flags_ | flag : flags_ & ~flag; }
    void SetOrder(uint16_t order) noexcept { order_ = order; }

    ORVClass* owner_;
    KXString name_;
    ORV::DataType type_;
    uint16_t order_ = 0;
    uint16_t length_;
    uint16_t scale_;
    uint8_t flags_ = 0;
};

ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVAttribute& attribute);
ORV_LIB_API std::wostream& operator<<(std::wostream& stream, const ORVAttribute* attribute);

class ORV_LIB_API ORVAttributeExt {
public:
    enum Format : int32_t { FormatAttribute = 1, FormatKeys = 2, FormatForeignKeys = 4 };

    ORVAttributeExt() = default;
    ORVAttributeExt(ORVAttribute* attribute, std::vector<const ORVKey*> path)
        : attribute_(attribute), path_(std::move(path)) {}

    bool IsValid() const noexcept { return attribute_ != nullptr; }
    ORVAttribute& GetAttribute() const noexcept { return *attribute_; }
    ORVAttribute* GetAttributeP() const noexcept { return attribute_; }
    const std::vector<const ORVKey*>& GetKeyPath() const noexcept { return path_; }
    // The foreign keys of the path, in path order.
    std::vector<const ORVForeignKey*> GetForeignPath() const;
    bool IsKey() const;
    bool IsForeignKey() const;
    // With FormatKeys every key name of the path, else with FormatForeignKeys every foreign key name,
    // each followed by the separator; then with FormatAttribute the attribute name. Empty when invalid.
    KXString GetName(int32_t format = FormatAttribute | FormatKeys, char16_t separator = u'.') const;

private:
    ORVAttribute* attribute_ = nullptr;
    std::vector<const ORVKey*> path_;
};
