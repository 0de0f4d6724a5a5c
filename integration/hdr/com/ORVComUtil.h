// CORVCOMUtil: how values of the data model become Automation values and back, and the helpers that
// every COM object of the library and the server's script host share.
//
//   orvcom::Variant v;
//   if (!CORVCOMUtil::ORVData2VARIANT(v, object.GetData(u"Name")))
//       return ReportError(3062);
//   ORVData value;
//   if (!CORVCOMUtil::VARIANT2ORVData(value, argument))
//       return DISP_E_BADVARTYPE;
//
// Native to VARIANT (the destination is written without being cleared; false leaves it untouched):
//   Boolean VT_BOOL (-1 for true); Integer and ValueList VT_I4; Duration VT_I4; Float VT_R8; String
//   and BSTR VT_BSTR (a copy); Null VT_NULL; DateTime VT_DATE of its local wall time, any date the
//   calendar conversion takes (false else); Date and Time by their own conversion (VT_NULL for the
//   null date or time). Undefined, vectors, objects, user types and Other: false.
// VARIANT to native (by reference the same, read through the reference; false leaves the target):
//   VT_NULL Null; VT_I2, VT_I4, VT_UI1 and VT_ERROR (its code) Integer; VT_R4, VT_R8, VT_CY and
//   VT_DECIMAL Float; VT_DATE DateTime (VARIANTDate2KXDateTime); VT_BSTR String; VT_BOOL Boolean;
//   VT_DISPATCH and VT_UNKNOWN: null gives Null, a data object of this library its object, anything
//   else false; VT_VARIANT by reference: the referenced value. VT_EMPTY, arrays and the other types:
//   false.
// VARIANTDate2KXDateTime: every date from 1 January 1900 to 31 December 9999, read as local wall
//   time, to the 64-bit seconds; a year before 1900 fails.
#pragma once

#include <cstdint>
#include <vector>

#include "KXDateTime.h"
#include "KXString.h"
#include "ORVLibExport.h"
#include "com/ORVComInterfaces.h"
#include "data/ORVData.h"

class ORVClass;
class ORVObject;
class ORVProperty;

class ORV_LIB_API CORVCOMUtil {
public:
    CORVCOMUtil() = delete;

    static bool ORVData2VARIANT(VARIANT& out, const ORVData& value);
    static bool VARIANT2ORVData(ORVData& out, const VARIANT& value);
    static bool VARIANTDate2KXDateTime(KXDateTime& out, DATE date);

    static DataTypeEnum ORVDataType2DataTypeEnum(int32_t nativeType);
    // True when the native type has a VARIANT type; VT_EMPTY and false otherwise.
    static bool ORVDataType2VARIANType(VARTYPE& out, int32_t nativeType);
    // The property's flag byte: PropertyAttributesEnum has the same bits.
    static int32_t ORVPropertyAttr2PropertyAttributesEnum(const ORVProperty& property);

    // The type of a VARIANT held by reference in a VARIANT followed once, without the VT_VECTOR,
    // VT_ARRAY and VT_BYREF flags.
    static VARTYPE VariantGetType(const VARIANT& value);

    // Fills row `row` of a two-dimensional VARIANT array (attribute index first) with the values of
    // the object's attributes; a value without a VARIANT form becomes VT_EMPTY. False when a value
    // cannot be read (the accumulated error holds why) or an element cannot be addressed.
    static bool ORVObject2SafeArray(SAFEARRAY* array, int32_t row, const ORVObject& object);

    // The class object of that name in the connection found by walking up "Parent" (late bound)
    // from `start` to the first object that answers IORVConnection, then its Classes' Item.
    static HRESULT GetClass(const KXString& className, IDispatch* start, IORVClass** out);

    // A data object of the object whose parent is the class object of its class, found from `start`
    // up as GetClass finds it; S_OK and no object for an invalid object or a class not found.
    static HRESULT CreateDataObject(const ORVObject& object, IDispatch* start, IDispatch** out);

    // The native object behind a data object of this library; an empty object for null and for
    // any other object (one of another process included).
    static ORVObject GetORVObjectFromIUnknown(IUnknown* object);

    // The key of a KeyFields object in the class: its position, whether it is a foreign key, and its
    // values in key order. Errors (3024, 3122 with the attribute's name) carry the source "KeyFields
    // object"; an HRESULT of the calls on the object is answered as it is.
    static HRESULT VARIANT2ORVKeyData(uint32_t& keyOrder, bool& foreign, std::vector<ORVData>& values,
                                      const VARIANT& keyFields, const ORVClass& nativeClass);

    // Creates the thread's error information (no help file, no help context); answers `hr`, or
    // DISP_E_EXCEPTION for 0.
    static HRESULT SetErrorInfo(REFIID iid, HRESULT hr, const KXString& description, const KXString& source);
    // Fills the EXCEPINFO of a failed Invoke from the thread's error information (taken): 0 for 0,
    // `hr` unchanged without an EXCEPINFO, else DISP_E_EXCEPTION with `hr` as its status code, also
    // for a success code other than 0.
    static HRESULT ErrorInfo2EXCEPINFO(HRESULT hr, EXCEPINFO* excepInfo);
};
