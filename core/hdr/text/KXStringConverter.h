// Text converters between 8-bit text and KXString, passed as counted KXSmartPtr<KXStringConverter>.
// A converter has no changing state besides its count and may serve several threads at once.
//
// Code pages are the Windows numbers, converted through iconv: 1252, 932, 936, 949, 950 and the
// others iconv knows as "CP<n>"; 65001 is UTF-8, 20127 US-ASCII, 2859x ISO-8859-x, 54936 GB18030;
// 0 (the ANSI code page) is 1252. A null 8-bit text counts as empty everywhere.
#pragma once

#include <cstdint>
#include <string>

#include "KXError.h"
#include "KXRefCount.h"
#include "KXString.h"

// Counted: a new converter has count 0, the Release that brings it back to 0 deletes it, and a copy
// starts at 0.
class KXStringConverter : public KXCountedImpl<KXRefCountI> {
public:
    uint32_t NbRef() const noexcept { return CurrentCount(); }

    // Replaces the target's content with the converted text.
    virtual KXErrorID ConvertToUnicode(KXString& target, const char* text) const = 0;
    // Replaces out's content with the converted text.
    virtual KXErrorID ConvertFromUnicode(std::string& out, const KXString& source) const = 0;
    virtual bool IsValid() const { return true; }

protected:
    // For converters that write into a string they made large enough with Reserve: its units and its
    // length field (the converter writes the terminator itself).
    static char16_t* GetStrDataP(KXString& text) noexcept { return text.data_->Units(); }
    static uint32_t& GetStrDataLenP(KXString& text) noexcept { return text.data_->length; }
};

// A converter written as two hooks, which cannot fail.
class KXMbStringConverter : public KXStringConverter {
public:
    KXErrorID ConvertToUnicode(KXString& target, const char* text) const override;
    KXErrorID ConvertFromUnicode(std::string& out, const KXString& source) const override;

    virtual void ConvertMbToStr(KXString& target, const char* text) const;
    virtual std::string ConvertStrToMb(const KXString& source) const;
};

// A Windows code page. To UTF-16, bytes that are not valid in the code page fail the conversion (the
// target keeps its content); from UTF-16, characters that the code page lacks become "?".
class KXMbCodePageConverter : public KXMbStringConverter {
public:
    explicit KXMbCodePageConverter(uint32_t codePage = 0) noexcept : codePage_(codePage) {}

    uint32_t GetCodePage() const noexcept { return codePage_; }
    KXErrorID ConvertToUnicode(KXString& target, const char* text) const override;
    KXErrorID ConvertFromUnicode(std::string& out, const KXString& source) const override;
    // True for 0 and for the code pages that the system can convert.
    bool IsValid() const override;

private:
    uint32_t codePage_;
};

// Shift-JIS, code page 932.
class KXJisConverter : public KXMbCodePageConverter {
public:
    KXJisConverter() noexcept : KXMbCodePageConverter(932) {}
};

// ISO-8859-1: each byte is the unit of the same value. Units above 0xFF become "?" and give core
// error 11; the text is complete all the same.
class KXLatinStringConverter : public KXMbStringConverter {
public:
    KXErrorID ConvertToUnicode(KXString& target, const char* text) const override;
    KXErrorID ConvertFromUnicode(std::string& out, const KXString& source) const override;
};

// 512 pointers to tables of 256 entries, owned by the caller (a null pointer: no table). Tables 0 to
// 255 map from Unicode, table h for the units whose high byte is h (an entry above 0xFF is a lead and
// a trail byte); table 256 maps single bytes to Unicode; table 256 + lead maps the trail bytes of that
// lead byte.
struct KXMultiByteMapping {
    const uint16_t* tables[512] = {};
};

// A double-byte character set given by the caller's tables. A byte without a mapping is read as
// Latin-1; a unit without a mapping, or a pair without one, becomes "?".
class KXMultiByteConverter : public KXMbStringConverter {
public:
    // The mapping is not owned and outlives the converter.
    explicit KXMultiByteConverter(const KXMultiByteMapping* mapping) noexcept : mapping_(mapping) {}

    void ConvertMbToStr(KXString& target, const char* text) const override;
    std::string ConvertStrToMb(const KXString& source) const override;

private:
    const KXMultiByteMapping* mapping_;
};

// UTF-8. Ill-formed bytes become U+FFFD (one for each maximal ill-formed part), and so do lone
// surrogates on the way back; a surrogate pair is one 4-byte sequence.
class KXStringUTF8Converter : public KXStringConverter {
public:
    KXErrorID ConvertToUnicode(KXString& target, const char* text) const override;
    KXErrorID ConvertFromUnicode(std::string& out, const KXString& source) const override;
};
