#include "OleDBTransaction.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "OleDBError.h"
#include "OleDBModel.h"
#include "OleDBSqlText.h"
#include "engine/ORVAdapter.h"
#include "model/ORVTransaction.h"

namespace orvoledb {

namespace {
constexpr int32_t kNoRow = 3085;
constexpr int32_t kSeveralRows = 3068;
constexpr char16_t kStatement[] = u"SQL Statement";
}  // namespace

ORVStatus OleDBStatementError(const orvado::DbError& error, const std::u16string& statement, const char* file,
                              uint32_t line, ORVConnection* lostOn) {
    ORVStatus status = OleDBTranslateError(error, file, line, lostOn);
    status.SetContext(kStatement, ORVData(KXString(statement)));
    return status;
}

ORVStatus OleDBCheckUpdateCount(int64_t recordsAffected, const OleDBSaveStatement& statement) {
    if (recordsAffected == 1 || recordsAffected == -1) {
        return ORVStatus();
    }
    ORVStatus status = ORVErrorAt(__FILE__, __LINE__, recordsAffected == 0 ? kNoRow : kSeveralRows);
    status.SetContext(kStatement, ORVData(KXString(statement.Text())));
    return status;
}

// ---- Queued writes --------------------------------------------------------------------------------

namespace {

// Statements a queue keeps prepared; a transfer uses a few, one for each set of columns it writes.
constexpr size_t kKeptStatements = 64;

constexpr uint64_t Hashed(uint64_t hash, char16_t unit) {
    // FNV-1a over the code units.
    return (hash ^ unit) * 0x100000001b3ULL;
}

// The same as OleDBRowKeyHash of the characters, widened.
uint64_t HashAscii(const char* begin, const char* end, uint64_t hash) {
    for (const char* c = begin; c < end; ++c) {
        hash = Hashed(hash, static_cast<char16_t>(static_cast<unsigned char>(*c)));
    }
    return hash;
}

// A number's shortest text, written on the stack and hashed as ASCII.
template <class Number>
uint64_t HashDigits(Number number, uint64_t seed) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    return error == std::errc() ? HashAscii(buffer, end, seed) : seed;
}

}  // namespace

uint64_t OleDBRowKeyHash(std::u16string_view text, uint64_t seed) {
    uint64_t hash = seed;
    for (const char16_t unit : text) {
        hash = Hashed(hash, unit);
    }
    return hash;
}

uint64_t OleDBLiteralHash(const OleDBSqlForm& form, const ORVData& value, uint64_t seed) {
    // Each case hashes what OleDBLiteral writes.
    switch (value.GetType()) {
        case ORV::String: {
            uint64_t hash = Hashed(seed, u'\'');
            for (const char16_t* c = value.AsCharP(u""); *c != 0; ++c) {
                hash = Hashed(hash, *c);
                if (*c == u'\'') {
                    hash = Hashed(hash, *c);
                }
            }
            return Hashed(hash, u'\'');
        }
        case ORV::Float:
            return HashDigits(value.AsFloat(), seed);
        case ORV::Integer:
            // The digits AsCharP writes, without its buffer: keys are integers more often than not.
            return HashDigits(value.AsInteger64(), seed);
        case ORV::DateTime:
        case ORV::Null:
        case ORV::Boolean: {
            // Rare in keys, or short.
            const std::optional<std::u16string> literal = OleDBLiteral(form, value);
            return literal ? OleDBRowKeyHash(*literal, seed) : seed;
        }
        default:
            return OleDBRowKeyHash(value.AsCharP(u""), seed);
    }
}

size_t OleDBWriteQueue::StatementOf(const OleDBSaveStatement& write) {
    const OleDBSaveShape* const shape = write.shape.get();
    if (shape == previous_) {
        return previousStatement_;
    }
    size_t statement = 0;
    if (const auto known = shapeStatements_.find(shape); known != shapeStatements_.end()) {
        statement = known->second.statement;
    } else {
        // A shape of another class, or one made again, may have a text that is prepared already.
        const std::u16string& bound = shape->statement.BoundText();
        if (const auto bad = refused_.find(bound); bad != refused_.end()) {
            failures_.Add(OleDBStatementError(bad->second, write.Text(), __FILE__, __LINE__));
            return kRefused;
        }
        auto found = statements_.find(bound);
        if (found == statements_.end()) {
            try {
                found = statements_.emplace(bound, batch_->AddStatement(bound)).first;
            } catch (const orvado::DbError& e) {
                refused_.emplace(bound, e);
                failures_.Add(OleDBStatementError(e, write.Text(), __FILE__, __LINE__));
                return kRefused;
            }
        }
        statement = found->second;
        shapeStatements_.emplace(shape, ShapeStatement{write.shape, statement});
    }
    previous_ = shape;
    previousStatement_ = statement;
    return statement;
}

