// Batches on the native PostgreSQL session: runs of plain inserts as COPY, everything else as
// pipelines of prepared statements, both in pieces inside savepoints. A piece that fails is undone
// and sent again without its failing row, so every row ends as if it had run alone.
#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "AdoPgSession.h"
#include "WinText.h"

namespace orvado::detail {

namespace {

// Rows per piece: bounds what is buffered on either side and what a failure sends again.
constexpr size_t kPipelineRows = 1000;
constexpr size_t kCopyRows = 10000;
// A buffer of COPY rows goes to the server as soon as it is full: small enough that the server loads
// while the caller makes the next rows, large enough that each costs little.
constexpr size_t kCopyBuffer = 8 * 1024;
// Fewer rows of one insert in a row than this go with the pipeline: a COPY costs round trips of its own.
constexpr size_t kCopyMinimum = 64;
// Rows sent ahead go to the encoder in blocks of this many, a few blocks at a time: enough that a
// block costs its hand-over little, few enough that the rows waiting stay bounded.
constexpr size_t kBlockRows = 128;
constexpr size_t kBlocksOnTheirWay = 8;

// A text in COPY's text format: UTF-8 with backslash, tab, line feed and carriage return escaped, in
// one pass. Runs of plain ASCII are copied as they are; other runs go through the UTF-8 encoder.
void AppendCopyText(std::string& line, std::u16string_view text, size_t position) {
    // Printable ASCII but the backslash: the usual content of business texts, copied as it is.
    auto plain = [](char16_t c) { return c >= 0x20 && c < 0x80 && c != u'\\'; };
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && plain(text[end])) {
            ++end;
        }
        if (end > i) {
            orvwin::detail::AppendAscii(line, text.substr(i, end - i));
            i = end;
            continue;
        }
        const char16_t c = text[i];
        if (c == 0) {
            RequireStorableText(ValueView(text), position + 1);
        }
        if (c == u'\\' || c == u'\t' || c == u'\n' || c == u'\r') {
            line += '\\';
            line += c == u'\t' ? 't' : (c == u'\n' ? 'n' : (c == u'\r' ? 'r' : '\\'));
            ++i;
            continue;
        }
        if (c < 0x80) {
            line += static_cast<char>(c);
            ++i;
            continue;
        }
        while (end < text.size() && text[end] >= 0x80) {
            ++end;
        }
        orvwin::detail::AppendUtf8(line, text.substr(i, end - i));
        i = end;
    }
}

// A field of COPY's text format: the value's text, escaped, or \N for NULL.
void AppendCopyField(std::string& line, ValueView value, size_t position, Oid type) {
    if (value.Kind() == ValueKind::Text) {
        AppendCopyText(line, value.AsText(), position);
    } else if (!AppendPgText(line, value, position, type)) {
        line += "\\N";
    }
}

// Whether PgText refuses the value; cheaper than trying.
bool IsRefused(ValueView v) {
    return (v.Kind() == ValueKind::Text && v.AsText().find(u'\0') != std::u16string_view::npos) ||
           (v.Kind() == ValueKind::Timestamp && !v.AsTimestamp().IsValid());
}

// One row of a COPY: its fields and the line's end. A value the layer refuses throws, with part of
// the row written.
void AppendCopyRow(std::string& line, const BatchRowValues& values, const std::vector<Oid>& types,
                   std::u16string& scratch) {
    for (size_t i = 0; i < values.Count(); ++i) {
        if (i != 0) {
            line += '\t';
        }
        AppendCopyField(line, values.At(i, scratch), i, i < types.size() ? types[i] : 0);
    }
    line += '\n';
}

// The block's rows into its text, up to a value the layer refuses.
void Encode(CopyBlock& block) {
    std::u16string scratch;
    for (; block.written < block.rows.size(); ++block.written) {
        const size_t from = block.text.size();
        try {
            AppendCopyRow(block.text, *block.rows[block.written].values, block.types, scratch);
        } catch (const DbError& e) {
            block.abandon = e.what();
            block.text.resize(from);
            return;
        }
    }
}

