// Error objects with arguments, and the message sources that render them.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "KXDouble.h"
#include "KXError.h"
#include "KXMessageSource.h"
#include "KXStringPrint.h"

namespace {

// Stores arguments of five types in one error, then reads them back by position in three ways: as
// type and text, as an untyped pointer, and through the typed GetParam.
TEST(KXErrorWithArgs, KeepsTypedArgumentsInOrder) {
    const KXSmartPtr<KXErrorWithArgs> error(new KXErrorWithArgs(glbKXCOREMsgSourceP, 5));
    EXPECT_EQ(error->GetIUID(), KXIUID::ErrorWithArgs);
    EXPECT_TRUE(error->IsKindOf(KXIUID::ErrorWithArgs));
    // It answers its own id only, not those of the error classes it derives from.
    EXPECT_FALSE(error->IsKindOf(KXIUID::Error));
    EXPECT_FALSE(error->IsKindOf(KXIUID::ErrorI));
    EXPECT_TRUE(error->QueryInterface(KXIUID::Error).IsNull());

    // AddParam returns the zero-based index of the new argument, the same index that the readers
    // below take. The C++ type of the value decides the stored type, so 7 becomes an int and -8L a
    // long.
    EXPECT_EQ(error->AddParam(2.5), 0u);
    EXPECT_EQ(error->AddParam(7), 1u);
    EXPECT_EQ(error->AddParam(-8L), 2u);
    EXPECT_EQ(error->AddParam(KXString(u"x")), 3u);
    EXPECT_EQ(error->AddParam(KXDouble(0.125)), 4u);
    EXPECT_EQ(error->GetParameterCount(), 5u);

    // Six entries for five arguments: index 5 lies one past the end and must answer ParamNone, a
    // null value and an empty text.
    const KXErrorI::ErrorParamType types[] = {KXErrorI::ParamDouble,   KXErrorI::ParamInt,
                                              KXErrorI::ParamLong,     KXErrorI::ParamString,
                                              KXErrorI::ParamKXDouble, KXErrorI::ParamNone};
    // Floating-point arguments are rendered with six decimals, so 2.5 reads "2.500000" and the
    // KXDouble 0.125 reads "0.125000".
    const char16_t* texts[] = {u"2.500000", u"7", u"-8", u"x", u"0.125000", u""};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(error->GetParameterType(i), types[i]) << i;
        EXPECT_EQ(error->GetParameterValueAsString(i, KXExecContext()), texts[i]) << i;
    }
    // The value comes back as an untyped pointer, so the cast has to match the type reported for
    // that index; index 1 holds an int.
    EXPECT_EQ(*static_cast<const int*>(error->GetParameterValue(1)), 7);
    EXPECT_EQ(error->GetParameterValue(5), nullptr);

    int i = 0;
    long l = 0;
    double d = 0;
    KXString s;
    KXDouble k;
    // The target comes first and the index second. The result is true when the stored type is
    // exactly that of the target; no numeric conversion takes place.
    EXPECT_TRUE(error->GetParam(i, 1));
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(error->GetParam(l, 1));  // an int is no long
    EXPECT_TRUE(error->GetParam(l, 2));
    EXPECT_EQ(l, -8);
    EXPECT_FALSE(error->GetParam(d, 4));  // a KXDouble is no double
    EXPECT_TRUE(error->GetParam(k, 4));
    EXPECT_EQ(k.GetValue(), 0.125);
    EXPECT_TRUE(error->GetParam(s, 3));
    EXPECT_EQ(s, u"x");
    EXPECT_FALSE(error->GetParam(s, 9));
}

TEST(KXErrorWithArgs, ACopyOwnsItsArguments) {
    KXErrorWithArgs* original = new KXErrorWithArgs(glbKXCOREMsgSourceP, 5);
    // From here the holder owns the error. The raw pointer stays in use for filling it, but must
    // not be used once the holder is cleared.
    KXSmartPtr<KXErrorWithArgs> holder(original);
    original->AddParam(12);
    original->AddParam(KXString(u"C:\\m.LAN"));
    const KXSmartPtr<KXErrorWithArgs> copy(new KXErrorWithArgs(*original));
    // Lets go of the original before the copy is read, so arguments that were merely shared would
    // no longer be there for the checks below.
    holder = 0;

    EXPECT_EQ(copy->GetParameterCount(), 2u);
    // Argument 0, the number 12, fills the first place of text 5, and argument 1 the second; the
    // backslash in the path passes through unchanged.
    EXPECT_EQ(KXErrorID(copy).AsString(), u"The 12 message cannot be found in the message file C:\\m.LAN.");

    // Assignment replaces the arguments.
    KXErrorWithArgs other(glbKXCOREMsgSourceP, 1);
    // Starts with one double. Appending instead of replacing would leave three arguments with
    // ParamDouble in front, not two with ParamInt.
    other.AddParam(1.0);
    other = *copy;
    EXPECT_EQ(other.GetParameterCount(), 2u);
    EXPECT_EQ(other.GetParameterType(0), KXErrorI::ParamInt);
}

