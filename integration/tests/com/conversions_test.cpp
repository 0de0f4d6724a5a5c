// Values between the data model and Automation: both directions as tables, the dates, the type maps
// and the exception information of a failed Invoke.
#include <cmath>
#include <functional>

#include "ComTestSupport.h"
#include "com/ORVComObject.h"
#include "com/ORVComUtil.h"
#include "data/ORVProperty.h"

namespace {

using namespace comtest;

// A COM-lite object that is no data object of this library.
class Stranger : public orvcom::ObjectRoot, public orvcom::DispatchImpl<IORVStaticCollection> {
public:
    // Answers for the collection interface and, through it, for IDispatch. It offers no interface
    // by which the library could find a native object behind it, so its row in the table below
    // expects FAIL.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
        return orvcom::QueryInterfaces<IORVStaticCollection, orvcom::Via<IDispatch, IORVStaticCollection>>(
            this, riid, ppv);
    }
    HRESULT get_Count(int32_t* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Parent(IDispatch**) override { return E_NOTIMPL; }
};

// What a VARIANT holds, as "TYPE:value" ("FAIL" for a failed conversion).
std::string Shown(const VARIANT& v) {
    // The text carries the type as well as the value, so a right number in the wrong type still
    // fails a row. A type without a case shows its number, for instance VT20.
    switch (v.vt) {
        case VT_EMPTY:
            return "EMPTY";
        case VT_NULL:
            return "NULL";
        case VT_BOOL:
            return "BOOL:" + std::to_string(v.boolVal);
        case VT_I4:
            return "I4:" + std::to_string(v.lVal);
        case VT_R8:
            return "R8:" + std::to_string(v.dblVal);
        case VT_DATE:
            return "DATE:" + std::to_string(v.date);
        case VT_BSTR:
            return "BSTR:" + orvcom::ToUtf8(orvcom::BstrView(v.bstrVal));
        default:
            return "VT" + std::to_string(v.vt);
    }
}

// A refused conversion must also leave the VARIANT empty. If something was stored before the
// refusal, the text becomes "FAIL, written", which no row expects.
std::string ToVariant(const ORVData& value) {
    Variant v;
    if (!CORVCOMUtil::ORVData2VARIANT(v, value))
        return v.vt == VT_EMPTY ? "FAIL" : "FAIL, written";
    return Shown(v);
}

// What an ORVData holds, as "Type:text".
std::string Shown(const ORVData& value) {
    // A value without text leaves the part after the colon empty, so a Null reads "Null:".
    return orvcom::ToUtf8(ORVDatatype::GetName(value.GetType())) + ":" + orvcom::ToUtf8(value.AsCharP());
}

// The target starts as the text "untouched", and after a refusal its first character tells whether
// it is still there. A target changed on the way to a refusal gives "FAIL, written" and so fails
// its row.
std::string ToData(const VARIANT& v) {
    ORVData value(u"untouched");
    if (!CORVCOMUtil::VARIANT2ORVData(value, v))
        return std::string(value.AsCharP()[0] == u'u' ? "FAIL" : "FAIL, written");
    return Shown(value);
}

// Integers go to the narrowest form that loses nothing. 2^31 is one more than an I4 holds but
// exact as a Double; INT64_MIN is -2^63, a power of two, and exact too. 2^53 + 1 needs 54 bits
// where a Double has 53, so it would arrive as 9007199254740992, and its text is used instead.
TEST(ComConversions, NativeValuesBecomeVariants) {
    const struct {
        ORVData value;
        const char* expected;
    } rows[] = {
        // Booleans arrive as VARIANT_TRUE, as scripts test them.
        {ORVData(true), "BOOL:-1"},
        {ORVData(false), "BOOL:0"},
        {ORVData(42), "I4:42"},
        // An Integer beyond 32 bits: a Double where it is exact, else its text.
        {ORVData(int64_t{1} << 31, ORV::Integer), "R8:2147483648.000000"},
        {ORVData(INT64_MIN, ORV::Integer), "R8:-9223372036854775808.000000"},
        {ORVData((int64_t{1} << 53) + 1, ORV::Integer), "BSTR:9007199254740993"},
        {ORVData(INT64_MAX, ORV::Integer), "BSTR:9223372036854775807"},
        {ORVData(int64_t{7}, ORV::Duration), "I4:7"},
        {ORVData(int64_t{3}, ORV::ValueList), "I4:3"},
        {ORVData(2.5), "R8:2.500000"},
        {ORVData(u"x y"), "BSTR:x y"},
        {ORVData(u""), "BSTR:"},
        {ORVData::FromBSTR(SysAllocString(u"held"), false), "BSTR:held"},
        {ORVData(int64_t{0}, ORV::Null), "NULL"},
        {ORVData(KXDateEx()), "NULL"},
        {ORVData(KXTimeEx()), "NULL"},
        // Nothing of these has a VARIANT form here.
        {ORVData(), "FAIL"},
        {ORVData::CreateUserType(nullptr, ORV::Reference, u"Thing"), "FAIL"},
    };
    // The native value is printed with a mismatch, as the rows have no names of their own.
    for (const auto& row : rows)
        EXPECT_EQ(ToVariant(row.value), row.expected) << Shown(row.value);
}

// The VARIANTs without a ready-made helper are built by hand first: the type tag and then the
// matching union member, which must agree because the conversion reads the member that the tag
// names.
TEST(ComConversions, VariantsBecomeNativeValues) {
    int16_t shortValue = -5;
    int32_t longValue = 9;
    BSTR text = SysAllocString(u"by reference");
    Variant inner = Variant::Str(u"inner");
    Variant decimal;
    decimal.vt = VT_DECIMAL;
    // A DECIMAL is its integer divided by ten to the power of the scale: 125 / 10^1.
    decimal.decVal.scale = 1;
    decimal.decVal.Lo64 = 125;  // 12.5
    Variant currency;
    currency.vt = VT_CY;
    // A CY counts ten-thousandths: 25000 / 10000.
    currency.cyVal.int64 = 25000;  // 2.5
    Variant byte;
    byte.vt = VT_UI1;
    byte.bVal = 200;
    Variant wide;
    wide.vt = VT_I8;
    wide.llVal = 5;
    Variant single;
    single.vt = VT_R4;
    single.fltVal = 0.5f;
    ComPtr<IDispatch> stranger;
    ASSERT_EQ(orvcom::CreateInstance<Stranger>(IDispatch::iid, stranger.PutVoid()), S_OK);
    // An object type whose pointer is null is a value and becomes Null. That differs from the
    // EMPTY row, which is refused.
    Variant nullObject;
    nullObject.vt = VT_DISPATCH;
    Variant nullUnknown;
    nullUnknown.vt = VT_UNKNOWN;
    Variant array;
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, 1);
    // These hold addresses of the locals above, so the locals must outlive the table. A reference
    // owns nothing: the string behind textRef stays the test's own and is freed after the loop.
    Variant shortRef, longRef, textRef, variantRef;
    shortRef.vt = VT_BYREF | VT_I2;
    shortRef.piVal = &shortValue;
    longRef.vt = VT_BYREF | VT_I4;
    longRef.plVal = &longValue;
    textRef.vt = VT_BYREF | VT_BSTR;
    textRef.pbstrVal = &text;
    variantRef = Variant::ByRef(&inner);

