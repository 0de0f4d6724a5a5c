// Streamed reads on the native PostgreSQL session: the server sends the rows of a SELECT one result
// at a time (libpq's single-row mode) and the recordset takes them as it moves, so that the client
// holds a row and what the socket buffers, never the whole result. The moves and the session's calls
// take the connection's mutex; a call that needs the session first reads the rows left into memory.
#include <exception>
#include <utility>

#include "AdoPgSession.h"

namespace orvado::detail {

class PgStream final : public SteppedCursor {
public:
    PgStream(PgSession& session, ConnectionState& cs, PgColumnTypes types, ResultPtr first)
        : SteppedCursor(cs), session_(&session), types_(std::move(types)), first_(std::move(first)) {}
    ~PgStream() override {
        const std::lock_guard lock(cs_.nativeMutex);
        if (session_ != nullptr) {
            // Left before its end: the rest is read and dropped, so that the session serves the next
            // call (a cancel could reach the server after the statement ended and hit the next one).
            try {
                for (ResultPtr r = NextOfStatement(); r; r = NextOfStatement()) {
                }
                session_->EndPipeline();
            } catch (...) {
                // The session reports its own failure at its next call.
            }
            Release();
        }
    }
    PgStream(const PgStream&) = delete;
    PgStream& operator=(const PgStream&) = delete;

    // Reads the rows left into memory and lets the session go; a failure is kept for the move that
    // meets it. Runs inside the session's call that needs the session.
    void Drain() noexcept {
        try {
            for (;;) {
                std::vector<Value> row;
                if (!ReadNext(row)) {
                    break;
                }
                drained_.push_back(std::move(row));
            }
        } catch (...) {
            failure_ = std::current_exception();
        }
        Release();
    }

    // The session closes: the recordset reports itself closed.
    void Detach() noexcept {
        session_ = nullptr;
        detached_ = true;
    }

private:
    bool Step(std::vector<Value>& row) override { return session_ != nullptr && ReadNext(row); }

    // The statement's next result, or null after its last.
    ResultPtr NextOfStatement() {
        if (first_) {
            return std::move(first_);
        }
        return session_->NextResult(session_->Deadline());
    }

    // The next row from the server; false after the last, when the session is let go.
    bool ReadNext(std::vector<Value>& row) {
        ResultPtr r;
        try {
            r = NextOfStatement();
        } catch (...) {
            Release();
            throw;
        }
        const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_TUPLES_OK;
        if (status == PGRES_SINGLE_TUPLE) {
            ReadPgRow(r.get(), 0, types_, row);
            return true;
        }
        // The last result, or a failure: the statement's results end with a null one.
        std::optional<DbError> failure;
        if (status != PGRES_TUPLES_OK) {
            failure = session_->ErrorOf(r.get());
        }
        try {
            while (r) {
                r = NextOfStatement();
            }
            session_->EndPipeline();
        } catch (...) {
            Release();
            throw;
        }
        PgSession& session = *session_;
        Release();
        if (failure) {
            session.RaiseIfLost(failure->Description());
            throw *failure;
        }
        return false;
    }

    void Release() noexcept {
        if (session_ != nullptr && session_->reading_ == this) {
            session_->reading_ = nullptr;
        }
        session_ = nullptr;
    }

    PgSession* session_;  // null once the statement's results are read
    PgColumnTypes types_;
    ResultPtr first_;  // the first row's result, read when the statement started
};

NativeResult PgSession::OpenStreamed(std::u16string_view sql) {
    const std::lock_guard lock(cs_.nativeMutex);
    // One streamed read at a time: the one before is read into memory first.
    EndReading();
    if (cs_.inTransaction || HoldsTransaction()) {
        // Rows stepped through a transaction would hold it: every later call would first read them.
        return Execute(sql, {});
    }
    SettlePending();
    const std::string text = Numbered(sql);
    StartCall();
    // A pipeline of the one statement: outside one, libpq would read the next statement's rows one at
    // a time too.
    Send(PQenterPipelineMode(conn_));
    struct LeaveOnFailure {
        PgSession& session;
        bool done = false;
        ~LeaveOnFailure() {
            if (!done && session.conn_ != nullptr) {
                PQexitPipelineMode(session.conn_);
            }
        }
    } leave{*this};
    Send(PQsendQueryParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    Send(PQsetSingleRowMode(conn_) == 1);
    Send(PQpipelineSync(conn_));
    const Clock::time_point deadline = Deadline();
    Flush(deadline);
    ResultPtr first = NextResult(deadline);
    const ExecStatusType status = first ? PQresultStatus(first.get()) : PGRES_EMPTY_QUERY;
    if (status == PGRES_SINGLE_TUPLE) {
        NativeResult out;
        out.hasColumns = true;
        out.columns = PgColumns(first.get());
        auto stream = std::make_unique<PgStream>(*this, cs_, PgColumnTypes(first.get()), std::move(first));
        reading_ = stream.get();
        out.cursor = std::move(stream);
        leave.done = true;
        return out;
    }
    // No row: the statement has ended, as a whole read would have met it.
    NativeResult out;
    std::optional<DbError> failure;
    if (status == PGRES_FATAL_ERROR) {
        failure = ErrorOf(first.get());
    } else if (first) {
        out = ConvertResult(first.get());
    }
    for (ResultPtr r = NextResult(deadline); r; r = NextResult(deadline)) {
    }
    EndPipeline();
    leave.done = true;
    if (failure) {
        RaiseIfLost(failure->Description());
        cs_.errors = failure->Errors();
        throw *failure;
    }
    return out;
}

void PgSession::EndPipeline() {
    ReadSync(Deadline());
    PQexitPipelineMode(conn_);
}

void PgSession::EndReading() {
    if (reading_ != nullptr) {
        reading_->Drain();
        if (conn_ == nullptr) {
            // The read met a server that did not answer, and the connection went with it.
            Raise(hresult::ObjectClosed, u"Operation is not allowed when the object is closed.",
                  u"ADODB.Connection");
        }
    }
}

void PgSession::DetachReading() noexcept {
    if (reading_ != nullptr) {
        reading_->Detach();
        reading_ = nullptr;
    }
}

bool PgSession::TwinSeesTheSame() {
    const std::lock_guard lock(cs_.nativeMutex);
    if (!cs_.inTransaction && !HoldsTransaction()) {
        return true;
    }
    // A transaction gets its id at its first change.
    const NativeResult r = Run(
        "select txid_current_if_assigned() is null and current_setting('transaction_isolation') = 'read "
        "committed'",
        nullptr, {}, false);
    return !r.rows.empty() && !r.rows[0].empty() && r.rows[0][0].Kind() == ValueKind::Bool &&
           r.rows[0][0].AsBool();
}

}  // namespace orvado::detail
