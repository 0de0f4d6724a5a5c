// Text converters, KXString's 8-bit conversions, number parsing, the scrambler, and the error results
// that conversions give.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "KXCryptor.h"
#include "KXError.h"
#include "KXMessageSource.h"
#include "KXString.h"
#include "KXStringConverter.h"
#include "KXStringPrint.h"

namespace {

// Accepts any number. An unknown code page gives a converter whose IsValid is false, and the
// failure shows when it is used.
KXSmartPtr<KXStringConverter> CodePage(uint32_t codePage) {
    return KXSmartPtr<KXStringConverter>(new KXMbCodePageConverter(codePage));
}

// The target starts as "untouched", so a conversion that fails and leaves it alone can be told
// from one that succeeds with empty text. The error is handed out only if the caller passes a
// place for it.
std::string Bytes(const KXString& s, const KXSmartPtr<KXStringConverter>& converter,
                  KXErrorID* result = nullptr) {
    std::string out = "untouched";
    const KXErrorID error = s.ConvertFromUnicode(out, converter);
    if (result) {
        *result = error;
    }
    return out;
}

// The counterpart of Bytes, with the same marker text. The bytes are passed as a C string, so a
// zero byte would end the input early.
KXString Units(const std::string& bytes, const KXSmartPtr<KXStringConverter>& converter,
               KXErrorID* result = nullptr) {
    KXString s(u"untouched");
    const KXErrorID error = s.ConvertToUnicode(bytes.c_str(), converter);
    if (result) {
        *result = error;
    }
    return s;
}

TEST(KXErrorID, SuccessAndErrorsAsTheyPrint) {
    const KXErrorID success;
    EXPECT_TRUE(success.IsSuccess());
    // The conversion to int gives the code of the error held, and 0 when there is none.
    EXPECT_EQ(int(success), 0);
    EXPECT_EQ(success.AsString(), u"SUCCESS");

    const KXErrorID own(new KXErrorString(KXString(u"own text")));
    EXPECT_TRUE(own.Bad());
    // An error made from a text of its own has no number in a message source and reports -1.
    EXPECT_EQ(int(own), -1);
    EXPECT_EQ(own.AsString(), u"own text");

    // An error of code 0 counts as success and still prints its own text.
    const KXErrorID zero(new KXError(glbKXCOREMsgSourceP, 0));
    EXPECT_TRUE(zero.Good());
    EXPECT_FALSE(zero.Bad());

    const KXErrorID system(new KXWinLastError(ENOENT));
    EXPECT_EQ(int(system), ENOENT);
    // The system's text is followed by a carriage return and a line feed, which belong to the
    // expected result.
    EXPECT_EQ(system.AsString(), u"No such file or directory\r\n");

    KXString text;
    glbKXCOREMsgSourceP->GetText(text, 15, KXFormatContext::defaultContext);
    EXPECT_EQ(text, u"The thread is already started.");
    // An unknown message number must clear the text, which still holds message 15 from the call
    // before.
    glbKXCOREMsgSourceP->GetText(text, 99, KXFormatContext::defaultContext);
    EXPECT_TRUE(text.IsNull());
}

TEST(KXLatinStringConverter, BytesAreUnitsAndWideUnitsBecomeQuestionMarks) {
    const KXSmartPtr<KXStringConverter> latin(new KXLatinStringConverter);
    EXPECT_EQ(Units("caf\xE9", latin), u"caf\u00e9");

    KXErrorID result;
    // The euro sign is above 0xFF and has no Latin-1 byte. The text is still delivered, with "?"
    // in its place, and the error reports the loss.
    EXPECT_EQ(Bytes(KXString(u"A\u20ac"), latin, &result), "A?");
    EXPECT_EQ(int(result), KXCoreError::UnsupportedCharacters);
    EXPECT_EQ(result.AsString(),
              u"The converter used does not support some of the characters in the string supplied.");

    EXPECT_EQ(Bytes(KXString(u"\u00e9"), latin, &result), "\xE9");
    // The same variable held an error before, so this also shows that a success replaces it.
    EXPECT_TRUE(result.IsSuccess());
    // Without a converter KXString uses ISO-8859-1 too.
    KXString s;
    EXPECT_TRUE(s.ConvertToUnicode("\xFF").IsSuccess());
    EXPECT_EQ(s, u"\u00ff");
}

TEST(KXMbCodePageConverter, ValidityAndTheInvalidConverterError) {
    EXPECT_TRUE(KXMbCodePageConverter(0).IsValid());
    EXPECT_TRUE(KXMbCodePageConverter(1252).IsValid());
    EXPECT_TRUE(KXMbCodePageConverter(65001).IsValid());
    EXPECT_FALSE(KXMbCodePageConverter(12345).IsValid());
    EXPECT_EQ(KXJisConverter().GetCodePage(), 932u);

    KXErrorID result;
    // Towards Unicode an invalid converter is refused before anything is written, so the marker
    // text survives.
    EXPECT_EQ(Units("abc", CodePage(12345), &result), u"untouched");
    EXPECT_EQ(int(result), KXCoreError::InvalidConverter);
    // The 47 units compared end just after "or ", so the rest of the message is left open.
    EXPECT_EQ(result.AsString().SubStr(0, 47), u"The specified multi-bytes converter is NULL or ");
    // To 8-bit text the converter is not asked first: it fails itself and prints nothing.
    EXPECT_EQ(Bytes(KXString(u"abc"), CodePage(12345), &result), "untouched");
    EXPECT_EQ(int(result), EINVAL);
    // An empty string is empty in any code page.
    EXPECT_EQ(Bytes(KXString(), CodePage(12345), &result), "");
    EXPECT_TRUE(result.IsSuccess());
}

TEST(KXMbCodePageConverter, WindowsCodePages) {
    // Code page 0 is 1252, with the euro sign at 0x80.
    for (const uint32_t codePage : {0u, 1252u}) {
        // Byte 0x80 tells 1252 from Latin-1, where it would be the control unit U+0080 instead of
        // the euro sign.
        EXPECT_EQ(Units("\x80", CodePage(codePage)), u"\u20ac");
        EXPECT_EQ(Bytes(KXString(u"\u20ac"), CodePage(codePage)), "\x80");
    }
    EXPECT_EQ(KXString(u"\u20ac").AsMbString(1252u), "\x80");
    // Every byte comes back, also the five that 1252 leaves undefined (as the C1 control units).
    std::string everyByte;
    // Starts at 1 because Units passes a C string, which a zero byte would end.
    for (int b = 1; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    KXErrorID result;
    const KXString units = Units(everyByte, CodePage(1252), &result);
    ASSERT_TRUE(result.IsSuccess());
    // Byte b stands at index b - 1, since the text starts with byte 1: 0x81 is found at index
    // 0x80.
    EXPECT_EQ(units[0x81 - 1], u'\x81');
    EXPECT_EQ(units[0x9D - 1], u'\x9D');
    EXPECT_EQ(Bytes(units, CodePage(1252)), everyByte);

    const KXSmartPtr<KXStringConverter> jis(new KXJisConverter);
    EXPECT_EQ(Bytes(KXString(u"\u3042"), jis), "\x82\xA0");
    // The literal is split because the hex escape would otherwise take the "a" as another digit.
    EXPECT_EQ(Units("\x82\xA0"
                    "a",
                    jis),
              u"\u3042a");

    // Bytes invalid in the code page, or a lead byte cut off, fail and leave the target as it was.
    EXPECT_EQ(Units("a\x82", jis, &result), u"untouched");
    // A text that ends inside a character gives EINVAL; a lead byte with a wrong second byte gives
    // EILSEQ, as in the next case.
    EXPECT_EQ(int(result), EINVAL);
    EXPECT_EQ(Units("\x81\x7F", jis, &result), u"untouched");
    EXPECT_EQ(int(result), EILSEQ);

    // Characters the code page lacks become "?", a surrogate pair or a lone surrogate one "?" each.
    KXString lacking(u"x\u00e9\U0001F600");
    // A lone surrogate cannot be written as a universal character name, so the unit is appended by
    // its value.
    lacking += u'\xD800';
    lacking += u'y';
    EXPECT_EQ(Bytes(lacking, jis, &result),
              "x??"
              "?y");
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(Bytes(KXString(), jis, &result), "");
    EXPECT_TRUE(result.IsSuccess());
}

TEST(KXMbCodePageConverter, MultiByteResultsAreNotCutShort) {
    // UTF-8 through the code-page converter needs up to three bytes per unit.
    const KXString text(u"\u20ac\u20ac\u20ac \u3042\U0001F600");
    KXErrorID result;
    // Seven units become 17 bytes: nine for the three euro signs, one for the space, three for the
    // kana and four for the surrogate pair. A buffer sized at two bytes a unit would hold 14.
    const std::string utf8 = Bytes(text, CodePage(65001), &result);
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(utf8, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC \xE3\x81\x82\xF0\x9F\x98\x80");
    EXPECT_EQ(Units(utf8, CodePage(65001)), text);

    // A shifted encoding ends in its initial state, also after a "?".
    const std::string jis7 = Bytes(KXString(u"\u3042\u00e9\u3042z"), CodePage(50220));
    EXPECT_EQ(Units(jis7, CodePage(50220)), u"\u3042?\u3042z");
    // The switch back to ASCII must come before the "z", and nothing may follow it.
    EXPECT_EQ(jis7.back(), 'z');
}

TEST(KXStringUTF8Converter, WellAndIllFormedText) {
    const KXSmartPtr<KXStringConverter> utf8(new KXStringUTF8Converter);
    EXPECT_EQ(Units("\xC3\xA9", utf8), u"\u00e9");
    EXPECT_EQ(Bytes(KXString(u"\U0001F600"), utf8), "\xF0\x9F\x98\x80");

    KXErrorID result;
    // Units starts from its marker text, so a null result proves that empty input clears the
    // target.
    EXPECT_TRUE(Units("", utf8, &result).IsNull());
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(Bytes(KXString(), utf8, &result), "");
    EXPECT_TRUE(result.IsSuccess());

    // One U+FFFD for each maximal ill-formed part, as the decoders of the platforms do.
    const struct {
        const char* bytes;
        const char16_t* units;
    } illFormed[] = {
        {"a\xC3(", u"a\ufffd("},
        {"\xE2\x82", u"\ufffd"},
        {"\xC0\xAF", u"\ufffd\ufffd"},
        {"\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},
        {"\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        {"\xF0\x9F\x98", u"\ufffd"},
        {"\xFF"
         "b",
         u"\ufffdb"},
    };
    // A sequence that starts well and breaks off counts as one part: E2 82 gives one U+FFFD, and
    // C3 before "(" gives one and keeps the "(". C0 cannot start a character, A0 cannot follow ED,
    // and 90 cannot follow F4, so in those rows each byte is a part of its own.
    for (const auto& c : illFormed) {
        EXPECT_EQ(Units(c.bytes, utf8, &result), c.units) << c.bytes;
        // Ill-formed input is replaced and not reported: the result stays a success.
        EXPECT_TRUE(result.IsSuccess());
    }
    KXString lone(u"a");
    // A lone low surrogate has no UTF-8 form, so it is written as U+FFFD, the bytes EF BF BD.
    lone += u'\xDC00';
    EXPECT_EQ(Bytes(lone, utf8), "a\xEF\xBF\xBD");

    KXString s(u"x");
    // Empty input has to replace the "x" and leave the string null.
    EXPECT_TRUE(s.SetFromUTF8("").IsSuccess());
    EXPECT_TRUE(s.IsNull());
    EXPECT_TRUE(s.SetFromUTF8("\xE2\x82\xAC").IsSuccess());
    EXPECT_EQ(s, u"\u20ac");
    EXPECT_EQ(s.AsUTF8(), "\xE2\x82\xAC");
}

TEST(KXMultiByteConverter, CallersTables) {
    // Printable ASCII maps to itself. The entries left at 0 mean that there is no mapping.
    uint16_t single[256] = {};
    for (int c = 0x20; c < 0x7F; ++c) {
        single[c] = static_cast<uint16_t>(c);
    }
    uint16_t trails82[256] = {};
    trails82[0xA0] = 0x3042;
    uint16_t from30[256] = {};
    from30[0x42] = 0x82A0;
    KXMultiByteMapping mapping;
    // Entry 256 maps single bytes and entry 256 + lead byte maps the second byte of a pair. The
    // entries below 256 serve the other direction and are chosen by the high byte of the unit:
    // 0x3042 is looked up as tables[0x30][0x42] and gives the bytes 82 A0.
    mapping.tables[256] = single;
    mapping.tables[256 + 0x82] = trails82;
    mapping.tables[0x30] = from30;
    mapping.tables[0x00] = single;
    // The converter is handed a pointer. The mapping and its arrays are declared before it and so
    // outlive it.
    const KXSmartPtr<KXStringConverter> converter(new KXMultiByteConverter(&mapping));

    EXPECT_EQ(Units("a\x82\xA0"
                    "b",
                    converter),
              u"a\u3042b");
    EXPECT_EQ(Bytes(KXString(u"a\u3042b"), converter),
              "a\x82\xA0"
              "b");
    // A lead byte at the end is dropped; a pair without a mapping is "?".
    EXPECT_EQ(Units("a\x82", converter), u"a");
    EXPECT_EQ(Units("\x82\xA1", converter), u"?");
    // A byte without any mapping is read as Latin-1; a unit without one is "?".
    EXPECT_EQ(Units("\xE9", converter), u"\u00e9");
    // Three ways to have no mapping: a zero entry in an existing table, no table for the high byte
    // 0x01, and a zero entry in the table for units below 0x100. The last shows that the Latin-1
    // fallback holds for reading and not for writing.
    EXPECT_EQ(Bytes(KXString(u"\u3043\u0101\u00e9"), converter), "???");

    const KXSmartPtr<KXStringConverter> bare(new KXMultiByteConverter(nullptr));
    EXPECT_EQ(Units("\xE9z", bare), u"\u00e9z");
    // Without a mapping even ASCII units become "?", although bytes are still read as Latin-1.
    EXPECT_EQ(Bytes(KXString(u"ab"), bare), "??");
}

TEST(KXStringConverter, CountsItsReferences) {
    struct Watched : KXLatinStringConverter {
        explicit Watched(bool& gone) : gone_(gone) {}
        // Reports the destruction through the caller's flag, which therefore has to outlive the
        // object.
        ~Watched() override { gone_ = true; }
        bool& gone_;
    };
    bool gone = false;
    auto* converter = new Watched(gone);
    EXPECT_EQ(converter->NbRef(), 0u);
    // A new converter counts 0 references. This one keeps it alive when the temporary smart
    // pointer below gives up its own.
    converter->AddRef();
    EXPECT_EQ(converter->NbRef(), 1u);
    {
        KXString s;
        s.ConvertToUnicode("x", KXSmartPtr<KXStringConverter>(converter));
    }
    EXPECT_FALSE(gone);
    // Release returns the number of references left and destroys the object when that is 0.
    EXPECT_EQ(converter->Release(), 0u);
    EXPECT_TRUE(gone);
}

TEST(KXStringNumbers, IntegersAsTheRunTimeReadsThem) {
    const struct {
        const char16_t* text;
        // The value is checked in the failing rows too: text after the number leaves the number
        // read so far, and an overflow gives the nearest limit.
        int32_t value;
        bool ok;
    } ints[] = {
        {u"42", 42, true},
        {u"42 ", 42, false},
        {u"", 0, false},
        {u"\t7", 7, true},
        {u" \n +5", 5, true},
        {u"-2147483648", INT32_MIN, true},
        {u"2147483648", INT32_MAX, false},
        {u"-99999999999", INT32_MIN, false},
        {u"x1", 0, false},
        {u"-", 0, false},
    };
    for (const auto& c : ints) {
        // Starts as the opposite of what is expected, so the test fails if the call does not set
        // it.
        bool ok = !c.ok;
        EXPECT_EQ(KXString(c.text).AsInt(&ok), c.value) << KXString(c.text).AsUTF8();
        EXPECT_EQ(ok, c.ok) << KXString(c.text).AsUTF8();
        EXPECT_EQ(KXString(c.text).AsLong(), c.value);
    }
    bool ok = false;
    // A negative number wraps around and counts as read. The overflow below gives the same value
    // but is reported as a failure.
    EXPECT_EQ(KXString(u"-1").AsUint(&ok), 4294967295u);
    EXPECT_TRUE(ok);
    EXPECT_EQ(KXString(u"4294967296").AsULong(&ok), 4294967295u);
    EXPECT_FALSE(ok);

    EXPECT_EQ(KXString(u"9000000000").AsInt64(&ok), 9000000000);
    EXPECT_TRUE(ok);
    EXPECT_EQ(KXString(u"12abc").AsInt64(&ok), 12);
    EXPECT_FALSE(ok);
    EXPECT_EQ(KXString(u"").AsInt64(&ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(KXString(u"99999999999999999999").AsInt64(&ok), INT64_MAX);
    EXPECT_FALSE(ok);
    // The 64-bit form follows the same rule: -1 wraps to the largest value and is accepted.
    EXPECT_EQ(KXString(u"-1").AsUInt64(&ok), UINT64_MAX);
    EXPECT_TRUE(ok);
    // The text is never changed; a 0 unit inside the length is not the end.
    KXString withZero(u"5");
    withZero += u'\0';
    // The zero unit counts as text after the number, so the 5 is returned with ok false.
    EXPECT_EQ(withZero.AsInt(&ok), 5);
    EXPECT_FALSE(ok);
    EXPECT_EQ(withZero.Length(), 2u);
}

TEST(KXStringNumbers, Doubles) {
    const struct {
        const char16_t* text;
        double value;
        bool ok;
    } doubles[] = {
        {u"2.5", 2.5, true}, {u" \t-1.5e3", -1500, true}, {u".5", 0.5, true},  {u"5.", 5, true},
        {u"1e", 1, false},   {u"1e+", 1, false},          {u".", 0, false},    {u"", 0, false},
        {u"2,5", 2, false},  {u"inf", 0, false},          {u"0x10", 0, false}, {u"1e-5", 1e-5, true},
    };
    // An exponent without digits is ignored but makes ok false, as in "1e". The decimal sign is
    // the point, and neither "inf" nor a hexadecimal number is accepted: "0x10" stops after the 0.
    for (const auto& c : doubles) {
        bool ok = !c.ok;
        EXPECT_DOUBLE_EQ(KXString(c.text).AsDouble(&ok), c.value) << KXString(c.text).AsUTF8();
        EXPECT_EQ(ok, c.ok) << KXString(c.text).AsUTF8();
    }
    bool ok = true;
    // Overflow gives infinity and is reported as a failure.
    EXPECT_EQ(KXString(u"1e999").AsDouble(&ok), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(ok);
}

TEST(KXStringScrambler, RoundTripsAndMarks) {
    // The suffix "{}" marks scrambled text. A null string becomes the bare mark, a text that
    // already ends in the mark is not scrambled again, and a text without it is returned by
    // Decrypt as it is.
    EXPECT_EQ(KXString().Encrypt(), u"{}");
    EXPECT_TRUE(KXString(u"{}").Decrypt().IsNull());
    EXPECT_EQ(KXString(u"ab{}").Encrypt(), u"ab{}");
    EXPECT_EQ(KXString(u"plain").Decrypt(), u"plain");

    const KXString text(u"Gr\u00fc\u00dfe \U0001F600");
    const KXString scrambled = text.Encrypt("key");
    ASSERT_TRUE(scrambled.IsEncrypted());
    // Each unit is two bytes and each byte two letters, plus two units for the mark: the 8 units
    // of this text give 34.
    EXPECT_EQ(scrambled.Length(), 4 * text.Length() + 2);
    // The letters A to P stand for the values 0 to 15, so the first other unit is the brace that
    // begins the mark.
    EXPECT_EQ(scrambled.FindFirstNotOf(u"ABCDEFGHIJKLMNOP"), scrambled.Length() - 2);
    EXPECT_EQ(scrambled.Decrypt("key"), text);
    // A wrong key is not reported as an error; it gives a different text.
    EXPECT_NE(scrambled.Decrypt("other"), text);
    EXPECT_NE(text.Encrypt("other"), scrambled);

    // A Cryptor carries the generator on: a fresh key restarts it.
    KXString::Cryptor cryptor;
    // Passing a key together with the Cryptor starts its generator afresh, so the result equals
    // the one made without a Cryptor, and the same object can decrypt right after encrypting.
    const KXString once = text.Encrypt("key", &cryptor);
    EXPECT_EQ(once, scrambled);
    EXPECT_EQ(once.Decrypt("key", &cryptor), text);

    // Each scrambled byte one unit: the inverse of scrambling bytes.
    KXString::Cryptor bytes;
    bytes.SetKey("key");
    KXString pairs;
    for (const unsigned char b : {'h', 'i'}) {
        const unsigned char s = bytes.TransformChar(b);
        // High half first, then low half: a scrambled byte of 0x3C would be written as "D" and
        // "M".
        pairs += static_cast<char16_t>(u'A' + (s >> 4));
        pairs += static_cast<char16_t>(u'A' + (s & 15));
    }
    pairs += u"{}";
    // With the last argument true each pair of letters gives a whole unit, so four letters give
    // two units. The usual form takes four letters for one unit.
    EXPECT_EQ(pairs.Decrypt("key", nullptr, true), u"hi");
}

TEST(KXStringScrambler, TheDefaultSeedIsASetting) {
    // The seed is shared by the whole process, so it is kept here and put back at the end; later
    // tests would otherwise scramble with the changed one.
    const std::string saved = KXString::GetCryptDefaultSeed();
    const KXString text(u"secret");
    const KXString byDefault = text.Encrypt();
    EXPECT_EQ(byDefault.Decrypt(), text);
    EXPECT_EQ(byDefault, text.Encrypt(saved.c_str()));
    KXString::SetCryptDefaultSeed("another seed of more than 12");
    // The seed is cut to 12 characters, which is just the length of "another seed".
    EXPECT_EQ(KXString::GetCryptDefaultSeed(), "another seed");
    EXPECT_NE(text.Encrypt(), byDefault);
    // Decrypt without a key uses the seed of the moment, so text scrambled under the old seed
    // cannot be read until that seed is set again.
    EXPECT_NE(byDefault.Decrypt(), text);
    KXString::SetCryptDefaultSeed(saved);
    EXPECT_EQ(byDefault.Decrypt(), text);
}

}  // namespace
