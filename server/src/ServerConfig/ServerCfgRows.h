// Stepping through one repository table, the same in the main and in a slave: the main steps
// through an iteration of the table's class and records each row into the image as it takes it; a
// slave replays the image's rows of the table. The main's rows are taken as the iteration reads
// them, so that making the records overlaps the adapter's reading ahead; an iteration that ends
// otherwise than with 3051 throws its status.
//
//   ConfigRows rows(cfg, CompTypeTable);
//   while (rows.Next()) { const int32_t id = rows.Int(0); ... }
#pragma once

#include <cstdint>
#include <vector>

#include "KXString.h"
#include "ServerConfig/ServerCfg.h"
#include "ServerConfig/ServerCfgStream.h"
#include "model/ORVIterator.h"
#include "model/ORVObject.h"

namespace ServerCfg {

class ConfigRows {
public:
    // Throws what the class and column checks and the read throw.
    ConfigRows(Cfg& cfg, int32_t table, const KXString& condition = KXString());
    ConfigRows(const ConfigRows&) = delete;
    ConfigRows& operator=(const ConfigRows&) = delete;

    // In the main, the flag column (outside the row list, read when the class has it) that marks the
    // value of `column` secret when it is 1.
    void MarkSecretBy(size_t column, const KXString& flagColumn);
    // The column whose sealed values the main opens before it records the row (Cfg::OpenSealed); a
    // slave finds sealed there only what the main could not open.
    void MarkSealable(size_t column) { sealable_ = static_cast<int32_t>(column); }
    // Why the sealable column's sealed value of this row stayed sealed; empty when none did.
    const KXString& Unopened() const { return unopened_; }

    bool Next();

    int32_t Int(size_t column) const { return row_[column].AsInteger(); }
    bool Flag(size_t column) const { return Int(column) != 0; }
    KXString Text(size_t column) const { return row_[column].AsString(); }
    const ORVData& Value(size_t column) const { return row_[column].GetData(); }
    bool IsSecret(size_t column) const { return row_[column].IsSecret(); }

private:
    // The sealable column when it holds a sealed value, else none.
    ConfigColumn* SealedColumn();

    Cfg& cfg_;
    int32_t table_;
    ORVClass* class_ = nullptr;
    ORVIterator iterator_;
    bool ended_ = false;
    ORVObject current_;
    std::vector<ConfigColumn> row_;
    size_t secretColumn_ = 0;
    int32_t secretFlag_ = -1;
    int32_t sealable_ = -1;
    KXString unopened_;
};

// A second row with an id already loaded is dropped whole: made, it would link itself into the
// records that the first row's record is linked into.
template <class Map>
bool Known(const Map& map, int32_t id) {
    return map.find(id) != map.end();
}

}  // namespace ServerCfg
