// Row ids and the schema change counters, on the repository connection.
//
//   TSequenceDM sequence(connection, dialect, [](int32_t text) { /* warning box with that text */ });
//   const int32_t id = sequence.NextId(u"orv_profile");       // 1, 2, ... shared with the servers
//   sequence.IncrementSchemaParam(TSequenceDM::kSchemaVersion);
//
// - NextId: the counter row of the upper-cased table name in ORV_SEQUENCE, advanced by one only while
//   it still holds the value read, or made at 1 when there is none. The row is read with a lock (the
//   dialect's locking read, in a transaction of its own or the caller's), so that managers drawing at
//   once wait for each other; a writer that took no lock (or, for a new row, one that made it first)
//   makes the write change no row or meet a duplicate key: the counter is read again, up to kAttempts
//   times with a short random pause, then a DatasetError (Contended) ends the caller's operation. A
//   counter at 2147483647 throws (Exhausted) naming the table, never wraps; a name over 25
//   characters throws (BadValue).
// - EnsureSchemaParams: for number 5, then 6, the ORV_SYSPARAM row ("0", group 1, type 1) and the
//   ORV_SYSPARAMTYPE row ("SCHEMA_VERSION", "SCHEMA_METAVERSION", language "ENU") each made only when
//   missing, a number's rows in one transaction; rows another manager made meanwhile are taken as
//   they are.
// - IncrementSchemaParam: PARAMVALUE + 1, read with a lock and written only while it still holds the
//   value read, retried as NextId is, so that managers saving at once each count. A missing row shows
//   warning 2039 (once no lock is held) and writes nothing; a value that is not a number throws
//   (BadValue).
// - Database errors pass through to the caller. Window thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Ado.h"
#include "ORVManagerDialect.h"
#include "SqlStatement.h"

class TSequenceDM {
public:
    // Shows the warning of a string resource's number to the user.
    using Warning = std::function<void(int32_t text)>;

    static constexpr int32_t kSchemaVersion = 5;
    static constexpr int32_t kSchemaMetaVersion = 6;
    static constexpr int kAttempts = 10;

    TSequenceDM(orvado::Connection connection, const ORVManagerDialect& dialect, Warning warning);

    int32_t NextId(std::u16string_view tableName);
    void EnsureSchemaParams();
    void IncrementSchemaParam(int32_t number);

private:
    enum class Raised { Done, Missing, Lost };
    // One attempt each: nullopt (Lost) when another writer changed the row first.
    std::optional<int32_t> DrawOnce(const std::u16string& name);
    Raised RaiseOnce(int32_t number);

    orvado::Connection connection_;
    Warning warning_;
    SqlStatement sequenceRead_;
    SqlStatement sequenceAdvance_;
    SqlStatement sequenceCreate_;
    SqlStatement parameterRead_;
    SqlStatement parameterAdvance_;
    SqlStatement counterCreate_;
    SqlStatement counterTypeRead_;
    SqlStatement counterTypeCreate_;
};
