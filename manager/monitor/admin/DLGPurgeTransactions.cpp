/*
 * Asks which transactions to purge and runs the purge. PurgeTransactions checks the rights and
 * whether a server is running, shows the dialog, and passes its choice to one of two purge
 * functions. Inside the dialog, accept may ask for confirmation first, and done stores the chosen
 * radio button, which the constructor reads back the next time.
 */
#include "DLGPurgeTransactions.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "DLGConfirmPurge.h"
#include "UNTErrorText.h"
#include "UNTHourglass.h"
#include "UNTLanguage.h"
#include "UNTOptions.h"
#include "UNTPurge.h"
#include "UNTRegistry.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kAnotherServerRuns = 2186;
constexpr int32_t kFullRightsNeeded = 2193;

constexpr char16_t kLastPurgeOption[] = u"LastPurgeOption";

// Tab leaves the date for the next control, as in every other field, instead of walking its day,
// month and year (the arrow keys and the calendar reach those).
class DateEdit : public QDateEdit {
public:
    using QDateEdit::QDateEdit;

protected:
    bool event(QEvent* event) override {
        // The key is caught here, before the base class can use it to step through the date's
        // sections.
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
                // The call names QWidget to bypass the date edit's own override. Tab moves
                // forward; Backtab, or Tab reported with Shift, moves back.
                QWidget::focusNextPrevChild(key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier) == 0);
                return true;
            }
        }
        return QDateEdit::event(event);
    }
};

}  // namespace

TPurgeTransactionsDLG::TPurgeTransactionsDLG(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PurgeTransactionsDLG"));
    setWindowTitle(QStringLiteral("Purge Transactions"));
    RadioButtonPriorTo = new QRadioButton(QStringLiteral("Purge transactions &prior to:"), this);
    RadioButtonPriorTo->setObjectName(QStringLiteral("RadioButtonPriorTo"));
    RadioButtonAll = new QRadioButton(QStringLiteral("Purge &all transactions"), this);
    RadioButtonAll->setObjectName(QStringLiteral("RadioButtonAll"));
    DateTimePicker = new DateEdit(QDate::currentDate(), this);
    DateTimePicker->setObjectName(QStringLiteral("DateTimePicker"));
    DateTimePicker->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    DateTimePicker->setCalendarPopup(true);

    auto* buttons = new QDialogButtonBox(this);
    ButtonOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    // Enter is meant for Cancel, so OK gives up the automatic default that push buttons in a
    // dialog otherwise have.
    ButtonOk->setAutoDefault(false);
    ButtonCancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &TPurgeTransactionsDLG::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TPurgeTransactionsDLG::reject);

    auto* priorRow = new QHBoxLayout;
    priorRow->addWidget(RadioButtonPriorTo);
    priorRow->addWidget(DateTimePicker);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(priorRow);
    layout->addWidget(RadioButtonAll);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(RadioButtonPriorTo, &QRadioButton::toggled, DateTimePicker, &QWidget::setEnabled);
    (LastPurgeOption() == 1 ? RadioButtonAll : RadioButtonPriorTo)->setChecked(true);
    // Needed besides the connection: when the stored choice is 1, RadioButtonPriorTo was never
    // checked, emits no toggled, and the date would stay enabled.
    DateTimePicker->setEnabled(RadioButtonPriorTo->isChecked());
}

bool TPurgeTransactionsDLG::PurgeAll() const { return RadioButtonAll->isChecked(); }

QDate TPurgeTransactionsDLG::PriorTo() const { return DateTimePicker->date(); }

// 0 stands for purging before a date and 1 for purging all. A missing key, a failed read or
// another number, such as 5, gives 0, so the wider purge is preselected only when it was stored.
int32_t TPurgeTransactionsDLG::LastPurgeOption() {
    try {
        TORVRegistry registry;
        if (registry.OpenKeyReadOnly(QString::fromUtf16(kORVLastPurgeKey))) {
            const int32_t option = registry.ReadInteger(QString::fromUtf16(kLastPurgeOption));
            if (option == 0 || option == 1) {
                return option;
            }
        }
    } catch (const ERegistryException&) {
        // A value of another type, or none: the default.
    }
    return 0;
}

void TPurgeTransactionsDLG::accept() {
    if (LoadOptions().AskOnPurge) {
        TConfirmPurgeDLG confirm(this);
        if (UserPrompt::runModal(confirm) != TQuestionDLG::Yes) {
            // Leaves the dialog open with its choices intact, because the base class's accept is
            // not reached.
            return;
        }
    }
    QDialog::accept();
}

// QDialog calls this from both accept and reject, so the choice is stored after Cancel too.
void TPurgeTransactionsDLG::done(int result) {
    try {
        TORVRegistry registry;
        if (registry.OpenKey(QString::fromUtf16(kORVLastPurgeKey), true)) {
            registry.WriteInteger(QString::fromUtf16(kLastPurgeOption), PurgeAll() ? 1 : 0);
        }
    } catch (const ERegistryException&) {
        // The choice is a convenience; a store that refuses it never stops the purge.
    }
    QDialog::done(result);
}

void PurgeTransactions(const TPurgeRequest& request) {
    if (request.accessLevel != 1) {
        UserPrompt::error(GetLanguageString(kFullRightsNeeded));
        return;
    }
    // The callback is optional; without one the check is skipped.
    if (request.runningOnThisRepository && request.runningOnThisRepository()) {
        UserPrompt::information(GetLanguageString(kAnotherServerRuns));
        return;
    }
    TPurgeTransactionsDLG dialog(request.parent);
    if (UserPrompt::runModal(dialog) == QDialog::Accepted) {
        try {
            // Lives inside the try block, so it is destroyed before the handler shows an error
            // message.
            Hourglass busy;
            const ORVManagerDialect dialect(request.kind);
            // The closed dialog is still alive on the stack, so its controls can be read here.
            if (dialog.PurgeAll()) {
                PurgeAllJobs(request.connection, dialect);
            } else {
                PurgeBeforeDate(request.connection, dialect, dialog.PriorTo());
            }
        } catch (const std::exception& e) {
            UserPrompt::error(ReportedErrorText(e));
        }
    }
    // Also runs after Cancel and after a failed purge; only the two refusals above return without
    // refreshing.
    if (request.refreshLists) {
        request.refreshLists();
    }
}
