// The layer's own PostgreSQL client over libpq: the session behind a Connection whose connection
// string names the PostgreSQL driver (unless it says "Native=No"). Statements run with the extended
// protocol; the caller's statements inside a transaction are wrapped in savepoints sent in the same
// round trip, so that a failed one undoes itself only. The command time-out is kept by the client:
// at the limit the statement is cancelled, and a server that does not answer the cancel within a
// short grace loses the connection. Batches travel in pipelines of bounded pieces, plain inserts as
// COPY; inside a transaction the COPY of a batch's inserts starts as the rows come and takes each full
// buffer without waiting for the server, so that the server loads while the caller makes the next
// rows; a thread of the session writes those rows' COPY text in blocks meanwhile, and only the
// caller's thread talks to the server. Schema rowsets come from the ODBC driver on a second session,
// connected at the first.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "AdoNative.h"

namespace orvado::detail {

// Leaves libpq's pipeline mode however the pipeline ends, unless the session went with it.
struct PipelineScope {
    PGconn*& conn;
    ~PipelineScope() {
        if (conn != nullptr) {
            PQexitPipelineMode(conn);
        }
    }
};

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

inline std::u16string TrimmedMessage(const char* message) {
    std::u16string text = FromUtf8(message != nullptr ? message : "");
    while (!text.empty() && (text.back() == u'\n' || text.back() == u' ')) {
        text.pop_back();
    }
    return text;
}

// A value in PostgreSQL's text form, for a parameter at `position` (from 0) of type `type` (0 when
// unknown); nullopt for NULL. A text holding a NUL, which PostgreSQL cannot store, is refused.
std::optional<std::string> PgText(ValueView v, size_t position, Oid type);
// The same appended to `out`; false (and nothing appended) for NULL.
bool AppendPgText(std::string& out, ValueView v, size_t position, Oid type);

// The types of a result's columns, as its rows are read.
struct PgColumnTypes {
    explicit PgColumnTypes(const PGresult* r);
    std::vector<Oid> types;
    std::vector<int> modifiers;
};
std::vector<ColumnInfo> PgColumns(const PGresult* r);
// Row `row` of the result into `values`, whose storage is reused.
void ReadPgRow(const PGresult* r, int row, const PgColumnTypes& types, std::vector<Value>& values);

class PgStream;

// The values of a statement's parameters in text form, kept alive while libpq sends them.
struct TextParameters {
    std::vector<std::optional<std::string>> texts;
    std::vector<const char*> pointers;

    TextParameters(const BatchRowValues& values, const std::vector<Oid>& types);
    int Count() const { return static_cast<int>(pointers.size()); }
    const char* const* Values() const { return pointers.empty() ? nullptr : pointers.data(); }
};

// Rows of a COPY for the encoder, and what it wrote of them.
struct CopyBlock {
    std::vector<NativeBatchRow> rows;
    std::vector<Oid> types;
    std::string text;     // the rows in COPY's text form
    size_t written = 0;   // rows in `text`: all, or those before a value the layer refuses
    std::string abandon;  // why that value is refused
    std::exception_ptr failure;
    bool done = false;  // under the encoder's lock
};

// Writes blocks of a COPY's rows into COPY's text on a thread of its own, in the order they come. It
// reads the rows' values, which the caller keeps until the block is done; it never talks to the server.
class CopyEncoder {
public:
    CopyEncoder();  // throws std::system_error when no thread can start
    ~CopyEncoder();
    CopyEncoder(const CopyEncoder&) = delete;
    CopyEncoder& operator=(const CopyEncoder&) = delete;

    void Hand(std::shared_ptr<CopyBlock> block);
    // Whether the block is done, waiting for it when `wait`.
    bool Done(const CopyBlock& block, bool wait);

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<CopyBlock>> blocks_;
    bool stop_ = false;
    std::thread thread_;
};

class PgSession : public NativeSession {
public:
    PgSession(ConnectionState& cs, PGconn* conn);
    ~PgSession();
    PgSession(const PgSession&) = delete;
    PgSession& operator=(const PgSession&) = delete;