    // The value member is a reference, so no VARIANT is copied bit by bit and then released twice.
    // Temporaries bound inside the braces live as long as the table itself.
    const struct {
        const char* what;
        const VARIANT& value;
        const char* expected;
    } rows[] = {
        {"null", Variant::Null(), "Null:"},
        {"I2", Variant::I2(-3), "Integer:-3"},
        {"I4", Variant::I4(123456), "Integer:123456"},
        {"UI1 200", byte, "Integer:200"},
        {"ERROR", Variant::Error(5), "Integer:5"},
        {"R4", single, "Float:0.500000"},
        {"R8", Variant::R8(12.25), "Float:12.250000"},
        {"CY", currency, "Float:2.500000"},
        {"DECIMAL 12.5", decimal, "Float:12.500000"},
        {"BSTR", Variant::Str(u"abc"), "String:abc"},
        {"BOOL", Variant::Bool(true), "Boolean:1"},
        {"I2 by reference", shortRef, "Integer:-5"},
        {"I4 by reference", longRef, "Integer:9"},
        {"BSTR by reference", textRef, "String:by reference"},
        {"VARIANT by reference", variantRef, "String:inner"},
        {"null dispatch", nullObject, "Null:"},
        {"null unknown", nullUnknown, "Null:"},
        // No value of the model: the target stays as it was.
        {"object of no data object", Variant::Dispatch(stranger.Get()), "FAIL"},
        {"I8", wide, "FAIL"},
        {"EMPTY", Variant(), "FAIL"},
        {"array", array, "FAIL"},
        {"31 Dec 1899", Variant::Date(1.0), "FAIL"},
    };
    // The row's name goes with a mismatch, since several rows differ only in how the VARIANT was
    // made.
    for (const auto& row : rows)
        EXPECT_EQ(ToData(row.value), row.expected) << row.what;
    // Freed only now, because the by-reference row reads this string during the loop.
    SysFreeString(text);
}

