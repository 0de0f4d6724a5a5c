// Rows that a statement, a command or a schema query returns: a forward cursor positioned on its
// first row at open, with fields by position and by name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AdoError.h"
#include "AdoValue.h"

namespace orvado {

class Connection;
class Recordset;

namespace detail {
struct RecordsetState;
struct RecordsetAccess;
}  // namespace detail

enum class LockType { ReadOnly = 1, Optimistic = 3 };

// One column of the current row. A light handle: valid while its recordset lives.
class Field {
public:
    const std::u16string& Name() const;
    int32_t Type() const;         // DBTYPE code
    int64_t DefinedSize() const;  // characters of a text column, or the driver's column size
    // A long column (TEXT, CLOB, BLOB; ADO's adFldLong): unbounded, whatever DefinedSize says, which is
    // then the driver's default for such columns.
    bool IsLong() const;
    int32_t Precision() const;
    int32_t NumericScale() const;
    // The value in the current row; throws when the recordset is at its end.
    const Value& GetValue() const;

    // Updatable recordsets only (LockType::Optimistic): the new value written by Update.
    void SetValue(const Value& value);
    // Appends text to the value that Update writes, sent to the database in pieces of this size.
    void AppendChunk(std::u16string_view piece);

private:
    friend class Fields;
    Field(detail::RecordsetState* state, size_t index) : state_(state), index_(index) {}
    detail::RecordsetState* state_;
    size_t index_;
};

class Fields {
public:
    size_t Count() const;
    Field operator[](size_t index) const;              // throws ItemNotFound past the end
    Field operator[](std::u16string_view name) const;  // case-insensitive; throws ItemNotFound
    // The position of a named field, or -1.
    int32_t IndexOf(std::u16string_view name) const;

private:
    friend class Recordset;
    explicit Fields(detail::RecordsetState* state) : state_(state) {}
    detail::RecordsetState* state_;
};

class Recordset {
public:
    Recordset();  // closed
    ~Recordset();
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(Recordset&&) noexcept;
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    // Opens `sql` on the connection. With LockType::Optimistic the statement must read one table
    // ("select <columns> from <table> [where <condition>]"); the rows are read at once, fields take
    // new values, and Update writes them back.
    static Recordset Open(const Connection& connection, std::u16string_view sql,
                          LockType lock = LockType::ReadOnly);

    // A statement that returns no rows gives a closed recordset.
    bool IsOpen() const;
    void Close();
    // Per field, how many texts read so far held bytes that were not UTF-8, read with U+FFFD in their
    // place (one for each ill-formed sequence); empty where the database hands over texts decoded
    // already (PostgreSQL keeps only UTF-8) or the recordset is closed.
    std::vector<uint64_t> RepairedTexts() const;

    // Whether the cursor stands past the last row. Throws ObjectClosed on a closed recordset.
    bool Eof() const;
    void MoveNext();

    Fields GetFields() const;
    Field operator[](size_t index) const { return GetFields()[index]; }
    Field operator[](std::u16string_view name) const { return GetFields()[name]; }
    // The values of the current row in column order, good until the cursor moves; throws as
    // Field::GetValue does at the end. Spares a caller that reads every field a check per field.
    std::span<const Value> CurrentRow() const;
    // Moves on as MoveNext would and takes the rows it passes into `rows` (not empty) from the first on,
    // each row's values exchanged with what its place held: a reader that keeps what it read takes the
    // rows without a copy, and a later call refills the storage they held (their texts' room included).
    // Answers how many rows it took: as many as come in one go, at least one, or none when the last
    // row was passed (Eof). A move that fails throws when no row was taken; otherwise the call ends
    // with the rows before it and the next call throws. The current row then reads as a row of
    // unspecified values. Spares a reader that takes every row the checks and the session's lock per
    // row.
    size_t TakeNextRows(std::span<std::vector<Value>> rows);

    // Lets one reader move the recordset on a thread of its own while the connection's thread runs
    // other statements meanwhile (a native session's moves take the session's lock). False, changing
    // nothing, where the rows come from a driver's statement, which only the connection's thread may
    // fetch, and for an updatable recordset. Afterwards a failed move throws without entering the
    // connection's Errors, which belong to the connection's thread.
    bool LetReaderMove();
    // Throws ObjectClosed, as a move would, when the connection that gave the rows has closed (or
    // opened anew) since. Any thread may ask while the reader moves.
    void RequireSession() const;

    // Rows the driver fetches at a time; kept for callers, the drivers read whole results anyway.
    void SetCacheSize(int32_t rows);
    int32_t CacheSize() const;

    // Sorts the rows not yet read in memory, stably: "COL [ASC|DESC], ...". The cursor goes to the
    // first row of the sorted order (the current row takes part).
    void SetSort(std::u16string_view sort);

    // Writes the changed fields of an updatable recordset back to its table.
    void Update();

private:
    friend struct detail::RecordsetAccess;
    explicit Recordset(std::unique_ptr<detail::RecordsetState> state);
    std::unique_ptr<detail::RecordsetState> state_;
};

}  // namespace orvado