bool HoldsRefused(const BatchRowValues& values) {
    std::u16string scratch;
    for (size_t i = 0; i < values.Count(); ++i) {
        if (IsRefused(values.At(i, scratch))) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string CopyOfInsert(std::u16string_view sql) {
    const auto insert = ParsePlainInsert(sql);
    return insert ? ToUtf8(u"COPY " + insert->table + u" (" + insert->columns + u") FROM STDIN")
                  : std::string();
}

void PgSession::RaiseCancelled(bool timedOut) {
    RaiseConnection(timedOut ? hresult::Timeout : hresult::Fail,
                    timedOut ? u"Query timeout expired." : u"The batch was cancelled.");
}

void PgSession::RequireNotCancelled() {
    if (cancelSent_) {
        RaiseCancelled(timedOut_);
    }
}

PgSession::BatchCall::BatchCall(PgSession& session) : session_(session), outer_(!session.inBatch_) {
    session_.StartCall();
    session_.inBatch_ = true;
}

PgSession::BatchCall::~BatchCall() {
    if (outer_) {
        session_.inBatch_ = false;
    }
}

PgSession::Outcome PgSession::ReadQuery(Clock::time_point deadline) {
    Outcome outcome;
    bool first = true;
    for (;;) {
        ResultPtr r = NextResult(deadline);
        if (!r) {
            return outcome;
        }
        if (!first) {
            continue;
        }
        first = false;
        outcome.status = PQresultStatus(r.get());
        if (outcome.status == PGRES_FATAL_ERROR) {
            outcome.error = ErrorOf(r.get());
        } else if (const char* tuples = PQcmdTuples(r.get()); tuples != nullptr && *tuples != '\0') {
            outcome.affected = std::strtoll(tuples, nullptr, 10);
        }
    }
}

void PgSession::ReadSync(Clock::time_point deadline) {
    for (;;) {
        ResultPtr r = NextResult(deadline);
        if (!r || PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) {
            return;
        }
    }
}

size_t PgSession::PipelinePiece(const std::vector<NativeBatchStatement>& statements,
                                const std::vector<NativeBatchRow>& rows, const std::vector<size_t>& pending,
                                size_t count, std::vector<BatchResult>& results) {
    const Clock::time_point deadline = Deadline();
    Send(PQenterPipelineMode(conn_));
    Send(PQsendQueryParams(conn_, "SAVEPOINT ado_batch", 0, nullptr, nullptr, nullptr, nullptr, 0));
    for (size_t k = 0; k < count; ++k) {
        const NativeBatchRow& row = rows[pending[k]];
        const NativeStatement& prepared = *statements[row.statement].prepared;
        const TextParameters parameters(*row.values, prepared.parameterTypes);
        Send(PQsendQueryPrepared(conn_, prepared.name.c_str(), parameters.Count(), parameters.Values(),
                                 nullptr, nullptr, 0));
        // Sent as it goes, answers taken in meanwhile: neither side waits for the other's buffers.
        if (k % 64 == 63) {
            Flush(deadline);
        }
    }
    Send(PQsendQueryParams(conn_, "RELEASE SAVEPOINT ado_batch", 0, nullptr, nullptr, nullptr, nullptr, 0));
    Send(PQpipelineSync(conn_));
    Flush(deadline);
    std::optional<DbError> failure = ReadQuery(deadline).error;
    size_t failed = failure ? 0 : count;
    for (size_t k = 0; k < count; ++k) {
        Outcome outcome = ReadQuery(deadline);
        if (failed == count && outcome.error) {
            failed = k;
            results[pending[k]].error = std::move(outcome.error);
        } else if (failed == count) {
            results[pending[k]].recordsAffected = outcome.affected;
        }
    }
    const Outcome release = ReadQuery(deadline);
    ReadSync(deadline);
    PQexitPipelineMode(conn_);
    if (failure) {
        throw *failure;
    }
    if (failed == count && release.error) {
        throw *release.error;
    }
    if (failed < count) {
        Run("ROLLBACK TO SAVEPOINT ado_batch", nullptr, {}, false);
        Run("RELEASE SAVEPOINT ado_batch", nullptr, {}, false);
    }
    return failed;
}

void PgSession::OpenCopy(CopyPiece& piece, const std::string& copy) {
    // One simple query: the server makes the savepoint and starts reading rows without a round trip
    // between them, and nothing here waits for it; the release follows the rows at once, and is
    // skipped when the COPY fails.
    Send(PQsendQuery(conn_, ("SAVEPOINT ado_batch; " + copy + "; RELEASE SAVEPOINT ado_batch").c_str()));
    if (PQflush(conn_) < 0) {
        RaiseConnection(hresult::Fail, TrimmedMessage(PQerrorMessage(conn_)));
    }
    piece.unflushed = false;
}

void PgSession::StartCopy(CopyPiece& piece, Clock::time_point deadline) {
    if (piece.started || piece.refused) {
        return;
    }
    Flush(deadline);
    ResultPtr failure;
    for (;;) {
        ResultPtr r = NextResult(deadline);
        if (!r) {
            break;
        }
        const ExecStatusType status = PQresultStatus(r.get());
        if (status == PGRES_COPY_IN) {
            piece.started = true;
            return;
        }
        if (status == PGRES_COMMAND_OK) {
            piece.savepoint = true;
        } else if (status == PGRES_FATAL_ERROR && !failure) {
            failure = std::move(r);
        }
    }
    piece.refused = true;
    // Without its savepoint the batch cannot run at all.
    if (!piece.savepoint && failure) {
        RaiseResult(failure.get());
    }
}

void PgSession::PutCopy(CopyPiece& piece, Clock::time_point deadline) {
    StartCopy(piece, deadline);
    if (piece.refused) {
        piece.buffer.clear();
        return;
    }
    for (;;) {
        const int rc = PQputCopyData(conn_, piece.buffer.data(), static_cast<int>(piece.buffer.size()));
        if (rc < 0) {
            RaiseConnection(hresult::Fail, TrimmedMessage(PQerrorMessage(conn_)));
        }
        if (rc > 0) {
            break;
        }
        Flush(deadline);
    }
    piece.buffer.clear();
    const int rc = PQflush(conn_);
    if (rc < 0) {
        RaiseConnection(hresult::Fail, TrimmedMessage(PQerrorMessage(conn_)));
    }
    // Libpq keeps what the socket does not take; a second buffer behind it waits, so that a server
    // that falls behind (or stops, waiting for a lock) holds back the caller and not the memory.
    if (rc > 0 && piece.unflushed) {
        Flush(deadline);
        piece.unflushed = false;
    } else {
        piece.unflushed = rc > 0;
    }
    // Remembered for the end of the COPY: the next part of the stream is a call of its own.
    if (cancelSent_) {
        piece.cancelled = true;
        piece.timedOut = timedOut_;
    }
}

void PgSession::EncodeRows(CopyPiece& piece, size_t last) {
    const std::vector<NativeBatchRow>& rows = *piece.rows;
    const std::vector<Oid>& types = (*piece.statements)[rows[piece.first].statement].prepared->parameterTypes;
    std::u16string scratch;
    for (; piece.next < last && piece.abandon.empty(); ++piece.next) {
        const size_t from = piece.buffer.size();
        try {
            AppendCopyRow(piece.buffer, *rows[piece.next].values, types, scratch);
        } catch (const DbError& e) {
            // A value the layer refuses: the COPY is given up, and the pipeline reports it for its row.
            piece.abandon = e.what();
            piece.buffer.resize(from);
            continue;
        }
        if (piece.buffer.size() >= kCopyBuffer) {
            const BatchCall call(*this);
            PutCopy(piece, Deadline());
        }
    }
}

// ---- The encoder of rows sent ahead ---------------------------------------------------------------

CopyEncoder::CopyEncoder() : thread_([this] { Run(); }) {
    pthread_setname_np(thread_.native_handle(), "pg-copy");
}

CopyEncoder::~CopyEncoder() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_one();
    thread_.join();
}

void CopyEncoder::Hand(std::shared_ptr<CopyBlock> block) {
    {
        const std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    work_.notify_one();
}

bool CopyEncoder::Done(const CopyBlock& block, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) {
        done_.wait(lock, [&] { return block.done; });
    }
    return block.done;
}

void CopyEncoder::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stop_ || !blocks_.empty(); });
        if (stop_) {
            return;
        }
        const std::shared_ptr<CopyBlock> block = std::move(blocks_.front());
        blocks_.pop_front();
        lock.unlock();
        try {
            Encode(*block);
        } catch (...) {
            block->failure = std::current_exception();
        }
        lock.lock();
        block->done = true;
        done_.notify_all();
    }
}

