/*
 * Turns a repository's tables into sorted text rows and compares two such dumps. DumpTables lists
 * the table names, then reads each table whole; Differences looks up each row of one dump in the
 * other.
 */
#include "TableDump.h"

namespace managertest {

TableDump DumpTables(orvado::Connection& c, ProviderKind kind) {
    std::vector<std::u16string> names;
    // The names are collected before a table is read, so this recordset is closed by the time the
    // next query runs on the connection.
    for (orvado::Recordset rs = c.Execute(kind == ProviderKind::SQLite
                                              ? u"SELECT name FROM sqlite_master WHERE type = 'table'"
                                              : u"SELECT table_name FROM information_schema.tables WHERE "
                                                u"table_schema = current_schema() AND table_type = 'BASE TABLE'");
         !rs.Eof(); rs.MoveNext()) {
        names.push_back(rs[0].GetValue().ToText());
    }
    TableDump dump;
    for (const std::u16string& name : names) {
        std::string upper = orvado::ToUtf8(name);
        for (char& ch : upper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        // Creates the entry even when the table has no rows.
        auto& rows = dump[upper];
        for (orvado::Recordset rs = c.Execute(u"SELECT * FROM " + name); !rs.Eof(); rs.MoveNext()) {
            std::string row;
            for (size_t f = 0; f < rs.GetFields().Count(); ++f) {
                const orvado::Value v = rs[f].GetValue();
                // The values 2, null and x become "2|null|x".
                row += (f ? "|" : "") + (v.IsNull() ? std::string("null") : orvado::ToUtf8(v.ToText()));
            }
            // The multiset sorts the rows, so the order the database returns them in does not
            // matter.
            rows.insert(row);
        }
    }
    return dump;
}

std::map<std::string, std::vector<std::string>> Differences(const TableDump& before, const TableDump& after) {
    std::map<std::string, std::vector<std::string>> changed;
    const std::multiset<std::string> none;
    for (const auto& [table, rows] : after) {
        const auto old = before.find(table);
        // A table absent before counts as empty: its rows are all reported as added.
        const std::multiset<std::string>& was = old == before.end() ? none : old->second;
        for (const std::string& row : rows) {
            if (was.count(row) == 0) {
                changed[table].push_back("+" + row);
            }
        }
        for (const std::string& row : was) {
            if (rows.count(row) == 0) {
                changed[table].push_back("-" + row);
            }
        }
    }
    return changed;
}

}  // namespace managertest
