#include "UNTLanguage.h"

#include <algorithm>

QString FindLanguageString(std::span<const ORVStringEntry> table, int32_t id) {
    const auto found = std::lower_bound(table.begin(), table.end(), id,
                                        [](const ORVStringEntry& entry, int32_t wanted) { return entry.id < wanted; });
    if (found == table.end() || found->id != id) {
        return QString();
    }
    qsizetype length = std::min<qsizetype>(static_cast<qsizetype>(found->text.size()), kMaxLanguageStringLength);
    if (length < static_cast<qsizetype>(found->text.size()) && QChar::isHighSurrogate(found->text[length - 1])) {
        --length;
    }
    return QString(reinterpret_cast<const QChar*>(found->text.data()), length);
}

QString GetLanguageString(int32_t id) { return FindLanguageString(ORVManagerStringTable(), id); }