void OleDBWriteQueue::Add(OleDBSaveStatement&& write, std::span<const uint64_t> keys) {
    keys_.insert(keys_.end(), keys.begin(), keys.end());
    writes_.push_back(std::move(write));
    const OleDBSaveStatement& queued = writes_.back();
    size_t row = SIZE_MAX;
    if (!broken_) {
        if (!batch_) {
            batch_.emplace(connection_);
        }
        if (const size_t statement = StatementOf(queued); statement != kRefused) {
            try {
                row = batch_->RowCount();
                batch_->AddRow(statement, queued);
            } catch (const orvado::DbError& e) {
                row = SIZE_MAX;
                broken_ = e;
            }
        }
    }
    rowOf_.push_back(row);
}

bool OleDBWriteQueue::Holds(std::u16string_view key) const {
    return std::find(keys_.begin(), keys_.end(), OleDBRowKeyHash(key)) != keys_.end();
}

void OleDBWriteQueue::Flush() noexcept {
    if (writes_.empty()) {
        return;
    }
    // Moved as a whole: the batch reads the writes where they stand until it has run.
    std::deque<OleDBSaveStatement> writes = std::move(writes_);
    std::vector<size_t> rowOf = std::move(rowOf_);
    writes_.clear();
    rowOf_.clear();
    keys_.clear();
    refused_.clear();
    try {
        if (broken_) {
            const orvado::DbError broken = std::move(*broken_);
            broken_.reset();
            // The statements' numbers belong to the batch that goes.
            ForgetStatements();
            throw broken;
        }
        const std::vector<orvado::BatchResult> results =
            batch_ ? batch_->Execute() : std::vector<orvado::BatchResult>();
        for (size_t w = 0; w < writes.size(); ++w) {
            if (rowOf[w] == SIZE_MAX) {
                continue;
            }
            const orvado::BatchResult& result = results[rowOf[w]];
            if (!result.Succeeded()) {
                failures_.Add(OleDBStatementError(*result.error, writes[w].Text(), __FILE__, __LINE__));
            } else if (writes[w].shape->isUpdate) {
                failures_.Add(OleDBCheckUpdateCount(result.recordsAffected, writes[w]));
            }
        }
    } catch (const orvado::DbError& e) {
        // The batch as a whole could not run: none of its writes is done.
        failures_.Add(OleDBStatementError(e, writes.front().Text(), __FILE__, __LINE__));
    } catch (...) {
        failures_.Add(ORVErrorAt(__FILE__, __LINE__, 3007));
    }
    // Let go of the writes in order, each fetched ahead: those of a large batch are no longer in cache.
    for (size_t w = 0; w < writes.size(); ++w) {
        if (w + 4 < writes.size()) {
            writes[w + 4].Prefetch(false);
        }
        if (w + 2 < writes.size()) {
            writes[w + 2].Prefetch(true);
        }
        writes[w] = OleDBSaveStatement();
    }
    if (statements_.size() > kKeptStatements) {
        ForgetStatements();
    }
}

ORVStatus OleDBWriteQueue::TakeFailures() noexcept {
    Flush();
    ORVStatus failures = std::move(failures_);
    failures_ = ORVStatus();
    return failures;
}

void OleDBWriteQueue::Discard() noexcept {
    // The batch undoes what it sent ahead; its statements go with it, before the writes it reads.
    ForgetStatements();
    writes_.clear();
    rowOf_.clear();
    keys_.clear();
    refused_.clear();
    broken_.reset();
    failures_ = ORVStatus();
}

void OleDBWriteQueue::ForgetStatements() noexcept {
    batch_.reset();
    statements_.clear();
    shapeStatements_.clear();
    previous_ = nullptr;
}

// ---- Transactions ---------------------------------------------------------------------------------

OleDBTransaction* OleDBTransaction::Begin(ORVTransaction& transaction, const orvado::Connection& database,
                                          std::shared_ptr<OleDBWriteQueue> writes,
                                          const std::optional<orvado::DbError>* begunAtCommit) {
    orvado::Connection session = database;
    try {
        if (!begunAtCommit) {
            session.BeginTrans();
        } else if (begunAtCommit->has_value()) {
            throw **begunAtCommit;
        }
    } catch (const orvado::DbError& e) {
        ORVAdapter::gAddError(OleDBTranslateError(e, __FILE__, __LINE__, transaction.GetConnectionP()));
        return nullptr;
    }
    return new OleDBTransaction(transaction, session, std::move(writes));
}

