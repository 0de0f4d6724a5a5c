/*
 * Turns error codes, dates, times and the current stack into texts, and writes lists of texts to a
 * stream. An error code of 0, a null date-time and a date-time that cannot be formatted give the
 * empty text.
 */
#include "util/ORVTexts.h"

#include <string.h>

#include <cerrno>
#include <ostream>

#include "KXStackDump.h"
#include "KXStringStream.h"

KXString ORVFormatErrorCode(int32_t code) {
    KXString text;
    // The cast shows a negative code as its 32-bit pattern: -1 becomes 0xFFFFFFFF (-1).
    text.Format(u"0x%08X (%d)", static_cast<uint32_t>(code), code);
    return text;
}

KXString ORVWin32ErrorText(int32_t code) {
    if (code == 0) {
        return KXString();
    }
    // glibc names every code it has a text for; the others would get its own "Unknown error N".
    if (!strerrorname_np(code)) {
        return KXString(u"Unknown error: ") + ORVFormatErrorCode(code) + u".";
    }
    char buffer[256];
    KXString text;
    // The GNU strerror_r returns the text and may leave the buffer unused, so the returned pointer
    // is what counts.
    text.SetFromUTF8(strerror_r(code, buffer, sizeof buffer));
    // The line feed goes first, so that a closing carriage return and line feed are both removed.
    if (text.Length() > 0 && text[text.Length() - 1] == u'\n') {
        text.Remove(text.Length() - 1, 1);
    }
    if (text.Length() > 0 && text[text.Length() - 1] == u'\r') {
        text.Remove(text.Length() - 1, 1);
    }
    return text;
}

KXString ORVLastErrorText() {
    return ORVWin32ErrorText(errno);
}

KXString ORVDateTimeText(const KXDateTime& value, const char16_t* format) {
    KXString text;
    if (value.IsNull()) {
        return text;
    }
    // A null format selects the overload that uses the default one; both convert to local time.
    const KXErrorID error = format ? value.AsString(text, KXString(format), KXDateTime::localTimeZone)
                                   : value.AsString(text, KXDateTime::localTimeZone);
    return error.Bad() ? KXString() : text;
}

KXString ORVDateText(const KXDateEx& value, const char16_t* format) {
    KXString text;
    value.AsString(text, KXString(format ? format : KXDateEx::defaultFormat));
    return text;
}

KXString ORVTimeText(const KXTimeEx& value, const char16_t* format) {
    KXString text;
    value.AsString(text, KXString(format ? format : KXTimeEx::defaultFormat));
    return text;
}

KXString ORVCurrentStackText() {
    std::vector<KXStackSymbolInfo> frames;
    GetCurrentStack(frames);
    KXStringStream stack;
    KXDumpStackToStream(stack, frames);
    stack.flush();
    return stack.GetStr();
}

void ORVWriteLines(std::wostream& stream, const std::vector<KXString>& lines) {
    for (const KXString& line : lines) {
        // endl also flushes, so each line is passed on before the next is written.
        stream << line << std::endl;
    }
}
