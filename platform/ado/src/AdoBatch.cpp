// Batches: rows of parameter values for prepared statements, executed in order with a result per row.
#include "AdoInternal.h"
#include "AdoNative.h"
#include "AdoPrefetch.h"

namespace orvado {

namespace detail {

namespace {
constexpr char16_t kSource[] = u"ADODB.Batch";
}

// A row with the values the batch holds, or with the caller's (`source`).
struct BatchRow final : BatchRowValues {
    size_t statement = 0;
    std::vector<Value> values;
    const BatchRowValues* source = nullptr;

    BatchRow(size_t statement, std::vector<Value> values, const BatchRowValues* source)
        : statement(statement), values(std::move(values)), source(source) {}
    const BatchRowValues& Values() const { return source != nullptr ? *source : *this; }
    size_t Count() const override { return values.size(); }
    ValueView At(size_t column, std::u16string&) const override { return values[column]; }
};

struct BatchState {
    Connection connection;
    ConnectionState* connectionState = nullptr;
    std::vector<Command> commands;
    std::vector<CommandState*> states;  // the commands' own
    std::vector<size_t> parameterCounts;
    std::deque<BatchRow> rows;  // a deque: the rows sent ahead point at their values
    // Rows the session sends ahead of Execute, inside the caller's transaction.
    std::unique_ptr<NativeBatchStream> stream;

    BatchState() = default;
    BatchState(const BatchState&) = delete;
    BatchState& operator=(const BatchState&) = delete;
    ~BatchState() { DropStream(); }

    void DropStream() noexcept {
        if (stream && stream->session != nullptr) {
            stream->session->Forget(*stream);
        }
        stream.reset();
    }

    std::vector<NativeBatchStatement> NativeStatements() {
        std::vector<NativeBatchStatement> statements;
        for (size_t i = 0; i < commands.size(); ++i) {
            statements.push_back(
                NativeBatchStatement{&NativeStatementOf(*states[i]), commands[i].CommandText()});
        }
        return statements;
    }

    void RequireRow(size_t statement, size_t values) const {
        if (statement >= commands.size()) {
            Raise(hresult::InvalidArgument, u"The batch has no statement of that number.", kSource);
        }
        if (values != parameterCounts[statement]) {
            Raise(hresult::InvalidArgument,
                  u"The statement takes " + FromAscii(std::to_string(parameterCounts[statement])) +
                      u" values; the row gives " + FromAscii(std::to_string(values)) + u".",
                  kSource);
        }
    }

