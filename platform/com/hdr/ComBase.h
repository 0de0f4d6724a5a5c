// The object-model shapes the system is written against: results, identifiers, the base
// interfaces and the Automation value types. In-process only; the layout is ours, not Windows'.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "WinTime.h"

// ---- Results -------------------------------------------------------------------------------------

using HRESULT = int32_t;
using SCODE = int32_t;

// The top bit of a result marks failure, so the sign alone decides. S_FALSE and other positive
// results count as success, which a comparison with S_OK would miss.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
// Severity goes to bit 31, the facility to the 13 bits from bit 16, and the code to the low 16.
// MAKE_HRESULT(1, 7, 5) gives 0x80070005, the value of E_ACCESSDENIED. Only the lowest bit of the
// severity survives the shift.
constexpr HRESULT MAKE_HRESULT(uint32_t severity, uint32_t facility, uint32_t code) {
    return static_cast<HRESULT>((severity << 31) | ((facility & 0x1FFF) << 16) | (code & 0xFFFF));
}
constexpr uint32_t HRESULT_CODE(HRESULT hr) {
    return static_cast<uint32_t>(hr) & 0xFFFF;
}
// The cast to unsigned keeps the sign bit from being smeared over the upper bits by the shift. The
// mask then drops the three top bits: 0xA0400005 shifts to 0xA040 and yields 0x40.
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) {
    return (static_cast<uint32_t>(hr) >> 16) & 0x1FFF;
}
// Zero stays S_OK, and a value with the top bit set is taken for a finished HRESULT and passes
// unchanged, so converting twice does no harm. Code 5 becomes 0x80070005; a positive code above
// 0xFFFF loses its upper bits.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t code) {
    return static_cast<int32_t>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}

