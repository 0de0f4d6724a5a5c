/*
 * Turns 8-bit text into the UTF-16 units of a KXString and back, through converter objects that
 * each know one encoding. The KXString functions at the end pick a converter, hold a reference to
 * it for the call and hand themselves over; a null converter stands for Latin-1. Code pages go
 * through iconv with a descriptor opened for each call, while Latin-1, UTF-8 and table mappings do
 * without it. Toward Unicode the units gather in a KXStringWriter and reach the target only at the
 * end, so a code page conversion that fails leaves the target as it was.
 */
#include "KXStringConverter.h"

#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "KXMessageSource.h"
#include "KXTextInternal.h"

// Units are passed to iconv as raw bytes and read back the same way, so a big-endian build has to
// stop here or it would swap the bytes of each unit.
static_assert(std::endian::native == std::endian::little, "UTF-16LE is the units' own byte order");

namespace {

size_t LengthOf(const char* text) noexcept {
    return text ? std::strlen(text) : 0;
}

// The switch holds the numbers that the two rules after it would miss or name differently. 28592
// gives ISO-8859-2 by the range rule, 1251 gives CP1251 by the last one. An unknown number is not
// refused here: iconv_open fails on its name and IsOpen tells.
std::string IconvName(uint32_t codePage) {
    switch (codePage) {
        case 0:
            return "CP1252";
        case 65001:
            return "UTF-8";
        case 20127:
            return "US-ASCII";
        case 54936:
            return "GB18030";
        case 51932:
            return "EUC-JP";
        case 51949:
            return "EUC-KR";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        case 50220:
            return "ISO-2022-JP";
        case 28603:
            return "ISO-8859-13";
        case 28605:
            return "ISO-8859-15";
        default:
            break;
    }
    if (codePage >= 28591 && codePage <= 28599) {
        return "ISO-8859-" + std::to_string(codePage - 28590);
    }
    return "CP" + std::to_string(codePage);
}

// One conversion descriptor for the length of a conversion: descriptors are not shared between
// threads.
class Iconv {
public:
    // iconv_open takes the target encoding first. A failed open is kept as -1, so callers check
    // IsOpen before they convert.
    Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (IsOpen()) {
            iconv_close(cd_);
        }
    }
    // A copy would close the same descriptor twice.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool IsOpen() const noexcept { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts what it can; -1 with errno at the first byte it cannot take or when out is full.
    size_t Convert(const char*& in, size_t& inLeft, char*& out, size_t& outLeft) noexcept {
        // iconv moves both pointers and both counts by what it took and wrote, so after a failure
        // the caller can go on from in. The cast only serves iconv's signature.
        return iconv(cd_, const_cast<char**>(&in), &inLeft, &out, &outLeft);
    }
    // Ends a shifted state (ISO-2022-JP and the like).
    size_t Finish(char*& out, size_t& outLeft) noexcept {
        return iconv(cd_, nullptr, nullptr, &out, &outLeft);
    }

private:
    iconv_t cd_;
};

// With the byte order in the name, iconv writes no byte order mark in front of the units.
constexpr const char* kUtf16 = "UTF-16LE";

