// The shop demo for a test, made as a user makes it: tools/demo/run-demo.sh --prepare in a temporary
// folder, with a source of customers and orders, an empty target with its TOTAL column, and a
// repository holding the profile DemoShop and its user exits; on SQLite files, or with the repository
// and the target in a PostgreSQL database of the test's own in the tests' cluster (whose password the
// target's login then finds in a password file that PGPASSFILE names while the demo lives). Removed
// with everything of it, the CRC files its runs leave beside orv-server included.
//
//   managertest::DemoRepository demo(Db::SQLite);
//   orvado::Connection repository = demo.Connect();
//   LoginValues() = MakeLoginValues(demo.Provider(), demo.UserConnectionString());
//   EXPECT_LE(demo.RunProfile("DemoShop").exitCode, 1);        // 1: done with warnings
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ManagerTestRepository.h"

namespace managertest {

class DemoRepository {
public:
    // `environment`: entries ("NAME=value") for the demo's script, such as the stores that the manager's
    // connection it stores goes to.
    explicit DemoRepository(Db db, int orders = 200, int customers = 40, std::vector<std::string> environment = {});
    ~DemoRepository();
    DemoRepository(const DemoRepository&) = delete;
    DemoRepository& operator=(const DemoRepository&) = delete;

    Db Kind() const { return db_; }
    ProviderKind Provider() const { return db_ == Db::SQLite ? ProviderKind::SQLite : ProviderKind::PostgreSQL; }
    const std::string& Folder() const { return folder_; }
    // The repository's connection string as a user stores it (with the cluster's login on PostgreSQL).
    QString UserConnectionString() const;
    // The same without user and password.
    QString ConnectionString() const;
    // The target shop's database as the demo's configuration names it.
    QString TargetConnectionString() const;
    orvado::Connection Connect() const;
    orvado::Connection ConnectTarget() const;
    // The shop's own database, the demo's source (SQLite on both kinds of repository).
    orvado::Connection ConnectSource() const;
    // The password of the repository's login; empty on SQLite.
    std::string Password() const;
    // orv-server runs the profile (or group) `name` on the repository at verbose 1, as a user starts it.
    orvtest::ChildResult RunProfile(const std::string& name) const;
    // What the demo's script printed.
    const std::string& Output() const { return output_; }
    // The file of the repository's key pair, which opens its sealed values.
    std::string KeyFile() const { return folder_ + "/demo/repository.key"; }
    // orv-server run on the repository as the demo runs it, with these switches (e.g. "/PROFILE:DemoShop").
    orvtest::ChildResult RunServer(const std::vector<std::string>& switches) const;

private:
    Db db_;
    std::string folder_;
    std::string database_;  // PostgreSQL
    std::string output_;
    QByteArray savedPassFile_;
    bool hadPassFile_ = false;
};

}  // namespace managertest