ORVStatus OleDBTransaction::vCommit(ORVObjectsStatus&) {
    ORVStatus failures = writes_->TakeFailures();
    try {
        if (failures.IsError()) {
            database_.RollbackTrans();
            return failures;
        }
        if (auto* connection = dynamic_cast<OleDBConnection*>(GetTransaction().GetConnectionP());
            connection != nullptr && GetTransaction().IsRestarting()) {
            // The next begin goes with the commit: one round trip less for each write batch.
            connection->BegunAtCommit(database_.CommitAndBeginTrans());
        } else {
            database_.CommitTrans();
        }
    } catch (const orvado::DbError& e) {
        failures.Add(OleDBTranslateError(e, __FILE__, __LINE__, GetTransaction().GetConnectionP()));
        // A database that keeps its transaction after a refused commit (SQLite) has it undone here,
        // as the others undo it themselves: the next begin on the connection must not be refused.
        if (database_.InTransaction()) {
            try {
                database_.RollbackTrans();
            } catch (const orvado::DbError& again) {
                failures.Add(OleDBTranslateError(again, __FILE__, __LINE__, GetTransaction().GetConnectionP()));
            }
        }
    }
    return failures;
}

ORVStatus OleDBTransaction::vRollback() {
    writes_->Discard();
    try {
        database_.RollbackTrans();
    } catch (const orvado::DbError& e) {
        return OleDBTranslateError(e, __FILE__, __LINE__, GetTransaction().GetConnectionP());
    }
    return ORVStatus();
}

// ---- The connection's transactions and row locks ---------------------------------------------------

ORVConnection::Transaction* OleDBConnection::vNewTransaction(ORVTransaction* transaction) {
    const std::optional<NextBegin> begun = std::exchange(begunAtCommit_, std::nullopt);
    if (!open_ || transaction == nullptr) {
        ORVAdapter::gAddError(__FILE__, __LINE__, 3011);
        return nullptr;
    }
    writes_->Flush();
    return OleDBTransaction::Begin(*transaction, database_, writes_, begun ? &begun->failure : nullptr);
}

void OleDBConnection::BegunAtCommit(std::optional<orvado::DbError> failure) {
    begunAtCommit_ = NextBegin{std::move(failure)};
}

bool OleDBConnection::QueuesWrites() const {
    const auto* current = dynamic_cast<const OleDBTransaction*>(CurrentTransactionP());
    return current != nullptr && current->QueuesWrites() && database_.InTransaction();
}

void OleDBConnection::QueueWrite(OleDBSaveStatement&& write, std::span<const uint64_t> keys) {
    writes_->Add(std::move(write), keys);
}

orvado::Recordset OleDBConnection::Execute(std::u16string_view sql, int64_t* recordsAffected) {
    SendQueuedWrites();
    return database_.Execute(sql, recordsAffected);
}

orvado::Recordset OleDBConnection::ExecuteLookUps(const OleDBLookUpSelect& select) {
    SendQueuedWrites();
    return prepared_.Execute(database_, select);
}

orvado::Recordset OleDBConnection::ExecuteRead(std::u16string_view sql, std::unique_ptr<OleDBReader>& reader) {
    reader.reset();
    SendQueuedWrites();
    if (database_.TwinSeesTheSame()) {
        reader = readers_.Take(database_, readerSettings_);
    }
    if (!reader) {
        return database_.Execute(sql);
    }
    try {
        return reader->Session().ExecuteStreamed(sql);
    } catch (const orvado::DbError& e) {
        // The statement failed: the session serves the next read, unless it is gone.
        if (!e.LostConnection()) {
            reader->Finished();
        }
        reader.reset();
        throw;
    }
}

void OleDBConnection::SendQueuedWrites() {
    writes_->Flush();
}

orvado::Recordset OleDBConnection::ExecuteLookUp(std::u16string_view sql, const std::u16string& key) {
    if (writes_->Holds(key)) {
        writes_->Flush();
    }
    return database_.Execute(sql);
}

bool OleDBConnection::vInstallLock(const KXString& table, const KXString& condition) {
    const OleDBSqlForm form = SqlForm();
    const std::optional<std::u16string> select =
        OleDBLockText(form, static_cast<std::u16string>(table), static_cast<std::u16string>(condition));
    if (!select || !open_) {
        return false;
    }
    const bool sqlServer = form.kind == OleDBProviderKind::SqlServer;
    try {
        // The layer refuses a nested begin: the earlier lock ends first, so that this one holds.
        if (lockHeld_) {
            lockRecordset_.Close();
            lockHeld_ = false;
            database_.RollbackTrans();
        }
        database_.BeginTrans();
        lockHeld_ = true;
        if (sqlServer) {
            Execute(u"SET LOCK_TIMEOUT 4000");
        }
        lockRecordset_ = Execute(*select);
        if (sqlServer) {
            Execute(u"SET LOCK_TIMEOUT 30000");
        }
        return true;
    } catch (const orvado::DbError& e) {
        ORVAdapter::gAddError(OleDBTranslateError(e, __FILE__, __LINE__));
    }
    try {
        if (sqlServer) {
            Execute(u"SET LOCK_TIMEOUT 30000");
        }
        // A lock that failed holds nothing: its transaction would only keep later writes from beginning.
        if (lockHeld_) {
            lockHeld_ = false;
            database_.RollbackTrans();
        }
    } catch (const orvado::DbError&) {
        // The lock's own error is the one reported.
    }
    return false;
}

}  // namespace orvoledb