    // The caller's SQL text, without parameters.
    NativeResult Execute(std::u16string_view sql, const std::vector<Value>& values) override;
    // The layer's own SQL: no savepoint, not recorded.
    NativeResult ExecuteInternal(std::u16string_view sql, const std::vector<Value>& values) override;
    NativeStatement Prepare(std::u16string_view sql) override;
    NativeResult ExecutePrepared(const NativeStatement& prepared, const std::vector<Value>& values) override;
    // Outside a transaction the rows come one at a time as the recordset moves (libpq's single-row
    // mode), at most one such read open; any other call first reads what is left of it into memory.
    // Inside a transaction the result is read whole, as Execute reads it.
    NativeResult OpenStreamed(std::u16string_view sql) override;
    bool TwinSeesTheSame() override;
    void Deallocate(const NativeStatement& prepared) noexcept override;
    // Runs rows of a batch in order inside the transaction that is open; one result per row.
    std::vector<BatchResult> ExecuteBatch(const std::vector<NativeBatchStatement>& statements,
                                          const std::vector<NativeBatchRow>& rows) override;
    void Stream(NativeBatchStream& stream) noexcept override;
    void Settle(NativeBatchStream& stream) noexcept override;
    void Forget(NativeBatchStream& stream) noexcept override;
    // The commit and the begin in one pipeline: one round trip, each answer read for its own.
    bool CommitAndBegin(std::optional<DbError>& notBegun) override;
    // Ends the call running now; any thread, any time.
    void Cancel() noexcept override;
    bool HoldsTransaction() const noexcept override;
    std::u16string Password() const override;

private:
    friend class PgPipeline;
    friend class PgStream;
    using Clock = std::chrono::steady_clock;

    void Send(bool ok);
    void Flush(Clock::time_point deadline);
    // One wait for the socket (readable, or writable too), a Cancel or the deadline; at the deadline
    // the statement is cancelled, and past the grace after a cancel the connection is given up.
    void Wait(bool write, Clock::time_point deadline);
    ResultPtr NextResult(Clock::time_point deadline);
    // Waits until a result can be read without blocking.
    void AwaitResult(Clock::time_point deadline);
    Clock::time_point Deadline() const;
    [[noreturn]] void RaiseResult(const PGresult* result);
    [[noreturn]] void RaiseConnection(int32_t number, std::u16string_view description);
    // Throws the lost connection's error when libpq says the connection is gone; `cause` is why.
    void RaiseIfLost(std::u16string_view cause);
    [[noreturn]] void Abandon();
    // Every call that talks to the server starts here: a streamed read still open is read into memory.
    void StartCall();
    void EndReading();
    // The streamed read's statement has given its last result: its pipeline ends.
    void EndPipeline();
    // The session closes under the streamed read.
    void DetachReading() noexcept;
    // Forgets the Cancels asked for so far.
    void DrainCancels() noexcept;
    void SendCancel();
    NativeResult Run(const std::string& sql, const NativeStatement* prepared,
                     const std::vector<Value>& values, bool guard);
    // A result's error as the exception that carries it.
    DbError ErrorOf(const PGresult* result) const;
    // Reads the results of one query of a pipeline, up to its end marker.
    struct Outcome {
        ExecStatusType status = PGRES_EMPTY_QUERY;
        int64_t affected = -1;
        std::optional<DbError> error;
    };
    Outcome ReadQuery(Clock::time_point deadline);
    void ReadSync(Clock::time_point deadline);
    // Sends the first `count` rows of `pending` as one pipeline inside a savepoint; answers the
    // position of the first failing row (undone with the rows before it), or `count`.
    size_t PipelinePiece(const std::vector<NativeBatchStatement>& statements,
                         const std::vector<NativeBatchRow>& rows, const std::vector<size_t>& pending,
                         size_t count, std::vector<BatchResult>& results);
    // Runs rows [first, end) as pipelines; a failing row undoes only itself.
    void PipelineRows(const std::vector<NativeBatchStatement>& statements,
                      const std::vector<NativeBatchRow>& rows, size_t first, size_t end,
                      std::vector<BatchResult>& results);