TEST(KXErrorWithArgs, ZeroesSmallDoublesWhenAsked) {
    // A static switch that applies beyond this test, which is why it is set back at the end.
    KXDouble::SetZeroValueOnAssign(true);
    const KXSmartPtr<KXErrorWithArgs> error(new KXErrorWithArgs(glbKXCOREMsgSourceP, 5));
    error->AddParam(KXDouble(0.0000001));
    // Starts at 1.0, so that the 0.0 checked below can come only from GetParam.
    KXDouble read(1.0);
    EXPECT_TRUE(error->GetParam(read, 0));
    EXPECT_EQ(read.GetValue(), 0.0);
    KXDouble::SetZeroValueOnAssign(false);
}

// A plain error answers the same parameter calls as one with arguments, so callers can ask without
// knowing which kind they hold.
TEST(KXErrorI, PlainErrorsHaveNoArguments) {
    const KXSmartPtr<KXError> error(new KXError(glbKXCOREMsgSourceP, 15));
    EXPECT_EQ(error->GetParameterCount(), 0u);
    EXPECT_EQ(error->GetParameterType(0), KXErrorI::ParamNone);
    EXPECT_EQ(error->GetParameterValue(0), nullptr);
    EXPECT_TRUE(error->GetParameterValueAsString(0, KXExecContext()).IsNull());
    EXPECT_EQ(error->GetFormatter(), glbKXCOREMsgSourceP);
}

// The context refers to the format context it is given and makes no copy, as the address
// comparison shows; the format context must therefore outlive it.
TEST(KXExecContext, RefersToItsFormatContext) {
    const KXExecContext plain;
    EXPECT_EQ(plain.GetFormatContextP(), &KXFormatContext::defaultContext);
    EXPECT_EQ(plain.GetExtraInfoP(), nullptr);
    const KXFormatContext french(u"fra", u"%Y");
    const KXExecContext exec(french);
    EXPECT_EQ(&exec.GetFormatContext(), &french);
    EXPECT_EQ(std::u16string(exec.GetFormatContext().GetLanguage()), u"fra");
}

// A source that exposes the language table of the resource sources.
struct LanguageProbe : RCStringTableMsgSource {
    LanguageProbe() : RCStringTableMsgSource(nullptr) {}
    int32_t Id(const char16_t* code) const { return GetLanguageID(code); }
};

TEST(RCMessageSource, LanguageIds) {
    const KXSmartPtr<LanguageProbe> probe(new LanguageProbe);
    // Codes of three letters match in either case. Shorter, longer, unknown, empty and null codes
    // all end at 1024.
    const struct {
        const char16_t* code;
        int32_t id;
    } cases[] = {{u"ENU", 1033}, {u"enu", 1033},  {u"fRa", 1036}, {u"nld", 1043}, {u"deu", 1031},
                 {u"jpn", 1041}, {u"kor", 1042},  {u"ptb", 1046}, {u"esp", 1034}, {u"esm", 2058},
                 {u"en", 1024},  {u"enus", 1024}, {u"xyz", 1024}, {u"", 1024},    {nullptr, 1024}};
    for (const auto& c : cases) {
        EXPECT_EQ(probe->Id(c.code), c.id) << (c.code ? KXString(c.code).AsUTF8() : "null");
    }
}

