/*
 * Translates between native values and the types of COM automation, and finds the COM objects that
 * belong to native ones. ORVData2VARIANT and VARIANT2ORVData carry single values each way; filling
 * array rows and reading key fields build on them. The value converters answer false for what they
 * cannot express and leave the error report to the caller, while the functions that talk to COM
 * objects return an HRESULT. Class objects are found by climbing Parent links up to a connection,
 * so the start object must lie somewhere below one.
 */
#include "com/ORVComUtil.h"

#include <ctime>

#include "KXTimeZone.h"
#include "com/ORVComDataObject.h"
#include "com/ORVComKeyFields.h"
#include "com/ORVComObject.h"
#include "engine/ORVAdapter.h"
#include "model/ORVAttribute.h"
#include "model/ORVClass.h"
#include "model/ORVKey.h"
#include "model/ORVObject.h"

namespace {

using orvcom::ComPtr;
using orvcom::Variant;

using KeyFieldsReports = CORVCOMReporting<kKeyFieldsErrors>;

// A Parent chain longer than this is taken for a cycle.
constexpr int kMaxParentWalk = 256;

// Picks the address of the operand, inside the VARIANT or behind its pointer. Both arguments name
// members of one union and are bound by reference, so the member that is not in use is never read.
template <class T>
const T* Through(const VARIANT& v, const T& inPlace, T* const& byReference) {
    return (v.vt & VT_BYREF) ? byReference : &inPlace;
}

// A null object pointer is a valid input and gives a Null value. An object with no valid native
// object behind it gives false.
bool ObjectToData(ORVData& out, IUnknown* object) {
    if (!object) {
        out = ORVData(0, ORV::Null);
        return true;
    }
    const ORVObject native = CORVCOMUtil::GetORVObjectFromIUnknown(object);
    if (!native.IsValid())
        return false;
    // The value needs a copy of its own, because native ends with this function.
    out = ORVData(&native, ORV::Duplicate);
    return true;
}

}  // namespace

// Writes over out without clearing it, so out must not own a string or an object on entry;
// ORVObject2SafeArray clears its cell first for this reason. Failed string allocations throw
// std::bad_alloc instead of returning false.
bool CORVCOMUtil::ORVData2VARIANT(VARIANT& out, const ORVData& value) {
    switch (value.GetType()) {
        case ORV::Boolean:
            out.vt = VT_BOOL;
            out.boolVal = value.AsInteger(0) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            return true;
        case ORV::Integer: {
            // Scripts know no 64-bit integer: beyond 32 bits a Double where it holds the value
            // exactly, else the value's text.
            const int64_t whole = value.AsInteger64();
            if (whole >= INT32_MIN && whole <= INT32_MAX) {
                out.vt = VT_I4;
                out.lVal = static_cast<int32_t>(whole);
                return true;
            }
            // The range test comes before the cast back because INT64_MAX rounds up to 2^63 as a
            // double, which no int64_t can hold. For example, 4294967296 survives the round trip
            // and becomes VT_R8, while 9007199254740993 comes back as 9007199254740992 and is
            // passed on as text.
            const double real = static_cast<double>(whole);
            if (real >= -9223372036854775808.0 && real < 9223372036854775808.0 &&
                static_cast<int64_t>(real) == whole) {
                out.vt = VT_R8;
                out.dblVal = real;
                return true;
            }
            BSTR text = SysAllocString(value.AsCharP());
            if (!text)
                throw std::bad_alloc();
            out.vt = VT_BSTR;
            out.bstrVal = text;
            return true;
        }
        case ORV::ValueList:
            out.vt = VT_I4;
            out.lVal = value.AsInteger(-1);
            return true;
        case ORV::Duration:
            out.vt = VT_I4;
            out.lVal = value.AsDuration(0);
            return true;
        case ORV::Float:
            out.vt = VT_R8;
            out.dblVal = value.AsFloat(-1.0);
            return true;
        case ORV::DateTime: {
            tm wall{};
            if (!KXLocalTime(wall, value.AsDateTime().GetTime_t(), KXDateTime::localTimeZone))
                return false;
            // An automation DATE covers the years 100 to 9999.
            if (wall.tm_year + 1900 < 100 || wall.tm_year + 1900 > 9999)
                return false;
            // The day of the week stays 0, since the conversion takes the date from year, month
            // and day.
            const SYSTEMTIME st{static_cast<uint16_t>(wall.tm_year + 1900),
                                static_cast<uint16_t>(wall.tm_mon + 1),
                                0,
                                static_cast<uint16_t>(wall.tm_mday),
                                static_cast<uint16_t>(wall.tm_hour),
                                static_cast<uint16_t>(wall.tm_min),
                                static_cast<uint16_t>(wall.tm_sec),
                                0};
            DATE date = 0;
            if (!SystemTimeToVariantTime(&st, &date))
                return false;
            out.vt = VT_DATE;
            out.date = date;
            return true;
        }
        case ORV::String: {
            orvcom::Bstr text = value.AsBSTR();
            // Detach hands the string to the VARIANT, which then owns it. A null string is
            // replaced by an allocated empty one, so a null copy below can only mean that memory
            // ran out.
            BSTR copy = text.Get() ? text.Detach() : SysAllocStringLen(u"", 0);
            if (!copy)
                throw std::bad_alloc();
            out.vt = VT_BSTR;
            out.bstrVal = copy;
            return true;
        }
        case ORV::Null:
            out.vt = VT_NULL;
            return true;
        case ORV::Date:
            return value.AsDate().AsVariant(out);
        case ORV::Time:
            return value.AsTime().AsVariant(out);
        // Objects and vectors end here: they need a COM object made for them, which
        // CreateDataObject does for a single object.
        default:
            return false;
    }
}

