// Conversions and predicates beyond the engine core's set: CByte, CCur, CSng, CDate, IsNumeric,
// IsDate. Text is read as en-US by COM-lite's conversions, so scripts and hosts agree.
#include "LibrarySupport.h"

namespace orvvbs::lib {

namespace {

void ConvertTo(BuiltinCall& call, VARTYPE vt) {
    const VARIANT& v = Deref(call.Arg(0));
    if (v.vt == VT_NULL)
        Raise(kInvalidUseOfNull);
    orvcom::Variant out;
    const HRESULT hr = VariantChangeType(&out, &v, 0, vt);
    if (FAILED(hr))
        RaiseFrom(hr);
    VariantClear(call.Result);
    *call.Result = out.Detach();
}

void CByte(BuiltinCall& call) {
    ConvertTo(call, VT_UI1);
}
void CCur(BuiltinCall& call) {
    ConvertTo(call, VT_CY);
}
void CSng(BuiltinCall& call) {
    ConvertTo(call, VT_R4);
}
void CDate(BuiltinCall& call) {
    ConvertTo(call, VT_DATE);
}

bool Converts(const VARIANT& v, VARTYPE vt) {
    orvcom::Variant out;
    return SUCCEEDED(VariantChangeType(&out, &v, 0, vt));
}

// Empty and Booleans count as numbers; dates, Null and arrays do not.
void IsNumeric(BuiltinCall& call) {
    const VARIANT& v = Deref(call.Arg(0));
    bool numeric;
    switch (v.vt) {
        case VT_NULL:
        case VT_DATE:
        case VT_ERROR:
            numeric = false;
            break;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            numeric = Converts(v, VT_R8);
            break;
        default:
            numeric = (v.vt & VT_ARRAY) == 0;
            break;
    }
    SetBool(*call.Result, numeric);
}

// Only dates and texts that read as dates; numbers are not dates.
void IsDate(BuiltinCall& call) {
    const VARIANT& v = Deref(call.Arg(0));
    SetBool(*call.Result, v.vt == VT_DATE || (v.vt == VT_BSTR && Converts(v, VT_DATE)));
}

const BuiltinEntry kConversions[] = {
    {u"CByte", CByte, 1, 1}, {u"CCur", CCur, 1, 1},           {u"CSng", CSng, 1, 1},
    {u"CDate", CDate, 1, 1}, {u"IsNumeric", IsNumeric, 1, 1}, {u"IsDate", IsDate, 1, 1},
};

}  // namespace

std::span<const BuiltinEntry> ConversionFunctions() {
    return kConversions;
}

}  // namespace orvvbs::lib
