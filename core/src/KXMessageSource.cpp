/*
 * Turns numeric codes into message text, either from a table of strings held in a module or, for a
 * source without a module, from the C library's own error texts. AsString and GetText are the
 * entry points and both go through RetrieveMessage, where each kind of source picks its table and
 * lets Find scan it. AsString also runs the text through KXPrintf, while GetText hands it over
 * raw. The core library's own source is built at an early initialisation priority, so that errors
 * raised during start-up can already be put into words.
 */
#include "KXMessageSource.h"

#include <cstring>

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

constexpr KXResourceModule kCoreModule{kCoreStrings, {}};

// Linear scan in which the first entry with the id wins. On failure the text is left untouched, so
// callers clear it first.
bool Find(std::span<const KXResourceText> texts, int32_t id, KXString& text) {
    for (const KXResourceText& entry : texts) {
        if (entry.id == id) {
            text = entry.text;
            return true;
        }
    }
    return false;
}

}  // namespace

// Before the other objects of the library, which may raise errors while they are built.
__attribute__((init_priority(200))) const KXSmartPtrToConst<KXMessageSource> glbKXCOREMsgSourceP(
    new RCStringTableMsgSource(&kCoreModule));

// A null error counts as success and leaves the caller's text as it was.
KXErrorID RCMessageSource::AsString(KXString& text, const KXSmartPtrToConst<KXErrorI>& error,
                                    const KXFormatContext&) const {
    if (error.IsNull()) {
        return KXErrorID::Success;
    }
    RetrieveMessage(text, error->GetCode());
    // With no arguments the placeholders drop out and "%%" becomes "%": "Invalid date: '%s'."
    // comes out as "Invalid date: ''."
    text = KXPrintf(text, {});
    return KXErrorID::Success;
}

// Placeholders stay in the text, for the caller to fill in.
KXErrorID RCMessageSource::GetText(KXString& text, int32_t id, const KXFormatContext&) const {
    RetrieveMessage(text, id);
    return KXErrorID::Success;
}

bool RCStringTableMsgSource::RetrieveMessage(KXString& text, int32_t id) const {
    text.Clear();
    return module_ && Find(module_->strings, id, text);
}

bool RCMessageTableSource::RetrieveMessage(KXString& text, int32_t id) const {
    if (module_) {
        text.Clear();
        return Find(module_->messages, id, text);
    }
    char buffer[256];
    // This form of strerror_r returns the text's address, which need not be the buffer, so the
    // returned pointer is the one to read. Numbers it doesn't know still get a text, hence the
    // unconditional true below.
    const char* message = strerror_r(id, buffer, sizeof buffer);
    KXStringWriter out;
    KXText::DecodeMixed(message, std::strlen(message), [&](char32_t c) { out.PutCodePoint(c); });
    out.Put(u"\r\n", 2);
    text = out.Finish();
    return true;
}