// The pasted u makes the literal unsigned before the cast turns it into a negative int32_t. The
// macro is undefined after the list so that it does not leak into including code.
#define ORV_HR(value) static_cast<HRESULT>(value##u)
inline constexpr HRESULT S_OK = 0;
// A success: SUCCEEDED cannot tell it from S_OK, so a caller to whom the difference matters must
// compare the value.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = ORV_HR(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = ORV_HR(0x80004002);
inline constexpr HRESULT E_POINTER = ORV_HR(0x80004003);
inline constexpr HRESULT E_ABORT = ORV_HR(0x80004004);
inline constexpr HRESULT E_FAIL = ORV_HR(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = ORV_HR(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = ORV_HR(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = ORV_HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = ORV_HR(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = ORV_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = ORV_HR(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = ORV_HR(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = ORV_HR(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = ORV_HR(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = ORV_HR(0x800401F9);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = ORV_HR(0x80080005);
// The top bit is clear, so SUCCEEDED holds although some of the requested interfaces were not
// obtained; the result of each one has to be looked at.
inline constexpr HRESULT CO_S_NOTALLINTERFACES = 0x00080012;
inline constexpr HRESULT CONNECT_E_NOCONNECTION = ORV_HR(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = ORV_HR(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = ORV_HR(0x80040202);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = ORV_HR(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = ORV_HR(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = ORV_HR(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = ORV_HR(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = ORV_HR(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = ORV_HR(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = ORV_HR(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = ORV_HR(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = ORV_HR(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = ORV_HR(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = ORV_HR(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = ORV_HR(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = ORV_HR(0x8002000F);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = ORV_HR(0x80020011);
inline constexpr HRESULT RPC_E_DISCONNECTED = ORV_HR(0x80010108);
#undef ORV_HR

namespace orvcom {

// The integration library's own results: message number n in the low 16 bits, as an error or as a
// success that still carries a status text.
constexpr HRESULT OrvErrorHr(uint32_t n) {
    // Numbers above 0xFFFF wrap: 0x10005 yields the same result as 5, 0xA0400005. The success form
    // differs from this one only in bit 31.
    return static_cast<HRESULT>(0xA0400000u | (n & 0xFFFF));
}
// Never equal to S_OK, not even for n = 0, which gives 0x20400000. Callers must therefore test
// with SUCCEEDED.
constexpr HRESULT OrvSuccessHr(uint32_t n) {
    return static_cast<HRESULT>(0x20400000u | (n & 0xFFFF));
}

}  // namespace orvcom

// ---- Identifiers ---------------------------------------------------------------------------------

struct GUID {
    // The fields take 4 + 2 + 2 + 8 = 16 bytes without padding. The run-time comparison below
    // reads the struct as raw bytes and depends on that.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    // Two 8-byte comparisons at run time: every QueryInterface and Invoke compares GUIDs.
    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        // std::memcpy cannot run in a constant expression, so compile-time comparisons go field by
        // field. Both branches must give the same answer.
        if (std::is_constant_evaluated()) {
            if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
                return false;
            for (int i = 0; i < 8; ++i) {
                if (a.Data4[i] != b.Data4[i])
                    return false;
            }
            return true;
        }
        uint64_t x[2], y[2];
        // Copying avoids reading a GUID through a uint64_t pointer, which would break the aliasing
        // rules and could be misaligned, as the struct asks for only 4-byte alignment.
        std::memcpy(x, &a, sizeof x);
        std::memcpy(y, &b, sizeof y);
        // Each XOR is zero exactly when its halves are equal, and the OR is zero only when both
        // are, so one test covers all 16 bytes.
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    // The first three fields compare as numbers and Data4 byte by byte, which is also the order of
    // the texts in one letter case. Comparing raw memory would order them differently on a
    // little-endian machine.
    friend constexpr std::strong_ordering operator<=>(const GUID& a, const GUID& b) {
        if (auto c = a.Data1 <=> b.Data1; c != 0)
            return c;
        if (auto c = a.Data2 <=> b.Data2; c != 0)
            return c;
        if (auto c = a.Data3 <=> b.Data3; c != 0)
            return c;
        for (int i = 0; i < 8; ++i) {
            if (auto c = a.Data4[i] <=> b.Data4[i]; c != 0)
                return c;
        }
        return std::strong_ordering::equal;
    }
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

namespace orvcom {

namespace detail {
constexpr int HexDigit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}
// Accepts 36 characters, or 38 with both braces; a single brace makes 37 and fails. `out` is
// written only after every digit has been read, so a failed parse leaves it untouched.
template <class Char>
constexpr bool ParseGuid(std::basic_string_view<Char> text, GUID& out) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36) {
        return false;
    }
    uint8_t bytes[16] = {};
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        // The hyphens follow bytes 4, 6, 8 and 10: four bytes use positions 0 to 7, the hyphen is
        // at 8, and the next byte starts at 9. The last pair is at 34 and 35, so pos + 1 stays
        // within the 36 characters.
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
            if (text[pos] != '-') {
                return false;
            }
            ++pos;
        }
        // The range check comes before the narrowing to char. Without it the UTF-16 unit 0x0130
        // would be cut to 0x30 and pass as the digit 0.
        const int hi = text[pos] < 128 ? HexDigit(static_cast<char>(text[pos])) : -1;
        const int lo = text[pos + 1] < 128 ? HexDigit(static_cast<char>(text[pos + 1])) : -1;
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    // The text has the most significant byte first; shifting rather than copying gives the same
    // number on any byte order. "00020400" becomes 0x00020400.
    out.Data1 =
        (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    out.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    out.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    // Data4 is a byte array and keeps the order of the text: "C000-000000000046" becomes C0, six
    // zero bytes and 46.
    for (int i = 0; i < 8; ++i) {
        out.Data4[i] = bytes[8 + i];
    }
    return true;
}
}  // namespace detail

// A GUID from its registry text ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional),
// checked when the program is compiled.
consteval GUID Guid(std::string_view text) {
    GUID g{};
    if (!detail::ParseGuid(text, g)) {
        // The function runs only at compile time, where reaching a throw is not allowed, so a
        // malformed text stops the build instead of raising an exception.
        throw std::invalid_argument("malformed GUID text");
    }
    return g;
}

// Runtime forms of the same text.
bool ParseGuid(std::u16string_view text, GUID& out);
std::u16string GuidToString(const GUID& g);  // upper case, with braces
std::string GuidToUtf8(const GUID& g);

}  // namespace orvcom

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

// ---- Basic types ---------------------------------------------------------------------------------

using OLECHAR = char16_t;
using BSTR = char16_t*;  // length-prefixed; see OleAuto.h
using LCID = uint32_t;
using DISPID = int32_t;
using MEMBERID = int32_t;
using VARTYPE = uint16_t;

// A distinct type, so that the dispatch tables tell Booleans from 16-bit integers.
enum VARIANT_BOOL : int16_t { VARIANT_FALSE = 0, VARIANT_TRUE = -1 };

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;

union CY {
    // The halves overlay int64, with Lo first as on a little-endian machine. An amount of 12.5 is
    // stored as 125000, so Lo is 125000 and Hi is 0.
    struct {
        uint32_t Lo;
        int32_t Hi;
    } parts;
    int64_t int64;  // the amount times 10000
};

struct DECIMAL {
    // The value is (Hi32 * 2^64 + Lo64) / 10^scale, negated when sign is DECIMAL_NEG. 12.34 is
    // Lo64 = 1234 with scale 2. One amount can have several forms (1 with scale 0, 10 with scale
    // 1), so equal amounts need not have equal bytes.
    uint16_t wReserved;
    uint8_t scale;  // power of ten dividing the 96-bit magnitude, 0..28
    uint8_t sign;   // DECIMAL_NEG or 0
    uint32_t Hi32;
    uint64_t Lo64;
};
inline constexpr uint8_t DECIMAL_NEG = 0x80;

// ---- Interfaces ----------------------------------------------------------------------------------
// Every interface derives from IUnknown along a single chain, so an interface pointer is also a
// pointer to its IUnknown. Destruction happens through Release only.

struct IUnknown {
    static constexpr IID iid = orvcom::Guid("00000000-0000-0000-C000-000000000046");
    // By the rules of COM a successful call hands out a counted reference, which the caller must
    // give back with Release.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual uint32_t AddRef() = 0;
    // The object may be destroyed by this call, so the pointer must not be used afterwards unless
    // the caller holds another reference.
    virtual uint32_t Release() = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, which
    // leaves destruction to the implementing class. The other interfaces repeat this for the same
    // reason.
    ~IUnknown() = default;
};

struct ITypeInfo;  // never implemented: no type information is served
struct SAFEARRAY;
namespace orvcom {
class DispatchInterface;
}
struct IDispatch;
struct VARIANT;

inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
// Not a member but the name of an argument: in a property put the new value is rgvarg[0], and
// rgdispidNamedArgs[0] holds this id.
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;

// These are bits and can be combined: a caller whose syntax does not tell a call from a property
// read passes DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0x3. Test them with &, not ==.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
    // For f(a, b, c) rgvarg[0] is c and rgvarg[2] is a, so without named arguments the parameter
    // i, counted from 0, is rgvarg[cArgs - 1 - i]. Named arguments come first in the array, ahead
    // of the positional ones.
    VARIANT* rgvarg;            // arguments in reverse order: the last one first
    DISPID* rgdispidNamedArgs;  // ids of the first cNamedArgs entries of rgvarg
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct EXCEPINFO {
    uint16_t wCode;
    uint16_t wReserved;
    // Under COM's rules the three strings belong to the caller once Invoke has answered
    // DISP_E_EXCEPTION, and the caller frees them.
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    uint32_t dwHelpContext;
    void* pvReserved;
    // When set, it has to be called before the strings are read, because the object has put off
    // filling them in.
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

struct IDispatch : IUnknown {
    // FixedNames, declared last below, has a default body: an object that does not override it
    // returns null and is asked for its names every time, which is slower but stays right when
    // names change.
    static constexpr IID iid = orvcom::Guid("00020400-0000-0000-C000-000000000046");
    virtual HRESULT GetTypeInfoCount(uint32_t* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(uint32_t iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, const OLECHAR* const* rgszNames, uint32_t cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           uint32_t* puArgErr) = 0;
    // Ours, not COM's: the description whose names and DISPIDs this object answers GetIDsOfNames
    // with when they can never change, so that a caller may keep the DISPID it got for a name (a
    // script's call site does). Null for an object that answers names of its own, which must be
    // asked every time (a data object's members are its class's attributes).
    virtual const orvcom::DispatchInterface* FixedNames() { return nullptr; }

protected:
    ~IDispatch() = default;
};

// ---- VARIANT -------------------------------------------------------------------------------------

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    // From here on the values are flags added to a base type: an array of strings is VT_ARRAY |
    // VT_BSTR, 0x2008, and a reference to a 32-bit integer is VT_BYREF | VT_I4, 0x4003.
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    // Strips the flags: 0x2008 & 0x0FFF gives 8, VT_BSTR. A switch on vt without this mask misses
    // arrays and references.
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    // Says which union member is live; reading another one yields meaningless bits. Set the two
    // together, since cleaning up goes by vt.
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        int32_t lVal;
        uint8_t bVal;
        int16_t iVal;
        float fltVal;
        double dblVal;
        // Only 16 bits wide, with true as -1. Comparing with VARIANT_FALSE is sturdier than
        // comparing with VARIANT_TRUE or 1.
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        int8_t cVal;
        uint16_t uiVal;
        uint32_t ulVal;
        int32_t intVal;
        uint32_t uintVal;
        // At 16 bytes the largest member: with the 8 bytes ahead of the union it makes a VARIANT
        // 24 bytes on a 64-bit build. Code must use sizeof(VARIANT) and must not write wReserved1
        // to wReserved3 as part of a decimal.
        DECIMAL decVal;  // ours sits beside vt, not over it
        // The pointer members go with VT_BYREF. They refer to storage owned by someone else, so
        // clearing the VARIANT does not free what they point to.
        uint8_t* pbVal;
        int16_t* piVal;
        int32_t* plVal;
        int64_t* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        int8_t* pcVal;
        uint16_t* puiVal;
        uint32_t* pulVal;
        uint64_t* pullVal;
        int32_t* pintVal;
        uint32_t* puintVal;
        DECIMAL* pdecVal;
    };
};
using VARIANTARG = VARIANT;

// VariantChangeType(Ex) flags.
inline constexpr uint16_t VARIANT_NOVALUEPROP = 0x01;     // never read an object's default member
inline constexpr uint16_t VARIANT_ALPHABOOL = 0x02;       // Booleans as "True" / "False"
inline constexpr uint16_t VARIANT_NOUSEROVERRIDE = 0x04;  // accepted; formats are always en-US
inline constexpr uint16_t VARIANT_LOCALBOOL = 0x10;       // accepted; as VARIANT_ALPHABOOL

// ---- SAFEARRAY -----------------------------------------------------------------------------------

struct SAFEARRAYBOUND {
    // The valid indexes run from lLbound to lLbound + cElements - 1: five elements from 1 give 1
    // to 5. With cElements 0 there is no valid index.
    uint32_t cElements;
    int32_t lLbound;
};

inline constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;
// This flag and the next three mark elements that own something, a string, a reference or a
// VARIANT, which must be released before the memory is.
inline constexpr uint16_t FADF_BSTR = 0x0100;
inline constexpr uint16_t FADF_UNKNOWN = 0x0200;
inline constexpr uint16_t FADF_DISPATCH = 0x0400;
inline constexpr uint16_t FADF_VARIANT = 0x0800;

// As on Windows, rgsabound lists the dimensions from the last to the first: rgsabound[0] is the
// dimension that SafeArrayRedim changes. Elements are stored with the first index varying fastest.
struct SAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    // While this is not zero someone may hold a pointer into pvData, so the data must not be moved
    // or freed; DISP_E_ARRAYISLOCKED is the result for such an attempt.
    uint32_t cLocks;
    void* pvData;
    // For an array of 2 by 3 elements, rgsabound[0] describes the 3 and rgsabound[1] the 2.
    // Counting from 0, element (i, j) is number i + 2 * j, so changing the last dimension leaves
    // the places of the remaining elements as they were.
    SAFEARRAYBOUND* rgsabound;
    // Ours: the element type and the bytes reserved behind pvData.
    VARTYPE vt;
    // Counts reserved bytes, not elements in use; the number of elements comes from the bounds.
    size_t cbCapacity;
};

// ---- Error information ---------------------------------------------------------------------------

struct IErrorInfo : IUnknown {
    static constexpr IID iid = orvcom::Guid("1CF2B120-547D-101B-8E65-08002B2BD119");
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    // The strings returned here and by the next getters are the caller's to free, as usual for
    // BSTR out parameters.
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(uint32_t* pdwHelpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    static constexpr IID iid = orvcom::Guid("22F03340-547D-101B-8E65-08002B2BD119");
    // The write side has an interface of its own: an error object is filled in through these
    // setters and then queried for IErrorInfo, through which it is only read.
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(const OLECHAR* szSource) = 0;
    virtual HRESULT SetDescription(const OLECHAR* szDescription) = 0;
    virtual HRESULT SetHelpFile(const OLECHAR* szHelpFile) = 0;
    virtual HRESULT SetHelpContext(uint32_t dwHelpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr IID iid = orvcom::Guid("DF0B3D60-548F-101B-8E65-08002B2BD119");
    // By COM convention the answer is S_OK for yes and S_FALSE for no. Both are successes, so
    // compare with S_OK instead of using SUCCEEDED.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

// ---- Enumerators, class objects, connection points -----------------------------------------------

struct IEnumVARIANT : IUnknown {
    static constexpr IID iid = orvcom::Guid("00020404-0000-0000-C000-000000000046");
    // Fewer than celt items give S_FALSE, still a success, with the number delivered in
    // pCeltFetched. The caller clears the VARIANTs it received.
    virtual HRESULT Next(uint32_t celt, VARIANT* rgVar, uint32_t* pCeltFetched) = 0;
    virtual HRESULT Skip(uint32_t celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

protected:
    ~IEnumVARIANT() = default;
};

struct IClassFactory : IUnknown {
    static constexpr IID iid = orvcom::Guid("00000001-0000-0000-C000-000000000046");
    // A non-null pUnkOuter asks for aggregation; a class without support for it answers
    // CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    // Locks are counted, so each call with true needs one with false, or the serving module stays
    // loaded.
    virtual HRESULT LockServer(bool fLock) = 0;

protected:
    ~IClassFactory() = default;
};

// Declared ahead because a connection point and its container name each other in their methods.
struct IConnectionPointContainer;
struct IEnumConnections;       // never implemented
struct IEnumConnectionPoints;  // never implemented

struct IConnectionPoint : IUnknown {
    static constexpr IID iid = orvcom::Guid("B196B286-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // The connection point holds a reference to the sink until Unadvise is called with the
    // returned cookie. A sink that also holds the source forms a cycle that reference counting
    // alone never frees.
    virtual HRESULT Advise(IUnknown* pUnkSink, uint32_t* pdwCookie) = 0;
    virtual HRESULT Unadvise(uint32_t dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr IID iid = orvcom::Guid("B196B284-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    // riid names the interface the sink implements, not one of the container's own;
    // CONNECT_E_NOCONNECTION is the usual answer when there is no such point.
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// The IID_ names copy the iid members, so each identifier is written down only once and the two
// spellings cannot drift apart.
inline constexpr IID IID_IUnknown = IUnknown::iid;
inline constexpr IID IID_IDispatch = IDispatch::iid;
inline constexpr IID IID_IErrorInfo = IErrorInfo::iid;
inline constexpr IID IID_ICreateErrorInfo = ICreateErrorInfo::iid;
inline constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::iid;
inline constexpr IID IID_IEnumVARIANT = IEnumVARIANT::iid;
inline constexpr IID IID_IClassFactory = IClassFactory::iid;
inline constexpr IID IID_IConnectionPoint = IConnectionPoint::iid;
inline constexpr IID IID_IConnectionPointContainer = IConnectionPointContainer::iid;