void PgSession::HandToEncoder(CopyPiece& piece) {
    if (!encoder_ && !encoderFailed_) {
        try {
            encoder_ = std::make_unique<CopyEncoder>();
        } catch (const std::system_error&) {
            encoderFailed_ = true;
        }
    }
    if (!encoder_) {
        EncodeRows(piece, piece.accepted);
        return;
    }
    const std::vector<NativeBatchRow>& rows = *piece.rows;
    while (piece.abandon.empty() && piece.accepted - piece.handed >= kBlockRows) {
        auto block = std::make_shared<CopyBlock>();
        block->rows.assign(rows.begin() + static_cast<std::ptrdiff_t>(piece.handed),
                           rows.begin() + static_cast<std::ptrdiff_t>(piece.handed + kBlockRows));
        block->types = piece.types;
        piece.handed += kBlockRows;
        piece.encoding.push_back(block);
        encoder_->Hand(std::move(block));
    }
    TakeEncoded(piece, kBlocksOnTheirWay);
}

void PgSession::TakeEncoded(CopyPiece& piece, size_t onTheirWay) {
    while (!piece.encoding.empty() &&
           encoder_->Done(*piece.encoding.front(), piece.encoding.size() > onTheirWay)) {
        const std::shared_ptr<CopyBlock> block = std::move(piece.encoding.front());
        piece.encoding.pop_front();
        if (block->failure) {
            std::rethrow_exception(block->failure);
        }
        // Blocks after a refused value are left unwritten, as the rows after it are.
        if (!piece.abandon.empty()) {
            continue;
        }
        if (piece.buffer.empty()) {
            piece.buffer.swap(block->text);
        } else {
            piece.buffer += block->text;
        }
        piece.next += block->written;
        piece.abandon = block->abandon;
        if (piece.buffer.size() >= kCopyBuffer) {
            const BatchCall call(*this);
            PutCopy(piece, Deadline());
        }
    }
}

