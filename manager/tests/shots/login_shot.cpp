// The windows of the start and the login, as a user meets them.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "DLGConnect.h"
#include "DLGConnectionBuilder.h"
#include "FRMADODatabaseInformation.h"
#include "FRMADOLogin.h"
#include "ScreenshotTour.h"

namespace {

TNamedConnection Named(const char* name, int32_t index, const char* string) {
    return TNamedConnection{QString::fromLatin1(name), TStringObject{index, QString::fromLatin1(string)}};
}

}  // namespace

// As the next start shows it: the user's name filled in, the password to type.
ORV_TOUR_WINDOW(TADOLoginFRM) {
    auto login = std::make_unique<TADOLoginFRM>();
    login->UserEdit->setText(QStringLiteral("administrator"));
    return login;
}

// Three connections; the one shown holds a password, which the string edit masks.
ORV_TOUR_WINDOW(TADODatabaseInformationFRM) {
    return std::make_unique<TADODatabaseInformationFRM>(
        nullptr,
        TConnectionList{Named("Local", 0, "Driver=SQLite3;Database=/srv/orv/repo.db"),
                        Named("Reports", 1, "DSN=orvreports;UID=orv;PWD=s3cret"),
                        Named("Default Connection", -1, "Driver=SQLite3;Database=/srv/orv/shared.db")},
        1);
}

ORV_TOUR_WINDOW_STATE(TConnectionBuilderDLG, SQLite) {
    return std::make_unique<TConnectionBuilderDLG>(nullptr, QStringLiteral("Driver=SQLite3;Database=/srv/orv/repo.db"));
}

ORV_TOUR_WINDOW_STATE(TConnectionBuilderDLG, PostgreSQL) {
    return std::make_unique<TConnectionBuilderDLG>(
        nullptr, QStringLiteral("Driver={PostgreSQL Unicode};Servername=db.example;Port=5432;Database=orv;UID=orv"));
}

// A few steps on, the red lamp on its way.
ORV_TOUR_WINDOW(TConnectDLG) {
    auto splash = std::make_unique<TConnectDLG>();
    for (int i = 0; i < 12; ++i) {
        splash->Step();
    }
    return splash;
}
