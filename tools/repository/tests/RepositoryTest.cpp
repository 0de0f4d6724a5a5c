/*
 * Gives each test a database of its own and two routes into it: SQL on conn, and adapter
 * connections opened under a name. SetUp makes the database and connects, MakeRepository fills it,
 * and TearDown closes everything again. Run and Scalar bind their values through Prepared, while
 * Rows and Dump turn rows into text through RowText. Adapter names are kept in opened_ between
 * OpenAdapter and TearDown. Dump and FileBytes turn a whole database or file into one string, so
 * that two states can be compared.
 */
#include "RepositoryTest.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "AdoCommand.h"
#include "ORVRepositoryCatalogue.h"
#include "data/ORVCollection.h"
#include "data/ORVProperty.h"
#include "engine/ORVAdapter.h"

namespace repotest {

namespace {

std::u16string Number(size_t n) {
    return orvado::FromUtf8(std::to_string(n));
}

orvado::Command Prepared(orvado::Connection& connection, const std::u16string& sql,
                         const std::vector<orvado::Value>& values) {
    orvado::Command command(connection, sql);
    for (size_t i = 0; i < values.size(); ++i) {
        command.SetParameter(i, values[i]);
    }
    return command;
}

std::string RowText(const orvado::Recordset& rs) {
    std::string line;
    for (size_t c = 0; c < rs.GetFields().Count(); ++c) {
        line += (c == 0 ? "" : "|") + adotest::Text(rs[c].GetValue());
    }
    return line;
}

}  // namespace

void Repository::SetUp() {
    db = std::make_unique<adotest::TestDatabase>(GetParam());
    conn = db->Connect();
    ORVAdapter::gGetError(true);
}

void Repository::TearDown() {
    // The adapter's connections go first, then conn, and only then the database they work on.
    for (const KXString& name : opened_) {
        ORVAdapter::gClose(u"OLEDB", name);
    }
    ORVAdapter::gGetError(true);
    conn.Close();
    db.reset();
}

void Repository::MakeRepository() {
    // ASSERT_EQ leaves only this function, so the caller runs on after the failure has been
    // recorded.
    ASSERT_EQ(ORVRepositoryBuilder(conn).Create(), ORVRepositoryBuilder::Outcome::Created);
}

std::vector<std::string> Repository::ToolTarget() const {
    if (Sqlite()) {
        return {db->File()};
    }
    return {"--user", U8(db->User()), U8(db->ConnectionString())};
}

std::vector<std::string> Repository::Findings() {
    std::vector<std::string> out;
    for (const ORVRepositoryFinding& f : ORVRepositoryBuilder(conn).Check()) {
        out.push_back(U8(f.text));
    }
    return out;
}

void Repository::Run(const std::u16string& sql, const std::vector<orvado::Value>& values) {
    Prepared(conn, sql, values).Execute();
}

orvado::Value Repository::Scalar(const std::u16string& sql, const std::vector<orvado::Value>& values) {
    orvado::Recordset rs = Prepared(conn, sql, values).Execute();
    return rs.Eof() ? orvado::Value() : rs[0].GetValue();
}

std::vector<std::string> Repository::Rows(const std::u16string& sql) {
    std::vector<std::string> out;
    for (orvado::Recordset rs = conn.Execute(sql); !rs.Eof(); rs.MoveNext()) {
        out.push_back(RowText(rs));
    }
    return out;
}

ORVConnection* OpenAdapter(const KXString& name, const std::u16string& connectionString,
                           const std::u16string& user, const std::u16string& password) {
    KXSmartPtr<ORVPropertyCollection> given = new ORVPropertyCollection;
    const uint32_t readWrite = ORVProperty::Read | ORVProperty::Write;
    given->Add(ORVProperty(u"Provider", ORVData(KXString(u"Other")), readWrite));
    given->Add(ORVProperty(u"ConnectionString", ORVData(KXString(connectionString)), readWrite));
    // Without a user no login is given at all, and a password alone is ignored.
    if (!user.empty()) {
        given->Add(ORVProperty(u"User", ORVData(KXString(user)), readWrite));
        given->Add(ORVProperty(u"Password", ORVData(KXString(password)), readWrite | ORVProperty::Secure));
    }
    return ORVAdapter::gOpen(u"OLEDB", name, *given);
}

ORVConnection* Repository::OpenAdapter(const KXString& name) {
    ORVConnection* connection =
        repotest::OpenAdapter(name, db->ConnectionString(), db->User(), db->Password());
    // Only a successful open is noted, and only once per name: opening "repository" twice leaves
    // one entry, so TearDown closes it once.
    if (connection && std::find(opened_.begin(), opened_.end(), name) == opened_.end()) {
        opened_.push_back(name);
    }
    return connection;
}

std::string Dump(orvado::Connection& connection) {
    std::ostringstream out;
    const ORVRepositoryCatalogue catalogue = ORVRepositoryCatalogue::Read(connection);
    for (const auto& r : catalogue.relations) {
        out << (r.view ? "view " : "table ") << U8(r.name) << "\n";
        for (const auto& c : r.columns) {
            out << "  " << U8(c.name) << " " << U8(c.type) << "\n";
        }
    }
    for (const auto& i : catalogue.indexes) {
        out << "index " << U8(i.name) << " of " << U8(i.table) << (i.unique ? " unique" : "") << "\n";
    }
    for (const auto& p : catalogue.procedures) {
        out << "procedure " << U8(p.name) << "\n" << U8(p.body) << "\n";
    }
    for (const auto& r : catalogue.relations) {
        // A view's rows come from elsewhere in the database, so only its name and columns are
        // listed.
        if (r.view) {
            continue;
        }
        std::u16string order;
        // Orders by column positions, so three columns give "1, 2, 3" and the text doesn't depend
        // on the order in which the database happens to return rows.
        for (size_t c = 1; c <= r.columns.size(); ++c) {
            order += (c == 1 ? u"" : u", ") + Number(c);
        }
        out << "rows of " << U8(r.name) << "\n";
        for (orvado::Recordset rs = connection.Execute(u"SELECT * FROM " + r.name + u" ORDER BY " + order);
             !rs.Eof(); rs.MoveNext()) {
            out << "  " << RowText(rs) << "\n";
        }
    }
    return out.str();
}

std::string FileBytes(const std::string& path) {
    // A file that can't be opened gives the empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string SchemaOf(const adotest::TestDatabase& db) {
    const std::string text = U8(db.ConnectionString());
    const std::string marker = "set search_path to ";
    const size_t at = text.find(marker);
    // For "{set search_path to t7}" the marker starts at 1 and is 19 characters long, the brace
    // stands at 22, and 22 - 1 - 19 = 2 characters from position 20 give "t7". Text without the
    // marker gives an empty string.
    return at == std::string::npos ? std::string()
                                   : text.substr(at + marker.size(), text.find('}', at) - at - marker.size());
}

std::string ParamName(const ::testing::TestParamInfo<Db>& info) {
    return adotest::NameOf(info.param);
}

}  // namespace repotest