// Accepts a value held in place or behind a pointer. The null test comes before the switch because
// the cases dereference that pointer without looking. VT_EMPTY and arrays fall to the default case
// and give false.
bool CORVCOMUtil::VARIANT2ORVData(ORVData& out, const VARIANT& value) {
    const bool byRef = (value.vt & VT_BYREF) != 0;
    if (byRef && !value.byref)
        return false;
    switch (value.vt & ~VT_BYREF) {
        case VT_NULL:
            if (byRef)
                return false;
            out = ORVData(0, ORV::Null);
            return true;
        case VT_I2:
            out = ORVData(static_cast<int>(*Through(value, value.iVal, value.piVal)));
            return true;
        case VT_I4:
            out = ORVData(static_cast<int>(*Through(value, value.lVal, value.plVal)));
            return true;
        case VT_UI1:
            out = ORVData(static_cast<int>(*Through(value, value.bVal, value.pbVal)));
            return true;
        // An error code passes as a plain number. An omitted optional argument, which automation
        // sends as DISP_E_PARAMNOTFOUND (0x80020004), therefore arrives as -2147352572 and not as
        // Null.
        case VT_ERROR:
            out = ORVData(static_cast<int>(*Through(value, value.scode, value.pscode)));
            return true;
        case VT_R4:
            out = ORVData(static_cast<double>(*Through(value, value.fltVal, value.pfltVal)));
            return true;
        case VT_R8:
            out = ORVData(*Through(value, value.dblVal, value.pdblVal));
            return true;
        // A currency amount is a 64-bit integer in units of 1/10000, so a stored 12345 becomes
        // 1.2345. Amounts with more digits than a double holds are rounded.
        case VT_CY: {
            double number = 0;
            if (FAILED(VarR8FromCy(*Through(value, value.cyVal, value.pcyVal), &number)))
                return false;
            out = ORVData(number);
            return true;
        }
        case VT_DECIMAL: {
            double number = 0;
            if (FAILED(VarR8FromDec(Through(value, value.decVal, value.pdecVal), &number)))
                return false;
            out = ORVData(number);
            return true;
        }
        case VT_DATE: {
            KXDateTime moment;
            if (!VARIANTDate2KXDateTime(moment, *Through(value, value.date, value.pdate)))
                return false;
            out = ORVData(moment);
            return true;
        }
        case VT_BSTR: {
            // SysStringLen gives 0 for a null BSTR, and the ORVData constructor turns a null or
            // empty text into an empty String value, not into Null.
            const BSTR text = *Through(value, value.bstrVal, value.pbstrVal);
            out = ORVData(text, SysStringLen(text), ORV::Duplicate);
            return true;
        }
        case VT_BOOL:
            out = ORVData(*Through(value, value.boolVal, value.pboolVal) != VARIANT_FALSE);
            return true;
        case VT_DISPATCH:
            return ObjectToData(out, *Through<IDispatch*>(value, value.pdispVal, value.ppdispVal));
        case VT_UNKNOWN:
            return ObjectToData(out, *Through(value, value.punkVal, value.ppunkVal));
        // pvarVal shares the union with byref, which was tested for null above. The inner value
        // may itself point at a scalar, as VT_BYREF | VT_I4 does, so the recursion goes one level
        // deep and no further.
        case VT_VARIANT:
            // Only by reference; a reference to a reference is not followed further.
            return byRef && value.pvarVal->vt != (VT_BYREF | VT_VARIANT) &&
                   VARIANT2ORVData(out, *value.pvarVal);
        default:
            return false;
    }
}

