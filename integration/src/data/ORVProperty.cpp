/*
 * Stores and prints named values. Setting a property checks the new value against the flags and
 * choices, then converts it to the type already held; the assignment comes last, so a refused
 * value leaves the old one in place. Setting a parameter takes the value unchecked. Both types
 * also keep one shared constant element marked invalid, built on first use, and their collection
 * templates are instantiated here.
 */
#include <ostream>

#include "data/ORVCollection.h"
#include "data/ORVProperty.h"
#include "message/ORVLibMessage.h"

template class ORVCollection<ORVProperty>;
template class ORVCollection<ORVParameter>;

ORVPropertyCollection& ORVEmptyPropertyCollection() {
    static ORVPropertyCollection* empty = [] {
        // All callers share this one object, which is why it is closed to editing. With a
        // reference of its own, matched AddRef and Release calls by callers cannot bring the count
        // to zero.
        auto* made = new ORVPropertyCollection;
        made->SetEditable(false);
        made->AddRef();  // held for the life of the process
        return made;
    }();
    return *empty;
}

// ---- Properties ----------------------------------------------------------------------------------

ORVProperty::ORVProperty(const KXString& name, const ORVData& value, uint32_t flags, const KXString& caption)
    : name_(name), caption_(caption), value_(value), flags_(flags) {}

const ORVProperty& ORVProperty::gInvalidElement() {
    static const ORVProperty invalid(u"_INVALID_PROPERTY", ORVData(), Read | Write);
    return invalid;
}

KXString ORVProperty::ValueText() const {
    return IsSecure() ? KXString(u"****") : value_.AsString();
}

ORVStatus ORVProperty::Set(const ORVData& value) {
    if (!IsWritable()) {
        return ORVErrorAt(__FILE__, __LINE__, 3053, name_);
    }
    if (IsRequired() && (value.IsNull() || value.AsString().IsNull())) {
        return ORVErrorText(__FILE__, __LINE__, u"%s: %s", ORVLibMessageText(3065, KXFormatArgs()), name_);
    }
    // The choices bind only if there are some: a restrictive property without choices takes any
    // text. The comparison ignores case, but the value is stored as the caller spelled it, not as
    // the choice does.
    if (IsRestrictive() && HasChoice()) {
        const KXString text = value.AsString();
        bool chosen = false;
        for (const KXString& choice : choices_) {
            chosen = chosen || ORVNoCaseEqual(text, choice);
        }
        if (!chosen) {
            const KXFormatArg name[] = {KXFormatArg(name_)};
            return ORVErrorCondition(ORV::Error, ORVStatusNumber::FreeText, __FILE__, __LINE__,
                                     ORVLibMessageText(3053, KXFormatArgs(name)));
        }
    }
    // The first typed value fixes the type. An undefined or null property takes a value together
    // with its type; later ones are converted, so an integer property given the text "12" holds an
    // integer, while a mutable one would switch to text.
    const ORV::DataType current = value_.GetType();
    const bool keepAsGiven = IsMutable() || current == ORV::Undefined || current == ORV::Null;
    value_ = keepAsGiven ? value : value.As(current);
    return ORVStatus();
}

// ---- Parameters ----------------------------------------------------------------------------------

ORVParameter::ORVParameter(const KXString& name, const ORVData& value, ORV::DataType type, int32_t direction)
    : name_(name), direction_(direction), type_(type), value_(value) {}

const ORVParameter& ORVParameter::gInvalidElement() {
    static const ORVParameter invalid(u"__InvalidParameter", ORVData(), ORV::Undefined, Input);
    return invalid;
}

ORVStatus ORVParameter::Set(const ORVData& value) {
    value_ = value;
    return ORVStatus();
}

namespace {

// Left aligned in a field of the width; longer texts stay whole.
KXString Field(KXString text, uint32_t width) {
    // The test also keeps the unsigned subtraction from wrapping. "inout" in a field of 8 gets
    // three blanks.
    if (text.Length() < width) {
        text += KXString(u' ', width - text.Length());
    }
    return text;
}

}  // namespace

void ORVParameter::Dump(std::wostream& stream) const {
    const char16_t* direction = u"?";
    // The optional bit is masked off so that a direction matches with or without it; it returns
    // below as brackets, an optional input showing as "[in]".
    switch (direction_ & ~OptionalBit) {
    case Input:
        direction = u"in";
        break;
    case Output:
        direction = u"out";
        break;
    case InputOutput:
        direction = u"inout";
        break;
    case ReturnValue:
        direction = u"ret";
        break;
    default:
        break;
    }
    const KXString shown = (direction_ & OptionalBit) ? KXString(u"[") + direction + u"]" : KXString(direction);
    stream << Field(shown, 8) << Field(name_, 32) << L' ' << Field(ORVDatatype::GetName(type_), 40) << L' ';
    if (!value_.IsNull()) {
        stream << L" = " << value_;
    }
}

std::wostream& operator<<(std::wostream& stream, const ORVParameter& parameter) {
    parameter.Dump(stream);
    return stream;
}
