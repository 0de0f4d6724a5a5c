// Automation functions over the value types of ComBase.h: strings, variants and their type
// changes, arrays, and the per-thread error information.
#pragma once

#include "ComBase.h"

// ---- BSTR ----------------------------------------------------------------------------------------
// A BSTR points at UTF-16 units preceded by their byte count (32 bits) and followed by a NUL. Embedded
// NULs are kept. A null BSTR is the empty string everywhere.

BSTR SysAllocString(const OLECHAR* psz);                   // up to the first NUL; null gives null
BSTR SysAllocStringLen(const OLECHAR* pch, uint32_t cch);  // cch units, copied when pch is given, else zeroed
BSTR SysAllocStringByteLen(const char* psz, uint32_t len);
bool SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
bool SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, uint32_t len);
void SysFreeString(BSTR bstr);
uint32_t SysStringLen(BSTR bstr);
uint32_t SysStringByteLen(BSTR bstr);

namespace orvcom {
// While one release is under way on a thread, the arrays and objects it meets inside the value are
// queued and let go of after it. Code that runs inside a release and must see its own releases
// happen at once (a script's terminator) runs in one of these scopes.
class ImmediateReleases {
public:
    ImmediateReleases();
    ~ImmediateReleases();
    ImmediateReleases(const ImmediateReleases&) = delete;
    ImmediateReleases& operator=(const ImmediateReleases&) = delete;

private:
    bool wasDraining_;
    size_t floor_;
};

// A copy of every byte of a string, an odd byte count included (a string made by ChrB or
// SysAllocStringByteLen); null stays null.
BSTR CopyBstr(BSTR s);
}  // namespace orvcom

// ---- VARIANT -------------------------------------------------------------------------------------

void VariantInit(VARIANT* pvarg);
// Frees what the variant owns (string, array, object reference) and leaves it VT_EMPTY. What a
// by-reference variant points at belongs to someone else and is left alone. The variant is emptied
// before anything is released, so code a release runs sees it empty; arrays and objects inside the
// value are let go of one after another, never by recursion, however deep they nest.
HRESULT VariantClear(VARIANT* pvarg);
// Copies, then replaces the destination: strings and arrays deeply (nested arrays without
// recursion), objects with a new reference, by-reference variants as the same reference. The old
// value is released after the new one is in place.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
// As VariantCopy, but a by-reference source is copied as the value it refers to.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANT* pvargSrc);

// Changes a value to another type following OLE Automation's rules for the en-US locale; the locale
// given is not consulted. Destination and source may be the same variant; on failure the
// destination is left as it was. The rules (all of them tested):
// - A by-reference source is read through its reference; the result is never by reference.
// - Numbers to integers round half to even (2.5 -> 2, 3.5 -> 4); a value outside the target's range
//   answers DISP_E_OVERFLOW. True is -1 as a number (all bits set for unsigned targets).
// - Empty gives 0, "", False or the date 0; Null converts only to Null and Empty, and nothing else
//   converts to Null; an error value (VT_ERROR) only to itself and Empty; arrays only to the same
//   array type; anything converts to Empty.
// - Text to numbers: blanks around, a sign, digits with "," as thousands separator, "." and an
//   exponent, or "&H" / "&O" with hexadecimal or octal digits (up to 4 digits a 16-bit, up to 8 a
//   32-bit two's-complement value). Text to Boolean: "True" or "False" in any case, or a number.
//   Anything else answers DISP_E_TYPEMISMATCH.
// - Numbers to text: integers in decimal; doubles with up to 15 significant digits, floats with up
//   to 7, exponent form as "1E+20" and "1.5E-07"; currency and decimal without trailing zeros.
//   Booleans as "-1" / "0", or "True" / "False" with VARIANT_ALPHABOOL or VARIANT_LOCALBOOL.
// - Dates to text: "M/D/YYYY h:mm:ss AM" (12-hour clock), the date alone at midnight, the time alone
//   on 12/30/1899 ("12:00:00 AM" for 0). Text to dates: "M/D/YYYY", "M/D/YY" (00-29 -> 20xx,
//   30-99 -> 19xx), "YYYY-MM-DD" or "YYYY/MM/DD", "Month D, YYYY", "D Month YYYY" or "D-Mon-YYYY"
//   (English month names or their first three letters), each optionally followed by a time
//   "h:mm[:ss] [AM|PM]" (an ISO "T" between date and time is accepted), or a time alone. Dates
//   outside 0100-01-01 .. 9999-12-31 answer DISP_E_OVERFLOW.
// - An object (VT_DISPATCH, or VT_UNKNOWN that answers IDispatch) converts to a value through its
//   default member (DISPID_VALUE read as a property), unless VARIANT_NOVALUEPROP is given, which
//   answers DISP_E_TYPEMISMATCH, as does a null object or a failing read. VT_UNKNOWN
//   and VT_DISPATCH convert into each other through QueryInterface (E_NOINTERFACE when refused); a
//   null object stays null. Nothing else converts to an object.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, uint16_t wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* pvargDest, const VARIANT* pvarSrc, LCID lcid, uint16_t wFlags,
                            VARTYPE vt);

HRESULT VarR8FromCy(CY cyIn, double* pdblOut);
HRESULT VarR8FromDec(const DECIMAL* pdecIn, double* pdblOut);

// ---- SAFEARRAY -----------------------------------------------------------------------------------
// Element types: the integer and floating types, VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_ERROR,
// VT_VARIANT, VT_UNKNOWN, VT_DISPATCH and VT_DECIMAL. Indices are given first dimension first.

// rgsabound lists the dimensions first to last. Elements start zeroed (VT_EMPTY variants).
SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t cDims, const SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lLbound, uint32_t cElements);
HRESULT SafeArrayDestroy(SAFEARRAY* psa);  // DISP_E_ARRAYISLOCKED while locked
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);  // E_UNEXPECTED when not locked
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const int32_t* rgIndices, void** ppvData);
// Copies out: a new string, a variant copy, a new object reference.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const int32_t* rgIndices, void* pv);
// Copies in, freeing what the element held before.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const int32_t* rgIndices, const void* pv);
// Changes the last dimension (count and lower bound) of an unlocked array; elements that fall away
// are freed once the array has its new bounds, and new ones start zeroed. Storage grows geometrically behind the visible bounds, so a
// caller that grows an array step by step does not copy it each time.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew);
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
uint32_t SafeArrayGetDim(SAFEARRAY* psa);
uint32_t SafeArrayGetElemsize(SAFEARRAY* psa);

namespace orvcom {
// Bytes of one value of a fixed-size scalar type (integers, reals, dates, currency, errors,
// Booleans); 0 for every other type.
size_t ScalarSize(VARTYPE vt);
}  // namespace orvcom
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, uint32_t nDim, int32_t* plLbound);  // nDim counts from 1
// DISP_E_OVERFLOW when the bound is no 32-bit value (an empty dimension at the lowest lower bound, or
// one that reaches past the largest).
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, uint32_t nDim, int32_t* plUbound);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);

// ---- Error information ---------------------------------------------------------------------------
// One slot per thread. GetErrorInfo hands the object over and empties the slot (S_FALSE when empty).

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
HRESULT SetErrorInfo(uint32_t dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(uint32_t dwReserved, IErrorInfo** pperrinfo);
