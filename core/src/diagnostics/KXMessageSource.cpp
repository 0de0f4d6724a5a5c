/*
 * Finds the text for a message number and puts arguments into it, from a module's tables, the
 * system's error texts or a map in memory. GetText and AsString fetch the raw text first; then
 * Formatted applies printf arguments, or InsertArguments those carried by an error. For the module
 * sources the fetch goes through RetrieveMessage, which the string-table and message-table classes
 * define for themselves. A failed lookup is itself reported as a core error whose text comes from
 * glbKXCOREMsgSourceP, so that object has to exist before errors are raised.
 */
#include "KXMessageSource.h"

#include <cerrno>
#include <cstring>

#include "KXLockedCOUT.h"
#include "KXMessageSourceInternal.h"
#include "KXPrintf.h"
#include "KXTextInternal.h"

namespace {

// The core library's string table (US English).
constexpr KXResourceText kCoreStrings[] = {
    {1, u"Multiple languages in this kind of 'messagesource' are not supported."},
    {2, u"Invalid (or empty) language code supplied (%s)."},
    {3, u"Can't get message file name associated to language code specified (%s)"},
    {4, u"The codepage number for language code '%s' doesn't seem to be valid (or installed ?)."},
    {5, u"The %0:d message cannot be found in the message file %1:s."},
    {6, u"Unable to open the message file."},
    {7, u"Error converting the datetime."},
    {8, u"Date '%0:s' is invalid for format '%1:s'."},
    {9, u"Invalid date: '%s'."},
    {10,
     u"The specified multi-bytes converter is NULL or invalid. Check the code page you specified if "
     u"you use a code page based converter."},
    {11, u"The converter used does not support some of the characters in the string supplied."},
    {12, u"<%0:s> ID's is used by another plugin or the plugin is already loaded in the application."},
    {13, u"<%0:s> failed dependency checking (NOT LOADED)."},
    {14, u"<%0:s> Can't find dependent <%1:s>"},
    {15, u"The thread is already started."},
    {16,
     u"The test named <%0:s> failed its benchmark's tolerance of %1:d%%. Before this test, the average "
     u"time was %2:f secs and for this one, it tooks %3:f secs. The absolute difference is %4:d%%. "
     u"Delete the .PRF file if this is the new benchmark that you want to set."},
};

// The name shows up in errors: asking this module for an unknown number 99 gives core error 5 with
// the parameters 99 and TessaroCore.
constexpr KXResourceModule kCoreModule{u"TessaroCore", kCoreStrings, {}};

// Searches in table order, so the first of two entries with the same number wins. Without a match
// the text is left as it was.
bool Find(std::span<const KXResourceText> texts, int32_t id, KXString& text) {
    for (const KXResourceText& entry : texts) {
        if (entry.id == id) {
            text = entry.text;
            return true;
        }
    }
    return false;
}

KXErrorID MultipleLanguagesError() {
    return KXErrorID(new KXError(glbKXCOREMsgSourceP, KXCoreError::MultipleLanguages));
}

}  // namespace

namespace KXMessageText {

KXErrorID NotFoundError(int32_t id, const KXString& where) {
    KXErrorWithArgs* error = new KXErrorWithArgs(glbKXCOREMsgSourceP, KXCoreError::MessageNotFound);
    const KXErrorID result(error);
    // The order of the two calls fixes the parameter numbers: in core text 5, %0:d stands for the
    // message number and %1:s for the place searched.
    error->AddParam(long{id});
    error->AddParam(where);
    return result;
}

void InsertArguments(KXString& text, const KXErrorI& error, const KXFormatContext& context) {
    const KXExecContext exec(context);
    std::vector<KXString> arguments;
    arguments.reserve(error.GetParameterCount());
    for (uint32_t i = 0; i < error.GetParameterCount(); ++i) {
        // Pushed in index order, so that position i in the vector is the number in the mark:
        // parameter 0 replaces %0:s in core text 12.
        arguments.push_back(error.GetParameterValueAsString(i, exec));
    }
    text = KXPrintf(text, arguments);
}

KXErrorID Formatted(KXErrorID result, KXString& text, KXFormatArgs arguments) {
    if (result.Good() && !arguments.empty()) {
        // Format overwrites text, so the format string is read from a copy.
        const KXString format = text;
        text.Format(format.c_str(), arguments);
    }
    return result;
}

}  // namespace KXMessageText

using namespace KXMessageText;

// Before the other objects of the library, which may raise errors while they are built.
__attribute__((init_priority(200))) const KXSmartPtrToConst<KXMessageSource> glbKXCOREMsgSourceP(
    new RCStringTableMsgSource(&kCoreModule));

KXErrorID RCMessageSource::AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                                    const KXFormatContext& context) const {
    // No error means nothing to describe: the call succeeds and leaves the text alone.
    if (error.IsNull()) {
        return KXErrorID::Success;
    }
    // The result is not looked at, so this call succeeds for an unknown code too. The arguments
    // then go into whatever RetrieveMessage left, which for RCStringTableMsgSource is an empty
    // text.
    RetrieveMessage(text, error->GetCode(), context.GetLanguage());
    InsertArguments(text, *error, context);
    return KXErrorID::Success;
}

