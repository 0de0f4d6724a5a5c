// Batches: rows of parameter values for prepared statements, executed in order with a result per row.
#include "AdoInternal.h"
#include "AdoNative.h"
#include "AdoPrefetch.h"

namespace orvado {

namespace detail {

namespace {
constexpr char16_t kSource[] = u"ADODB.Batch";
}

struct BatchRow {
    size_t statement;
    std::vector<Value> values;
};

struct BatchState {
    Connection connection;
    std::vector<Command> commands;
    std::vector<size_t> parameterCounts;
    std::vector<BatchRow> rows;
};

namespace {

std::vector<BatchResult> ExecuteNative(NativeSession& session, const std::vector<Command>& commands,
                                       const std::vector<CommandState*>& states,
                                       const std::vector<BatchRow>& rows) {
    std::vector<NativeBatchStatement> statements;
    std::vector<bool> used(commands.size(), false);
    for (const BatchRow& row : rows) {
        used[row.statement] = true;
    }
    for (size_t i = 0; i < commands.size(); ++i) {
        statements.push_back(NativeBatchStatement{&NativeStatementOf(*states[i]), commands[i].CommandText()});
        if (used[i]) {
            Record(commands[i].CommandText());
        }
    }
    std::vector<NativeBatchRow> nativeRows;
    nativeRows.reserve(rows.size());
    for (const BatchRow& row : rows) {
        nativeRows.push_back(NativeBatchRow{row.statement, &row.values});
    }
    return session.ExecuteBatch(statements, nativeRows);
}

}  // namespace

}  // namespace detail

Batch::Batch(const Connection& connection) : state_(std::make_unique<detail::BatchState>()) {
    state_->connection = connection;
}
Batch::~Batch() = default;
Batch::Batch(Batch&&) noexcept = default;
Batch& Batch::operator=(Batch&&) noexcept = default;

size_t Batch::AddStatement(std::u16string_view sql) {
    Command command(state_->connection, sql);
    state_->parameterCounts.push_back(command.GetParameters().Count());
    state_->commands.push_back(std::move(command));
    return state_->commands.size() - 1;
}

void Batch::AddRow(size_t statement, std::vector<Value> values) {
    if (statement >= state_->commands.size()) {
        detail::Raise(hresult::InvalidArgument, u"The batch has no statement of that number.",
                      detail::kSource);
    }
    if (values.size() != state_->parameterCounts[statement]) {
        detail::Raise(
            hresult::InvalidArgument,
            u"The statement takes " + detail::FromAscii(std::to_string(state_->parameterCounts[statement])) +
                u" values; the row gives " + detail::FromAscii(std::to_string(values.size())) + u".",
            detail::kSource);
    }
    state_->rows.push_back(detail::BatchRow{statement, std::move(values)});
}

size_t Batch::RowCount() const {
    return state_->rows.size();
}

std::vector<BatchResult> Batch::Execute() {
    detail::BatchState& s = *state_;
    std::vector<detail::BatchRow> rows = std::move(s.rows);
    s.rows.clear();
    std::vector<BatchResult> results(rows.size());
    if (rows.empty()) {
        return results;
    }
    Connection& conn = s.connection;
    conn.state_->RequireOpen(detail::kSource);
    const bool own = !conn.InTransaction();
    if (own) {
        conn.BeginTrans();
    }
    conn.state_->cancelRequested.store(false);
    // Row by row through commands, for ODBC sessions. Each statement's text reaches the recorder
    // once per batch, not once per row.
    auto rowByRow = [&] {
        std::vector<bool> recorded(s.commands.size(), false);
        for (size_t r = 0; r < rows.size(); ++r) {
            Command& command = s.commands[rows[r].statement];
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
            std::vector<detail::CommandState*> states;
            for (Command& command : s.commands) {
                states.push_back(command.state_.get());
            }
            results = detail::ExecuteNative(*conn.state_->native, s.commands, states, rows);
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
        detail::PrefetchAhead(r, rows.size(), [&](size_t k) -> const std::vector<Value>& { return rows[k].values; },
                              false);
        rows[r].values = {};
    }
    return results;
}

}  // namespace orvado
