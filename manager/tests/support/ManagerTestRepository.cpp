/*
 * Makes a repository for a test by running the repository program as a child process, then opens a
 * session on it through which configuration is loaded and SQL is run. The test database must exist
 * before the child runs, and the session is opened only after the child succeeded. OnRepository
 * ties one such object to each test, with the database kind as the test's parameter.
 */
#include "ManagerTestRepository.h"

#include <fstream>
#include <sstream>

#include "ChildProcess.h"

namespace managertest {

namespace {

orvado::Command Bound(orvado::Connection& connection, const std::u16string& sql,
                      const std::vector<orvado::Value>& values) {
    orvado::Command command(connection, sql);
    for (size_t i = 0; i < values.size(); ++i) {
        command.SetParameter(i, values[i]);
    }
    return command;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

ManagerTestRepository::ManagerTestRepository(Db db) : db_(std::make_unique<adotest::TestDatabase>(db)) {
    Create(db_->File().empty() ? U8(db_->ConnectionString()) : db_->File());
    connection_ = db_->Connect();
}

void ManagerTestRepository::Create(const std::string& target) {
    std::vector<std::string> args{"create"};
    std::vector<std::string> environment;
    // An "=" tells a connection string from a file path, so a path must not contain one. The
    // password travels in the environment, not among the arguments.
    if (target.find('=') != std::string::npos) {
        const adotest::PgCluster& cluster = adotest::Cluster();
        args.insert(args.end(), {"--user", cluster.user});
        environment.push_back("ORV_REPOSITORY_PASSWORD=" + cluster.password);
    }
    args.push_back(target);
    const orvtest::ChildResult made = orvtest::RunChild(ORV_REPOSITORY_PROGRAM, args, environment);
    if (made.exitCode != 0) {
        throw std::runtime_error("orv-repository create failed: " + made.out + made.err);
    }
}

ManagerTestRepository::~ManagerTestRepository() {
    connection_.Close();
}

ProviderKind ManagerTestRepository::Provider() const {
    return Kind() == Db::SQLite || Kind() == Db::SQLiteOdbc ? ProviderKind::SQLite : ProviderKind::PostgreSQL;
}

orvado::Connection ManagerTestRepository::ConnectTo(const std::u16string& connectionString) {
    orvado::Connection connection;
    // The search is case-sensitive, and a string without this word is opened as it stands, with no
    // login added.
    if (connectionString.find(u"PostgreSQL") == std::u16string::npos) {
        connection.Open(connectionString);
    } else {
        const adotest::PgCluster& cluster = adotest::Cluster();
        connection.Open(connectionString, orvado::FromUtf8(cluster.user), orvado::FromUtf8(cluster.password));
    }
    return connection;
}

void ManagerTestRepository::Load(const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("cannot read " + file);
    }
    std::string statement;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("--")) {
            continue;
        }
        statement += line + "\n";
        // A statement ends only where ";" is the last character of a line; a space behind it makes
        // the statement run on into the next line.
        if (!line.empty() && line.back() == ';') {
            // Drops the ";" and the line break added above: "SELECT 1;" with its break has 10
            // characters and keeps 8.
            statement.resize(statement.size() - 2);
            ReplaceAll(statement, ":source_connection", "'Driver=SQLite3;Database=shop-source.db'");
            ReplaceAll(statement, ":target_connection", "'Driver=SQLite3;Database=shop-target.db'");
            connection_.Execute(orvado::FromUtf8(statement));
            statement.clear();
        }
    }
}

void ManagerTestRepository::LoadDemo() {
    Load(ORV_DEMO_CONFIGURATION);
}

void ManagerTestRepository::Run(const std::u16string& sql, const std::vector<orvado::Value>& values) {
    Bound(connection_, sql, values).Execute();
}

orvado::Value ManagerTestRepository::Scalar(const std::u16string& sql, const std::vector<orvado::Value>& values) {
    orvado::Recordset rs = Bound(connection_, sql, values).Execute();
    // The value is built before the recordset goes out of scope; without a row, an empty value is
    // returned.
    return rs.Eof() ? orvado::Value() : orvado::Value(rs[0].GetValue());
}

void OnRepository::SetUp() {
    repository = std::make_unique<ManagerTestRepository>(GetParam());
}

void OnRepository::TearDown() {
    repository.reset();
}

std::string ParamName(const ::testing::TestParamInfo<Db>& info) {
    return adotest::NameOf(info.param);
}

}  // namespace managertest
