// The vb* constants beyond the engine core's (vbEmpty ... vbArray and the compare modes), and the
// two tables of the seam that hold the library's built-ins and constants.
#include <vector>

#include "LibraryObjects.h"
#include "LibrarySupport.h"

namespace orvvbs {

namespace {

// Supplies the library's entries for constants, built-in functions and creatable classes. A
// constant pairs its name with a function that writes the value into a VARIANT: whole numbers use
// Long, which takes the value as a template argument and so needs no captured state, and texts go
// through Text. The built-ins of the separate areas are joined into one list on the first call.
// The three accessors return views over static storage, not copies.
template <int32_t Value>
void Long(VARIANT* out) {
    out->vt = VT_I4;
    out->lVal = Value;
}

// Overwrites the VARIANT without clearing it, so it must own nothing on entry; afterwards it owns
// the new BSTR. The explicit length lets a text contain a null character.
void Text(VARIANT* out, std::u16string_view text) {
    out->vt = VT_BSTR;
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    if (!out->bstrVal)
        lib::Raise(lib::kOutOfMemory);
}

// Colours keep red in the lowest byte, as RGB builds them: vbRed is 255 and vbBlue is 255 * 65536
// = 16711680. vbObjectError starts as an unsigned literal because 0x80040000 is above the int32_t
// maximum; the cast gives -2147221504.
const ConstantEntry kConstants[] = {
    // Texts
    {u"vbCr", [](VARIANT* o) { Text(o, u"\r"); }},
    {u"vbLf", [](VARIANT* o) { Text(o, u"\n"); }},
    {u"vbCrLf", [](VARIANT* o) { Text(o, u"\r\n"); }},
    {u"vbNewLine", [](VARIANT* o) { Text(o, u"\r\n"); }},
    {u"vbNullChar", [](VARIANT* o) { Text(o, std::u16string_view(u"", 1)); }},
    {u"vbNullString", [](VARIANT* o) { o->vt = VT_BSTR, o->bstrVal = nullptr; }},
    {u"vbTab", [](VARIANT* o) { Text(o, u"\t"); }},
    {u"vbFormFeed", [](VARIANT* o) { Text(o, u"\f"); }},
    {u"vbVerticalTab", [](VARIANT* o) { Text(o, u"\v"); }},
    // Tristate and error base
    {u"vbTrue", Long<-1>},
    {u"vbFalse", Long<0>},
    {u"vbUseDefault", Long<-2>},
    {u"vbObjectError", Long<static_cast<int32_t>(0x80040000u)>},
    // Colours
    {u"vbBlack", Long<0x000000>},
    {u"vbRed", Long<0x0000FF>},
    {u"vbGreen", Long<0x00FF00>},
    {u"vbYellow", Long<0x00FFFF>},
    {u"vbBlue", Long<0xFF0000>},
    {u"vbMagenta", Long<0xFF00FF>},
    {u"vbCyan", Long<0xFFFF00>},
    {u"vbWhite", Long<0xFFFFFF>},
    // Days, weeks and date formats
    {u"vbUseSystemDayOfWeek", Long<0>},
    {u"vbSunday", Long<1>},
    {u"vbMonday", Long<2>},
    {u"vbTuesday", Long<3>},
    {u"vbWednesday", Long<4>},
    {u"vbThursday", Long<5>},
    {u"vbFriday", Long<6>},
    {u"vbSaturday", Long<7>},
    {u"vbUseSystem", Long<0>},
    {u"vbFirstJan1", Long<1>},
    {u"vbFirstFourDays", Long<2>},
    {u"vbFirstFullWeek", Long<3>},
    {u"vbGeneralDate", Long<0>},
    {u"vbLongDate", Long<1>},
    {u"vbShortDate", Long<2>},
    {u"vbLongTime", Long<3>},
    {u"vbShortTime", Long<4>},
    // MsgBox buttons, icons and answers
    {u"vbOKOnly", Long<0>},
    {u"vbOKCancel", Long<1>},
    {u"vbAbortRetryIgnore", Long<2>},
    {u"vbYesNoCancel", Long<3>},
    {u"vbYesNo", Long<4>},
    {u"vbRetryCancel", Long<5>},
    {u"vbCritical", Long<16>},
    {u"vbQuestion", Long<32>},
    {u"vbExclamation", Long<48>},
    {u"vbInformation", Long<64>},
    {u"vbDefaultButton1", Long<0>},
    {u"vbDefaultButton2", Long<256>},
    {u"vbDefaultButton3", Long<512>},
    {u"vbDefaultButton4", Long<768>},
    {u"vbApplicationModal", Long<0>},
    {u"vbSystemModal", Long<4096>},
    {u"vbOK", Long<1>},
    {u"vbCancel", Long<2>},
    {u"vbAbort", Long<3>},
    {u"vbRetry", Long<4>},
    {u"vbIgnore", Long<5>},
    {u"vbYes", Long<6>},
    {u"vbNo", Long<7>},
};

}  // namespace

std::span<const BuiltinEntry> LibraryBuiltinFunctions() {
    // Built once, even if several threads make the first call together. The vector is not changed
    // afterwards, so spans handed out earlier stay valid.
    static const std::vector<BuiltinEntry> all = [] {
        std::vector<BuiltinEntry> entries;
        for (auto area :
             {lib::StringFunctions(), lib::ConversionFunctions(), lib::MathFunctions(), lib::DateFunctions(),
              lib::FormatFunctions(), lib::ArrayFunctions(), lib::EnvironmentFunctions()})
            entries.insert(entries.end(), area.begin(), area.end());
        return entries;
    }();
    return all;
}

std::span<const ConstantEntry> LibraryBuiltinConstants() {
    return kConstants;
}

std::span<const ClassEntry> LibraryClasses() {
    // Static, because the returned span refers to the array itself.
    static constexpr ClassEntry classes[] = {{u"RegExp", lib::CreateRegExp}};
    return classes;
}

}  // namespace orvvbs
