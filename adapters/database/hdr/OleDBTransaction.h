// Database transactions of the adapter's connections and the writes waiting in them.
//
// - A transaction record begins the layer's transaction when the connection makes it; a begin that
//   fails gives no record (the cause goes to the accumulated error), so nothing is counted inside a
//   transaction that the database does not have.
// - Saves of a transaction whose caller numbers the objects it writes (the transfer's write batch,
//   through IncObjectGroup) wait in the connection's write queue and go to the database together
//   through the layer's batch, before anything else runs on the connection and at the latest at the
//   commit. Each goes into the batch as it is queued, so that a database that can load rows while
//   the next ones are made does so; its result is read when the queue is flushed. A look-up by key
//   values that no waiting write holds does not wait for them: no waiting row can be the one it finds
//   (a row whose key a waiting UPDATE changes fails that UPDATE, and so the commit). Each write keeps
//   its values and shares its statement's shape; a failure writes its full statement as "SQL
//   Statement". The batch reads the values where the write keeps them.
// - A commit whose queued writes failed, one or more, rolls the transaction back and answers their
//   errors, so that the caller can write the objects again one at a time (a transaction whose
//   objects are not numbered saves each at once and answers each save's own result).
// - An UPDATE must change exactly one row: none answers 3085, several 3068, with the statement.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Ado.h"
#include "OleDBSqlText.h"
#include "model/ORVConnection.h"
#include "status/ORVStatus.h"

namespace orvoledb {

// The status of a failed statement: the translated error, or `number` for a wrong row count, with the
// context "SQL Statement".
ORVStatus OleDBStatementError(const orvado::DbError& error, const std::u16string& statement, const char* file,
                              uint32_t line, ORVConnection* lostOn = nullptr);
// OK, or 3085 (no row) or 3068 (several) for an UPDATE; -1 (the driver cannot tell) passes.
ORVStatus OleDBCheckUpdateCount(int64_t recordsAffected, const OleDBSaveStatement& statement);

// A row's name in the write queue: the hash of its key text, fed in pieces as if they were one text.
uint64_t OleDBRowKeyHash(std::u16string_view text, uint64_t seed = 0xcbf29ce484222325ULL);
// The same fed with the value's literal (OleDBLiteral) without writing it; nothing for a value
// without one.
uint64_t OleDBLiteralHash(const OleDBSqlForm& form, const ORVData& value, uint64_t seed);

class OleDBWriteQueue {
public:
    explicit OleDBWriteQueue(orvado::Connection connection) : connection_(std::move(connection)) {}

    // `keys` name the rows the write leaves: each the OleDBRowKeyHash of "<table>\n<key condition>".
    void Add(OleDBSaveStatement&& write, std::span<const uint64_t> keys);
    // May answer true for a key no write holds (two texts of one hash): the caller then only waits.
    bool Holds(std::u16string_view key) const;
    // Runs the queued writes in order; the failures are kept for the end of the transaction.
    void Flush() noexcept;
    // Flushes, then answers the failures so far and forgets them.
    ORVStatus TakeFailures() noexcept;
    void Discard() noexcept;

private:
    // The batch's statement for the write's text; kRefused when the database refuses the text (the
    // write has failed). A number in a register: an optional read back from the stack waits there
    // for the stores of the write just queued.
    static constexpr size_t kRefused = SIZE_MAX;
    size_t StatementOf(const OleDBSaveStatement& write);
    void ForgetStatements() noexcept;

    orvado::Connection connection_;
    // A deque: the batch reads each write where it stands.
    std::deque<OleDBSaveStatement> writes_;
    std::vector<size_t> rowOf_;  // each write's row in the batch, SIZE_MAX for a write not in it
    // Kept from flush to flush with its statements: each text is prepared once per connection.
    std::optional<orvado::Batch> batch_;
    std::unordered_map<std::u16string, size_t> statements_;
    // The same by shape, each kept alive while its address names it.
    struct ShapeStatement {
        std::shared_ptr<const OleDBSaveShape> shape;
        size_t statement;
    };
    std::unordered_map<const OleDBSaveShape*, ShapeStatement> shapeStatements_;
    std::unordered_map<std::u16string, orvado::DbError> refused_;  // texts refused since the last flush
    // Writes in a row mostly share their statement: the previous one is tried before the maps.
    const OleDBSaveShape* previous_ = nullptr;
    size_t previousStatement_ = 0;
    std::optional<orvado::DbError> broken_;  // a row the batch refused: the whole flush fails
    // Searched only by look-ups that the window of the transfer could not answer: a list is enough.
    std::vector<uint64_t> keys_;
    ORVStatus failures_;
};

class OleDBTransaction : public ORVConnection::Transaction {
public:
    // Begins the layer's transaction; nullptr with the translated cause in the accumulated error.
    // `begunAtCommit`: the layer's transaction was begun with the commit before, or failed to begin
    // there (the failure it holds).
    static OleDBTransaction* Begin(ORVTransaction& transaction, const orvado::Connection& database,
                                   std::shared_ptr<OleDBWriteQueue> writes,
                                   const std::optional<orvado::DbError>* begunAtCommit = nullptr);

    ORVStatus vCommit(ORVObjectsStatus& objects) override;
    ORVStatus vRollback() override;
    // The caller numbers its objects: a write batch, whose saves wait in the queue.
    bool QueuesWrites() const noexcept { return GetObjectGroup() > 0; }

private:
    OleDBTransaction(ORVTransaction& transaction, const orvado::Connection& database,
                     std::shared_ptr<OleDBWriteQueue> writes)
        : Transaction(transaction), database_(database), writes_(std::move(writes)) {}

    // Copies of the connection's handles: a connection destroyed with an open transaction rolls it
    // back after its own members are gone.
    orvado::Connection database_;
    std::shared_ptr<OleDBWriteQueue> writes_;
};

}  // namespace orvoledb
