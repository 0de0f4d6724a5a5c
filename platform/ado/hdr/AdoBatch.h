// Many executions of prepared statements sent together: rows of parameter values for one statement,
// or for a sequence of statements (a transfer's inserts and updates by key), executed in order with a
// result per row. Each row behaves as if it ran alone inside the caller's transaction: a failing row
// undoes only itself, never the rows before or after it, and the caller sees which rows failed.
//
// Outside a transaction the batch runs in one of its own, committed at its end (its rows become
// visible together). A batch never builds one unbounded statement: however many rows it holds, they
// travel in pieces the server and driver accept.
//
// Inside the caller's transaction a session of the layer's own over a server (PostgreSQL) may send
// rows as they are added, so that the server works while the caller makes the next ones (a long run
// of one plain insert). Any other call on the connection first runs the rows on their way, and sees
// them; which rows go ahead is the session's choice, so a caller that needs every row run calls
// Execute first. The results still come from Execute, the same as if every row had waited for it. A
// batch dropped without Execute undoes the rows still on their way; rows that another call ran first
// stay, as that call saw them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AdoConnection.h"
#include "AdoError.h"
#include "AdoValue.h"

namespace orvado {

namespace detail {
struct BatchState;
}

// What one row of a batch did.
struct BatchResult {
    int64_t recordsAffected = -1;  // the driver's count of changed rows, -1 when unknown
    std::optional<DbError> error;  // the row's error with its records; empty when it succeeded

    bool Succeeded() const { return !error.has_value(); }
};

// A row's values where the caller keeps them, for a batch that copies none: it reads them when it
// sends the row, and again when a failure sends it anew, at any call on the batch or its connection
// until Execute returns. They stay alive and unchanged until then, or until the batch is gone.
class BatchRowValues {
public:
    virtual size_t Count() const = 0;
    // The value at `column` (from 0). A value the caller does not keep in the form it binds (a text it
    // writes on demand) may be written into `scratch`, which the view then shows: such a view lasts
    // until the next call with the same scratch.
    virtual ValueView At(size_t column, std::u16string& scratch) const = 0;

protected:
    ~BatchRowValues() = default;
};

class Batch {
public:
    explicit Batch(const Connection& connection);
    ~Batch();
    Batch(Batch&&) noexcept;
    Batch& operator=(Batch&&) noexcept;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Prepares a statement with "?" parameters and answers its number for AddRow.
    size_t AddStatement(std::u16string_view sql);
    // Queues one execution of a statement with these values, one per "?". A wrong statement number
    // or count of values is refused at once (InvalidArgument).
    void AddRow(size_t statement, std::vector<Value> values);
    // The same with the caller's values, read where they are (see BatchRowValues).
    void AddRow(size_t statement, const BatchRowValues& values);
    size_t RowCount() const;

    // Executes the queued rows in order and empties the queue; the results are in the rows' order.
    // Throws only when the batch as a whole cannot run (a closed connection, a lost session, a
    // failed commit of its own transaction); a row's failure is in its result.
    std::vector<BatchResult> Execute();

private:
    std::unique_ptr<detail::BatchState> state_;
};

}  // namespace orvado