void PgSession::DropEncoded(CopyPiece& piece) noexcept {
    for (const std::shared_ptr<CopyBlock>& block : piece.encoding) {
        encoder_->Done(*block, true);
    }
    piece.encoding.clear();
}

bool PgSession::EndCopy(CopyPiece& piece) {
    const Clock::time_point deadline = Deadline();
    StartCopy(piece, deadline);
    bool written = false;
    if (piece.started) {
        if (piece.abandon.empty() && !piece.buffer.empty()) {
            PutCopy(piece, deadline);
        }
        for (;;) {
            const int rc = PQputCopyEnd(conn_, piece.abandon.empty() ? nullptr : piece.abandon.c_str());
            if (rc < 0) {
                RaiseConnection(hresult::Fail, TrimmedMessage(PQerrorMessage(conn_)));
            }
            Flush(deadline);
            if (rc > 0) {
                break;
            }
        }
        // The COPY's answer, then the release's, which the server skips when the COPY failed.
        std::optional<DbError> copyError;
        ResultPtr releaseError;
        size_t answer = 0;
        for (ResultPtr r = NextResult(deadline); r; r = NextResult(deadline), ++answer) {
            if (PQresultStatus(r.get()) != PGRES_FATAL_ERROR) {
                continue;
            }
            if (answer == 0) {
                copyError = ErrorOf(r.get());
            } else if (!releaseError) {
                releaseError = std::move(r);
            }
        }
        written = !copyError && piece.abandon.empty();
        if (written && releaseError) {
            RaiseResult(releaseError.get());
        }
    }
    if (written) {
        return true;
    }
    // The statement itself may have been refused: then no row was written, and the pipeline tells
    // each row why.
    if (piece.savepoint) {
        Run("ROLLBACK TO SAVEPOINT ado_batch", nullptr, {}, false);
        Run("RELEASE SAVEPOINT ado_batch", nullptr, {}, false);
    }
    if (piece.cancelled) {
        RaiseCancelled(piece.timedOut);
    }
    RequireNotCancelled();
    return false;
}