// Reads the DATE as a wall clock in the local time zone. Years before 1900 are refused, as tm_year
// counts from 1900; out is written only on success.
bool CORVCOMUtil::VARIANTDate2KXDateTime(KXDateTime& out, DATE date) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st) || st.wYear < 1900)
        return false;
    tm wall{};
    wall.tm_sec = st.wSecond;
    wall.tm_min = st.wMinute;
    wall.tm_hour = st.wHour;
    wall.tm_mday = st.wDay;
    // SYSTEMTIME counts months from 1, tm from 0.
    wall.tm_mon = st.wMonth - 1;
    wall.tm_year = st.wYear - 1900;
    // As with mktime, -1 says that it is not known whether daylight saving time applies.
    wall.tm_isdst = -1;
    // 64-bit seconds: no date of the range is replaced by the earliest or latest value.
    const int64_t seconds = KXMkTime(wall, KXDateTime::localTimeZone);
    if (seconds == KXMkTimeError)
        return false;
    out = KXDateTime(seconds);
    return true;
}

// Several native types share one result, so the mapping cannot be reversed: Integer and Duration
// both give cInteger. Types without a case of their own, such as Null, give cUndefined.
DataTypeEnum CORVCOMUtil::ORVDataType2DataTypeEnum(int32_t nativeType) {
    switch (nativeType) {
        case ORV::Boolean:
            return cBoolean;
        case ORV::Integer:
        case ORV::Duration:
            return cInteger;
        case ORV::Float:
            return cFloat;
        case ORV::DateTime:
            return cDateTime;
        case ORV::String:
            return cString;
        case ORV::ValueList:
            return cValueList;
        case ORV::ORVVector:
            return cObjectVector;
        case ORV::ORVObject:
            return cObject;
        case ORV::UserType:
            return cUserDefined;
        case ORV::Date:
            return cDate;
        case ORV::Time:
            return cTime;
        default:
            return cUndefined;
    }
}

// VT_EMPTY alone does not tell failure: Undefined, UserType and Other give it together with true,
// a type code that is not listed gives it with false. Callers that care must look at the result.
bool CORVCOMUtil::ORVDataType2VARIANType(VARTYPE& out, int32_t nativeType) {
    switch (nativeType) {
        case ORV::Undefined:
        case ORV::UserType:
        case ORV::Other:
            out = VT_EMPTY;
            return true;
        case ORV::Boolean:
            out = VT_BOOL;
            return true;
        case ORV::Integer:
        case ORV::Duration:
        case ORV::ValueList:
            out = VT_I4;
            return true;
        case ORV::Float:
            out = VT_R8;
            return true;
        case ORV::DateTime:
        case ORV::Date:
        case ORV::Time:
            out = VT_DATE;
            return true;
        case ORV::String:
            out = VT_BSTR;
            return true;
        case ORV::ORVVector:
        case ORV::ORVObject:
            out = VT_DISPATCH;
            return true;
        case ORV::Null:
            out = VT_NULL;
            return true;
        default:
            out = VT_EMPTY;
            return false;
    }
}

int32_t CORVCOMUtil::ORVPropertyAttr2PropertyAttributesEnum(const ORVProperty& property) {
    // Only the low byte is passed on, so a type of 0x104 gives 0x04.
    return static_cast<int32_t>(property.GetType() & 0xFF);
}

VARTYPE CORVCOMUtil::VariantGetType(const VARIANT& value) {
    // Looks through one reference to another VARIANT, then masks off the flag bits. VT_BYREF |
    // VT_I4 (0x4003) gives VT_I4, and an array of strings (0x2008) gives VT_BSTR, so the result
    // does not show whether the value was an array or a reference.
    const VARTYPE type = value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal ? value.pvarVal->vt : value.vt;
    return type & VT_TYPEMASK;
}