// Each moment goes from a DATE to the model and back, and must return as the identical double.
// Exact comparison is meant: a second lost or a shift by a time zone in one direction only would
// show.
TEST(ComConversions, DatesKeepEveryYearFrom1900) {
    // The fields are year, month, day of the week, day, hour, minute, second and milliseconds. The
    // day of the week stays 0, as the conversion to a DATE does not use it.
    for (const SYSTEMTIME& day :
         {SYSTEMTIME{1950, 6, 0, 15, 8, 30, 5, 0}, SYSTEMTIME{2040, 3, 0, 1, 23, 59, 59, 0},
          SYSTEMTIME{1900, 1, 0, 1, 0, 0, 0, 0}, SYSTEMTIME{9999, 12, 0, 31, 12, 0, 0, 0},
          SYSTEMTIME{2024, 6, 0, 10, 6, 13, 20, 0}}) {
        // Names the year in every failure of this round, since the assertions below are the same
        // for all days.
        SCOPED_TRACE(day.wYear);
        DATE date = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&day, &date));
        KXDateTime moment;
        ASSERT_TRUE(CORVCOMUtil::VARIANTDate2KXDateTime(moment, date));
        Variant back;
        ASSERT_TRUE(CORVCOMUtil::ORVData2VARIANT(back, ORVData(moment)));
        EXPECT_EQ(back.vt, VT_DATE);
        EXPECT_EQ(back.date, date);
        // Through the model's value as well.
        ORVData value;
        ASSERT_TRUE(CORVCOMUtil::VARIANT2ORVData(value, Variant::Date(date)));
        EXPECT_EQ(value.GetType(), ORV::DateTime);
        EXPECT_EQ(value.AsDateTime(), moment);
    }
    // 1950 and 2040 are their own moments, neither the earliest nor the latest 32-bit one.
    KXDateTime early, late;
    // Day 25569 of the DATE calendar is 1 Jan 1970. 18429 lies 7140 days before it, about -616.9
    // million seconds; 51561 lies 25992 days after it, about 2245.7 million, past the 32-bit limit
    // of 2147483647. The bounds leave room for a time zone's hours.
    ASSERT_TRUE(CORVCOMUtil::VARIANTDate2KXDateTime(early, 18429.0));  // 15 Jun 1950
    ASSERT_TRUE(CORVCOMUtil::VARIANTDate2KXDateTime(late, 51561.0));   // 1 Mar 2040
    EXPECT_LT(early.GetTime_t(), -600000000);
    EXPECT_GT(late.GetTime_t(), int64_t{2200000000});

    // A refused date must leave the target alone, so one object with a recognizable value goes
    // through all three refusals. The first accepted day is 1 Jan 1900, which is 2.0; 1.0 is just
    // below it.
    KXDateTime untouched(77);
    EXPECT_FALSE(CORVCOMUtil::VARIANTDate2KXDateTime(untouched, 1.0));      // 31 Dec 1899
    EXPECT_FALSE(CORVCOMUtil::VARIANTDate2KXDateTime(untouched, -1000.0));  // 1897
    EXPECT_FALSE(CORVCOMUtil::VARIANTDate2KXDateTime(untouched, 1.0e10));   // past 9999
    EXPECT_EQ(untouched.GetTime_t(), 77);
}

// A date without a time is a whole number of days since 30 Dec 1899, and a time without a date is
// the fraction of a day: six hours in milliseconds are a quarter, 0.25.
TEST(ComConversions, DatesAndTimesOfDayUseTheirOwnForms) {
    Variant date, time;
    ASSERT_TRUE(CORVCOMUtil::ORVData2VARIANT(date, ORVData(KXDateEx(2024, 6, 10))));
    EXPECT_EQ(date.vt, VT_DATE);
    EXPECT_EQ(date.date, 45453.0);
    ASSERT_TRUE(CORVCOMUtil::ORVData2VARIANT(time, ORVData(KXTimeEx(6 * 3600 * 1000))));
    EXPECT_EQ(time.vt, VT_DATE);
    EXPECT_EQ(time.date, 0.25);
}

