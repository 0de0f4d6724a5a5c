// Commands: prepared statements with positional parameters, and calls of kept procedures on SQLite.
#include "AdoInternal.h"
#include "AdoNative.h"

namespace orvado {

namespace detail {

// A command's text, its parameter slots and what preparing made of them: a kept procedure, a
// native statement or an ODBC statement. Prepare fills these in on demand, Run executes them, and
// Unprepare drops them but leaves the slots with their values.
struct CommandState {
    std::shared_ptr<ConnectionState> cs;
    std::u16string text;
    bool prepared = false;
    std::unique_ptr<Statement> statement;
    std::vector<ParameterSlot> slots;
    std::optional<ProcedureDefinition> procedure;  // a kept procedure (SQLite)
    std::optional<NativeStatement> native;         // on a native session

    CommandState() = default;
    CommandState(const CommandState&) = delete;
    CommandState& operator=(const CommandState&) = delete;
    ~CommandState() { Unprepare(); }

    // Needs the connection the statement was prepared on, so it must run before cs is replaced.
    // With the native session gone there is nothing to deallocate, and the record is just dropped.
    void Unprepare() {
        prepared = false;
        statement.reset();
        procedure.reset();
        if (native && cs && cs->native) {
            cs->native->Deallocate(*native);
        }
        native.reset();
    }

    // Connection::Open raises the generation, so a statement prepared at 1 is dead once the same
    // connection is reopened at 2. Reads cs unchecked: Prepare tests it first.
    bool NativeLive() const { return native && cs->native && native->generation == cs->generation; }

    void PrepareStatement() {
        if (cs->native) {
            native = cs->native->Prepare(text);
            // Slots are replaced only when their number changes, so values already set survive a
            // new preparation: two slots for two marks stay, while a new command goes from none to
            // two empty ones.
            if (slots.size() != native->parameterCount) {
                slots.assign(native->parameterCount, ParameterSlot{});
            }
            for (size_t i = 0; i < slots.size() && i < native->sqlTypes.size(); ++i) {
                slots[i].described = true;
                slots[i].sqlType = native->sqlTypes[i];
            }
            return;
        }
        statement = std::make_unique<Statement>(cs);
        ApplyTimeout(*statement);
        statement->Check(detail::Prepare(*statement, text));
        SQLSMALLINT count = 0;
        statement->Check(SQLNumParams(statement->h, &count));
        if (slots.size() != static_cast<size_t>(count)) {
            slots.assign(static_cast<size_t>(count), ParameterSlot{});
        }
        for (size_t i = 0; i < slots.size(); ++i) {
            ParameterSlot& s = slots[i];
            s.boundC = 0;  // a new handle has nothing bound
            if (cs->describeParams) {
                DescribeParameter(*statement, static_cast<SQLUSMALLINT>(i + 1), s);
            }
        }
    }

    // Cheap to repeat: what is still usable is kept. On a first preparation `prepared` is set
    // last, so after a failure the next call starts again.
    void Prepare() {
        if (!cs) {
            Raise(hresult::InvalidConnection,
                  u"The connection cannot be used to perform this operation. It is either closed or invalid "
                  u"in this "
                  u"context.",
                  u"ADODB.Command");
        }
        cs->RequireOpen(u"ADODB.Command");
        // A procedure counts as ready without being looked up again; a statement must still have
        // its handle, or belong to the current opening of the connection.
        if (prepared && (procedure || (statement && statement->h != nullptr) || NativeLive())) {
            return;
        }
        if (prepared && !procedure) {
            // The statement went to a recordset, or the connection was closed and opened again.
            PrepareStatement();
            return;
        }
        cs->errors.clear();
        // Decided by dialect, before any native session is considered, so calls of kept procedures
        // take this path on both kinds of SQLite session. Other text falls through to
        // PrepareStatement.
        if (cs->dialect == DialectKind::SQLite) {
            if (auto call = ParseCallEscape(text)) {
                procedure = FindProcedure(cs, call->name);
                if (!procedure) {
                    Raise(hresult::ErrorsInCommand, u"The procedure " + call->name + u" does not exist.",
                          cs->source);
                }
                // For a procedure of two parameters only a call with exactly two marks passes;
                // three marks, or one mark beside a literal, are refused.
                if (!call->onlyMarks || call->marks != procedure->parameters.size()) {
                    procedure.reset();
                    Raise(hresult::ErrorsInCommand,
                          u"The call of " + call->name + u" must pass one \"?\" for each of its parameters.",
                          cs->source);
                }
                // Unlike in PrepareStatement the slots are always renewed, so values set before a
                // change of connection are lost here.
                slots.assign(procedure->parameters.size(), ParameterSlot{});
                for (size_t i = 0; i < slots.size(); ++i) {
                    slots[i].name = procedure->parameters[i].name;
                    slots[i].described = true;
                    SqlTypeOfDeclaration(procedure->parameters[i].type, slots[i].sqlType, slots[i].size,
                                         slots[i].digits);
                }
                prepared = true;
                return;
            }
        }
        PrepareStatement();
        prepared = true;
    }