// Windows gives the five bytes that code page 1252 leaves undefined the C1 control of the same value,
// so that every byte survives a round trip; glibc's CP1252 refuses them.
bool IsWindows1252Gap(uint32_t c) noexcept {
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

bool IsWindows1252(uint32_t codePage) noexcept {
    return codePage == 0 || codePage == 1252;
}

KXErrorID SystemError(int code) {
    return KXErrorID(new KXWinLastError(code));
}

KXErrorID CoreError(int32_t code) {
    return KXErrorID(new KXError(glbKXCOREMsgSourceP, code));
}

// Built on first use and shared by later calls; the language makes the initialization of a local
// static happen once, even with several threads.
const KXSmartPtr<KXStringConverter>& LatinConverter() {
    static const KXSmartPtr<KXStringConverter> converter(new KXLatinStringConverter);
    return converter;
}

const KXSmartPtr<KXStringConverter>& Utf8Converter() {
    static const KXSmartPtr<KXStringConverter> converter(new KXStringUTF8Converter);
    return converter;
}

// Appends to out what the converter makes of the UTF-16 bytes, growing out as needed.
template <class Step>
bool Pump(std::string& out, size_t& used, Step step) {
    // The size of out is only room; used counts the bytes written, and the caller cuts out down to
    // it at the end. At least 16 free bytes in each round let a full buffer still make progress.
    for (;;) {
        if (out.size() - used < 16) {
            out.resize(out.size() * 2 + 16);
        }
        char* o = out.data() + used;
        size_t room = out.size() - used;
        const size_t result = step(o, room);
        // Updated before the result is looked at, because a step that fails may have written
        // characters before the one it stopped at.
        used = static_cast<size_t>(o - out.data());
        // Only a full buffer leads to another round. False means that the input stands at
        // something the step cannot convert.
        if (result != static_cast<size_t>(-1) || errno != E2BIG) {
            return result != static_cast<size_t>(-1);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hooks

KXErrorID KXMbStringConverter::ConvertToUnicode(KXString& target, const char* text) const {
    // The hook returns nothing, so this reports success whatever it did; a converter that can fail
    // has to override this function itself.
    ConvertMbToStr(target, text);
    return KXErrorID::Success;
}

KXErrorID KXMbStringConverter::ConvertFromUnicode(std::string& out, const KXString& source) const {
    out = ConvertStrToMb(source);
    return KXErrorID::Success;
}

void KXMbStringConverter::ConvertMbToStr(KXString&, const char*) const {}

std::string KXMbStringConverter::ConvertStrToMb(const KXString&) const {
    return {};
}

// ---------------------------------------------------------------------------------------------
// Code pages

bool KXMbCodePageConverter::IsValid() const {
    // Opens a descriptor just to see whether iconv knows the name, and only in the direction
    // toward UTF-16.
    return codePage_ == 0 || Iconv(kUtf16, IconvName(codePage_)).IsOpen();
}

KXErrorID KXMbCodePageConverter::ConvertToUnicode(KXString& target, const char* text) const {
    Iconv cd(kUtf16, IconvName(codePage_));
    if (!cd.IsOpen()) {
        return SystemError(EINVAL);
    }
    // Null text converts like an empty one.
    const char* in = text ? text : "";
    size_t inLeft = std::strlen(in);
    // A byte never gives more than one unit in the code pages of this kind, except four-byte GB18030
    // sequences, which give two; the loop grows the room when a text needs it.
    KXStringWriter out(inLeft);
    while (inLeft) {
        // The count is in units and iconv's room in bytes: with 3 bytes left, 5 units or 10 bytes
        // are offered. The 2 extra units leave space for a surrogate pair even near the end.
        const size_t units = inLeft + 2;
        char* o = reinterpret_cast<char*>(out.Room(units));
        char* const begin = o;
        size_t outLeft = 2 * units;
        const size_t result = cd.Convert(in, inLeft, o, outLeft);
        // Has to come before the error checks: the units in front of a bad byte are already
        // written and must be counted.
        out.Advance(static_cast<size_t>(o - begin) / 2);
        // On byte 0x81 iconv stops with in pointing at it; the unit U+0081 is put by hand, the
        // byte is stepped over, and the loop goes on with the rest.
        if (result == static_cast<size_t>(-1) && errno == EILSEQ && IsWindows1252(codePage_) &&
            IsWindows1252Gap(static_cast<unsigned char>(*in))) {
            out.Put(static_cast<unsigned char>(*in));
            ++in;
            --inLeft;
            continue;
        }
        if (result == static_cast<size_t>(-1) && errno != E2BIG) {
            // Bytes that are not valid in the code page, or a character cut off at the end.
            return SystemError(errno);
        }
    }
    target = out.Finish();
    return KXErrorID::Success;
}

// Characters that do not fit do not make this fail: each becomes a question mark and the result is
// still Success. The only error is a code page that iconv cannot open, and out is then left alone.
KXErrorID KXMbCodePageConverter::ConvertFromUnicode(std::string& out, const KXString& source) const {
    if (source.IsNull()) {
        out.clear();
        return KXErrorID::Success;
    }
    Iconv cd(IconvName(codePage_), kUtf16);
    if (!cd.IsOpen()) {
        return SystemError(EINVAL);
    }
    const char16_t* units = source.c_str();
    const char* in = reinterpret_cast<const char*>(units);
    size_t inLeft = 2 * size_t{source.Length()};
    std::string result(2 * size_t{source.Length()} + 2, '\0');
    size_t used = 0;
    while (inLeft) {
        if (Pump(result, used, [&](char*& o, size_t& room) { return cd.Convert(in, inLeft, o, room); })) {
            continue;
        }
        // A character the code page lacks, a lone surrogate, or one cut off at the end: the code
        // page's "?" in its place, converted like text so that shifted encodings stay in step.
        const size_t at = (2 * size_t{source.Length()} - inLeft) / 2;
        // The index of the failing unit comes from the bytes left: with 10 units and 14 bytes left
        // it is (20 - 14) / 2 = 3. A whole surrogate pair is skipped at once and gives one
        // question mark, a lone half gives its own.
        const bool pair = at + 1 < source.Length() && units[at] >= 0xD800 && units[at] <= 0xDBFF &&
                          units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF;
        const size_t skip = std::min<size_t>(pair ? 4 : 2, inLeft);
        in += skip;
        inLeft -= skip;
        // The way back for the units that ConvertToUnicode put by hand: U+0081 becomes byte 0x81
        // again.
        if (IsWindows1252(codePage_) && IsWindows1252Gap(units[at])) {
            Pump(result, used, [&](char*& o, size_t& room) {
                *o++ = static_cast<char>(units[at]);
                --room;
                // Any result but -1 ends Pump after this one byte, for which Pump has already made
                // room.
                return size_t{0};
            });
            continue;
        }
        const char16_t question = u'?';
        const char* q = reinterpret_cast<const char*>(&question);
        size_t qLeft = 2;
        // Uses the same descriptor as the text, so if ISO-2022-JP is in a Japanese state, the
        // escape back to ASCII comes out before the question mark.
        Pump(result, used, [&](char*& o, size_t& room) { return cd.Convert(q, qLeft, o, room); });
    }
    // Only after the last character: a shifted encoding returns to its initial state here, others
    // add nothing.
    Pump(result, used, [&](char*& o, size_t& room) { return cd.Finish(o, room); });
    result.resize(used);
    out = std::move(result);
    return KXErrorID::Success;
}

// ---------------------------------------------------------------------------------------------
// ISO-8859-1

KXErrorID KXLatinStringConverter::ConvertToUnicode(KXString& target, const char* text) const {
    const size_t n = LengthOf(text);
    KXStringWriter out(n);
    char16_t* o = out.Room(n);
    for (size_t i = 0; i < n; ++i) {
        // Through unsigned char, or 0xE9 would turn into 0xFFE9 where char is signed.
        o[i] = static_cast<unsigned char>(text[i]);
    }
    out.Advance(n);
    target = out.Finish();
    return KXErrorID::Success;
}

// out receives the whole text even when an error is returned; the error tells that question marks
// stand for lost units. A surrogate pair gives two of them, since its halves are looked at one by
// one.
KXErrorID KXLatinStringConverter::ConvertFromUnicode(std::string& out, const KXString& source) const {
    out.clear();
    out.reserve(source.Length());
    bool lost = false;
    // Stops at the first 0 unit and not at Length(), so anything after an embedded 0 is left out.
    for (const char16_t* p = source.c_str(); *p; ++p) {
        if (*p > 0xFF) {
            out += '?';
            lost = true;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return lost ? CoreError(KXCoreError::UnsupportedCharacters) : KXErrorID::Success;
}

// ---------------------------------------------------------------------------------------------
// Caller's tables

void KXMultiByteConverter::ConvertMbToStr(KXString& target, const char* text) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    // Slot 256 maps single bytes to units, slot 256 + c maps the trail bytes of lead byte c, and
    // slots 0 to 255 serve ConvertStrToMb, by the high byte of the unit. Byte 0 ends the text, so
    // slot 256 is never taken for a trail table.
    const uint16_t* single = mapping_ ? mapping_->tables[256] : nullptr;
    KXStringWriter out(std::strlen(reinterpret_cast<const char*>(p)));
    for (; *p; ++p) {
        const unsigned char c = *p;
        char16_t u = single ? single[c] : c;
        // A 0 entry marks a lead byte or a byte without mapping. It can only come from the single
        // table, so mapping_ is not null here.
        if (u == 0) {
            if (const uint16_t* trails = mapping_->tables[256 + c]) {
                if (!p[1]) {
                    break;  // a lead byte without its trail byte
                }
                // Moves onto the trail byte, and the loop then steps past it. A pair without an
                // entry becomes a question mark.
                u = trails[*++p];
                if (u == 0) {
                    u = u'?';
                }
            } else {
                // With no trail table the byte keeps its own value.
                u = c;
            }
        }
        out.Put(u);
    }
    target = out.Finish();
}

std::string KXMultiByteConverter::ConvertStrToMb(const KXString& source) const {
    std::string out;
    out.reserve(2 * size_t{source.Length()} + 2);
    for (const char16_t* p = source.c_str(); *p; ++p) {
        // The high byte picks the table and the low byte the entry: for unit 0x3042, entry 0x42 of
        // table 0x30. An entry of 0x82A0 is written as 0x82, then 0xA0; an entry of 0 means no
        // mapping.
        const uint16_t* table = mapping_ ? mapping_->tables[*p >> 8] : nullptr;
        const uint16_t v = table ? table[*p & 0xFF] : 0;
        if (v == 0) {
            out += '?';
        } else if (v > 0xFF) {
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v & 0xFF);
        } else {
            out += static_cast<char>(v);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// UTF-8

KXErrorID KXStringUTF8Converter::ConvertToUnicode(KXString& target, const char* text) const {
    const size_t n = LengthOf(text);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = p + n;
    // One unit per byte is enough: even a four-byte sequence gives only two units.
    KXStringWriter out(n);
    while (p < end) {
        if (*p < 0x80) {
            out.Put(*p++);
            continue;
        }
        char32_t c;
        bool ok;
        // Moves on by the bytes read. A malformed sequence becomes the replacement character, so
        // this conversion does not fail.
        p += KXText::ReadUtf8(p, end, c, ok);
        out.PutCodePoint(ok ? c : KXText::kReplacement);
    }
    target = out.Finish();
    return KXErrorID::Success;
}

KXErrorID KXStringUTF8Converter::ConvertFromUnicode(std::string& out, const KXString& source) const {
    out.clear();
    KXText::AppendUtf8(out, source.c_str(), source.Length());
    return KXErrorID::Success;
}

// ---------------------------------------------------------------------------------------------
// KXString's conversions

KXErrorID KXString::ConvertToUnicode(const char* text) {
    return ConvertToUnicode(text, LatinConverter());
}

KXErrorID KXString::ConvertToUnicode(const char* text, const KXSmartPtr<KXStringConverter>& converter) {
    // Held for the call, whatever the caller does with its own reference meanwhile.
    const KXSmartPtr<KXStringConverter> held = converter.IsNull() ? LatinConverter() : converter;
    // Checked before the converter runs, so an unusable converter leaves this string unchanged.
    if (!held->IsValid()) {
        return CoreError(KXCoreError::InvalidConverter);
    }
    return held->ConvertToUnicode(*this, text);
}

KXErrorID KXString::ConvertToUnicode(const char* text, uint32_t codePage) {
    // The converter lives for this call only. An unknown code page is caught by IsValid and comes
    // back as InvalidConverter.
    return ConvertToUnicode(text, KXSmartPtr<KXStringConverter>(new KXMbCodePageConverter(codePage)));
}

KXErrorID KXString::ConvertToUnicode(KXString& target, const char* text,
                                     const KXSmartPtr<KXStringConverter>& converter) {
    return target.ConvertToUnicode(text, converter);
}

KXErrorID KXString::ConvertFromUnicode(std::string& out) const {
    return ConvertFromUnicode(out, LatinConverter());
}

KXErrorID KXString::ConvertFromUnicode(std::string& out,
                                       const KXSmartPtr<KXStringConverter>& converter) const {
    const KXSmartPtr<KXStringConverter> held = converter.IsNull() ? LatinConverter() : converter;
    return held->ConvertFromUnicode(out, *this);
}

std::string KXString::AsMbString(const KXSmartPtr<KXStringConverter>& converter) const {
    std::string out;
    // The error is dropped: a code page that cannot be opened gives an empty string, and lost
    // characters show only as question marks.
    ConvertFromUnicode(out, converter);
    return out;
}

std::string KXString::AsMbString(uint32_t codePage) const {
    return AsMbString(KXSmartPtr<KXStringConverter>(new KXMbCodePageConverter(codePage)));
}

std::string KXString::AsUTF8() const {
    return AsMbString(Utf8Converter());
}

KXErrorID KXString::SetFromUTF8(const std::string& text) {
    // Goes through c_str(), so the text ends at its first 0 byte.
    return ConvertToUnicode(text.c_str(), Utf8Converter());
}
