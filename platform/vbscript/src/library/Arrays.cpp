// Array, Split, Join and Filter over one-dimensional arrays of VARIANTs.
#include <cstring>
#include <vector>

#include "LibrarySupport.h"

namespace orvvbs::lib {

namespace {

using orvcom::Variant;

// Holds an array's data open for reading; a time-out met midway must not leave it locked, or the
// array could never be freed.
class ArrayData {
public:
    explicit ArrayData(SAFEARRAY* array) : array_(array) { SafeArrayAccessData(array_, &data_); }
    ~ArrayData() { SafeArrayUnaccessData(array_); }
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;
    const char* Bytes() const { return static_cast<const char*>(data_); }

private:
    SAFEARRAY* array_;
    void* data_ = nullptr;
};

// Copies of the elements of a one-dimensional array of any element type; 13 for a value that is
// not an array, 5 for one of several dimensions.
std::vector<Variant> Elements(const VARIANT& arg) {
    const VARIANT& v = Deref(arg);
    if (!(v.vt & VT_ARRAY))
        Raise(kTypeMismatch);
    SAFEARRAY* array = (v.vt & VT_BYREF) ? *v.pparray : v.parray;
    if (!array)
        Raise(kTypeMismatch);
    if (SafeArrayGetDim(array) != 1)
        Raise(kInvalidCall);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(array, &vt);
    // Walked by its count: a host's array may have bounds no Long can hold.
    const size_t count = array->rgsabound[0].cElements;
    CheckArrayLength(count);
    std::vector<Variant> out;
    out.reserve(count);
    const ArrayData access(array);
    const char* data = access.Bytes();
    const uint32_t size = SafeArrayGetElemsize(array);
    WorkClock clock;
    for (size_t i = 0; i < count; ++i) {
        clock.Spend(1);
        const char* element = data + i * size;
        if (vt == VT_VARIANT) {
            out.emplace_back(*reinterpret_cast<const VARIANT*>(element));
        } else {
            VARIANT view;
            std::memset(&view, 0, sizeof view);
            view.vt = vt;
            std::memcpy(vt == VT_DECIMAL ? static_cast<void*>(&view.decVal) : static_cast<void*>(&view.llVal),
                        element, size);
            out.emplace_back(view);  // copies strings and objects; the view owns nothing
        }
    }
    return out;
}

void Array(BuiltinCall& call) {
    std::vector<Variant> values;
    values.reserve(static_cast<size_t>(call.ArgCount));
    for (int32_t i = 0; i < call.ArgCount; ++i)
        values.emplace_back(call.Arg(i));
    SetVariantArray(*call.Result, values);
}

void Split(BuiltinCall& call) {
    const std::u16string text = StringArg(call.Arg(0));
    const std::u16string delimiter = call.Omitted(1) ? u" " : StringArg(call.Arg(1));
    int32_t count = LongArg(call, 2, -1);
    const bool textCompare = TextCompareArg(call, 3);
    if (count < -1)
        Raise(kInvalidCall);
    std::vector<Variant> parts;
    WorkClock clock;
    if (!text.empty() && count != 0) {
        size_t from = 0;
        size_t at;
        while (!delimiter.empty() && (count < 0 || static_cast<int32_t>(parts.size()) + 1 < count) &&
               (at = FindText(text, delimiter, from, textCompare)) != std::u16string::npos) {
            CheckArrayLength(parts.size() + 1);
            clock.Spend(at - from + delimiter.size());
            parts.push_back(Variant::Str(std::u16string_view(text).substr(from, at - from)));
            from = at + delimiter.size();
        }
        parts.push_back(Variant::Str(std::u16string_view(text).substr(from)));
    }
    SetVariantArray(*call.Result, parts);
}

// Null and Empty elements join as empty texts.
std::u16string ElementText(const Variant& v) {
    return v.vt == VT_NULL || v.vt == VT_EMPTY ? std::u16string() : StringArg(v);
}

void Join(BuiltinCall& call) {
    const std::vector<Variant> values = Elements(call.Arg(0));
    const std::u16string delimiter = call.Omitted(1) ? u" " : StringArg(call.Arg(1));
    std::u16string out;
    WorkClock clock;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            AppendLimited(out, delimiter, clock);
        AppendLimited(out, ElementText(values[i]), clock);
    }
    SetString(*call.Result, out);
}

void Filter(BuiltinCall& call) {
    if (IsNull(call.Arg(0)) || IsNull(call.Arg(1)))
        Raise(kInvalidUseOfNull);
    const std::vector<Variant> values = Elements(call.Arg(0));
    const std::u16string what = StringArg(call.Arg(1));
    const bool include = BoolArg(call, 2, true);
    const bool textCompare = TextCompareArg(call, 3);
    std::vector<Variant> kept;
    WorkClock clock;
    for (const Variant& v : values) {
        const std::u16string text = StringArg(v);
        clock.Spend(text.size() + 1);
        if ((FindText(text, what, 0, textCompare) != std::u16string::npos) == include)
            kept.push_back(Variant::Str(text));
    }
    SetVariantArray(*call.Result, kept);
}

// MaxArgs is the most the seam's table can state.
const BuiltinEntry kArrays[] = {
    {u"Array", Array, 0, 127},
    {u"Split", Split, 1, 4},
    {u"Join", Join, 1, 2},
    {u"Filter", Filter, 2, 4},
};

}  // namespace

std::span<const BuiltinEntry> ArrayFunctions() {
    return kArrays;
}

}  // namespace orvvbs::lib
