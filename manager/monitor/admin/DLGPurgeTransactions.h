// "Purge Transactions": the choice between the jobs that ended before a day and the whole job log,
// and the purge that the main window's button and Ctrl+Shift+P start.
//
//   TPurgeRequest request{connection, kind, accessLevel, [&] { return server.RunsOnThisRepository(name); },
//                         [&] { dm.RefreshLookupLists(); }, this};
//   PurgeTransactions(request);
//
// The dialog starts with the choice stored as "LastPurgeOption" (0 prior to a day, the default; 1 all)
// and today's date, the date enabled with the first choice only; "Cancel" is the default button and
// Esc cancels. OK asks TConfirmPurgeDLG while AskOnPurge is on, and only Yes closes the dialog with
// OK. However it closes, its choice is stored.
//
// PurgeTransactions: a user without full rights gets box 2193; while a run goes on on this
// repository, box 2186 and no dialog; otherwise the dialog, and on OK the purge (UNTPurge.h), whose
// failure shows the database's message. The lists are refreshed after the dialog in every case.
#pragma once

#include <QDate>
#include <QDialog>

#include <cstdint>
#include <functional>

#include "Ado.h"
#include "ORVManagerDialect.h"

class QDateEdit;
class QPushButton;
class QRadioButton;

inline constexpr char16_t kORVLastPurgeKey[] = u"SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\LastPurge";

class TPurgeTransactionsDLG : public QDialog {
    Q_OBJECT

public:
    explicit TPurgeTransactionsDLG(QWidget* parent = nullptr);

    bool PurgeAll() const;
    QDate PriorTo() const;

    QRadioButton* RadioButtonPriorTo;
    QRadioButton* RadioButtonAll;
    QDateEdit* DateTimePicker;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;

    // "LastPurgeOption": 0 or 1, anything else (or nothing stored) 0.
    static int32_t LastPurgeOption();

public slots:
    void accept() override;
    void done(int result) override;
};

struct TPurgeRequest {
    orvado::Connection connection;
    ProviderKind kind = ProviderKind::Unknown;
    int32_t accessLevel = 0;
    // Whether a run goes on on this repository (a server of this manager or another).
    std::function<bool()> runningOnThisRepository;
    std::function<void()> refreshLists;
    QWidget* parent = nullptr;
};

void PurgeTransactions(const TPurgeRequest& request);
