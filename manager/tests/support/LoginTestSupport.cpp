/*
 * Puts the registry stores and the login window into the state that a login test needs. The
 * fixture empties the stores first, lets its base make the repository, and only then stores the
 * connection, because the stored string is built from that repository. Tests then type into the
 * window through TypeLogin, and TearDown empties what the login left behind.
 */
#include "LoginTestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "FRMADOLogin.h"
#include "ScreenshotTour.h"
#include "UNTConnections.h"
#include "UNTLoginValues.h"
#include "WinRegistry.h"

namespace managertest {

void ClearStores() {
    orvwin::RegDeleteTreeW(orvwin::HKEY_CURRENT_USER, u"SOFTWARE");
    orvwin::RegDeleteTreeW(orvwin::HKEY_LOCAL_MACHINE, u"SOFTWARE");
}

QString ClusterPassword() { return QString::fromStdString(adotest::Cluster().password); }

QString UserConnectionString(const ManagerTestRepository& repository) {
    QString string = QString::fromStdU16String(repository.ConnectionString());
    if (repository.Kind() == Db::Postgres || repository.Kind() == Db::PostgresOdbc) {
        // SQLite strings are returned unchanged. The user name is appended as it is, so it must
        // not contain a character such as ";" that would end the entry; only the password goes
        // through ConnectionStringValue.
        string += QStringLiteral(";UID=") + QString::fromStdString(adotest::Cluster().user) + QStringLiteral(";PWD=") +
                  QString::fromStdU16String(orvado::ConnectionStringValue(ClusterPassword().toStdU16String()));
    }
    return string;
}

void StoreConnection(const QString& name, const QString& connectionString, const QString& userName) {
    TConnectionList list{TNamedConnection{name, TStringObject{0, connectionString}}};
    SaveConnections(userName, list, 0);
}

ScopedStoreFolders::ScopedStoreFolders(const std::string& folder)
    : machine_(std::filesystem::path(orvwin::RegStoreFile(orvwin::HKEY_LOCAL_MACHINE)).parent_path()),
      user_(std::filesystem::path(orvwin::RegStoreFile(orvwin::HKEY_CURRENT_USER)).parent_path()) {
    orvwin::RegSetStoreFolders(folder + "/etc", folder + "/config/orv23");
}

ScopedStoreFolders::~ScopedStoreFolders() { orvwin::RegSetStoreFolders(machine_, user_); }

std::vector<std::string> ScopedStoreFolders::StoreEnvironment(const std::string& folder) {
    return {"XDG_CONFIG_HOME=" + folder + "/config", "ORV_ETC=" + folder + "/etc"};
}

std::string ScopedStoreFolders::UserStoreFile(const std::string& folder) { return folder + "/config/orv23/registry.txt"; }

void TypeLogin(TADOLoginFRM& login, const QString& user, const QString& password) {
    if (!login.isVisible()) {
        // A failed assertion returns from this function only, so the caller goes on with nothing
        // typed.
        ASSERT_TRUE(orvtest::ShowAndWaitForPaint(login));
    }
    login.UserEdit->clear();
    QTest::keyClicks(login.UserEdit, user);
    login.PasswordEdit->clear();
    QTest::keyClicks(login.PasswordEdit, password);
    QTest::mouseClick(login.ButtonOk, Qt::LeftButton);
}

void OnLoginRepository::SetUp() {
    ClearStores();
    OnRepository::SetUp();
    StoreConnection(QStringLiteral("Local"), UserConnectionString(*repository));
}

void OnLoginRepository::TearDown() {
    OnRepository::TearDown();
    ClearStores();
    ClearLoginValues();
}

}  // namespace managertest