    // The row just added goes ahead when the session can send it: inside a transaction, on a native
    // session. A batch made outside one waits for Execute, which brings its own.
    void StreamLastRow() {
        ConnectionState& cs = *connectionState;
        if (!cs.native || !cs.inTransaction || !cs.connected) {
            if (stream) {
                stream->stopped = true;
                stream->rows.push_back(NativeBatchRow{rows.back().statement, &rows.back().Values()});
            }
            return;
        }
        if (!stream) {
            stream = std::make_unique<NativeBatchStream>();
            for (size_t r = 0; r + 1 < rows.size(); ++r) {
                stream->rows.push_back(NativeBatchRow{rows[r].statement, &rows[r].Values()});
            }
            // Rows queued before the transaction began wait for Execute.
            stream->stopped = rows.size() > 1;
        }
        if (stream->statements.size() != commands.size()) {
            try {
                stream->statements = NativeStatements();
            } catch (const DbError&) {
                // Execute prepares again and reports it.
                stream->stopped = true;
            }
        }
        stream->rows.push_back(NativeBatchRow{rows.back().statement, &rows.back().Values()});
        cs.native->Stream(*stream);
    }
};

}  // namespace detail

Batch::Batch(const Connection& connection) : state_(std::make_unique<detail::BatchState>()) {
    state_->connection = connection;
    state_->connectionState = connection.state_.get();
}
Batch::~Batch() = default;
Batch::Batch(Batch&&) noexcept = default;
Batch& Batch::operator=(Batch&&) noexcept = default;

size_t Batch::AddStatement(std::u16string_view sql) {
    Command command(state_->connection, sql);
    state_->parameterCounts.push_back(command.GetParameters().Count());
    state_->states.push_back(command.state_.get());
    state_->commands.push_back(std::move(command));
    return state_->commands.size() - 1;
}

void Batch::AddRow(size_t statement, std::vector<Value> values) {
    state_->RequireRow(statement, values.size());
    state_->rows.emplace_back(statement, std::move(values), nullptr);
    state_->StreamLastRow();
}

void Batch::AddRow(size_t statement, const BatchRowValues& values) {
    state_->RequireRow(statement, values.Count());
    state_->rows.emplace_back(statement, std::vector<Value>(), &values);
    state_->StreamLastRow();
}

size_t Batch::RowCount() const {
    return state_->rows.size();
}

std::vector<BatchResult> Batch::Execute() {
    detail::BatchState& s = *state_;
    std::deque<detail::BatchRow> rows = std::move(s.rows);
    s.rows.clear();
    // The stream ends with this Execute, however it ends.
    struct StreamScope {
        detail::BatchState& state;
        ~StreamScope() { state.DropStream(); }
    } streamScope{s};
    detail::NativeBatchStream* const stream = s.stream.get();
    std::vector<BatchResult> results(rows.size());
    if (rows.empty()) {
        return results;
    }
    Connection& conn = s.connection;
    conn.state_->RequireOpen(detail::kSource);
    // Rows sent ahead end first; the rest runs as a batch of its own.
    size_t done = 0;
    if (stream) {
        if (conn.state_->native) {
            conn.state_->native->Settle(*stream);
        }
        if (stream->failure) {
            throw *stream->failure;
        }
        done = stream->settled;
        for (size_t r = 0; r < done; ++r) {
            results[r] = std::move(stream->results[r]);
        }
    }
    const bool own = done < rows.size() && !conn.InTransaction();
    if (own) {
        conn.BeginTrans();
    }
    conn.state_->cancelRequested.store(false);
    // Row by row through commands, for ODBC sessions. Each statement's text reaches the recorder
    // once per batch, not once per row.
    auto rowByRow = [&] {
        std::vector<bool> recorded(s.commands.size(), false);
        for (size_t r = done; r < rows.size(); ++r) {
            Command& command = s.commands[rows[r].statement];
            if (rows[r].source != nullptr) {
                std::u16string scratch;
                for (size_t i = 0; i < rows[r].source->Count(); ++i) {
                    command.SetParameter(i, Value(rows[r].source->At(i, scratch)));
                }
            }
            for (size_t i = 0; i < rows[r].values.size(); ++i) {
                command.SetParameter(i, std::move(rows[r].values[i]));
            }
            // Moved out: no value is left behind whose text is gone.
            rows[r].values.clear();
            if (!recorded[rows[r].statement]) {
                detail::Record(command.CommandText());
                recorded[rows[r].statement] = true;
            }
            try {
                detail::RunCommand(*command.state_, &results[r].recordsAffected, false);
            } catch (const DbError& e) {
                // A lost session fails every row after it too: the batch as a whole has failed.
                if (!conn.IsOpen()) {
                    throw;
                }
                results[r].error = e;
            }
            if (conn.state_->cancelRequested.load()) {
                detail::Raise(hresult::Fail, u"The batch was cancelled.", detail::kSource);
            }
        }
    };
    try {
        if (conn.state_->native) {
            const std::vector<detail::NativeBatchStatement> statements = s.NativeStatements();
            std::vector<bool> used(s.commands.size(), false);
            for (const detail::BatchRow& row : rows) {
                used[row.statement] = true;
            }
            for (size_t i = 0; i < s.commands.size(); ++i) {
                if (used[i]) {
                    detail::Record(s.commands[i].CommandText());
                }
            }
            if (done < rows.size()) {
                std::vector<detail::NativeBatchRow> nativeRows;
                nativeRows.reserve(rows.size() - done);
                for (size_t r = done; r < rows.size(); ++r) {
                    nativeRows.push_back(detail::NativeBatchRow{rows[r].statement, &rows[r].Values()});
                }
                std::vector<BatchResult> rest = conn.state_->native->ExecuteBatch(statements, nativeRows);
                std::move(rest.begin(), rest.end(), results.begin() + static_cast<std::ptrdiff_t>(done));
            }
        } else {
            rowByRow();
        }
    } catch (...) {
        if (own && conn.InTransaction()) {
            try {
                conn.RollbackTrans();
            } catch (const DbError&) {
                // The batch's own error is the one to report.
            }
        }
        throw;
    }
    if (own) {
        conn.CommitTrans();
    }
    // Let go of the rows in order, each fetched ahead: the rows of a large batch are no longer in cache.
    for (size_t r = 0; r < rows.size(); ++r) {
        detail::PrefetchAhead(
            r, rows.size(), [&](size_t k) -> const std::vector<Value>& { return rows[k].values; }, false);
        rows[r].values = {};
    }
    return results;
}

}  // namespace orvado