KXErrorID RCMessageSource::GetText(KXString& text, int32_t id, const KXFormatContext& context,
                                   KXFormatArgs arguments) const {
    // The inner GetText runs before the body of Formatted and fills text through the reference, so
    // Formatted sees the raw message there.
    return Formatted(GetText(text, id, context), text, arguments);
}

KXErrorID RCMessageSource::GetText(KXString& text, int32_t id, const KXFormatContext& context) const {
    if (RetrieveMessage(text, id, context.GetLanguage())) {
        return KXErrorID::Success;
    }
    // Tells two failures apart: no module to search at all, or a module that lacks this number.
    if (!module_) {
        return KXErrorID(new KXError(glbKXCOREMsgSourceP, KXCoreError::NoMessageFile));
    }
    return NotFoundError(id, KXString(module_->name));
}

KXErrorID RCMessageSource::GetAvailableLanguages(std::vector<KXString>&) const {
    return MultipleLanguagesError();
}

// This class has no table to search, so it reports a miss and leaves the text untouched.
bool RCMessageSource::RetrieveMessage(KXString&, int32_t, int32_t) const {
    return false;
}

// Maps a three-letter code, in upper or lower case, to its number: "deu" is raised to "DEU" and
// gives 1031. Null, another length or an unlisted code gives kUserDefault.
int32_t RCMessageSource::GetLanguageID(const char16_t* languageCode) const {
    static constexpr struct {
        const char16_t* code;
        int32_t id;
    } kLanguages[] = {{u"ENU", 1033}, {u"FRA", 1036}, {u"NLD", 1043}, {u"DEU", 1031}, {u"JPN", 1041},
                      {u"KOR", 1042}, {u"PTB", 1046}, {u"ESP", 1034}, {u"ESM", 2058}};
    constexpr int32_t kUserDefault = 1024;
    // The length test also guards the loop below, which reads exactly three units.
    if (!languageCode || std::char_traits<char16_t>::length(languageCode) != 3) {
        return kUserDefault;
    }
    char16_t upper[3];
    for (int i = 0; i < 3; ++i) {
        const char16_t c = languageCode[i];
        upper[i] = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    }
    for (const auto& language : kLanguages) {
        // upper has no terminator, so the comparison is given its length.
        if (std::char_traits<char16_t>::compare(upper, language.code, 3) == 0) {
            return language.id;
        }
    }
    return kUserDefault;
}

bool RCStringTableMsgSource::RetrieveMessage(KXString& text, int32_t id, int32_t) const {
    // Cleared first, so that a failed lookup does not leave an earlier message behind.
    text.Clear();
    return module_ && Find(module_->strings, id, text);
}

// With a module, the number is looked up in its message table, and a miss puts a fixed text in
// place and prints a line to the console. Without one, the number is taken as a system error code
// and the call succeeds whatever the number is.
bool RCMessageTableSource::RetrieveMessage(KXString& text, int32_t id, int32_t) const {
    if (module_) {
        if (Find(module_->messages, id, text)) {
            return true;
        }
        text = u"Internal Error in RCMessageTableSource::RetrieveMessage";
        KXLockedCOUT console;
        KXLockedCOUT::GetCout(1) << "Error " << ENOMSG << " from FormatMessage\n" << std::flush;
        return false;
    }
    char buffer[256];
    // This form of strerror_r may return a string of its own instead of filling buffer, so only
    // the returned pointer is used.
    const char* message = strerror_r(id, buffer, sizeof buffer);
    KXStringWriter out;
    KXText::DecodeMixed(message, std::strlen(message), [&](char32_t c) { out.PutCodePoint(c); });
    out.Put(u"\r\n", 2);
    text = out.Finish();
    return true;
}

KXErrorID KXInRAMMessageSource::AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                                         const KXFormatContext& context) const {
    if (error.IsNull()) {
        return KXErrorID::Success;
    }
    KXErrorID result = GetText(text, error->GetCode(), KXFormatContext(context.GetLanguage()));
    // Unlike RCMessageSource::AsString, a missing message is reported to the caller, and the
    // error's arguments stay out of the placeholder text.
    if (result.IsSuccess()) {
        InsertArguments(text, *error, context);
    }
    return result;
}

KXErrorID KXInRAMMessageSource::GetText(KXString& text, int32_t id, const KXFormatContext& context,
                                        KXFormatArgs arguments) const {
    return Formatted(GetText(text, id, context), text, arguments);
}

KXErrorID KXInRAMMessageSource::GetText(KXString& text, int32_t id, const KXFormatContext&) const {
    const auto found = table_.find(id);
    if (found == table_.end()) {
        // The caller gets a readable text as well as the error, so one that ignores the result
        // still has something to show.
        text = u"This message cannot be found";
        return NotFoundError(id, KXString(u"memory"));
    }
    text = found->second;
    return KXErrorID::Success;
}

KXErrorID KXInRAMMessageSource::GetAvailableLanguages(std::vector<KXString>&) const {
    return MultipleLanguagesError();
}