TEST(RCMessageSource, MissingTextsAreReportedAndLanguagesAreNotListed) {
    KXString text(u"old");
    // The core table knows 15, not 99: the text is empty and the result says why.
    EXPECT_TRUE(glbKXCOREMsgSourceP->GetText(text, 15, KXFormatContext()).IsSuccess());
    EXPECT_EQ(text, u"The thread is already started.");
    // The failed lookup is itself an error with arguments: as an int it gives the error number,
    // and as text it names the number 99 and the message file.
    const KXErrorID missing = glbKXCOREMsgSourceP->GetText(text, 99, KXFormatContext());
    EXPECT_TRUE(text.IsNull());
    EXPECT_EQ(int(missing), KXCoreError::MessageNotFound);
    EXPECT_EQ(missing.AsString(), u"The 99 message cannot be found in the message file TessaroCore.");

    // A source over no module is not valid, and has nothing to read.
    const KXSmartPtrToConst<KXMessageSource> none(new RCStringTableMsgSource(nullptr));
    EXPECT_FALSE(none->IsValid());
    EXPECT_EQ(int(none->GetText(text, 15, KXFormatContext())), KXCoreError::NoMessageFile);
    EXPECT_TRUE(text.IsNull());
    EXPECT_EQ(std::u16string(none->GetDefaultLanguage()), u"");

    std::vector<KXString> languages;
    const KXErrorID listed = glbKXCOREMsgSourceP->GetAvailableLanguages(languages);
    EXPECT_TRUE(languages.empty());
    EXPECT_EQ(listed.AsString(), u"Multiple languages in this kind of 'messagesource' are not supported.");
}

TEST(RCMessageSource, PrintfStyleTexts) {
    KXString text;
    // Values after the format context fill the printf marks of the text, here the single %s.
    EXPECT_TRUE(glbKXCOREMsgSourceP->GetText(text, 9, KXFormatContext(), u"2024-13-01").IsSuccess());
    EXPECT_EQ(text, u"Invalid date: '2024-13-01'.");
    // Without arguments the text stands as it is, marks included.
    glbKXCOREMsgSourceP->GetText(text, 9, KXFormatContext(), KXFormatArgs());
    EXPECT_EQ(text, u"Invalid date: '%s'.");
}

TEST(RCMessageTableSource, SystemTextsEndWithALineBreak) {
    const KXErrorID error(new KXWinLastError(ENOENT));
    EXPECT_EQ(error.AsString(), u"No such file or directory\r\n");
    // The constructor without a number takes errno, so no call that might change errno may stand
    // between these two lines.
    errno = EACCES;
    const KXErrorID last(new KXWinLastError);
    EXPECT_EQ(int(last), EACCES);
    EXPECT_EQ(last.AsString(), u"Permission denied\r\n");
}

TEST(KXInRAMMessageSource, RendersItsTextsWithArguments) {
    KXInRAMMessageSource* table = new KXInRAMMessageSource;
    // The source owns the table and sees it as const; the plain pointer remains for adding texts.
    const KXSmartPtrToConst<KXMessageSource> source(table);
    // Marks may carry an argument index and a type, as here, or be plain printf marks, as in text
    // 8. For number 7, added twice, the first text stays.
    table->Add(5, u"The %0:d message cannot be found in the message file %1:s.");
    table->Add(7, u"first");
    table->Add(7, u"second");
    table->Add(8, u"%d items of %s");
    EXPECT_TRUE(source->IsValid());
    EXPECT_EQ(std::u16string(source->GetDefaultLanguage()), u"enu");

    KXErrorWithArgs* error = new KXErrorWithArgs(source, 5);
    // The id refers to the same error object, so arguments added after this line still appear: the
    // text is built when AsString is called.
    const KXErrorID id(error);
    error->AddParam(5);
    error->AddParam(KXString(u"x"));
    EXPECT_EQ(id.AsString(), u"The 5 message cannot be found in the message file x.");

    KXString text;
    EXPECT_TRUE(source->GetText(text, 7, KXFormatContext()).IsSuccess());
    EXPECT_EQ(text, u"first");
    EXPECT_TRUE(source->GetText(text, 8, KXFormatContext(), 3, u"ten").IsSuccess());
    EXPECT_EQ(text, u"3 items of ten");

    // A missing number has its own text, and the result says that it is missing.
    EXPECT_EQ(int(source->GetText(text, 6, KXFormatContext())), KXCoreError::MessageNotFound);
    EXPECT_EQ(text, u"This message cannot be found");
    const KXErrorID unknown(new KXError(source, 6));
    EXPECT_EQ(unknown.AsString(), u"This message cannot be found");

    std::vector<KXString> languages;
    EXPECT_EQ(int(source->GetAvailableLanguages(languages)), KXCoreError::MultipleLanguages);
}

}  // namespace
