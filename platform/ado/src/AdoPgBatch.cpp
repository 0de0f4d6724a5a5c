// Batches on the native PostgreSQL session: runs of plain inserts as COPY, everything else as
// pipelines of prepared statements, both in pieces inside savepoints. A piece that fails is undone
// and sent again without its failing row, so every row ends as if it had run alone.
#include <algorithm>

#include "AdoPgSession.h"
#include "AdoPrefetch.h"

namespace orvado::detail {

namespace {

// Rows per piece: bounds what is buffered on either side and what a failure sends again.
constexpr size_t kPipelineRows = 1000;
constexpr size_t kCopyRows = 10000;
constexpr size_t kCopyBuffer = 256 * 1024;
// Fewer rows of one insert in a row than this go with the pipeline: a COPY costs round trips of its own.
constexpr size_t kCopyMinimum = 64;

// A field of COPY's text format: the value's text with backslash, tab, line feed and carriage return
// escaped, or \N for NULL.
void AppendCopyField(std::string& line, const Value& value, size_t position, Oid type) {
    const size_t from = line.size();
    if (!AppendPgText(line, value, position, type)) {
        line += "\\N";
        return;
    }
    // Only texts can hold a character that needs escaping.
    auto special = [](char c) { return c == '\\' || c == '\t' || c == '\n' || c == '\r'; };
    if (value.Kind() != ValueKind::Text ||
        std::none_of(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), special)) {
        return;
    }
    const std::string text = line.substr(from);
    line.resize(from);
    for (const char c : text) {
        if (special(c)) {
            line += '\\';
            line += c == '\t' ? 't' : (c == '\n' ? 'n' : (c == '\r' ? 'r' : '\\'));
        } else {
            line += c;
        }
    }
}

// Whether PgText refuses the value; cheaper than trying.
bool IsRefused(const Value& v) {
    return (v.Kind() == ValueKind::Text && v.AsText().find(u'\0') != std::u16string::npos) ||
           (v.Kind() == ValueKind::Timestamp && !v.AsTimestamp().IsValid());
}

}  // namespace

std::string CopyOfInsert(std::u16string_view sql) {
    const auto insert = ParsePlainInsert(sql);
    return insert ? ToUtf8(u"COPY " + insert->table + u" (" + insert->columns + u") FROM STDIN")
                  : std::string();
}

void PgSession::RequireNotCancelled() {
    if (cancelSent_) {
        RaiseConnection(timedOut_ ? hresult::Timeout : hresult::Fail,
                        timedOut_ ? u"Query timeout expired." : u"The batch was cancelled.");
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

bool PgSession::CopyRows(const NativeBatchStatement& statement, const std::string& copy,
                         const std::vector<NativeBatchRow>& rows, size_t first, size_t last) {
    const Clock::time_point deadline = Deadline();
    Run("SAVEPOINT ado_batch", nullptr, {}, false);
    Send(PQsendQueryParams(conn_, copy.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    Flush(deadline);
    ResultPtr started = NextResult(deadline);
    if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
        // The statement itself is refused: no row was written, and the pipeline tells each row why.
        for (ResultPtr r(PQgetResult(conn_)); r; r.reset(PQgetResult(conn_))) {
        }
        Run("ROLLBACK TO SAVEPOINT ado_batch", nullptr, {}, false);
        Run("RELEASE SAVEPOINT ado_batch", nullptr, {}, false);
        return false;
    }
    const std::vector<Oid>& types = statement.prepared->parameterTypes;
    std::string buffer;
    auto put = [&](const char* data, size_t size) {
        for (;;) {
            const int rc = PQputCopyData(conn_, data, static_cast<int>(size));
            if (rc < 0) {
                RaiseConnection(hresult::Fail, TrimmedMessage(PQerrorMessage(conn_)));
            }
            if (rc > 0) {
                Flush(deadline);
                return;
            }
            Flush(deadline);
        }
    };
    const char* abandon = nullptr;
    std::string reason;
    for (size_t r = first; r < last && abandon == nullptr; ++r) {
        PrefetchAhead(r, last, [&](size_t k) -> const std::vector<Value>& { return *rows[k].values; }, true);
        const std::vector<Value>& values = *rows[r].values;
        try {
            for (size_t i = 0; i < values.size(); ++i) {
                if (i != 0) {
                    buffer += '\t';
                }
                AppendCopyField(buffer, values[i], i, i < types.size() ? types[i] : 0);
            }
        } catch (const DbError& e) {
            // A value the layer refuses: the pipeline reports it for its row.
            reason = e.what();
            abandon = reason.c_str();
            break;
        }
        buffer += '\n';
        if (buffer.size() >= kCopyBuffer) {
            put(buffer.data(), buffer.size());
            buffer.clear();
        }
    }
    if (abandon == nullptr && !buffer.empty()) {
        put(buffer.data(), buffer.size());
    }
    for (;;) {
        const int rc = PQputCopyEnd(conn_, abandon);
        if (rc < 0) {
            RaiseConnection(hresult::Fail, TrimmedMessage(PQerrorMessage(conn_)));
        }
        Flush(deadline);
        if (rc > 0) {
            break;
        }
    }
    const Outcome outcome = ReadQuery(deadline);
    if (outcome.error || abandon != nullptr) {
        Run("ROLLBACK TO SAVEPOINT ado_batch", nullptr, {}, false);
        Run("RELEASE SAVEPOINT ado_batch", nullptr, {}, false);
        RequireNotCancelled();
        return false;
    }
    Run("RELEASE SAVEPOINT ado_batch", nullptr, {}, false);
    return true;
}

std::vector<BatchResult> PgSession::ExecuteBatch(const std::vector<NativeBatchStatement>& statements,
                                                 const std::vector<NativeBatchRow>& rows) {
    std::vector<BatchResult> results(rows.size());
    StartCall();
    inBatch_ = true;
    struct BatchScope {
        bool& flag;
        ~BatchScope() { flag = false; }
    } scope{inBatch_};

    std::vector<std::string> copies;
    for (const NativeBatchStatement& statement : statements) {
        copies.push_back(CopyOfInsert(statement.text));
    }
    // Rows whose values the layer refuses fail alone and are never sent. A COPY finds them as it writes
    // its rows (and is then abandoned); rows of a pipeline are checked before it is sent.
    auto refusedRow = [&](size_t r) {
        if (std::any_of(rows[r].values->begin(), rows[r].values->end(), IsRefused)) {
            try {
                const TextParameters check(*rows[r].values, statements[rows[r].statement].prepared->parameterTypes);
            } catch (const DbError& e) {
                results[r].error = e;
                return true;
            }
        }
        return false;
    };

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
            if (CopyRows(statements[rows[r].statement], copies[rows[r].statement], rows, r, copyEnd)) {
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
        RequireNotCancelled();
        std::vector<size_t> pending;
        for (size_t k = r; k < end; ++k) {
            if (!refusedRow(k)) {
                pending.push_back(k);
            }
        }
        // After a failure the rows before it go again alone, then pieces grow back: a batch where
        // many rows fail sends each row about once, not once per failure.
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
        r = end;
    }
    return results;
}

}  // namespace orvado::detail
