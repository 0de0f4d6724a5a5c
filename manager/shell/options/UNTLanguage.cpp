/*
 * Finds a text by binary search in the id-ordered table and fills its placeholders in one pass
 * from left to right.
 */
#include "UNTLanguage.h"

#include <algorithm>

QString FindLanguageString(std::span<const ORVStringEntry> table, int32_t id) {
    const auto found = std::lower_bound(table.begin(), table.end(), id,
                                        [](const ORVStringEntry& entry, int32_t wanted) { return entry.id < wanted; });
    if (found == table.end() || found->id != id) {
        return QString();
    }
    qsizetype length = std::min<qsizetype>(static_cast<qsizetype>(found->text.size()), kMaxLanguageStringLength);
    // A cut that would end on the first half of a pair drops that half too, giving 1998 units
    // instead of 1999.
    if (length < static_cast<qsizetype>(found->text.size()) && QChar::isHighSurrogate(found->text[length - 1])) {
        --length;
    }
    return QString(reinterpret_cast<const QChar*>(found->text.data()), length);
}

QString GetLanguageString(int32_t id) { return FindLanguageString(ORVManagerStringTable(), id); }

// Inserted arguments are not scanned again, so a "%s" inside one stays as text. "%%s" gives "%s"
// and uses up no argument; a "%" before another character, or at the end, is copied.
QString FormatText(const QString& format, const QStringList& arguments) {
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u's') {
            out += next < arguments.size() ? arguments[next++] : QString();
            ++i;
        } else if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

QString FormatLanguageString(int32_t id, const QStringList& arguments) {
    return FormatText(GetLanguageString(id), arguments);
}