// Fills one row of a two-dimensional array of VARIANTs: the first index is the attribute, the
// second the row, both used as zero-based here. The array must already have room for each
// attribute of the object's class. An object without a class writes nothing and still succeeds.
bool CORVCOMUtil::ORVObject2SafeArray(SAFEARRAY* array, int32_t row, const ORVObject& object) {
    const ORVClass* nativeClass = object.GetClassP();
    const uint32_t count = nativeClass ? nativeClass->GetNbAttribute() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        ORVAdapter::gGetError(true);
        const ORVData value = object.GetData(i, 0, 0xFFFFFFFF);
        // GetData returns a value and no status, so a failed read is looked up in the adapter's
        // error. Cells written before the failure keep their new contents.
        if (ORVAdapter::gGetError(false).IsError())
            return false;
        const int32_t indices[2] = {static_cast<int32_t>(i), row};
        void* element = nullptr;
        if (FAILED(SafeArrayPtrOfIndex(array, indices, &element)))
            return false;
        VARIANT& cell = *static_cast<VARIANT*>(element);
        // element points into the array itself. What the cell held must be released here, since
        // ORVData2VARIANT overwrites it.
        VariantClear(&cell);
        // A value with no VARIANT form leaves an empty cell and does not fail the row.
        if (!ORVData2VARIANT(cell, value))
            VariantInit(&cell);
    }
    return true;
}

// Climbs from start through the Parent property until an object answers for IORVConnection, then
// looks the class up by name in that connection. A chain that ends in a null object, or has no
// connection within kMaxParentWalk steps, gives E_FAIL; an error from one of the objects on the
// way is returned as it is.
HRESULT CORVCOMUtil::GetClass(const KXString& className, IDispatch* start, IORVClass** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    ComPtr<IDispatch> current(start);
    for (int step = 0; step < kMaxParentWalk; ++step) {
        if (!current)
            return E_FAIL;
        ComPtr<IORVConnection> connection;
        if (SUCCEEDED(current.As(connection)) && connection) {
            ComPtr<IORVClasses> classes;
            const HRESULT hr = connection->get_Classes(classes.Put());
            if (FAILED(hr))
                return hr;
            Variant name = Variant::Str(std::u16string_view(className.c_str(), className.Length()));
            return classes->get_Item(name, out);
        }
        static const OLECHAR* const kParent[] = {u"Parent"};
        DISPID id = DISPID_UNKNOWN;
        HRESULT hr = current->GetIDsOfNames(IID_NULL, kParent, 1, LOCALE_SYSTEM_DEFAULT, &id);
        if (FAILED(hr))
            return hr;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        Variant parent;
        // Read as a script reads a property: a data object serves its fixed members as methods only.
        hr = current->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                             &parent, nullptr, nullptr);
        if (FAILED(hr))
            return hr;
        // A Parent that cannot be turned into an object ends the walk with the error of the
        // conversion.
        hr = parent.ChangeType(VT_DISPATCH);
        if (FAILED(hr))
            return hr;
        current = ComPtr<IDispatch>(parent.pdispVal);
    }
    return E_FAIL;
}

// S_OK does not promise an object: an invalid native object or a class that cannot be found leaves
// *out null and still succeeds. Callers must test the pointer as well.
HRESULT CORVCOMUtil::CreateDataObject(const ORVObject& object, IDispatch* start, IDispatch** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!object.IsValid())
        return S_OK;
    ComPtr<IORVClass> classObject;
    if (FAILED(GetClass(object.GetClassP()->GetName(), start, classObject.Put())))
        return S_OK;
    return CORVCOMObject::New(object, classObject.Get(), out);
}

// A null pointer, or an object that does not offer IORVObjectPrivate, gives a default ORVObject.
// Callers tell this by IsValid, as ObjectToData does.
ORVObject CORVCOMUtil::GetORVObjectFromIUnknown(IUnknown* object) {
    ORVObject native;
    if (!object)
        return native;
    ComPtr<IORVObjectPrivate> behind;
    if (SUCCEEDED(object->QueryInterface(IORVObjectPrivate::iid, behind.PutVoid())) && behind)
        behind->GetORVObject(&native);
    return native;
}

