// Stepping through one repository table, the same in the main and in a slave: the main steps
// through an iteration of the table's class and records each row into the image as it takes it; a
// slave replays the image's rows of the table. The main's rows are taken as the iteration reads
// them, so that making the records overlaps the adapter's reading ahead; an iteration that ends
// otherwise than with 3051 throws its status.
//
//   ConfigRows<CompTypeColumn> rows(cfg);
//   while (rows.Next()) { const int32_t id = rows.Int(CompTypeColumn::Id); ... }
//
// A table's columns are named by its enum (ServerCfgStream.h), so a column is read by the name the
// row list declares it under, never by a position.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "KXString.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerConfig/ServerCfgStream.h"
#include "model/ORVIterator.h"

namespace ServerCfg {

// The step through a table with its columns by position; loaders read through ConfigRows below.
class ConfigRowReader {
public:
    // Throws what the class and column checks and the read throw.
    ConfigRowReader(Cfg& cfg, int32_t table, const KXString& condition);
    ConfigRowReader(const ConfigRowReader&) = delete;
    ConfigRowReader& operator=(const ConfigRowReader&) = delete;

    // Why the sealable column's sealed value of this row stayed sealed; empty when none did.
    const KXString& Unopened() const { return unopened_; }

    bool Next();

protected:
    void MarkSecretBy(size_t column, const KXString& flagColumn);
    void MarkSealable(size_t column) { sealable_ = static_cast<int32_t>(column); }
    const ConfigColumn& At(size_t column) const { return row_[column]; }

private:
    // The sealable column when it holds a sealed value, else none.
    ConfigColumn* SealedColumn();

    Cfg& cfg_;
    int32_t table_;
    ORVClass* class_ = nullptr;
    ORVIterator iterator_;
    bool ended_ = false;
    std::vector<ConfigColumn> row_;
    size_t secretColumn_ = 0;
    int32_t secretFlag_ = -1;
    int32_t sealable_ = -1;
    KXString unopened_;
};

// The rows of the table whose columns `Column` names; TypeColumn rows name their type table.
template <class Column>
class ConfigRows : public ConfigRowReader {
public:
    explicit ConfigRows(Cfg& cfg, const KXString& condition = KXString())
        : ConfigRowReader(cfg, ConfigTableOf<Column>::value, condition) {}
    ConfigRows(Cfg& cfg, int32_t typeTable,
               const KXString& condition) requires std::is_same_v<Column, TypeColumn>
        : ConfigRowReader(cfg, typeTable, condition) {}

    // In the main, the flag column (outside the row list, read when the class has it) that marks the
    // value of `column` secret when it is 1.
    void MarkSecretBy(Column column, const KXString& flagColumn) {
        ConfigRowReader::MarkSecretBy(static_cast<size_t>(column), flagColumn);
    }
    // The column whose sealed values the main opens before it records the row (Cfg::OpenSealed); a
    // slave finds sealed there only what the main could not open.
    void MarkSealable(Column column) { ConfigRowReader::MarkSealable(static_cast<size_t>(column)); }

    int32_t Int(Column column) const { return Of(column).AsInteger(); }
    bool Flag(Column column) const { return Int(column) != 0; }
    KXString Text(Column column) const { return Of(column).AsString(); }
    const ORVData& Value(Column column) const { return Of(column).GetData(); }
    bool IsSecret(Column column) const { return Of(column).IsSecret(); }

private:
    const ConfigColumn& Of(Column column) const { return At(static_cast<size_t>(column)); }
};

// A second row with an id already loaded is dropped whole: made, it would link itself into the
// records that the first row's record is linked into.
template <class Map>
bool Known(const Map& map, int32_t id) {
    return map.find(id) != map.end();
}

}  // namespace ServerCfg
