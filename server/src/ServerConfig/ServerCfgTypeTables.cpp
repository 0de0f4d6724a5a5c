/*
 * Keeps the type names and descriptions of all tables in one shared vector and finds them by table
 * and number. Each descriptor marks its table's run in that vector, so the entry of a number sits
 * at start + (number - firstNumber). Add appends at the end of the vector, so one table must be
 * filled completely before the next is begun. Lookups go through Find, whose callers either throw
 * on a miss or fall back to the number as text.
 */
#include "ServerCfgTypeTables.h"

#include <array>
#include <vector>

#include "ORVServer/ORVServerMessage.h"
#include "ServerConfig/ServerCfgRecords.h"
#include "ServerConfig/ServerCfgStream.h"

namespace ServerCfg {

namespace {

struct Descriptor {
    int32_t count = 0;
    int32_t start = 0;
    int32_t firstNumber = 0;
};

struct Tables {
    std::vector<TypeEntry> entries;
    std::array<Descriptor, kTypeTableCount> descriptors;
};

Tables& TheTables() {
    static Tables tables;
    return tables;
}

const TypeEntry* Find(int32_t table, int32_t number) {
    if (table < 0 || table >= kTypeTableCount) {
        return nullptr;
    }
    const Tables& tables = TheTables();
    const Descriptor& d = tables.descriptors[static_cast<size_t>(table)];
    // Widened to 64 bits, as the difference of two 32-bit numbers can overflow.
    const int64_t k = int64_t{number} - d.firstNumber;
    if (k < 0 || k >= d.count) {
        return nullptr;
    }
    // The pointer goes stale once Add grows the vector or Clear empties it.
    return &tables.entries[static_cast<size_t>(d.start + k)];
}

KXString NumberText(int32_t number) {
    KXString text;
    text.Format(u"%d", number);
    return text;
}

}  // namespace

void TypeTables::Clear() {
    Tables& tables = TheTables();
    tables.entries.clear();
    tables.descriptors.fill(Descriptor());
}

void TypeTables::Reset(int32_t table) {
    // The old entries stay in the vector unreferenced; the next Add starts a new run at its end.
    TheTables().descriptors[static_cast<size_t>(table)] = Descriptor();
}

void TypeTables::Add(int32_t table, int32_t number, const KXString& typeName,
                     const KXString& typeDescription) {
    // Gaps are filled with entries: a number from a hostile row or image must not size the table.
    if (number < 0 || number > kMaxTypeNumber) {
        throw ORVServerStatus(ORV::Fatal, 5300, __FILE__, __LINE__,
                              KXString(ConfigTables()[static_cast<size_t>(table)].className), number,
                              kMaxTypeNumber);
    }
    Tables& tables = TheTables();
    Descriptor& d = tables.descriptors[static_cast<size_t>(table)];
    if (d.count == 0) {
        d.start = static_cast<int32_t>(tables.entries.size());
        d.firstNumber = number;
    } else {
        // With 3 stored and 6 added, last is 3, so 4 and 5 get empty entries and count ends at 4.
        const int64_t last = int64_t{d.firstNumber} + d.count - 1;
        if (number <= last) {
            return;
        }
        for (int64_t gap = last + 1; gap < number; ++gap) {
            tables.entries.emplace_back();
            ++d.count;
        }
    }
    tables.entries.push_back({typeName, typeDescription});
    ++d.count;
}

int32_t TypeTables::Count(int32_t table) {
    return TheTables().descriptors[static_cast<size_t>(table)].count;
}

const TypeEntry& CfgRecordById(int32_t table, int32_t number) {
    if (const TypeEntry* entry = Find(table, number)) {
        return *entry;
    }
    const KXString className = table >= 0 && table < kTypeTableCount
                                   ? KXString(ConfigTables()[static_cast<size_t>(table)].className)
                                   : KXString();
    throw ORVServerStatus(ORV::Fatal, 5039, __FILE__, __LINE__, className, number);
}

KXString TypeNameText(int32_t table, int32_t number) {
    // A number in a filled gap has an entry and so gives its empty name, not its digits.
    const TypeEntry* entry = Find(table, number);
    return entry ? entry->typeName : NumberText(number);
}

KXString TypeDescriptionText(int32_t table, int32_t number) {
    const TypeEntry* entry = Find(table, number);
    return entry ? entry->typeDescription : NumberText(number);
}

}  // namespace ServerCfg