// Several native types share one target, for instance Duration and Integer, so the maps cannot be
// turned round to find the native type again.
TEST(ComConversions, TypeMaps) {
    const struct {
        int32_t native;
        DataTypeEnum type;
        VARTYPE vt;
        bool mapped;
    } rows[] = {
        {ORV::Undefined, cUndefined, VT_EMPTY, true},
        {ORV::Boolean, cBoolean, VT_BOOL, true},
        {ORV::Integer, cInteger, VT_I4, true},
        {ORV::Float, cFloat, VT_R8, true},
        {ORV::DateTime, cDateTime, VT_DATE, true},
        {ORV::Duration, cInteger, VT_I4, true},
        {ORV::String, cString, VT_BSTR, true},
        {ORV::BSTR, cUndefined, VT_EMPTY, false},
        {ORV::ValueList, cValueList, VT_I4, true},
        {ORV::ORVVector, cObjectVector, VT_DISPATCH, true},
        {ORV::ORVObject, cObject, VT_DISPATCH, true},
        {ORV::UserType, cUserDefined, VT_EMPTY, true},
        {ORV::Other, cUndefined, VT_EMPTY, true},
        {ORV::Null, cUndefined, VT_NULL, true},
        {ORV::Date, cDate, VT_DATE, true},
        {ORV::Time, cTime, VT_DATE, true},
        {99, cUndefined, VT_EMPTY, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.native);
        EXPECT_EQ(CORVCOMUtil::ORVDataType2DataTypeEnum(row.native), row.type);
        // Starts as a value that is no type in the table, so the map must write VT_EMPTY even
        // where it answers false. Only the answer separates an unmapped type, such as 99, from
        // Undefined, whose proper type is VT_EMPTY.
        VARTYPE vt = 0xFFFF;
        EXPECT_EQ(CORVCOMUtil::ORVDataType2VARIANType(vt, row.native), row.mapped);
        EXPECT_EQ(vt, row.vt);
    }
    // Three flags at once show that each is carried over on its own and combined, not looked up as
    // one value.
    const ORVProperty secret(u"Password", ORVData(u"x"),
                             ORVProperty::Read | ORVProperty::Secure | ORVProperty::Dynamic);
    EXPECT_EQ(CORVCOMUtil::ORVPropertyAttr2PropertyAttributesEnum(secret), cRead | cSecure | cDynamic);
}

// A reference to a VARIANT answers the type of the VARIANT it points to. For other references and
// for arrays the flag is dropped and the element type remains, so a caller cannot tell an array of
// strings from a string by this answer.
TEST(ComConversions, VariantGetTypeFollowsOneReference) {
    Variant inner = Variant::Str(u"x");
    int32_t number = 1;
    Variant byRef;
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &number;
    Variant array;
    array.vt = VT_ARRAY | VT_BSTR;
    EXPECT_EQ(CORVCOMUtil::VariantGetType(Variant::ByRef(&inner)), VT_BSTR);
    EXPECT_EQ(CORVCOMUtil::VariantGetType(byRef), VT_I4);
    EXPECT_EQ(CORVCOMUtil::VariantGetType(array), VT_BSTR);
    // The tag claims an array, but no array was ever made, so it is taken back before the Variant
    // goes out of scope.
    array.vt = VT_EMPTY;
}

// The error information belongs to the thread, so what one step leaves behind reaches the next. It
// is therefore emptied before the steps that depend on its being absent.
TEST(ComConversions, ErrorInformationFillsTheExceptionInfo) {
    EXCEPINFO info{};
    EXPECT_EQ(CORVCOMUtil::ErrorInfo2EXCEPINFO(S_OK, &info), S_OK);
    // Without a structure to fill, the code itself comes back instead of DISP_E_EXCEPTION, so the
    // caller still learns of the failure.
    EXPECT_EQ(CORVCOMUtil::ErrorInfo2EXCEPINFO(E_FAIL, nullptr), E_FAIL);
    (void)TakeErrorInfo();
    // A success other than S_OK still answers DISP_E_EXCEPTION, with its code kept.
    EXPECT_EQ(CORVCOMUtil::ErrorInfo2EXCEPINFO(S_FALSE, &info), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, 1);
    // With no error information pending there is no source to report.
    EXPECT_EQ(info.bstrSource, nullptr);
    // Releases the strings so that the structure can be filled again below without leaking them.
    orvcom::ClearExcepInfo(&info);

    // Answers the very code it was given, so a method can record its error and return it in one
    // statement.
    EXPECT_EQ(CORVCOMUtil::SetErrorInfo(IAdapterManager::iid, orvcom::OrvErrorHr(3081), u"out of range",
                                        u"AdapterManager object"),
              orvcom::OrvErrorHr(3081));
    EXPECT_EQ(CORVCOMUtil::ErrorInfo2EXCEPINFO(orvcom::OrvErrorHr(3081), &info), DISP_E_EXCEPTION);
    // The caller of Invoke sees only DISP_E_EXCEPTION; the real code travels in scode, beside the
    // source and description recorded above.
    EXPECT_EQ(info.scode, orvcom::OrvErrorHr(3081));
    EXPECT_EQ(orvcom::BstrView(info.bstrSource), u"AdapterManager object");
    EXPECT_EQ(orvcom::BstrView(info.bstrDescription), u"out of range");
    orvcom::ClearExcepInfo(&info);
    EXPECT_FALSE(TakeErrorInfo().present);  // taken

    // Setting error information for S_OK answers DISP_E_EXCEPTION.
    EXPECT_EQ(CORVCOMUtil::SetErrorInfo(IID_NULL, S_OK, u"", u""), DISP_E_EXCEPTION);
    (void)TakeErrorInfo();
}

}  // namespace
