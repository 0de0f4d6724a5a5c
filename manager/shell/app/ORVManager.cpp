/*
 * Runs the login, the connecting splash and the main window one after another on the application's
 * thread. Each accepted login lends its open connection and row ids to a main window that lives in
 * an inner block, so the window is gone before the login closes that connection. The login dialog
 * outlives every attempt and keeps what it loaded.
 */
#include "ORVManager.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>

#include <memory>

#include "DLGConnect.h"
#include "FRMADOLogin.h"
#include "FRMAdministration.h"
#include "FRMMain.h"
#include "UNTLoginValues.h"
#include "UserPrompt.h"

namespace {

// The main window's message loop: until the window closes.
void RunUntilClosed(TMainFRM& main) {
    QEventLoop loop;
    // Connected before the window shows, so that the signal has its receiver by the time the loop
    // runs.
    QObject::connect(&main, &TMainFRM::Closed, &loop, &QEventLoop::quit);
    main.show();
    loop.exec();
}

}  // namespace

void ShowUserAdministration(TADOLoginFRM& login) {
    // The login window lets only a user of full rights through.
    TAdministrationFRM administration(login.Connection(), login.SequenceDM(), 1, &login);
    UserPrompt::runModal(administration);
}

int RunORVManager() {
    QCoreApplication::setApplicationName(QStringLiteral("ORV Manager"));
    // The loop below decides when the run ends, not the last window.
    QApplication::setQuitOnLastWindowClosed(false);
    TADOLoginFRM::SetUserAdministration(ShowUserAdministration);
    int exitCode = 0;
    {
        TADOLoginFRM login;
        bool mainWindowRan = false;
        // The flag is tested first: once a main window has run, the login is not shown again.
        while (!mainWindowRan && UserPrompt::runModal(login) == QDialog::Accepted) {
            auto splash = std::make_unique<TConnectDLG>();
            splash->show();
            // No event loop runs here, so the splash is given its events by hand; user input stays
            // queued.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            {
                TMainFRM main(login.Connection(), login.Kind(), login.ConnectionName(), login.SequenceDM());
                main.SetAccessLevel(login.AccessLevel());
                main.SetLoginName(login.UserEdit->text());
                const TMainFRM::StartResult started = main.Start();
                splash.reset();
                if (started == TMainFRM::StartResult::Started) {
                    RunUntilClosed(main);
                    mainWindowRan = true;
                } else if (started == TMainFRM::StartResult::Fatal) {
                    // No window ran, but the flag is set all the same to end the loop.
                    exitCode = 1;
                    mainWindowRan = true;
                }
            }
            login.CloseConnection();
        }
    }
    ClearLoginValues();
    return exitCode;
}
