// Procedures kept as SQL text in a catalogue table, for SQLite, which has no stored procedures: the
// system's repository calls procedures, and SQLite is its embedded database.
#include <set>

#include "AdoNative.h"

namespace orvado {

namespace detail {

namespace {

// Keeps named procedures as rows of a table in a SQLite database and runs their bodies statement
// by statement as one unit of work. DefineProcedure checks a definition with the parsers that
// later read it back, then stores it; FindProcedure and ListProcedures turn stored rows into
// definitions again. RunProcedure takes such a definition with the caller's slots, which it
// matches to the marks in the body by position. The table comes into being with a definition, so
// lookups first ask whether it is there.
constexpr char16_t kSource[] = u"ADODB.Connection";

// Lets a lookup in a database where nothing was ever defined answer "none"; selecting from the
// missing table would be an SQL error.
bool CatalogueExists(const std::shared_ptr<ConnectionState>& cs) {
    const auto rows =
        QueryInternal(cs, u"select count(*) from sqlite_master where type = 'table' and name = ?",
                      {Value(kProcedureTable)});
    // count(*) yields a row even when nothing matches, so it is the number that decides, not the
    // presence of a row.
    return !rows.empty() && rows[0][0].Kind() == ValueKind::Int && rows[0][0].AsInt() > 0;
}

// Relies on the column order name, parameters, body, which both selects below keep. Parameters or
// a body that are not text are read as empty.
ProcedureDefinition FromRow(const std::vector<Value>& row) {
    ProcedureDefinition p;
    p.name = row[0].Kind() == ValueKind::Text ? row[0].AsText() : row[0].ToText();
    p.parameters = ParseParameterList(row[1].Kind() == ValueKind::Text ? row[1].AsText() : std::u16string());
    p.body = row[2].Kind() == ValueKind::Text ? row[2].AsText() : std::u16string();
    return p;
}

// The open test comes first, so a closed connection is reported as closed whatever its dialect.
void RequireSQLite(const ConnectionState& cs) {
    cs.RequireOpen(kSource);
    if (cs.dialect != DialectKind::SQLite) {
        Raise(hresult::FeatureNotAvailable,
              u"Procedures kept by the data-access layer are for SQLite; this database has stored procedures "
              u"of its own.",
              kSource);
    }
}

}  // namespace

// The name column is declared `collate nocase`, so ASCII case does not matter here, and as the
// primary key it lets at most one row match. A missing table and a missing name give the same
// nullopt.
std::optional<ProcedureDefinition> FindProcedure(const std::shared_ptr<ConnectionState>& cs,
                                                 std::u16string_view name) {
    if (!CatalogueExists(cs)) {
        return std::nullopt;
    }
    const auto rows = QueryInternal(
        cs, std::u16string(u"select name, parameters, body from ") + kProcedureTable + u" where name = ?",
        {Value(name)});
    if (rows.empty()) {
        return std::nullopt;
    }
    return FromRow(rows[0]);
}

std::vector<ProcedureDefinition> ListProcedures(const std::shared_ptr<ConnectionState>& cs) {
    std::vector<ProcedureDefinition> out;
    if (!CatalogueExists(cs)) {
        return out;
    }
    for (const auto& row : QueryInternal(
             cs, std::u16string(u"select name, parameters, body from ") + kProcedureTable + u" order by name",
             {})) {
        out.push_back(FromRow(row));
    }
    return out;
}

void RunProcedure(const std::shared_ptr<ConnectionState>& cs, const ProcedureDefinition& procedure,
                  std::vector<ParameterSlot>& slots) {
    // The body is one unit. On its own it takes the write lock at its start, as BeginTrans does: a
    // unit that has read cannot write once another session has committed, and would fail, not wait.
    for (size_t i = 0; i < slots.size(); ++i) {
        // Done before the unit begins, so a value refused here leaves nothing to roll back. The
        // position passed on counts from 1.
        RequireStorableText(slots[i].value, i + 1);
    }
    // SQLite refuses a BEGIN inside a transaction, so within the caller's own a savepoint marks
    // the unit; releasing it leaves the final commit to the caller.
    const bool own = !cs->inTransaction;
    cs->ExecuteInternal(own ? u"BEGIN IMMEDIATE" : u"SAVEPOINT ado_procedure_call");
    try {
        for (const std::u16string& statement : SplitStatements(procedure.body)) {
            const std::vector<Mark> marks = FindMarks(statement);
            std::u16string text;
            size_t last = 0;
            // One entry for each mark, not for each parameter: marks for parameters 1, 0, 1 give
            // three question marks, bound from slots[1], slots[0] and slots[1].
            std::vector<ParameterSlot> bound(marks.size());
            for (size_t k = 0; k < marks.size(); ++k) {
                const Mark& m = marks[k];
                // A raise here is inside the try, so the statements of the body that already ran
                // are undone.
                if (m.parameter >= slots.size()) {
                    Raise(hresult::ErrorsInCommand,
                          u"The body of procedure " + procedure.name +
                              u" uses a parameter it does not declare.",
                          cs->source);
                }
                // Copies the text between the previous mark and this one. A first mark at position
                // 10 with length 3 copies characters 0 to 9 and sets `last` to 13. This needs the
                // marks in ascending order.
                text.append(statement, last, m.position - last);
                text += u'?';
                last = m.position + m.length;
                const ParameterSlot& from = slots[m.parameter];
                bound[k].value = from.value;
                bound[k].described = from.described;
                bound[k].sqlType = from.sqlType;
                bound[k].size = from.size;
                bound[k].digits = from.digits;
            }
            text.append(statement, last, std::u16string::npos);
            if (cs->native) {
                std::vector<Value> values;
                for (const ParameterSlot& b : bound) {
                    values.push_back(b.value);
                }
                cs->native->ExecuteInternal(text, values);
                continue;
            }
            // Lives for one pass of the loop, so its handle is let go before the next statement
            // and before the COMMIT or RELEASE.
            Statement st(cs);
            ApplyTimeout(st);
            st.Check(Prepare(st, text));
            for (size_t k = 0; k < bound.size(); ++k) {
                BindParameter(st, static_cast<SQLUSMALLINT>(k + 1), bound[k]);
            }
            const SQLRETURN rc = ExecutePrepared(st);
            // ODBC answers SQL_NO_DATA when an update or delete touched no row, which is no
            // failure of the procedure.
            if (rc != SQL_NO_DATA) {
                st.Check(rc);
            }
        }
    } catch (...) {
        // The rollback runs on the same connection and may change its error records, so those of
        // the failed statement are copied first and put back before the rethrow.
        const std::vector<ErrorRecord> errors = cs->errors;
        try {
            if (own) {
                cs->ExecuteInternal(u"ROLLBACK");
            } else {
                // ROLLBACK TO undoes the work but keeps the savepoint on SQLite's stack; the
                // RELEASE takes it off.
                cs->ExecuteInternal(u"ROLLBACK TO ado_procedure_call");
                cs->ExecuteInternal(u"RELEASE ado_procedure_call");
            }
        } catch (const DbError&) {
            // The statement's own error is the one to report.
        }
        cs->errors = errors;
        throw;
    }
    cs->ExecuteInternal(own ? u"COMMIT" : u"RELEASE ado_procedure_call");
}

}  // namespace detail

// All checks come before the first write, so a refused definition leaves the database as it was.
// Defining an existing name replaces that procedure.
void Connection::DefineProcedure(std::u16string_view name, const std::vector<ProcedureParameter>& parameters,
                                 std::u16string_view body) {
    detail::ConnectionState& cs = *state_;
    detail::RequireSQLite(cs);
    cs.errors.clear();
    // The name must come back unchanged from the parser of call escapes, so that what is stored
    // can also be spelled in a call.
    auto call = detail::ParseCallEscape(u"{call " + std::u16string(name) + u"}");
    if (!call || call->name != name || name.find(u'.') != std::u16string_view::npos) {
        detail::Raise(hresult::InvalidArgument, u"\"" + std::u16string(name) + u"\" is not a procedure name.",
                      detail::kSource);
    }
    std::u16string declaration;
    std::set<std::u16string> seen;
    for (const ProcedureParameter& p : parameters) {
        // Names that differ only in ASCII case count as the same: "Id" and "ID" both become "ID"
        // and the second is refused.
        if (!seen.insert(detail::ToUpperAscii(p.name)).second) {
            detail::Raise(hresult::InvalidArgument, u"The parameter " + p.name + u" is declared twice.",
                          detail::kSource);
        }
        // Parameters `a` of type `int` and `b` of type `text` become "a int, b text", the form
        // FromRow parses.
        declaration += (declaration.empty() ? u"" : u", ") + p.name + u" " + p.type;
    }
    // What is stored must read back as what was given.
    if (detail::ParseParameterList(declaration).size() != parameters.size()) {
        detail::Raise(hresult::InvalidArgument, u"The parameter declarations cannot be stored as given.",
                      detail::kSource);
    }
    const std::vector<std::u16string> statements = detail::SplitStatements(body);
    if (statements.empty()) {
        detail::Raise(hresult::InvalidArgument,
                      u"The body of procedure " + std::u16string(name) + u" is empty.", detail::kSource);
    }
    for (const std::u16string& statement : statements) {
        for (const detail::Mark& m : detail::FindMarks(statement)) {
            // Mark indexes count from 0: with two parameters 0 and 1 pass and 2 is refused. The
            // definer learns of it here, before a caller runs the body.
            if (m.parameter >= parameters.size()) {
                detail::Raise(hresult::InvalidArgument,
                              u"The body of procedure " + std::u16string(name) +
                                  u" uses a parameter it does not declare.",
                              detail::kSource);
            }
        }
    }
    // The nocase key is what makes the insert below replace: defining "GetUser" after "getuser"
    // conflicts with the old row, which gives way to the new spelling and body.
    cs.ExecuteInternal(
        std::u16string(u"create table if not exists ") + detail::kProcedureTable +
        u" (name text not null primary key collate nocase, parameters text not null, body text not null)");
    detail::QueryInternal(state_,
                          std::u16string(u"insert or replace into ") + detail::kProcedureTable +
                              u" (name, parameters, body) values (?, ?, ?)",
                          {Value(name), Value(declaration), Value(body)});
}

void Connection::DropProcedure(std::u16string_view name) {
    detail::ConnectionState& cs = *state_;
    detail::RequireSQLite(cs);
    cs.errors.clear();
    // A delete that matches nothing would succeed silently, and one on a missing table would fail
    // with an SQL error; asking first turns both into ItemNotFound.
    if (!detail::FindProcedure(state_, name)) {
        detail::Raise(hresult::ItemNotFound, u"The procedure " + std::u16string(name) + u" does not exist.",
                      detail::kSource);
    }
    detail::QueryInternal(state_,
                          std::u16string(u"delete from ") + detail::kProcedureTable + u" where name = ?",
                          {Value(name)});
}

}  // namespace orvado