    // Rows of one plain insert on their way as COPY inside a savepoint.
    struct CopyPiece {
        const std::vector<NativeBatchStatement>* statements = nullptr;
        const std::vector<NativeBatchRow>* rows = nullptr;
        NativeBatchStream* stream = nullptr;  // the batch sending ahead, or none
        size_t first = 0;
        size_t next = 0;         // rows [first, next) are written into the COPY
        std::string buffer;      // rows libpq has not taken yet
        bool started = false;    // the server reads rows
        bool refused = false;    // the COPY ended before its first row
        bool savepoint = false;  // the piece's savepoint was made
        bool unflushed = false;  // libpq kept part of the last buffer: the next one waits for it
        bool cancelled = false;  // a wait for the server met a cancel or the time-out
        bool timedOut = false;
        std::string abandon;  // why the rows were given up (a value the layer refuses)
        // Rows sent ahead: [first, accepted) belong to the COPY, [first, handed) went to the encoder,
        // whose blocks not yet written into the COPY wait here, oldest first.
        size_t accepted = 0;
        size_t handed = 0;
        std::vector<Oid> types;
        std::deque<std::shared_ptr<CopyBlock>> encoding;
    };
    // Sends the savepoint and the COPY in one go, without waiting for the answer.
    void OpenCopy(CopyPiece& piece, const std::string& copy);
    // Waits until the server reads rows, or has refused the COPY.
    void StartCopy(CopyPiece& piece, Clock::time_point deadline);
    // Writes rows [next, last) into the buffer, handing each full buffer on; stops after a refused value.
    void EncodeRows(CopyPiece& piece, size_t last);
    void PutCopy(CopyPiece& piece, Clock::time_point deadline);
    // Ends the COPY: true when its rows were written, false when it failed and was undone.
    bool EndCopy(CopyPiece& piece);
    // Sends rows [first, last) of one plain insert with COPY inside a savepoint; false when the COPY
    // failed and was undone.
    bool CopyRows(const std::vector<NativeBatchStatement>& statements, const std::string& copy,
                  const std::vector<NativeBatchRow>& rows, size_t first, size_t last);
    // Ends the rows on their way, if any; their results or the failure go to their batch.
    void SettlePending() noexcept;
    // Hands the accepted rows to the encoder in full blocks, then writes the blocks it has done into
    // the COPY in order, waiting while more than a few are on their way.
    void HandToEncoder(CopyPiece& piece);
    // Writes done blocks into the COPY in order; waits until no more than `onTheirWay` are left.
    void TakeEncoded(CopyPiece& piece, size_t onTheirWay);
    // Waits for the blocks on their way and drops them: the rows they read may go after it.
    void DropEncoded(CopyPiece& piece) noexcept;
    // The COPY that stands for a statement's text, kept for the last text asked.
    const std::string& CopyText(const std::u16string& text);
    void RequireNotCancelled();
    [[noreturn]] void RaiseCancelled(bool timedOut);

    // A batch's part of the session: a Cancel that came between its pieces is not forgotten.
    class BatchCall {
    public:
        explicit BatchCall(PgSession& session);
        ~BatchCall();
        BatchCall(const BatchCall&) = delete;
        BatchCall& operator=(const BatchCall&) = delete;

    private:
        PgSession& session_;
        bool outer_;
    };

    ConnectionState& cs_;
    PGconn* conn_;
    PgStream* reading_ = nullptr;  // the streamed read open on the session
    int wake_ = -1;  // eventfd that Cancel writes to
    bool cancelSent_ = false;
    bool inBatch_ = false;  // a batch's pieces do not forget a Cancel that came between them
    bool timedOut_ = false;
    Clock::time_point abandonAt_ = Clock::time_point::max();
    uint64_t nextName_ = 0;
    std::optional<CopyPiece> pending_;      // rows of a batch on their way
    std::unique_ptr<CopyEncoder> encoder_;  // started with the first block
    bool encoderFailed_ = false;            // no thread could be started: the caller's thread encodes
    std::u16string copyOf_;
    std::string copyText_;
};

// The COPY statement that stands for a plain insert, or an empty text.
std::string CopyOfInsert(std::u16string_view sql);

// SQL text with "?" and "?N" marks as PostgreSQL's "$N", and the call escape as the function's query.
std::string Numbered(std::u16string_view text);
// A whole result as the layer holds it.
NativeResult ConvertResult(const PGresult* r);

// ODBC SQL type of a PostgreSQL type, as the PostgreSQL driver reports it.
SQLSMALLINT SqlTypeOfPgType(Oid type);

}  // namespace orvado::detail
