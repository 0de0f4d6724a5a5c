/*
 * Describes one attribute of a class, prints it and handles attributes that are reached through
 * keys. GetTypeName builds the type text from type, length and scale and, for two types, from the
 * value list or the related class; Dump puts it into a table line. ORVAttributeExt pairs an
 * attribute with the keys that lead to it, and its key tests look at the first of them.
 */
#include "model/ORVAttribute.h"

#include <iomanip>
#include <ostream>

#include "KXStringStream.h"
#include "engine/ORVAdapter.h"
#include "message/ORVLibMessage.h"
#include "model/ORVClass.h"
#include "model/ORVConnection.h"

namespace {
// Value lists longer than this print their count only.
constexpr size_t kListedValues = 25;
}  // namespace

ORVAttribute::ORVAttribute(ORVClass& owner, const KXString& name, ORV::DataType type, uint16_t length,
                           uint16_t scale)
    : owner_(&owner), name_(name), type_(type), length_(length), scale_(scale) {}

ORVAttribute::~ORVAttribute() = default;

// owner_ stays as it is: the attribute takes over the description but remains in its own class. Of
// the flags, only the key and foreign-key ones are copied.
ORVAttribute& ORVAttribute::operator=(const ORVAttribute& other) {
    if (this != &other) {
        name_ = other.name_;
        type_ = other.type_;
        order_ = other.order_;
        length_ = other.length_;
        scale_ = other.scale_;
        SetFlag(kKey, other.IsKey());
        SetFlag(kForeign, other.IsForeign());
    }
    return *this;
}

ORVConnection& ORVAttribute::GetConnection() const {
    return owner_->GetConnection();
}

ORVAdapter& ORVAttribute::GetAdapter() const {
    return owner_->GetAdapter();
}

bool ORVAttribute::vIsAggregate() const {
    return true;
}
bool ORVAttribute::vIsStripped() const {
    return true;
}
void ORVAttribute::vSetIsStripped(bool) {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
}
void ORVAttribute::vDump(std::wostream&) const {
    ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
}
ORVStatus ORVAttribute::vAddVectorCondition(const KXString&, const KXString&) {
    return ORVErrorAt(__FILE__, __LINE__, 3011);
}

// One shared list, so that callers can be given a reference that stays valid.
const ORVAttribute::ValueList& ORVAttribute::EmptyValueList() {
    static const ValueList empty;
    return empty;
}

KXString ORVAttribute::GetTypeName() const {
    KXStringStream text;
    text << ORVDatatype::GetName(type_);
    // A string of length 20 ends in [20], other types in (10,2) or, with scale 0, in (10). Length
    // and scale both 0 add nothing.
    if (type_ == ORV::String) {
        if (length_ != 0) {
            text << L'[' << length_ << L']';
        }
    } else if (length_ != 0 || scale_ != 0) {
        text << L'(' << length_;
        if (scale_ != 0) {
            text << L',' << scale_;
        }
        text << L')';
    }
    if (type_ == ORV::ValueList) {
        const ValueList& values = vGetValueList();
        if (values.size() > kListedValues) {
            text << L" (" << values.size() << L' ' << ORVLibMessageText(3101, KXFormatArgs());
        } else {
            // lead is a dash before the first value and a comma before the others.
            const wchar_t* lead = L" - ";
            for (const auto& [name, value] : values) {
                text << lead << name << L'(' << value << L')';
                lead = L", ";
            }
        }
    }
    if (type_ == ORV::ORVVector) {
        const ORVClass* related = vGetRelatedClassP();
        text << L'(' << (related ? related->GetName() : KXString()) << L')';
    }
    return text.GetStr();
}

void ORVAttribute::Dump(std::wostream& stream) const {
    const bool readable = vIsReadable();
    const bool writable = vIsWritable();
    const wchar_t* access = readable ? (writable ? L"RW" : L"RO") : (writable ? L"WO" : L"--");
    stream << std::right << std::setw(4) << order_ << L' ' << std::left << std::setw(31) << name_ << std::right
           << access << L' ' << GetTypeName();
}

std::wostream& operator<<(std::wostream& stream, const ORVAttribute& attribute) {
    // The reference form goes through vDump, whose version here reports an error and writes
    // nothing; the pointer form uses Dump and skips null.
    attribute.vDump(stream);
    return stream;
}

std::wostream& operator<<(std::wostream& stream, const ORVAttribute* attribute) {
    if (attribute) {
        attribute->Dump(stream);
    }
    return stream;
}

// ---- Attributes through keys ---------------------------------------------------------------------

std::vector<const ORVForeignKey*> ORVAttributeExt::GetForeignPath() const {
    std::vector<const ORVForeignKey*> path;
    for (const ORVKey* key : path_) {
        // Other keys are left out, so an empty result does not mean that path_ is empty.
        if (const auto* foreign = dynamic_cast<const ORVForeignKey*>(key)) {
            path.push_back(foreign);
        }
    }
    return path;
}

bool ORVAttributeExt::IsKey() const {
    // With an empty path the attribute is reached directly, and this and IsForeignKey are both
    // false.
    return !path_.empty() && dynamic_cast<const ORVForeignKey*>(path_.front()) == nullptr;
}

bool ORVAttributeExt::IsForeignKey() const {
    return !path_.empty() && dynamic_cast<const ORVForeignKey*>(path_.front()) != nullptr;
}

KXString ORVAttributeExt::GetName(int32_t format, char16_t separator) const {
    if (!IsValid()) {
        return KXString();
    }
    KXString name;
    for (const ORVKey* key : path_) {
        const bool foreign = dynamic_cast<const ORVForeignKey*>(key) != nullptr;
        // For a foreign key Buyer, the attribute City and the separator '.', FormatForeignKeys
        // with FormatAttribute gives "Buyer.City"; without FormatAttribute the separator stays at
        // the end, as in "Buyer.".
        if ((format & FormatKeys) != 0 || ((format & FormatForeignKeys) != 0 && foreign)) {
            name += key->GetName();
            name += separator;
        }
    }
    if ((format & FormatAttribute) != 0) {
        name += attribute_->GetName();
    }
    return name;
}
