/*
 * Fills the placeholders of a format with arguments that are already strings. KXPrintf walks the
 * format from one percent sign to the next, copies the text between them and ends a placeholder at
 * the first type letter behind the sign. Converted then rewrites the chosen argument by that
 * letter, and text that cannot be read as a date or duration goes in as it is.
 */
#include "KXPrintf.h"

#include "KXDateTime.h"
#include "KXTextInternal.h"

namespace {

// The argument as a date-time printed in the format, or unchanged when it is none.
KXString DateTimeText(const KXString& argument, const char16_t* format) {
    bool read = false;
    const KXDateTime dateTime = argument.AsKXDateTime(&read);
    KXString text;
    if (!read || dateTime.AsString(text, format, KXDateTime::localTimeZone).Bad()) {
        return argument;
    }
    return text;
}

// `before` is the character in front of the type letter ('l' chooses the long forms).
KXString Converted(char16_t letter, char16_t before, const KXString& argument) {
    switch (letter) {
        case u'm':
            // Two decimals, padded on the left to six places: 3.14159 gives "  3.14".
            return KXString().Format(u"%6.2f", argument.AsDouble());
        case u'u': {
            bool read = false;
            const int64_t seconds = argument.AsKXDuration(&read);
            return read ? KXString(KXPrintDuration(seconds)) : argument;
        }
        case u'a':
            return DateTimeText(argument, before == u'l' ? u"%B %d, %Y" : u"%x");
        case u't':
            return DateTimeText(argument, before == u'l' ? u"%X" : u"%H:%M:%S");
        default:
            return argument;
    }
}

}  // namespace

KXString KXPrintf(const KXString& format, std::span<const KXString> arguments) {
    const uint32_t n = format.Length();
    KXStringWriter out(n);
    uint32_t p = 0;
    while (p < n) {
        const uint32_t c = format.Find(u'%', p);
        if (c >= n) {
            break;
        }
        out.Put(format.c_str() + p, c - p);
        if (c + 1 < n && format[c + 1] == u'%') {
            out.Put(u'%');
            p = c + 2;
            continue;
        }
        const uint32_t e = format.FindFirstOf(u"sdfuatm", c);
        if (e == KXString::npos) {
            // Without a type letter the rest is plain text. The part before the percent sign is
            // already out, so the final Put starts at the sign.
            p = c;
            break;
        }
        uint32_t index = 0;
        // A number before a colon picks the argument, counted from 0: "%1:s" takes the second.
        // Without a colon ahead of the type letter the first is used.
        const uint32_t colon = format.Find(u':', c);
        if (colon < e) {
            index = format.SubStr(c + 1, colon - c - 1).AsUint();
        }
        if (index < arguments.size()) {
            // The percent sign is no type letter, so e lies behind c and e - 1 is a valid index.
            const KXString text = Converted(format[e], format[e - 1], arguments[index]);
            out.Put(text.c_str(), text.Length());
        } else if (!arguments.empty()) {
            // An index past the end falls back on the first argument, unconverted; with no
            // arguments the placeholder vanishes.
            out.Put(arguments[0].c_str(), arguments[0].Length());
        }
        p = e + 1;
    }
    out.Put(format.c_str() + p, n - p);
    return out.Finish();
}