// Matches a COM key-fields object with a key of nativeClass and reads its values in the order of
// the key's attributes. keyOrder and foreign are written only on success, and values is empty
// after each failure, so a caller never sees part of a key.
HRESULT CORVCOMUtil::VARIANT2ORVKeyData(uint32_t& keyOrder, bool& foreign, std::vector<ORVData>& values,
                                        const VARIANT& keyFields, const ORVClass& nativeClass) {
    values.clear();
    Variant object;
    // VARIANT_NOVALUEPROP keeps the conversion from reading the object's default property in place
    // of the object itself.
    HRESULT hr = VariantChangeType(&object, &keyFields, VARIANT_NOVALUEPROP, VT_UNKNOWN);
    if (FAILED(hr))
        return hr;
    if (!object.punkVal)
        return KeyFieldsReports::ReportError(3024);
    ComPtr<IORVKeyFields> fields;
    hr = object.punkVal->QueryInterface(IORVKeyFields::iid, fields.PutVoid());
    if (FAILED(hr))
        return hr;
    ComPtr<IORVKey> key;
    hr = fields->get_Key(key.Put());
    if (FAILED(hr))
        return hr;
    if (!key)
        return KeyFieldsReports::ReportError(3024);
    VARIANT_BOOL isForeign = VARIANT_FALSE;
    orvcom::Bstr name;
    int32_t count = 0;
    // The chain stops at the first failing call, and hr then holds the code of that call.
    if (FAILED(hr = key->get_Foreign(&isForeign)) || FAILED(hr = key->get_Name(name.Put())) ||
        FAILED(hr = fields->get_Count(&count)))
        return hr;
    const KXString keyName = ORVComText(name.Get());
    const bool wantForeign = isForeign != VARIANT_FALSE;
    // Foreign keys and the class's own keys are numbered separately, so the order means something
    // only together with the foreign flag. A negative order means that the class has no key of
    // this name.
    const int32_t order =
        wantForeign ? nativeClass.GetForeignKeyOrder(keyName) : nativeClass.GetKeyOrder(keyName);
    const ORVKey* nativeKey =
        order < 0     ? nullptr
        : wantForeign ? static_cast<const ORVKey*>(nativeClass.GetForeignKeyP(static_cast<uint32_t>(order)))
                      : nativeClass.GetKeyP(static_cast<uint32_t>(order));
    // The number of fields must match the native key exactly: three values for a key of two
    // attributes are refused. This also keeps the attribute index in the loop below within range.
    if (!nativeKey || static_cast<int64_t>(nativeKey->GetNbAttribute()) != count)
        return KeyFieldsReports::ReportError(3024);
    for (int32_t i = 1; i <= count; ++i) {
        Variant value;
        // The COM collection counts from 1 and the native key from 0, so field 1 belongs to
        // attribute 0.
        hr = fields->get_Value(Variant::I4(i), &value);
        if (FAILED(hr)) {
            values.clear();
            return hr;
        }
        ORVData data;
        if (!VARIANT2ORVData(data, value)) {
            values.clear();
            const ORVAttribute* attribute = nativeKey->GetAttributeP(static_cast<uint32_t>(i - 1));
            return KeyFieldsReports::ReportError1(3122, attribute ? attribute->GetName() : KXString());
        }
        values.push_back(std::move(data));
    }
    keyOrder = static_cast<uint32_t>(order);
    foreign = wantForeign;
    return S_OK;
}

// Leaves the description in the thread's COM error object, where the caller of the failing method
// can fetch it. Failure to create that object is ignored, as the HRESULT still reports the error.
HRESULT CORVCOMUtil::SetErrorInfo(REFIID iid, HRESULT hr, const KXString& description,
                                  const KXString& source) {
    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.Put())) && create) {
        create->SetGUID(iid);
        create->SetSource(source.c_str());
        create->SetDescription(description.c_str());
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create.As(info)))
            ::SetErrorInfo(0, info.Get());
    }
    // The result is meant to be returned directly, so S_OK is replaced by a failure code.
    return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

// With S_OK excepInfo is left untouched.
HRESULT CORVCOMUtil::ErrorInfo2EXCEPINFO(HRESULT hr, EXCEPINFO* excepInfo) {
    if (hr == S_OK)
        return S_OK;
    return orvcom::FillExcepInfo(hr, excepInfo);
}
