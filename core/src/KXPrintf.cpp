/*
 * Expands placeholders whose arguments are already strings, copying the plain text between them;
 * the letter marks the placeholder's end and, for 'm', asks for two decimals.
 */
#include "KXPrintf.h"

#include "KXTextInternal.h"

namespace {

KXString Converted(char16_t letter, const KXString& argument) {
    if (letter == u'm') {
        return KXString().Format(u"%6.2f", argument.AsDouble());
    }
    return argument;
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
        // The placeholder runs up to the first of these letters. Without one, the rest of the
        // format is copied as it stands.
        const uint32_t e = format.FindFirstOf(u"sdfuatm", c);
        if (e == KXString::npos) {
            p = c;
            break;
        }
        uint32_t index = 0;
        const uint32_t colon = format.Find(u':', c);
        // A colon counts as an index mark when it comes before the letter: "%1:s" takes argument
        // 1, while "%s" takes argument 0.
        if (colon < e) {
            index = format.SubStr(c + 1, colon - c - 1).AsUint();
        }
        if (index < arguments.size()) {
            const KXString text = Converted(format[e], arguments[index]);
            out.Put(text.c_str(), text.Length());
        } else if (!arguments.empty()) {
            // An index past the end falls back to the first argument.
            out.Put(arguments[0].c_str(), arguments[0].Length());
        }
        p = e + 1;
    }
    out.Put(format.c_str() + p, n - p);
    return out.Finish();
}
