// A statement with `:name` parameters over a prepared orvado::Command.
//
//   SqlStatement advance(connection, u"UPDATE ORV_SEQUENCE SET CURVAL = :NEW WHERE TABLENAME = :T "
//                                    u"AND CURVAL = :OLD");
//   advance.setParam(u"new", 8);      // names without regard to case; every occurrence is bound
//   ...
//   if (advance.execute() != 1) { ... }
//
// A parameter is ":" followed by a letter or "_" and then letters, digits and "_". A ":" inside a
// quoted literal ('...'), a quoted name ("..."), a comment (-- to the end of the line, /* ... */),
// and "::" (a cast) are text. The statement is prepared on first use and reused; values keep from
// one execution to the next, and every parameter needs one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Ado.h"

// The statement with "?" in place of each parameter, the distinct names in their first spelling and
// order, and for each "?" the position of its name.
struct NamedParameters {
    std::u16string positional;
    std::vector<std::u16string> names;
    std::vector<size_t> occurrences;
};
NamedParameters ParseNamedParameters(std::u16string_view sql);

class SqlStatement {
public:
    SqlStatement(orvado::Connection connection, std::u16string_view sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    const std::vector<std::u16string>& paramNames() const { return parsed_.names; }
    // A name the statement lacks throws DatasetError (MissingParameter).
    void setParam(std::u16string_view name, orvado::Value value);

    // Runs a statement that changes rows; answers the rows changed (-1 when the driver does not say).
    int64_t execute();
    // Runs a query; its rows.
    orvado::Recordset open();

private:
    orvado::Command& bound();

    orvado::Connection connection_;
    NamedParameters parsed_;
    std::vector<orvado::Value> values_;
    std::vector<bool> given_;
    std::unique_ptr<orvado::Command> command_;
};