bool PgSession::CopyRows(const std::vector<NativeBatchStatement>& statements, const std::string& copy,
                         const std::vector<NativeBatchRow>& rows, size_t first, size_t last) {
    CopyPiece piece;
    piece.statements = &statements;
    piece.rows = &rows;
    piece.first = piece.next = first;
    OpenCopy(piece, copy);
    EncodeRows(piece, last);
    return EndCopy(piece);
}

void PgSession::PipelineRows(const std::vector<NativeBatchStatement>& statements,
                             const std::vector<NativeBatchRow>& rows, size_t first, size_t end,
                             std::vector<BatchResult>& results) {
    RequireNotCancelled();
    // Rows whose values the layer refuses fail alone and are never sent.
    std::vector<size_t> pending;
    for (size_t r = first; r < end; ++r) {
        bool refused = false;
        if (HoldsRefused(*rows[r].values)) {
            try {
                const TextParameters check(*rows[r].values,
                                           statements[rows[r].statement].prepared->parameterTypes);
            } catch (const DbError& e) {
                results[r].error = e;
                refused = true;
            }
        }
        if (!refused) {
            pending.push_back(r);
        }
    }
    // After a failure the rows before it go again alone, then pieces grow back: a batch where many rows
    // fail sends each row about once, not once per failure.
    size_t piece = kPipelineRows;
    while (!pending.empty()) {
        const size_t count = std::min(piece, pending.size());
        const size_t failed = PipelinePiece(statements, rows, pending, count, results);
        RequireNotCancelled();
        if (failed == count) {
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
            piece = std::min(kPipelineRows, piece * 2);
        } else {
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(failed));
            piece = std::max<size_t>(failed, 1);
        }
    }
}

const std::string& PgSession::CopyText(const std::u16string& text) {
    if (text != copyOf_) {
        copyText_ = CopyOfInsert(text);
        copyOf_ = text;
    }
    return copyText_;
}

std::vector<BatchResult> PgSession::ExecuteBatch(const std::vector<NativeBatchStatement>& statements,
                                                 const std::vector<NativeBatchRow>& rows) {
    const std::lock_guard lock(cs_.nativeMutex);
    SettlePending();
    std::vector<BatchResult> results(rows.size());
    const BatchCall call(*this);

    std::vector<std::string> copies;
    for (const NativeBatchStatement& statement : statements) {
        copies.push_back(CopyOfInsert(statement.text));
    }
    // Where the run of rows of one plain insert that starts at `at` ends (looking `limit` rows ahead).
    auto copyRunEnd = [&](size_t at, size_t limit) {
        size_t end = at;
        if (!copies[rows[at].statement].empty()) {
            while (end < rows.size() && end - at < limit && rows[end].statement == rows[at].statement) {
                ++end;
            }
        }
        return end;
    };
    size_t r = 0;
    while (r < rows.size()) {
        // A long run of rows of one plain insert goes as COPY; other rows go as pipelines, up to the
        // next such run.
        const size_t copyEnd = copyRunEnd(r, kCopyRows);
        if (copyEnd - r >= kCopyMinimum) {
            if (CopyRows(statements, copies[rows[r].statement], rows, r, copyEnd)) {
                for (size_t k = r; k < copyEnd; ++k) {
                    results[k].recordsAffected = 1;
                }
                r = copyEnd;
                continue;
            }
        }
        size_t end = copyEnd - r >= kCopyMinimum ? copyEnd : r + 1;
        while (copyEnd - r < kCopyMinimum && end < rows.size() && end - r < kPipelineRows &&
               copyRunEnd(end, kCopyMinimum) - end < kCopyMinimum) {
            ++end;
        }
        PipelineRows(statements, rows, r, end, results);
        r = end;
    }
    return results;
}

// ---- Rows sent ahead of their batch's Execute ----------------------------------------------------

