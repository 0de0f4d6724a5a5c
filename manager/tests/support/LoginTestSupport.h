// What the tests of the login share: the stores emptied, a connection stored as the user would have
// it, and the login window typed into as a user types.
//
//   managertest::ClearStores();
//   managertest::StoreConnection(u"Local"_s, managertest::UserConnectionString(*repository));
//   TADOLoginFRM login;
//   managertest::TypeLogin(login, u"administrator"_s, u"quillfeatherz"_s);   // and clicks Ok
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "ManagerTestRepository.h"

class TADOLoginFRM;

namespace managertest {

// Empties the user's and the machine's registry stores.
void ClearStores();

// The repository's connection string as a user stores it: with the cluster's user and password on
// PostgreSQL.
QString UserConnectionString(const ManagerTestRepository& repository);
// The cluster's password.
QString ClusterPassword();

// Stores the connection as the only one of the user's list, selected.
void StoreConnection(const QString& name, const QString& connectionString, const QString& userName = QString());

// While it lives, this process reads and writes the registry stores that a program started with
// `XDG_CONFIG_HOME=<folder>/config` and `ORV_ETC=<folder>/etc` uses (StoreEnvironment), so that a
// test sees what such a child wrote; the test's own stores come back after.
class ScopedStoreFolders {
public:
    explicit ScopedStoreFolders(const std::string& folder);
    ~ScopedStoreFolders();
    ScopedStoreFolders(const ScopedStoreFolders&) = delete;
    ScopedStoreFolders& operator=(const ScopedStoreFolders&) = delete;

    // The child's environment entries for those stores.
    static std::vector<std::string> StoreEnvironment(const std::string& folder);
    // The user's store file of such a child.
    static std::string UserStoreFile(const std::string& folder);

private:
    std::string machine_;
    std::string user_;
};

// Shows the window (when it is not yet), fills in the user and the password as typed, and clicks Ok.
void TypeLogin(TADOLoginFRM& login, const QString& user, const QString& password);

// A repository of the test's own that the user's one connection, "Local", names; the stores are empty
// before and after, and so are the login values.
class OnLoginRepository : public OnRepository {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace managertest
