// The administration's windows: the purge with its confirmation, the users and their options, the
// user dialog, the find dialog of each grid, the exit question and the About box.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTabWidget>
#include <QFontInfo>
#include <QTest>
#include <QTimer>

#include "DLGAbout.h"
#include "DLGClose.h"
#include "DLGConfirmPurge.h"
#include "DLGFind.h"
#include "DLGPurgeTransactions.h"
#include "DLGUserInformation.h"
#include "DMSequence.h"
#include "FRMAdministration.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "UNTPassword.h"
#include "UNTUserAdministration.h"

namespace {

// An SQLite repository with the built-in account and two users.
struct UsersRepository {
    // The body runs after all three members exist. It empties ORV_USER first, so that the ids
    // counted from 1 cannot meet a row the repository brought along. The result is fixed:
    // ADMINISTRATOR is 1, aberg 2 and jdoe 3.
    UsersRepository() : repository(managertest::Db::SQLite) {
        repository.Run(u"DELETE FROM ORV_USER");
        // Hashed once and stored in all three rows, so each account has the same password.
        const std::u16string hash = HashPassword(QStringLiteral("secret")).toStdU16String();
        int id = 1;
        // The tuples give the last name before the first name, while the INSERT lists FIRSTNAME
        // before LASTNAME. The value list swaps them back, so keep the two orders in step when
        // adding a column.
        for (const auto& [login, last, first, level] :
             {std::tuple{u"ADMINISTRATOR", u"", u"", 1}, std::tuple{u"aberg", u"Berg", u"Ann", 1},
              std::tuple{u"jdoe", u"Doe", u"", 0}}) {
            repository.Run(u"INSERT INTO ORV_USER (USERID, LOGIN, FIRSTNAME, LASTNAME, PASSWORD, ACCESSLEVEL) VALUES "
                           u"(?, ?, ?, ?, ?, ?)",
                           {orvado::Value(id++), orvado::Value(login), orvado::Value(first), orvado::Value(last),
                            orvado::Value(hash), orvado::Value(level)});
        }
    }
    // Must stay the first member: sequence and users are built from its connection, and members
    // are created in this order and destroyed in reverse.
    managertest::ManagerTestRepository repository;
    TSequenceDM sequence{repository.Connection(), repository.Dialect(), [](int32_t) {}};
    TUserQuery users{repository.Connection()};
};

// Page 0 shows the users and page 1 the options. The fixture lives on the heap and goes into the
// TourWindow beside the window, because the window is built on its connection and sequence, which
// a local object would take away on return.
orvtest::TourWindow Administration(int page) {
    auto kept = std::make_shared<UsersRepository>();
    auto window = std::make_unique<TAdministrationFRM>(kept->repository.Connection(), kept->sequence, 1);
    window->PageControl->setCurrentIndex(page);
    return orvtest::TourWindow(std::move(window), kept);
}

// The dialog works on the current row of the query, so the query is put into edit or insert state
// before the dialog is made. For the built-in account no row is searched: edit() takes the one the
// query stands on after open.
orvtest::TourWindow UserInformation(bool builtIn) {
    auto kept = std::make_shared<UsersRepository>();
    kept->users.Query.open();
    if (builtIn) {
        kept->users.Query.edit();
    } else {
        kept->users.Query.insert();
        // A new row has no access level yet; 0 is the level jdoe has too.
        kept->users.Query.field(u"ACCESSLEVEL").setValue(0);
    }
    // The flag is true for a new user and false for the existing account.
    auto dialog = std::make_unique<TUserInformationDLG>(kept->users.Query, !builtIn);
    return orvtest::TourWindow(std::move(dialog), kept);
}

std::unique_ptr<TFindDLG> Find(JobLogGrid grid) {
    auto dialog = std::make_unique<TFindDLG>(grid, TFindContext{{}, ProviderKind::SQLite, {}, {}, nullptr});
    // The caller owns the dialog through the unique_ptr. With delete-on-close left on, closing it
    // would free it once and the pointer would free it again.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

}  // namespace

ORV_TOUR_WINDOW(TPurgeTransactionsDLG) { return std::make_unique<TPurgeTransactionsDLG>(); }
ORV_TOUR_WINDOW(TConfirmPurgeDLG) { return std::make_unique<TConfirmPurgeDLG>(); }
ORV_TOUR_WINDOW_STATE(TAdministrationFRM, users) { return Administration(0); }
ORV_TOUR_WINDOW_STATE(TAdministrationFRM, options) { return Administration(1); }
ORV_TOUR_WINDOW_STATE(TUserInformationDLG, new) { return UserInformation(false); }
ORV_TOUR_WINDOW_STATE(TUserInformationDLG, builtin) { return UserInformation(true); }
ORV_TOUR_WINDOW_STATE(TFindDLG, jobs) { return Find(JobLogGrid::Job); }
ORV_TOUR_WINDOW_STATE(TFindDLG, jobactions) { return Find(JobLogGrid::JobAction); }
ORV_TOUR_WINDOW_STATE(TFindDLG, transactions) { return Find(JobLogGrid::Transaction); }
ORV_TOUR_WINDOW(TCloseDLG) { return std::make_unique<TCloseDLG>(); }
ORV_TOUR_WINDOW(TAboutDLG) { return std::make_unique<TAboutDLG>(nullptr, QStringLiteral(ORV_MANAGER_PROGRAM)); }
// A desktop font three times the usual.
ORV_TOUR_WINDOW_STATE(TAboutDLG, largefont) {
    auto about = std::make_unique<TAboutDLG>(nullptr, QStringLiteral(ORV_MANAGER_PROGRAM));
    QFont large = about->font();
    // QFontInfo gives the size really used. QFont itself answers -1 when its size was set in
    // pixels, and tripling that would give no valid size. A 9 point font becomes 27.
    large.setPointSizeF(QFontInfo(large).pointSizeF() * 3);
    about->setFont(large);
    return about;
}

// The credits caught rolling: three lines on their way up, the timer held.
ORV_TOUR_WINDOW_STATE(TAboutDLG, credits) {
    auto about = std::make_unique<TAboutDLG>(nullptr, QStringLiteral(ORV_MANAGER_PROGRAM));
    QTest::mousePress(about.get(), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, QPoint(200, 200));
    // Stopped at once, so that only the 70 direct calls below move the text and the picture does
    // not depend on how fast the machine runs.
    about->CreditsTimer->stop();
    for (int step = 0; step < 70; ++step) {
        about->CreditsStep();
    }
    // Held again after the steps, so nothing moves while the picture is taken.
    about->CreditsTimer->stop();
    return about;
}