void PgSession::Stream(NativeBatchStream& stream) noexcept {
    const std::lock_guard lock(cs_.nativeMutex);
    if (stream.failure || stream.stopped || conn_ == nullptr) {
        return;
    }
    if (pending_ && pending_->stream != &stream) {
        SettlePending();
    }
    // Only a batch of one plain insert goes ahead: the rows of other statements wait for Execute, and
    // nothing may pass them.
    const std::vector<NativeBatchRow>& rows = stream.rows;
    for (size_t k = pending_ ? pending_->accepted : stream.sent; k < rows.size(); ++k) {
        if (rows[k].statement != rows[0].statement) {
            stream.stopped = true;
            return;
        }
    }
    try {
        if (!pending_) {
            if (rows.size() - stream.sent < kCopyMinimum) {
                return;
            }
            const std::string& copy = CopyText(stream.statements[rows[0].statement].text);
            if (copy.empty()) {
                stream.stopped = true;
                return;
            }
            const BatchCall call(*this);
            pending_.emplace();
            pending_->statements = &stream.statements;
            pending_->rows = &stream.rows;
            pending_->stream = &stream;
            pending_->first = pending_->next = pending_->handed = stream.sent;
            pending_->types = stream.statements[rows[0].statement].prepared->parameterTypes;
            stream.session = this;
            OpenCopy(*pending_, copy);
        }
        pending_->accepted = rows.size();
        HandToEncoder(*pending_);
        stream.sent = pending_->next;
        if (!pending_->abandon.empty()) {
            stream.stopped = true;
        } else if (pending_->accepted - pending_->first >= kCopyRows) {
            SettlePending();
        }
    } catch (const DbError& e) {
        if (pending_) {
            DropEncoded(*pending_);
        }
        stream.failure = e;
        stream.session = nullptr;
        pending_.reset();
    }
}

void PgSession::SettlePending() noexcept {
    if (!pending_) {
        return;
    }
    if (cs_.lost) {
        // The rows went with the connection.
        DropEncoded(*pending_);
        NativeBatchStream& gone = *pending_->stream;
        pending_.reset();
        gone.session = nullptr;
        gone.results.resize(gone.rows.size());
        gone.failure = DbError(cs_.lost->number, cs_.lost->description, cs_.lost->source, {*cs_.lost});
        return;
    }
    // Begun while the rows are still pending: a Cancel since the stream began counts.
    const BatchCall call(*this);
    CopyPiece piece = std::move(*pending_);
    pending_.reset();
    NativeBatchStream& stream = *piece.stream;
    stream.session = nullptr;
    stream.results.resize(stream.rows.size());
    try {
        // The rows handed to the encoder, then those accepted after the last full block.
        TakeEncoded(piece, 0);
        EncodeRows(piece, piece.accepted);
        stream.sent = piece.next;
        if (!piece.abandon.empty()) {
            stream.stopped = true;
        }
        if (EndCopy(piece)) {
            for (size_t k = piece.first; k < piece.next; ++k) {
                stream.results[k].recordsAffected = 1;
            }
        } else {
            PipelineRows(stream.statements, stream.rows, piece.first, piece.next, stream.results);
        }
        stream.settled = piece.next;
    } catch (const DbError& e) {
        DropEncoded(piece);
        stream.failure = e;
    }
}

void PgSession::Settle(NativeBatchStream& stream) noexcept {
    const std::lock_guard lock(cs_.nativeMutex);
    if (pending_ && pending_->stream == &stream) {
        SettlePending();
    }
}

void PgSession::Forget(NativeBatchStream& stream) noexcept {
    const std::lock_guard lock(cs_.nativeMutex);
    if (!pending_ || pending_->stream != &stream) {
        return;
    }
    CopyPiece piece = std::move(*pending_);
    pending_.reset();
    stream.session = nullptr;
    DropEncoded(piece);
    try {
        const BatchCall call(*this);
        piece.abandon = "the batch was dropped";
        EndCopy(piece);
    } catch (const DbError&) {
        // Nothing of the batch was asked for: its rows are undone, or the session is gone with them.
    }
}

}  // namespace orvado::detail