    // Executes with the slots' values; `record` sends the text to the recorder first.
    Recordset Run(int64_t* recordsAffected, bool record) {
        Prepare();
        cs->errors.clear();
        // -1 stands for an unknown count, and a procedure call leaves it so.
        if (recordsAffected != nullptr) {
            *recordsAffected = -1;
        }
        if (procedure) {
            if (record) {
                Record(text);
            }
            RunProcedure(cs, *procedure, slots);
            return Recordset();
        }
        if (native) {
            std::vector<Value> values;
            values.reserve(slots.size());
            for (const ParameterSlot& slot : slots) {
                values.push_back(slot.value);
            }
            // Recorded after preparing but before executing: a text that fails to prepare is not
            // recorded, one that fails to run is.
            if (record) {
                Record(text);
            }
            NativeResult result = cs->native->OpenPrepared(*native, values);
            if (recordsAffected != nullptr) {
                *recordsAffected = result.affected;
            }
            return MakeRowset(cs, std::move(result));
        }
        Statement& st = *statement;
        // Bound anew at each run, since values may have changed; ODBC counts parameters from 1,
        // the slots from 0.
        for (size_t i = 0; i < slots.size(); ++i) {
            BindParameter(st, static_cast<SQLUSMALLINT>(i + 1), slots[i]);
        }
        if (record) {
            Record(text);
        }
        const SQLRETURN rc = ExecutePrepared(st);
        // SQL_NO_DATA is no error: an UPDATE or DELETE that matched no row answers with it.
        if (rc != SQL_NO_DATA) {
            st.Check(rc);
        }
        if (recordsAffected != nullptr) {
            SQLLEN rows = -1;
            if (SQL_SUCCEEDED(SQLRowCount(st.h, &rows))) {
                *recordsAffected = rows;
            }
        }
        SQLSMALLINT columns = 0;
        st.Check(SQLNumResultCols(st.h, &columns));
        // Moving the statement out leaves `prepared` true with no handle, which sends the next
        // Prepare to PrepareStatement; the slots keep their values.
        if (columns > 0) {
            // The rows keep the statement; the next execution prepares a new one.
            return MakeRecordset(std::move(statement));
        }
        // SQL_CLOSE ends the execution but keeps the handle and its prepared text for the next
        // run.
        SQLFreeStmt(st.h, SQL_CLOSE);
        return Recordset();
    }
};

Recordset RunCommand(CommandState& command, int64_t* recordsAffected, bool record) {
    return command.Run(recordsAffected, record);
}

// Only for a command on a native session whose text is not a procedure call; otherwise `native` is
// empty. The reference lasts until the command is unprepared or prepared again.
const NativeStatement& NativeStatementOf(CommandState& command) {
    command.Prepare();
    return *command.native;
}

}  // namespace detail

using detail::Raise;

// Parameter

const std::u16string& Parameter::Name() const {
    return slot_->name;
}

int32_t Parameter::Type() const {
    // A described type wins over the value. Without one the answer follows the value: I8 while it
    // holds an integer, WStr once it holds text.
    if (slot_->described) {
        return DbTypeFromSqlType(slot_->sqlType);
    }
    switch (slot_->value.Kind()) {
        case ValueKind::Bool:
            return dbtype::Bool;
        case ValueKind::Int:
            return dbtype::I8;
        case ValueKind::Double:
            return dbtype::R8;
        case ValueKind::Timestamp:
            return dbtype::DbTimestamp;
        case ValueKind::Text:
            return dbtype::WStr;
        default:
            return dbtype::Empty;
    }
}

const Value& Parameter::GetValue() const {
    return slot_->value;
}
void Parameter::SetValue(Value value) {
    slot_->value = std::move(value);
}

// Parameters

size_t Parameters::Count() const {
    return state_->slots.size();
}

Parameter Parameters::operator[](size_t index) const {
    if (index >= state_->slots.size()) {
        Raise(hresult::ItemNotFound,
              u"Item cannot be found in the collection corresponding to the requested name or ordinal.",
              u"ADODB.Parameters");
    }
    // Points into the slot vector, so it is valid only until the slots are replaced, as by a new
    // command text.
    return Parameter(&state_->slots[index]);
}

// Command

Command::Command() : state_(std::make_unique<detail::CommandState>()) {}

Command::Command(const Connection& connection, std::u16string_view text) : Command() {
    SetActiveConnection(connection);
    SetCommandText(text);
}

// Defaulted here because destroying the state needs the full CommandState, which only this file
// defines.
Command::~Command() = default;
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(Command&&) noexcept = default;

void Command::SetActiveConnection(const Connection& connection) {
    // Must come first: deallocating needs the old connection.
    state_->Unprepare();
    state_->cs = connection.state_;
}

void Command::SetCommandText(std::u16string_view text) {
    state_->Unprepare();
    // The slots belong to the old text; kept, their values could pass to a new text with as many
    // marks.
    state_->slots.clear();
    state_->text = std::u16string(text);
}

const std::u16string& Command::CommandText() const {
    return state_->text;
}

// Ignored: Run prepares every command anyway.
void Command::SetPrepared(bool) {}

Parameters Command::GetParameters() {
    // The slots exist only after preparing, so this needs a connection and the text, and can
    // raise. The result points to this command's state and must not outlive it.
    state_->Prepare();
    return Parameters(state_.get());
}

void Command::SetParameter(size_t index, Value value) {
    GetParameters()[index].SetValue(std::move(value));
}

Recordset Command::Execute(int64_t* recordsAffected) {
    return state_->Run(recordsAffected, true);
}

}  // namespace orvado
