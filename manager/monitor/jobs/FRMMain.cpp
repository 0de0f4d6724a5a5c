/*
 * Builds and runs the job monitor's main window: three linked grids of jobs, job actions and
 * transactions with filters, sorting, details and saved settings, plus the entries that start and
 * stop the profile server and open the manager's other windows. The constructor only builds the
 * controls. Start then checks the repository's version, connects the server and lets OpenMonitor
 * read the first rows, so a step there may rely on the steps before it. Filters, sorts and grid
 * visibility are kept in dm_, whose queries OpenGrid hands to the grids' models. A row made
 * current in an upper grid comes back through CurrentRowChanged, which opens the grid linked below
 * it, so data flows from the top grid downwards. While settings load, creating_ keeps the filter
 * handlers quiet, and monitorOpen_ keeps the grids unread until the start has come that far.
 */
#include "FRMMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "DLGAbout.h"
#include "DLGClose.h"
#include "DLGFind.h"
#include "DLGPurgeTransactions.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMMain.h"
#include "DMParam.h"
#include "DMSequence.h"
#include "FRMAdministration.h"
#include "FRMConfigMain.h"
#include "FRMImportExport.h"
#include "ORVColumnChooser.h"
#include "UNTConnections.h"
#include "UNTErrorText.h"
#include "UNTHelp.h"
#include "UNTHourglass.h"
#include "UNTInitString.h"
#include "UNTJobLogGrid.h"
#include "UNTJobLogReader.h"
#include "UNTJobLogTexts.h"
#include "UNTLanguage.h"
#include "UNTLoginValues.h"
#include "UNTMainSettings.h"
#include "UNTManagerLog.h"
#include "UNTOptions.h"
#include "UNTPurge.h"
#include "UNTRegistry.h"
#include "UNTRunningServers.h"
#include "UNTServerCall.h"
#include "UNTServerLib.h"
#include "UNTServerResult.h"
#include "UNTServerScriptCheck.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kPurgeQuestion = 2007;
constexpr int32_t kParametersMissing = 2039;
constexpr int32_t kVBScript = 2071;
constexpr int32_t kStopQuestion = 2085;
constexpr int32_t kInvalidServerVersion = 2092;
constexpr int32_t kCurrent = 2093;
constexpr int32_t kExpecting = 2094;
constexpr int32_t kInvalidDatabaseVersion = 2095;
constexpr int32_t kServerAlreadyRunning = 2096;
constexpr int32_t kFullRightsNeeded = 2193;
constexpr int32_t kStartExecution = 2083;
constexpr int32_t kStopExecution = 2084;
constexpr int32_t kCannotClose = 2176;
constexpr int32_t kAnotherServerRuns = 2186;
constexpr int32_t kDeleteJobQuestion = 2230;
constexpr int32_t kDeleteJobActionQuestion = 2231;
constexpr int32_t kDeleteTransactionQuestion = 2232;

// In milliseconds, as QTimer takes it: the automatic refresh comes every 30 seconds while its
// entry is checked.
constexpr int kRefreshInterval = 30000;

// System parameters.
constexpr int32_t kRemoteServerParameter = 1;
constexpr int32_t kVersionParameter = 3;
constexpr int32_t kScriptLanguageParameter = 4;

// The configurator's node kind of a system parameter.
constexpr int32_t kSystemParameterNode = 11;

const QString kCrLf = QStringLiteral("\r\n");

// One opener for all main windows, built at its first use so that it does not depend on the order
// in which static objects are set up. While it is empty, TimerShowTimer opens the window's own
// configurator instead.
TMainFRM::ConfiguratorOpener& Opener() {
    static TMainFRM::ConfiguratorOpener opener;
    return opener;
}

}  // namespace

// Builds the whole window without reading the job log. The data module comes first because
// CreateMonitor already asks it which grids are shown. There is no server yet, so the entries that
// need one start disabled until OpenMonitor updates them again.
TMainFRM::TMainFRM(orvado::Connection connection, ProviderKind kind, const QString& connectionName,
                   TSequenceDM& sequence, QWidget* parent)
    : TMasterForm(parent),
      connection_(connection),
      dialect_(kind),
      connectionName_(connectionName),
      sequence_(sequence),
      QuerySetLanguage(connection),
      arguments_(QCoreApplication::arguments().mid(1)),
      dm_(std::make_unique<TMainDM>(kind)) {
    setObjectName(QStringLiteral("MainFRM"));
    setWindowTitle(Caption(connectionName));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kMinimumWidth, kMinimumHeight);
    CreateMonitor();

    // An updatable query: ScriptLanguageFailure both looks the language up with it and inserts the
    // row through it when it is missing. The update table and the key field are what lets the
    // insert be written back.
    QuerySetLanguage.setSql(u"SELECT * FROM ORV_SCRIPTLANGUAGE WHERE SCRIPTLANGUAGEID = :ID");
    QuerySetLanguage.setUpdateTable(u"ORV_SCRIPTLANGUAGE");
    QuerySetLanguage.setKeyFields({u"SCRIPTLANGUAGEID"});
}

// The order matters, as several windows hold a plain pointer to server_ or a reference to this
// window. The configurator, the execution dialog and the output windows go before the server. The
// window pointers are QPointers, so one already closed and deleted is null here and deleting it
// does nothing.
TMainFRM::~TMainFRM() {
    delete configurator_.data();
    // The grids' models use the reader: they end first.
    delete centralWidget();
    reader_.reset();
    delete executionDialog_.data();
    for (const QPointer<TServerOutputDLG>& output : outputWindows_) {
        delete output.data();
    }
    server_.reset();
}

TServerExecutionDLG* TMainFRM::ExecutionDialog() const { return executionDialog_; }

void TMainFRM::SetConfiguratorOpener(ConfiguratorOpener opener) { Opener() = std::move(opener); }

// Gives an empty pointer as long as no server manager exists, so callers test the result, as
// StopExecution does, instead of testing server_ themselves.
orvcom::ComPtr<IORVServerMain6> TMainFRM::GetServer() const {
    return server_ ? server_->GetServer() : orvcom::ComPtr<IORVServerMain6>();
}

// The connection's name is added only when it tells something: an empty or default name leaves the
// plain title.
QString TMainFRM::Caption(const QString& connectionName) {
    QString caption = QStringLiteral("iVorn Flowline Junctura");
    if (!connectionName.isEmpty() && !IsDefaultConnectionName(connectionName)) {
        caption += QStringLiteral(" - ") + connectionName;
    }
    return caption;
}

// Lets the window repaint between the slow steps of the start. User input is held back, because a
// click handled here would run a handler while the start is only half done.
void TMainFRM::LetPaint() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Runs the start's steps and turns whatever they throw into a result. The text of a failure is
// only collected inside the block and shown after it, when the hourglass is gone. An empty text
// shows nothing, which is also how a step that already showed its own box reports back.
TMainFRM::StartResult TMainFRM::Start() {
    StartResult result = StartResult::NotStarted;
    QString failure;
    {
        // The hourglass ends before a box shows.
        const Hourglass busy;
        try {
            result = StartSteps(failure);
        } catch (const EServerAbortException& e) {
            EndOnServerAbort(e);
        } catch (const std::exception& e) {
            failure = ReportedErrorText(e);
            result = StartResult::NotStarted;
        }
    }
    if (!failure.isEmpty()) {
        UserPrompt::error(failure);
    }
    return result;
}

// The database check has to come before ConnectServer, because CheckVersions there uses the
// verdict it leaves in databaseVersionValid_. The monitor opens last, so its first reading finds
// the parameters, the script language and the schema parameters in place.
TMainFRM::StartResult TMainFRM::StartSteps(QString& failure) {
    setWindowTitle(Caption(connectionName_));
    parameters_ = std::make_unique<TParamDataModule>(connection_, dialect_);
    LetPaint();
    const QString databaseFailure = DatabaseVersionFailure();
    LetPaint();
    // The server's version is checked too, whatever the repository's: one box per failure.
    if (const StartResult connected = ConnectServer(); connected != StartResult::Started) {
        // ConnectServer has shown the server's own failure by now. What is left to tell is the
        // repository's failure, and if that text is empty Start shows no second box.
        failure = databaseFailure;
        return connected;
    }
    if (failure = databaseFailure; !failure.isEmpty()) {
        return StartResult::NotStarted;
    }
    LetPaint();
    if (failure = ScriptLanguageFailure(); !failure.isEmpty()) {
        return StartResult::Fatal;
    }
    LetPaint();
    sequence_.EnsureSchemaParams();
    LetPaint();
    OpenMonitor();
    return StartResult::Started;
}

// Creates the server manager and, if there is a server, checks versions before initializing it.
// Without a server the result is still Started, so the monitor can be used alone, with the entries
// for running profiles disabled. A wrong version gives NotStarted, while a failed initialization
// gives Fatal.
TMainFRM::StartResult TMainFRM::ConnectServer() {
    const QString initString = BuildInitString(LoginValues());
    const orvado::Value remote = parameters_->GetParamValue(kRemoteServerParameter);
    // A parameter that is null or only blanks gives an empty machine name, since the text is
    // trimmed before it reaches the server manager.
    const QString machine = remote.IsNull() ? QString() : QString::fromStdU16String(remote.ToText()).trimmed();
    server_ = std::make_unique<TServerManager>(connection_, machine, initString, arguments_);
    if (!server_->HasServer()) {
        return StartResult::Started;
    }
    if (!CheckVersions()) {
        return StartResult::NotStarted;
    }
    Hourglass busy;
    try {
        server_->InitServer();
    } catch (const EORVOLEException& e) {
        UserPrompt::error(e.Message());
        return StartResult::Fatal;
    }
    const bool running = server_->IsProfileRunning();
    SetRunningState(running);
    // Only a server that runs nothing can have left jobs marked as unfinished. With a profile
    // running, the same rows may belong to that run and must stay as they are.
    if (!running) {
        ResetStaleJobs();
    }
    return StartResult::Started;
}

// Joins two verdicts: the repository's, found earlier by DatabaseVersionFailure, and the server's
// own. A repository not yet checked counts as invalid. Only the server's failure is shown here,
// and a server version other than 0 makes the result false even when the repository is right.
bool TMainFRM::CheckVersions() {
    bool valid = databaseVersionValid_.value_or(false);
    const int32_t version = server_ ? server_->InternalVersion() : 0;
    if (version != 0) {
        UserPrompt::error(GetLanguageString(kInvalidServerVersion) + kCrLf + kCrLf + GetLanguageString(kCurrent) +
                          kCrLf + QString::number(version) + kCrLf + GetLanguageString(kExpecting) + kCrLf +
                          QStringLiteral("0"));
        valid = false;
    }
    return valid;
}

// Closes the jobs a broken run left open: those with execution status 0 get execution status 1 and
// status 3. If another server works on this repository nothing is changed, because its live jobs
// look just the same in the table.
void TMainFRM::ResetStaleJobs() {
    // The own server runs nothing yet; another one may run on this repository.
    bool elsewhere = false;
    const QString repository = RepositoryServerName(LoginValues());
    // The question is asked away from the window's thread, and its answer is read right after the
    // call, so the call has to have ended by then.
    CallAwayFromWindow([&] { elsewhere = RunsElsewhere(repository); });
    if (!elsewhere) {
        connection_.Execute(u"UPDATE ORV_JOB SET JOBEXECSTATUS = 1, JOBSTATUS = 3 WHERE JOBEXECSTATUS = 0");
    }
}

// Keeps the state, redraws the entries and tells the listeners. When a run ends, the lists are
// read again because it may have logged new profile, component or class names. During the start
// the monitor is not open yet, so the call from ConnectServer reads no lists.
void TMainFRM::SetRunningState(bool running) {
    running_ = running;
    DrawRunningState();
    if (!running && monitorOpen_) {
        RefreshLookupLists();
    }
    emit RunningStateChanged(running);
}

// Gives a fresh output window and tidies the list of earlier ones. Hidden windows are deleted and
// dropped, and entries whose window is already gone are dropped too. A window still shown stays in
// the list and from now on deletes itself when closed. The new window lacks that attribute, so
// closing it merely hides it and it can be shown again.
TServerOutputDLG* TMainFRM::NewOutputWindow() {
    // A hidden window of an earlier filling is no one's any more; a shown one stays until closed.
    std::erase_if(outputWindows_, [](QPointer<TServerOutputDLG>& output) {
        if (output && !output->isVisible()) {
            output->deleteLater();
            return true;
        }
        if (output) {
            output->setAttribute(Qt::WA_DeleteOnClose);
        }
        return !output;
    });
    auto* output = new TServerOutputDLG(server_.get());
    outputWindows_.emplace_back(output);
    return output;
}

// Offers to empty the job log when the manager was started with the PURGE switch. It needs full
// rights, no run on this repository and a yes from the user. It uses server_ unchecked, so the
// caller must have made sure there is a server, as OpenServerExecution does.
void TMainFRM::PurgeOnRequest() {
    if (purgeAsked_ || !HasManagerSwitch(arguments_, QStringLiteral("PURGE"))) {
        return;
    }
    // Set before the checks, so the request is dealt with once per window, whatever the outcome: a
    // refusal or a no is not followed by the same question at the next execution.
    purgeAsked_ = true;
    if (accessLevel_ != 1) {
        UserPrompt::error(GetLanguageString(kFullRightsNeeded));
        return;
    }
    if (server_->RunsOnThisRepository(RepositoryServerName(LoginValues()))) {
        return;
    }
    if (UserPrompt::confirm(GetLanguageString(kPurgeQuestion)) != UserPrompt::Answer::Yes) {
        return;
    }
    Hourglass busy;
    const int64_t jobs = PurgeAllJobs(connection_, dialect_);
    WriteManagerLog(QStringLiteral("PURGE: the job log was deleted at the start, %1 jobs with their job actions and "
                                   "transactions.")
                        .arg(jobs));
}

// Opens the execution dialog or fills the existing one anew, and gives null when none is opened.
// While a profile runs, the meaning depends on the caller: the start command, whose entry then
// reads as the stop command, asks to stop the run, and other callers only learn that a server is
// already running. A purge that fails is reported but does not keep the dialog from opening.
TServerExecutionDLG* TMainFRM::OpenServerExecution(bool fromStartCommand) {
    if (!server_ || !server_->HasServer()) {
        return nullptr;
    }
    try {
        PurgeOnRequest();
    } catch (const EServerAbortException& e) {
        EndOnServerAbort(e);
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
    if (running_) {
        if (fromStartCommand) {
            StopExecution();
        } else {
            UserPrompt::information(GetLanguageString(kServerAlreadyRunning));
        }
        return nullptr;
    }
    try {
        if (executionDialog_) {
            executionDialog_->FillDialog();
        } else {
            executionDialog_ = new TServerExecutionDLG(*this);
            executionDialog_->setAttribute(Qt::WA_DeleteOnClose);
        }
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
        return nullptr;
    }
    executionDialog_->show();
    executionDialog_->raise();
    return executionDialog_;
}

// Shows the output window, which belongs to the execution dialog. If no dialog exists, one is made
// but not shown, set to watching only, and asked to connect to the run. OutputWindow may still
// give null after that, and then nothing appears.
void TMainFRM::ShowServerOutput() {
    if (!server_ || !server_->HasServer()) {
        return;
    }
    if (!executionDialog_) {
        try {
            executionDialog_ = new TServerExecutionDLG(*this);
        } catch (const std::exception& e) {
            UserPrompt::error(ReportedErrorText(e));
            return;
        }
        executionDialog_->setAttribute(Qt::WA_DeleteOnClose);
        executionDialog_->SetWatchingOnly();
    }
    executionDialog_->ConnectToWatch();
    if (TServerOutputDLG* output = executionDialog_->OutputWindow()) {
        output->show();
        output->raise();
        output->activateWindow();
    }
}

// Asks first and then passes the wish to the server away from the window's thread, so a slow
// answer does not freeze the window. running_ is left alone here: the state changes when the
// server is next found idle.
void TMainFRM::StopExecution() {
    if (UserPrompt::confirm(GetLanguageString(kStopQuestion)) != UserPrompt::Answer::Yes) {
        return;
    }
    if (const orvcom::ComPtr<IORVServerMain6> main = GetServer()) {
        // Not checked: the run ends as the server decides.
        CallAwayFromWindow([&] { main->AbortExecution(); });
    }
}

// Both timers start at the first show only, not when the window is shown again later. The
// splitters are due at 0 ms and the check of the remote server's name at 1 ms, so the window is
// laid out before another window may open over it.
void TMainFRM::showEvent(QShowEvent* event) {
    TMasterForm::showEvent(event);
    if (!shown_) {
        shown_ = true;
        // The splitters' percentages need their real sizes.
        QTimer::singleShot(0, this, &TMainFRM::PlaceSplitters);
        QTimer::singleShot(1, this, &TMainFRM::TimerShowTimer);
    }
}

// When the remote server's name is not valid, leads the user straight to the system parameter that
// holds it. The row's id is looked up by the parameter's number. If the row is missing or the
// reading fails, the id stays -1 and the configurator is opened all the same.
void TMainFRM::TimerShowTimer() {
    if (!server_ || server_->RemoteNameValid()) {
        return;
    }
    int32_t id = -1;
    try {
        Dataset parameter(connection_);
        parameter.setSql(dialect_.SystemParameterQuery());
        parameter.setParam(u"PARAMNUMBER", kRemoteServerParameter);
        parameter.open();
        if (!parameter.isEmpty()) {
            id = static_cast<int32_t>(parameter.field(u"SYSPARAMID").asInteger());
        }
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
    if (Opener()) {
        Opener()(*this, kSystemParameterNode, id);
        return;
    }
    ShowConfigurator();
    if (configurator_) {
        configurator_->SelectNode(kSystemParameterNode, id);
    }
}

// Compares the repository's version parameter with the accepted one as text, so both have to match
// character for character and a missing parameter counts as an empty version. Gives an empty text
// on success, else the whole message, and leaves the verdict in databaseVersionValid_ for
// CheckVersions.
QString TMainFRM::DatabaseVersionFailure() {
    const orvado::Value version = parameters_->GetParamValue(kVersionParameter);
    const QString current = version.IsNull() ? QString() : QString::fromStdU16String(version.ToText());
    const QString expected = QString::fromUtf16(kAcceptedRepositoryVersion);
    databaseVersionValid_ = current == expected;
    if (*databaseVersionValid_) {
        return QString();
    }
    const QString crlf = QStringLiteral("\r\n");
    return GetLanguageString(kInvalidDatabaseVersion) + crlf + crlf + GetLanguageString(kCurrent) + crlf + current +
           crlf + GetLanguageString(kExpecting) + crlf + expected;
}

// Makes sure that the script language named by the system parameter has its row, inserting it as
// the default language if it is missing. A null parameter cannot be mended that way and gives the
// failure text, on which StartSteps ends with Fatal.
QString TMainFRM::ScriptLanguageFailure() {
    const orvado::Value language = parameters_->GetParamValue(kScriptLanguageParameter);
    if (language.IsNull()) {
        return GetLanguageString(kParametersMissing);
    }
    QuerySetLanguage.close();
    QuerySetLanguage.setParam(u"ID", language);
    QuerySetLanguage.open();
    if (QuerySetLanguage.isEmpty()) {
        QuerySetLanguage.insert();
        QuerySetLanguage.field(u"SCRIPTLANGUAGEID").setValue(language);
        QuerySetLanguage.field(u"NAME").setValue(GetLanguageString(kVBScript).toStdU16String());
        QuerySetLanguage.field(u"DEFAULTLANGUAGE").setValue(1);
        QuerySetLanguage.post();
    }
    QuerySetLanguage.close();
    return QString();
}

// Three parties can refuse the closing, in this order: work in progress, the user's answer, and
// the base form. Nothing is saved or closed before all of them have agreed, so a refused close
// leaves the monitor running as it was.
void TMainFRM::closeEvent(QCloseEvent* event) {
    if (busy_) {
        event->ignore();
        UserPrompt::information(GetLanguageString(kCannotClose));
        return;
    }
    if (!ConfirmExit(this)) {
        event->ignore();
        return;
    }
    TMasterForm::closeEvent(event);
    if (!event->isAccepted()) {
        return;
    }
    // The settings are taken while the grids still hold their columns, and before the models
    // close. A window whose monitor did not open skips this, so the settings stored earlier are
    // not replaced by those of a window that had only been built.
    if (monitorOpen_) {
        SaveSettings();
        for (TJobLogGridPanel* panel : panels_) {
            panel->Model->Close();
        }
        RefreshTimer->stop();
    }
    if (executionDialog_) {
        executionDialog_->close();
    }
    emit Closed();
}

// ---- The job monitor ----

namespace {

// A grid's column: the query's field, the title shown, and the width it starts with.
// SetGridColumns treats that width as a least value and widens it where the title or a date needs
// more.
struct TColumn {
    const char16_t* field;
    const char* title;
    int width;
};

// The grids' own columns.
const std::vector<TColumn>& OwnColumns(JobLogGrid grid) {
    static const std::vector<TColumn> jobs{
        {u"ERRORCATEGORY", "Category", 46}, {u"JOBID", "Job ID", 37},           {u"JOBSTATUS", "Status", 41},
        {u"JOBSTART", "Start Date", 120},   {u"JOBEND", "End Date", 120},       {u"JOBEXECSTATUS", "Execution Status", 117},
        {u"PROFILENAME", "Profile Name", 141}, {u"NOTE", "Note", 200},          {u"ELAPSEDTIME", "Elapsed Time", 60},
        {u"USERID", "User ID", 70}};
    static const std::vector<TColumn> actions{
        {u"ERRORCATEGORY", "Category", 46},      {u"JOBSTATUS", "Status", 40},
        {u"JOBACTIONSTART", "Start Date", 111},  {u"JOBACTIONEND", "End Date", 111},
        {u"COMPINSTSRCNAME", "Source Component", 126}, {u"CLASSSRCNAME", "Source Class", 121},
        {u"COMPINSTDSTNAME", "Target Component", 105}, {u"CLASSDSTNAME", "Target Class", 109},
        {u"NOTE", "Note", 147},                  {u"ACTIONTYPE", "Action Type", 80},
        {u"NAME", "Name", 139},                  {u"elapsedTime", "Elapsed Time", 60}};
    static const std::vector<TColumn> transactions{
        {u"ERRORCATEGORY", "Category", 46}, {u"JOBSTATUS", "Status", 40}, {u"TRANSDATE", "Date", 116},
        {u"TRANSACTYPE", "Type", 31},       {u"SOURCE", "Source", 111},   {u"TARGET", "Target", 111},
        {u"NOTE", "Note", 186}};
    switch (grid) {
        case JobLogGrid::Job:
            return jobs;
        case JobLogGrid::JobAction:
            return actions;
        case JobLogGrid::Transaction:
            break;
    }
    return transactions;
}

// What tells a lower grid's row where it belongs while the grid above it is hidden.
const std::vector<TColumn> kJobLevelColumns{
    {u"JOBID", "Job ID", 37}, {u"PROFILENAME", "Profile Name", 141}, {u"JOBEXECSTATUS", "Execution Status", 117}};
// Put in front of the transactions' own columns while the job-action grid is hidden. ShowDetails
// reads the same component and class fields from the transaction's row in that case.
const std::vector<TColumn> kActionLevelColumns{{u"COMPINSTSRCNAME", "Source Component", 126},
                                               {u"COMPINSTDSTNAME", "Target Component", 105},
                                               {u"CLASSSRCNAME", "Source Class", 121},
                                               {u"CLASSDSTNAME", "Target Class", 109},
                                               {u"ACTIONTYPE", "Action Type", 80}};

// A filter shown as a checkable entry. The bit is its place in the mask and its key in
// filterEntries_, the name is the key in entries_, and the hint serves as tool tip and status text
// alike.
struct TFilterEntry {
    int32_t bit;
    const char* name;
    const char* text;
    const char* hint;
    JobLogPicture picture;
};

const std::vector<TFilterEntry> kActionFilters{
    {kFilterInsert, "InsertMenuItem", "Insert", "Insert Action Filter", JobLogPicture::Insert},
    {kFilterUpdate, "UpdateMenuItem", "Update", "Update Action Filter", JobLogPicture::Update},
    {kFilterDelete, "DeleteMenuItem", "Delete", "Delete Action Filter", JobLogPicture::Delete},
    {kFilterUnknown, "UnknownMenuItem", "Unknown", "Unknown Action Filter", JobLogPicture::Unknown}};
const std::vector<TFilterEntry> kStatusFilters{
    {kFilterDone, "DoneMenuItem", "Done", "Done Status Filter", JobLogPicture::Done},
    {kFilterInformation, "InformationMenuItem", "Information", "Information Status Filter", JobLogPicture::Information},
    {kFilterWarning, "WarningMenuItem", "Warning", "Warning Status Filter", JobLogPicture::Warning},
    {kFilterError, "ErrorMenuItem", "Error", "Error Status Filter", JobLogPicture::Error},
    {kFilterFatalError, "FatalErrorMenuItem", "Fatal Error", "Fatal error Status Filter", JobLogPicture::FatalError}};
// Two bits of which at most one may be set by the user: FilterEntryToggled clears the other one
// when one is switched on.
const std::vector<TFilterEntry> kCategoryFilters{
    {kFilterFunctional, "FunctionalErrorMenuItem", "Functional Error", "Functional Error Status Filter",
     JobLogPicture::Functional},
    {kFilterTechnical, "TechnicalErrorMenuItem", "Technical Error", "Technical Error Status Filter",
     JobLogPicture::Technical}};

QString Text(const orvado::Value& value) { return ValueText(value); }

// "Component.Class", or the class alone without a component.
QString Qualified(const orvado::Value& component, const orvado::Value& className) {
    // Component "CRM" and class "Customer" give "CRM.Customer". Only a null component drops the
    // dot; an empty one gives ".Customer".
    return component.IsNull() ? Text(className) : Text(component) + QStringLiteral(".") + Text(className);
}

TFilterDate DayOf(const QDate& date) { return TFilterDate{date.year(), date.month(), date.day()}; }

// The first pane's share of the splitter in whole percent, rounded down: sizes 300 and 500 give
// 30000 / 800 = 37. A splitter without any size gives 0, and so does one whose first pane is
// hidden, which PlaceSplitters reads as nothing to restore.
int Percent(const QSplitter* splitter) {
    const QList<int> sizes = splitter->sizes();
    int total = 0;
    for (int size : sizes) {
        total += size;
    }
    return total <= 0 || sizes.isEmpty() ? 0 : sizes.front() * 100 / total;
}

// The counterpart of Percent. 33 gives the sizes 3300 and 6700, which are meant as a ratio and not
// as pixels. Values outside 0 to 100 are clamped, and callers rely on it: MasterPercent turns
// negative in a small window.
void SetPercent(QSplitter* splitter, int percent) {
    percent = std::clamp(percent, 0, 100);
    // Proportions: the splitter scales them to its size.
    splitter->setSizes({percent * 100, (100 - percent) * 100});
}

}  // namespace

// Builds the window from the inside out: splitters and grids, details, status bar, timer, then
// tool bars and entries, and at last the wiring. Nothing here opens a query.
void TMainFRM::CreateMonitor() {
    // The function looks at opener_ only when the reader calls it. That is needed because opener_
    // is set later, in OpenMonitor; a copy taken here would be empty.
    reader_ = std::make_unique<TJobLogReader>([this] { return opener_(); });
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientPanel"));
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    MasterRzSplitter = new QSplitter(Qt::Horizontal, client);
    MasterRzSplitter->setObjectName(QStringLiteral("MasterRzSplitter"));
    clientLayout->addWidget(MasterRzSplitter);
    RzSplitterJobJobAction = new QSplitter(Qt::Vertical, MasterRzSplitter);
    RzSplitterJobJobAction->setObjectName(QStringLiteral("RzSplitterJobJobAction"));
    const RepositoryOpener opener = [this] { return opener_(); };
    panels_[0] = new TJobLogGridPanel(JobLogGrid::Job, QStringLiteral("Jobs"), *reader_, opener);
    RzSplitterJobJobAction->addWidget(panels_[0]);
    // A widget built with a splitter as its parent joins it as the last pane. The job grid was
    // added before, so this inner splitter with the other two grids becomes the second pane below
    // or beside it.
    RzSplitterJobActionTX = new QSplitter(Qt::Vertical, RzSplitterJobJobAction);
    RzSplitterJobActionTX->setObjectName(QStringLiteral("RzSplitterJobActionTX"));
    panels_[1] = new TJobLogGridPanel(JobLogGrid::JobAction, QStringLiteral("Job Actions"), *reader_, opener);
    panels_[2] = new TJobLogGridPanel(JobLogGrid::Transaction, QStringLiteral("Transactions"), *reader_, opener);
    RzSplitterJobActionTX->addWidget(panels_[1]);
    RzSplitterJobActionTX->addWidget(panels_[2]);
    ColumnChooser = new TORVColumnChooserDialog(this);
    ColumnChooser->setObjectName(QStringLiteral("frmMainColSel"));
    ColumnChooser->RegistryKey = QString::fromUtf16(kORVFormDispositionKey);
    const std::array<const char*, 3> tabs{"Jobs", "Job Actions", "Transactions"};
    for (size_t i = 0; i < panels_.size(); ++i) {
        ColumnChooser->AddGridLink(panels_[i]->View, QString::fromLatin1(tabs[i]));
    }
    for (QSplitter* splitter : {MasterRzSplitter, RzSplitterJobJobAction, RzSplitterJobActionTX}) {
        splitter->setChildrenCollapsible(false);
    }

    PanelDetails = new QWidget(MasterRzSplitter);
    PanelDetails->setObjectName(QStringLiteral("PanelDetails"));
    auto* detailsLayout = new QVBoxLayout(PanelDetails);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(0);
    auto* detailsTitle = new QLabel(QStringLiteral("Details"), PanelDetails);
    detailsTitle->setObjectName(QStringLiteral("DetailsTitle"));
    detailsTitle->setContentsMargins(6, 3, 6, 3);
    detailsTitle->setAutoFillBackground(true);
    QPalette shade = detailsTitle->palette();
    shade.setColor(QPalette::Window, shade.color(QPalette::Window).darker(108));
    detailsTitle->setPalette(shade);
    QFont bold = detailsTitle->font();
    bold.setBold(true);
    detailsTitle->setFont(bold);
    detailsLayout->addWidget(detailsTitle);
    Details = new TJobLogDetails(PanelDetails);
    detailsLayout->addWidget(Details, 1);
    // Both widgets are panes already, having the splitter as parent. Adding them again moves each
    // to the end, which fixes the order: the grids first, the details second. Percent and
    // SetPercent always speak of the first pane, so a changed order would turn their meaning
    // round.
    MasterRzSplitter->addWidget(RzSplitterJobJobAction);
    MasterRzSplitter->addWidget(PanelDetails);
    setCentralWidget(client);

    HintPanel = new QLabel(statusBar());
    HintPanel->setObjectName(QStringLiteral("HintPanel"));
    HintPanel->setFixedWidth(150);
    statusBar()->addWidget(HintPanel);
    auto* countTitle = new QLabel(QStringLiteral("Record Count:"), statusBar());
    statusBar()->addWidget(countTitle);
    RecordCountPanel = new QLabel(statusBar());
    RecordCountPanel->setObjectName(QStringLiteral("RecordCountPanel"));
    RecordCountPanel->setMinimumWidth(150);
    statusBar()->addWidget(RecordCountPanel, 1);
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& hint) { HintPanel->setText(hint); });

    RefreshTimer = new QTimer(this);
    RefreshTimer->setObjectName(QStringLiteral("RefreshTimer"));
    RefreshTimer->setInterval(kRefreshInterval);
    connect(RefreshTimer, &QTimer::timeout, this, &TMainFRM::RefreshNow);

    // The order counts: the entries put their buttons on tool bars that must exist, and the bars
    // can be placed only once they are filled. The grids' columns, the layout and the access level
    // come after that, as they use the entries or the connected grids.
    CreateToolBars();
    CreateEntries();
    PlaceToolBars();
    for (TJobLogGridPanel* panel : panels_) {
        ConnectGrid(panel);
    }
    for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
        SetGridColumns(grid);
    }
    SetLayout(0);
    SetAccessLevel(accessLevel_);
    UpdateEntries();
}

// Makes the bars in the order PlaceToolBars sets them out, and fills the menu bar and the two
// filter bars. The bars for integration, options, actions and statuses stay empty until
// CreateEntries gives them their buttons.
void TMainFRM::CreateToolBars() {
    // The name is at once the object name and the key in toolBars_, and CurrentSettings and
    // LoadSettings look the bars up by it. A renamed bar has to be renamed there too.
    auto bar = [this](const char* name, const QString& caption) {
        auto* toolBar = new QToolBar(caption, this);
        toolBar->setObjectName(QString::fromLatin1(name));
        toolBar->setIconSize(QSize(16, 16));
        toolBars_[toolBar->objectName()] = toolBar;
        toolBarOrder_.push_back(toolBar);
        return toolBar;
    };
    QToolBar* menuBar = bar("MenuToolBar", QStringLiteral("Menu"));
    FileMenu = new QMenu(QStringLiteral("&File"), this);
    EditMenu = new QMenu(QStringLiteral("&Edit"), this);
    IntegrationMenu = new QMenu(QStringLiteral("&Integration"), this);
    FiltersMenu = new QMenu(QStringLiteral("Fil&ters"), this);
    OptionsMenu = new QMenu(QStringLiteral("&Options"), this);
    HelpMenu = new QMenu(QStringLiteral("&Help"), this);
    for (QMenu* menu : {FileMenu, EditMenu, IntegrationMenu, FiltersMenu, OptionsMenu, HelpMenu}) {
        auto* button = new QToolButton(menuBar);
        button->setText(menu->title());
        button->setMenu(menu);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setObjectName(menu->title().remove(u'&') + QStringLiteral("MenuButton"));
        menuBar->addWidget(button);
    }
    bar("IntegrationToolBar", QStringLiteral("Integration:"));
    bar("OptionsToolBar", QStringLiteral("Options:"));
    bar("ActionsToolBar", QStringLiteral("Actions:"));
    bar("StatusesToolBar", QStringLiteral("Statuses:"));
    QToolBar* filter = bar("FilterToolBar", QStringLiteral("Filter"));
    bar("ClassCompToolBar", QStringLiteral("&Class/Component Filters "));

    filter->addWidget(new QLabel(QStringLiteral(" Since: "), filter));
    DateCheckBox = new QCheckBox(filter);
    DateCheckBox->setObjectName(QStringLiteral("DateCheckBox"));
    DateCheckBox->setToolTip(QStringLiteral("Date Filter"));
    filter->addWidget(DateCheckBox);
    DateTimePicker = new TFilterDateEdit(QDate::currentDate(), filter);
    DateTimePicker->setObjectName(QStringLiteral("DateTimePicker"));
    DateTimePicker->setToolTip(QStringLiteral("Date Filter"));
    DateTimePicker->setCalendarPopup(true);
    DateTimePicker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    filter->addWidget(DateTimePicker);
    connect(DateCheckBox, &QCheckBox::toggled, this, &TMainFRM::DateFilterChanged);
    // A new date matters only while the date filter is on. Unchecked, the picker can be moved
    // without reading the grids again, and the date is taken over when the box is checked.
    connect(DateTimePicker, &QDateEdit::dateChanged, this, [this] {
        if (DateCheckBox->isChecked()) {
            DateFilterChanged();
        }
    });
    ProfileDBLookupComboBox = AddList(filter, "ProfileDBLookupComboBox", QStringLiteral(" Profile: "), kFilterProfile);
    ProfileDBLookupComboBox->setToolTip(QStringLiteral("Profile Filter"));
    QToolBar* classes = toolBars_[QStringLiteral("ClassCompToolBar")];
    SourceClassComboBox = AddList(classes, "SourceClassComboBox", QStringLiteral(" Source Class: "), kFilterSourceClass);
    SourceComponentComboBox =
        AddList(classes, "SourceComponentComboBox", QStringLiteral(" Source Component: "), kFilterSourceComponent);
    // A click on this one's title shows the About box.
    SourceComponentLabel = classes->findChild<QLabel*>(QStringLiteral("SourceComponentComboBoxLabel"));
    SourceComponentLabel->installEventFilter(this);
    TargetClassComboBox = AddList(classes, "TargetClassComboBox", QStringLiteral(" Target Class: "), kFilterTargetClass);
    TargetComponentComboBox =
        AddList(classes, "TargetComponentComboBox", QStringLiteral(" Target Component: "), kFilterTargetComponent);
}

void TMainFRM::PlaceToolBars() {
    // Filled, the bars know their widths: they go left to right in rows as wide as the window's least.
    int top = 0;
    // A bar starts a new row when it would pass the least width, unless it is the first in its
    // row, so one wider than a whole row still finds a place. With a least width of 1000, bars of
    // 600, 300 and 200 go to 0 and 602, and the third, which would end at 1104, starts the next
    // row. A row is as high as its highest bar.
    int left = 0;
    int rowHeight = 0;
    for (QToolBar* bar : toolBarOrder_) {
        const QSize size = bar->sizeHint();
        if (left > 0 && left + size.width() > kMinimumWidth) {
            top += rowHeight;
            left = 0;
            rowHeight = 0;
        }
        MainControlBar->AddToolBar(bar, top, left);
        // The menu bar gets no popup menu for hiding, so the user cannot lose the menus that way.
        if (bar->objectName() != QStringLiteral("MenuToolBar")) {
            UseHidePopupMenu(bar);
        }
        left += size.width() + 2;
        rowHeight = std::max(rowHeight, size.height());
    }
}

// Makes a labelled filter list with one empty entry, which stands for no filter. The label is
// named after the list with "Label" appended, and CreateToolBars finds the clickable label by that
// name. The bit is also kept as a property, because eventFilter knows only the widget it watches.
QComboBox* TMainFRM::AddList(QToolBar* bar, const char* name, const QString& label, int32_t bit) {
    auto* title = new QLabel(label, bar);
    title->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
    bar->addWidget(title);
    auto* list = new QComboBox(bar);
    list->setObjectName(QString::fromLatin1(name));
    list->setMinimumContentsLength(6);
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->addItem(QString());
    list->installEventFilter(this);
    list->setProperty("filterBit", bit);
    // The activated signal comes from the user's choice only. Setting the index in code does not
    // send it, so FillList can restore a choice without filtering, while eventFilter has to call
    // ListCloseUp itself after moving the index.
    connect(list, &QComboBox::activated, this, [this, list, bit] { ListCloseUp(list, bit); });
    bar->addWidget(list);
    return list;
}

// Makes one entry, registers it under its name and adds it to a menu if one is given.
// PurgeMenuItem has no menu: its key works because the action belongs to the window, and its
// button comes from the tool bar.
QAction* TMainFRM::AddEntry(const char* name, const QString& text, const QKeySequence& key, QMenu* menu,
                            void (TMainFRM::*slot)(), bool checkable) {
    auto* entry = new QAction(text, this);
    entry->setObjectName(QString::fromLatin1(name));
    entry->setShortcut(key);
    entry->setCheckable(checkable);
    // The window's keys act wherever the focus is in it.
    addAction(entry);
    if (menu) {
        menu->addAction(entry);
    }
    if (slot) {
        connect(entry, &QAction::triggered, this, slot);
    } else {
        // Its window comes with another part of the manager.
        entry->setEnabled(false);
    }
    // Remembered for SetAccessLevel, which would otherwise enable an entry that has nothing to
    // call when full rights are given.
    entry->setProperty("wired", slot != nullptr);
    entries_[entry->objectName()] = entry;
    return entry;
}

// Creates the menus' entries and then reuses the same actions as the tool bars' buttons, so that
// checking, enabling and renaming an entry shows in both places at once. Entries checked here do
// not run their slots, as these hang on the triggered signal, which setChecked does not send.
void TMainFRM::CreateEntries() {
    const auto key = [](QKeyCombination combination) { return QKeySequence(combination); };
    // The menus' entries, in their order.
    AddEntry("ExitMenuItem", QStringLiteral("Exit"), key(Qt::ALT | Qt::Key_F4), FileMenu, &TMainFRM::ExitClick);
    AddEntry("FindMenuItem", QStringLiteral("Find"), key(Qt::CTRL | Qt::Key_F), EditMenu, &TMainFRM::FindClick);
    AddEntry("ConfiguratorMenuItem", QStringLiteral("Configurator"), key(Qt::CTRL | Qt::Key_I), IntegrationMenu,
             &TMainFRM::ShowConfigurator);
    AddEntry("ExecuteMenuItem", GetLanguageString(kStartExecution), key(Qt::CTRL | Qt::Key_E), IntegrationMenu,
             &TMainFRM::ExecuteClick);
    AddEntry("OutputMenuItem", QStringLiteral("Server Execution Output..."), key(Qt::CTRL | Qt::Key_O),
             IntegrationMenu, &TMainFRM::OutputClick);
    CreateFilterEntries();
    FiltersMenu->addSeparator();
    AddEntry("ColumnSelectorMenuItem", QStringLiteral("&Column Selector"), key(Qt::CTRL | Qt::ALT | Qt::Key_C),
             FiltersMenu, &TMainFRM::ColumnSelectorClick);
    AddEntry("RefreshMenuItem", QStringLiteral("Refresh Now"), key(Qt::Key_F5), OptionsMenu, &TMainFRM::RefreshClick);
    AddEntry("DetailsPanelMenuItem", QStringLiteral("Details Panel"), key(Qt::CTRL | Qt::Key_D), OptionsMenu,
             &TMainFRM::DetailsClick, true)
        ->setChecked(true);
    AddEntry("AutoRefreshMenuItem", QStringLiteral("Automatic Refresh"), {}, OptionsMenu, &TMainFRM::AutoRefreshClick,
             true);
    AddEntry("ShowRecordCountMenuItem", QStringLiteral("Show Record Count"), key(Qt::Key_F6), OptionsMenu,
             &TMainFRM::RecordCountClick, true)
        ->setChecked(true);
    CombinedViewMenu = OptionsMenu->addMenu(QStringLiteral("Combined View"));
    AddEntry("JobsMenuItem", QStringLiteral("Jobs"), {}, CombinedViewMenu, &TMainFRM::CombinedJobsClick, true)
        ->setChecked(true);
    AddEntry("JobActionsMenuItem", QStringLiteral("Job Actions"), {}, CombinedViewMenu,
             &TMainFRM::CombinedJobActionsClick, true)
        ->setChecked(true);
    AddEntry("VerticalMenuItem", QStringLiteral("Vertical View"), key(Qt::Key_F10), OptionsMenu,
             &TMainFRM::VerticalClick, true);
    AddEntry("HorizontalMenuItem", QStringLiteral("Horizontal View"), key(Qt::Key_F11), OptionsMenu,
             &TMainFRM::HorizontalClick, true);
    OptionsMenu->addSeparator();
    AddEntry("ImportExportMenuItem", QStringLiteral("Import/Export Scripts"), key(Qt::Key_F7), OptionsMenu,
             &TMainFRM::ShowImportExport);
    AddEntry("AdministrationMenuItem", QStringLiteral("Administration"), key(Qt::CTRL | Qt::Key_A), OptionsMenu,
             &TMainFRM::AdministrationClick);
    AddEntry("ToolbarsMenuItem", QStringLiteral("Toolbars"), {}, OptionsMenu, &TMainFRM::ToolbarsClick);
    AddEntry("HelpTopicsMenuItem", QStringLiteral("Help Topics"), key(Qt::Key_F1), HelpMenu, &TMainFRM::HelpTopicsClick);
    AddEntry("AboutMenuItem", QStringLiteral("About ORV Manager"), {}, HelpMenu, &TMainFRM::AboutClick);
    AddEntry("PurgeMenuItem", QStringLiteral("Purge Transactions"), key(Qt::CTRL | Qt::SHIFT | Qt::Key_P), nullptr,
             &TMainFRM::PurgeClick);

    // The group makes the two layout entries exclude each other, so checking one unchecks the
    // other.
    auto* layouts = new QActionGroup(this);
    layouts->addAction(Entry(QStringLiteral("VerticalMenuItem")));
    layouts->addAction(Entry(QStringLiteral("HorizontalMenuItem")));

    // The tool bars' buttons are the entries'.
    QToolBar* integration = toolBars_[QStringLiteral("IntegrationToolBar")];
    const auto standard = [this](QStyle::StandardPixmap icon) { return style()->standardIcon(icon); };
    const auto own = [](MonitorTool tool) { return QIcon(MonitorToolPixmap(tool)); };
    // Puts an entry on a bar and gives back the button the bar made for it. An icon the entry
    // already has is kept. The button exists only after addAction, so it cannot be asked for
    // earlier.
    const auto button = [](QToolBar* bar, QAction* entry, const QString& hint, const QIcon& icon) {
        entry->setToolTip(hint);
        entry->setStatusTip(hint);
        if (entry->icon().isNull()) {
            entry->setIcon(icon);
        }
        bar->addAction(entry);
        return qobject_cast<QToolButton*>(bar->widgetForAction(entry));
    };
    button(integration, Entry(QStringLiteral("ConfiguratorMenuItem")), QStringLiteral("Configurator"),
           standard(QStyle::SP_FileDialogListView))
        ->setObjectName(QStringLiteral("btnConfigurator"));
    button(integration, Entry(QStringLiteral("PurgeMenuItem")), QStringLiteral("Purge Transactions"),
           standard(QStyle::SP_TrashIcon))
        ->setObjectName(QStringLiteral("btnDelete"));
    btnExecute = button(integration, Entry(QStringLiteral("ExecuteMenuItem")), QStringLiteral("Start Profile Execution"),
                        own(MonitorTool::Execute));
    btnExecute->setObjectName(QStringLiteral("btnExecute"));
    // The output button has an action of its own, apart from the menu entry, because it carries a
    // check mark that DrawRunningState sets while no profile runs. UpdateEntries therefore has to
    // enable the two separately.
    auto* output = new QAction(this);
    output->setObjectName(QStringLiteral("OutputButtonAction"));
    output->setCheckable(true);
    connect(output, &QAction::triggered, this, &TMainFRM::OutputClick);
    btnOutput = button(integration, output, QStringLiteral("Show Server Execution Output"),
                       standard(QStyle::SP_FileDialogInfoView));
    btnOutput->setObjectName(QStringLiteral("btnOutput"));

    QToolBar* options = toolBars_[QStringLiteral("OptionsToolBar")];
    button(options, Entry(QStringLiteral("ShowRecordCountMenuItem")), QStringLiteral("Show Record Count"),
           standard(QStyle::SP_FileDialogContentsView))
        ->setObjectName(QStringLiteral("ToolButtonCount"));
    button(options, Entry(QStringLiteral("RefreshMenuItem")), QStringLiteral("Refresh Now"),
           standard(QStyle::SP_BrowserReload))
        ->setObjectName(QStringLiteral("ToolButtonRefresh"));
    button(options, Entry(QStringLiteral("AutoRefreshMenuItem")), QStringLiteral("Automatic Refresh"),
           own(MonitorTool::AutoRefresh))
        ->setObjectName(QStringLiteral("ToolButtonAutoRefresh"));
    button(options, Entry(QStringLiteral("ColumnSelectorMenuItem")), QStringLiteral("Column Selector"),
           standard(QStyle::SP_FileDialogDetailedView))
        ->setObjectName(QStringLiteral("ToolButtonColSel"));
    auto* combined = new QToolButton(options);
    combined->setObjectName(QStringLiteral("ToolButtonCombined"));
    combined->setText(QStringLiteral("Combined View"));
    combined->setToolTip(QStringLiteral("Combined View"));
    combined->setIcon(own(MonitorTool::CombinedView));
    combined->setMenu(CombinedViewMenu);
    combined->setPopupMode(QToolButton::InstantPopup);
    options->addWidget(combined);
    button(options, Entry(QStringLiteral("VerticalMenuItem")), QStringLiteral("Vertical View"),
           own(MonitorTool::VerticalView))
        ->setObjectName(QStringLiteral("ToolButtonVertical"));
    button(options, Entry(QStringLiteral("HorizontalMenuItem")), QStringLiteral("Horizontal View"),
           own(MonitorTool::HorizontalView))
        ->setObjectName(QStringLiteral("ToolButtonHorizontal"));
    button(options, Entry(QStringLiteral("DetailsPanelMenuItem")), QStringLiteral("Show Details"),
           standard(QStyle::SP_FileDialogInfoView))
        ->setObjectName(QStringLiteral("ToolButtonDetails"));
}

// Adds the action, status and category filters to menu and bar in one go. These entries are made
// here and not by AddEntry, so they have no key and no "wired" mark, and their number in the mask
// is kept as the action's data.
void TMainFRM::CreateFilterEntries() {
    QMenu* actionsMenu = FiltersMenu->addMenu(QStringLiteral("Actions"));
    QMenu* statusesMenu = FiltersMenu->addMenu(QStringLiteral("Statuses"));
    QToolBar* actionsBar = toolBars_[QStringLiteral("ActionsToolBar")];
    QToolBar* statusesBar = toolBars_[QStringLiteral("StatusesToolBar")];
    actionsBar->addWidget(new QLabel(QStringLiteral(" Actions: "), actionsBar));
    statusesBar->addWidget(new QLabel(QStringLiteral(" Statuses: "), statusesBar));
    const auto add = [this](const TFilterEntry& filter, QMenu* menu, QToolBar* bar) {
        auto* entry = new QAction(QString::fromLatin1(filter.text), this);
        entry->setObjectName(QString::fromLatin1(filter.name));
        entry->setCheckable(true);
        entry->setData(filter.bit);
        entry->setToolTip(QString::fromLatin1(filter.hint));
        entry->setStatusTip(QString::fromLatin1(filter.hint));
        entry->setIcon(JobLogPixmap(filter.picture));
        menu->addAction(entry);
        bar->addAction(entry);
        // Hangs on toggled and not on triggered, so a check set in code filters as well.
        // SetFilterBit relies on that, and ApplyMask has to block the signals to avoid it.
        connect(entry, &QAction::toggled, this, [this, bit = filter.bit](bool on) { FilterEntryToggled(bit, on); });
        filterEntries_[filter.bit] = entry;
        entries_[entry->objectName()] = entry;
    };
    for (const TFilterEntry& filter : kActionFilters) {
        add(filter, actionsMenu, actionsBar);
    }
    for (const TFilterEntry& filter : kStatusFilters) {
        add(filter, statusesMenu, statusesBar);
    }
    statusesMenu->addSeparator();
    statusesBar->addWidget(new QLabel(QStringLiteral(" Categories: "), statusesBar));
    for (const TFilterEntry& filter : kCategoryFilters) {
        add(filter, statusesMenu, statusesBar);
    }
}

// Gives null for an unknown name. Most callers use the result at once, so a name has to be the one
// the entry was created with.
QAction* TMainFRM::Entry(const QString& name) const {
    const auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second;
}

QToolBar* TMainFRM::ToolBar(const QString& name) const {
    const auto it = toolBars_.find(name);
    return it == toolBars_.end() ? nullptr : it->second;
}

// Wires one grid. The user's selection goes to the model through SetCurrentRow, the model answers
// with CurrentChanged, and CurrentRowChanged then opens the grid below and fills the details. Only
// the transaction grid feeds the record count in the status bar.
void TMainFRM::ConnectGrid(TJobLogGridPanel* panel) {
    const JobLogGrid grid = panel->Grid();
    TJobLogModel* model = panel->Model;
    QTableView* view = panel->View;
    const size_t index = static_cast<size_t>(grid);
    // Moves to another row but stays in the column the user was in. Without a current cell it
    // takes the column standing leftmost, which after moving columns need not be column 0; in a
    // header without columns the index is -1 and is raised to 0.
    const auto makeCurrent = [view, model](int row) {
        const int leftmost = view->horizontalHeader()->logicalIndex(0);
        const int column = view->currentIndex().isValid() ? view->currentIndex().column() : std::max(0, leftmost);
        view->setCurrentIndex(model->index(row, column));
        view->scrollTo(model->index(row, column));
    };
    connect(model, &TJobLogModel::Positioned, view, [this, index, model, makeCurrent](int row) {
        // A row gone opens the query at its first row, which is yet to come.
        firstRowWanted_[index] = row >= 0 && row >= model->rowCount();
        if (row >= 0 && row < model->rowCount()) {
            makeCurrent(row);
        }
    });
    // Rows arrive after the query was opened. firstRowWanted_ is cleared before the first row is
    // made current, so later rows do not pull the user back to the top. OpenGrid sets the flag
    // whenever it opens without a row to return to.
    connect(model, &TJobLogModel::rowsInserted, view, [this, index, model, makeCurrent] {
        if (firstRowWanted_[index] && model->rowCount() > 0) {
            firstRowWanted_[index] = false;
            makeCurrent(0);
        }
    });
    // An invalid index, as after the grid was emptied, is passed on as row -1, so the model learns
    // that there is no current row.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, model,
            [model](const QModelIndex& current) { model->SetCurrentRow(current.isValid() ? current.row() : -1); });
    connect(model, &TJobLogModel::CurrentChanged, this, [this, grid] { CurrentRowChanged(grid); });
    connect(model, &TJobLogModel::ReadFailed, this, [this](const QString& text) {
        statusBar()->showMessage(text, 10000);
    });
    if (grid == JobLogGrid::Transaction) {
        connect(model, &TJobLogModel::CountEvent, this,
                [this](const TCountEvent& event) { ShowRecordCountText(event.text); });
    }
    view->horizontalHeader()->setSortIndicatorShown(false);
    connect(view->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this, grid](int section) { TitleClick(grid, section); });
    view->installEventFilter(this);

    auto* remove = new QAction(QStringLiteral("Delete"), view);
    remove->setObjectName(QStringLiteral("DeleteRowMenuItem"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    // The key acts only while this very grid has the focus. Each of the three grids has such an
    // action on the same key, and with a window-wide reach the keys would clash.
    remove->setShortcutContext(Qt::WidgetShortcut);
    view->addAction(remove);
    connect(remove, &QAction::triggered, this, [this, grid] { DeleteCurrentRow(grid); });
    connect(panel->DeleteButton, &QToolButton::clicked, this, [this, grid] { DeleteCurrentRow(grid); });
    connect(panel->ColSelButton, &QToolButton::clicked, this, &TMainFRM::ShowColumnChooser);
    connect(panel->FindButton, &QToolButton::clicked, this, [this, grid] { OpenFindOn(grid); });
    panel->FindButton->setEnabled(false);
    if (panel->HideButton) {
        connect(panel->HideButton, &QToolButton::clicked, this, [this, grid] { SetGridShown(grid, false); });
    }
}

// Stores the level and applies it to what changes or deletes data; only level 1 has full rights.
// The level may come before any entry exists, and then it is just kept: CreateMonitor applies it
// at its end.
void TMainFRM::SetAccessLevel(int32_t level) {
    accessLevel_ = level;
    if (entries_.empty()) {
        return;
    }
    const bool full = level == 1;
    // The entries that need full rights; one whose window is not there yet stays off.
    for (const char* name : {"ConfiguratorMenuItem", "AdministrationMenuItem", "PurgeMenuItem"}) {
        QAction* entry = Entry(QString::fromLatin1(name));
        entry->setEnabled(full && entry->property("wired").toBool());
    }
    for (TJobLogGridPanel* panel : panels_) {
        panel->DeleteButton->setEnabled(full);
        // The view's actions are the delete entry added in ConnectGrid. An action added to a view
        // later would be bound to full rights by this loop as well.
        for (QAction* action : panel->View->actions()) {
            action->setEnabled(full);
        }
    }
}

// Enables what cannot work without a server. It runs once in CreateMonitor, when there is none
// yet, and again from OpenMonitor after the connection was tried.
void TMainFRM::UpdateEntries() {
    const bool server = server_ && server_->HasServer();
    Entry(QStringLiteral("ExecuteMenuItem"))->setEnabled(server);
    Entry(QStringLiteral("OutputMenuItem"))->setEnabled(server);
    Entry(QStringLiteral("ImportExportMenuItem"))->setEnabled(server);
    if (btnOutput) {
        btnOutput->defaultAction()->setEnabled(server);
    }
    DrawRunningState();
}

// One entry serves for starting and stopping, and its text and icon follow running_.
// OpenServerExecution acts on the same flag, so what the entry says and what it does stay
// together.
void TMainFRM::DrawRunningState() {
    QAction* execute = Entry(QStringLiteral("ExecuteMenuItem"));
    if (!execute) {
        return;
    }
    execute->setText(GetLanguageString(running_ ? kStopExecution : kStartExecution));
    execute->setIcon(QIcon(MonitorToolPixmap(running_ ? MonitorTool::Stop : MonitorTool::Execute)));
    btnExecute->setToolTip(QStringLiteral("Start Profile Execution"));
    // Marked while idle: the output of the last run waits there.
    btnOutput->defaultAction()->setChecked(!running_);
}

void TMainFRM::ExitClick() {
    if (configurator_) {
        configurator_->close();
    }
    close();
}

void TMainFRM::ExecuteClick() { OpenServerExecution(true); }

// The click has already flipped the button's check mark, so the state is drawn again to make the
// mark show once more whether a profile runs.
void TMainFRM::OutputClick() {
    ShowServerOutput();
    DrawRunningState();
}

void TMainFRM::DetailsClick() {
    PanelDetails->setVisible(Entry(QStringLiteral("DetailsPanelMenuItem"))->isChecked());
}

// Goes by the entry's mark and not by the click, so LoadSettings can call it after setting the
// mark itself.
void TMainFRM::AutoRefreshClick() {
    if (Entry(QStringLiteral("AutoRefreshMenuItem"))->isChecked()) {
        RefreshTimer->start();
    } else {
        RefreshTimer->stop();
    }
}

// Clears the count first, so that no old number stays behind when the display is switched off or
// while the new count is still under way.
void TMainFRM::RecordCountClick() {
    RecordCountPanel->clear();
    if (Entry(QStringLiteral("ShowRecordCountMenuItem"))->isChecked() && monitorOpen_) {
        GridPanel(JobLogGrid::Transaction)->Model->RestartCount();
    }
}

// A count started earlier may end after the display was switched off. Its text is dropped then,
// and the cleared panel stays empty.
void TMainFRM::ShowRecordCountText(const QString& text) {
    if (Entry(QStringLiteral("ShowRecordCountMenuItem"))->isChecked()) {
        RecordCountPanel->setText(text);
    }
}

QString TMainFRM::RecordCountText() const { return RecordCountPanel->text(); }

void TMainFRM::CombinedJobsClick() {
    SetGridShown(JobLogGrid::Job, Entry(QStringLiteral("JobsMenuItem"))->isChecked());
}

void TMainFRM::CombinedJobActionsClick() {
    SetGridShown(JobLogGrid::JobAction, Entry(QStringLiteral("JobActionsMenuItem"))->isChecked());
}

void TMainFRM::ToolbarsClick() {
    QMenu menu(this);
    FillToolBarMenu(&menu);
    if (QAction* chosen = menu.exec(QCursor::pos())) {
        ToggleToolBar(chosen);
    }
}

// ---- Grids ----

void TMainFRM::SetGridColumns(JobLogGrid grid) {
    // Builds the column set the shown grids call for. A grid takes over the columns of a hidden
    // grid above it, ahead of its own. With both upper grids hidden the transactions get 3 job
    // columns, 5 action columns and their own 7, 15 in all; with only the jobs hidden, the
    // job-action grid gets the 3 job columns and the transactions keep just their 7.
    TJobLogGridPanel* panel = GridPanel(grid);
    std::vector<TColumn> columns;
    const bool jobsHidden = !dm_->JobsShown();
    const bool actionsHidden = !dm_->JobActionsShown();
    if ((grid == JobLogGrid::JobAction && jobsHidden) ||
        (grid == JobLogGrid::Transaction && jobsHidden && actionsHidden)) {
        columns.insert(columns.end(), kJobLevelColumns.begin(), kJobLevelColumns.end());
    }
    if (grid == JobLogGrid::Transaction && actionsHidden) {
        columns.insert(columns.end(), kActionLevelColumns.begin(), kActionLevelColumns.end());
    }
    for (const TColumn& column : OwnColumns(grid)) {
        // Field names are compared without regard to case. A field already taken over from a level
        // above is not shown a second time.
        const bool shownAlready = std::any_of(columns.begin(), columns.end(), [&](const TColumn& c) {
            return SameWithoutCase(c.field, column.field);
        });
        if (!shownAlready) {
            columns.push_back(column);
        }
    }
    // Has to be done before SetColumns, since GridColumns reads the header as it stands. On the
    // very first call the model has no columns yet and there is nothing to keep.
    if (panel->Model->columnCount() > 0) {
        // What the user made of the columns outlives the change.
        keptColumns_[static_cast<size_t>(grid)] = GridColumns(grid);
    }
    std::vector<std::u16string> fields;
    QStringList titles;
    for (const TColumn& column : columns) {
        fields.emplace_back(column.field);
        titles << QString::fromLatin1(column.title);
    }
    panel->Model->SetColumns(std::move(fields), titles);
    QHeaderView* header = panel->View->horizontalHeader();
    const QFontMetrics metrics(header->font());
    // Neither a title nor a date is cut: the fonts may be wider than the ones the widths were made for.
    const int dateWidth = panel->View->fontMetrics().horizontalAdvance(QStringLiteral("2024-03-05 09:12:08")) + 12;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const std::u16string_view field = columns[static_cast<size_t>(i)].field;
        const bool date = field.ends_with(u"START") || field.ends_with(u"END") || field == u"TRANSDATE";
        // The width is the largest of three: the listed one, the title with 16 pixels to spare,
        // and for a date column the room for a full date and time. A listed 37 with a title of 40
        // pixels becomes 56. ApplyGridColumns runs afterwards, so a width set by the user wins.
        const int least = std::max(metrics.horizontalAdvance(titles[i]) + 16, date ? dateWidth : 0);
        header->resizeSection(i, std::max(columns[static_cast<size_t>(i)].width, least));
    }
    ApplyGridColumns(grid, keptColumns_[static_cast<size_t>(grid)]);
    UpdateSortIndicator(grid);
}

// Takes each column's width, place and visibility from the header, in the model's order. The
// header reports a width of 0 for a hidden column, which is why ApplyGridColumns leaves the width
// alone when it is 0.
std::vector<TGridColumnSetting> TMainFRM::GridColumns(JobLogGrid grid) const {
    const TJobLogModel* model = GridPanel(grid)->Model;
    const QHeaderView* header = GridPanel(grid)->View->horizontalHeader();
    std::vector<TGridColumnSetting> columns;
    for (int i = 0; i < model->columnCount(); ++i) {
        columns.push_back(TGridColumnSetting{QString::fromStdU16String(model->Columns()[static_cast<size_t>(i)]),
                                             header->sectionSize(i), header->visualIndex(i),
                                             !header->isSectionHidden(i)});
    }
    return columns;
}

// Applies kept column settings to the columns the grid has now. A setting for a field that is not
// there is skipped, which happens whenever settings were kept under another view.
void TMainFRM::ApplyGridColumns(JobLogGrid grid, const std::vector<TGridColumnSetting>& columns) {
    const TJobLogModel* model = GridPanel(grid)->Model;
    QHeaderView* header = GridPanel(grid)->View->horizontalHeader();
    std::vector<TGridColumnSetting> known;
    for (const TGridColumnSetting& column : columns) {
        const int section = model->ColumnOfField(column.field.toStdU16String());
        if (section < 0) {
            continue;
        }
        if (column.width > 0) {
            header->resizeSection(section, column.width);
        }
        header->setSectionHidden(section, !column.visible);
        known.push_back(column);
    }
    // The columns the settings name take the places of the named ones in their kept order; the
    // others keep their own places.
    std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
    std::vector<int> places;
    for (const TGridColumnSetting& column : known) {
        places.push_back(model->ColumnOfField(column.field.toStdU16String()));
    }
    // The named columns share out among themselves the places they hold in the model's order. From
    // A, B, C, D and settings with D before B, the places are 1 and 3: D moves to 1 and B to 3,
    // giving A, D, C, B, while A and C stay where they were. Filling the places from left to right
    // keeps a later move from shifting a column already placed.
    std::sort(places.begin(), places.end());
    for (size_t i = 0; i < known.size(); ++i) {
        const int section = model->ColumnOfField(known[i].field.toStdU16String());
        header->moveSection(header->visualIndex(section), places[i]);
    }
}

// Draws the arrow from the sort kept in dm_. Order 0 means none and 2 descending. If the sorted
// field has no column in this grid, the arrow is hidden, although the sort itself is still kept.
void TMainFRM::UpdateSortIndicator(JobLogGrid grid) {
    const TGridSort& sort = dm_->Sort(grid);
    QHeaderView* header = GridPanel(grid)->View->horizontalHeader();
    const int section = sort.Order == 0 ? -1 : GridPanel(grid)->Model->ColumnOfField(sort.Field);
    header->setSortIndicatorShown(section >= 0);
    if (section >= 0) {
        header->setSortIndicator(section, sort.Order == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

// Passes a click on a title to the data module, which steps the order on, and reads the grid again
// from its first row. The arrow is drawn anew even when nothing is sorted, because the header may
// have set its own arrow on the click.
void TMainFRM::TitleClick(JobLogGrid grid, int section) {
    const std::vector<std::u16string>& columns = GridPanel(grid)->Model->Columns();
    if (section < 0 || section >= static_cast<int>(columns.size())) {
        return;
    }
    const std::u16string& field = columns[static_cast<size_t>(section)];
    // Long texts are never sorted.
    if (SameWithoutCase(field, u"NOTE") || SameWithoutCase(field, u"TARGET")) {
        UpdateSortIndicator(grid);
        return;
    }
    dm_->SetSort(grid, field, true);
    UpdateSortIndicator(grid);
    if (monitorOpen_) {
        OpenGrid(grid, false);
    }
}

// Opens one grid's query at the right row. A hidden job or job-action grid is closed instead, so
// it holds no current row that a lower grid could take for its master. The transaction grid is
// always shown and skips that check.
void TMainFRM::OpenGrid(JobLogGrid grid, bool keepRow) {
    TJobLogModel* model = GridPanel(grid)->Model;
    if (!GridPanel(grid)->isVisibleTo(this) && grid != JobLogGrid::Transaction) {
        model->Close();
        return;
    }
    std::optional<TJobLogAnchor> at = keepRow ? model->CurrentAnchor() : std::nullopt;
    const TJobLogQuery& query = dm_->Query(grid);
    std::optional<orvado::Value> key;
    // A linked query needs the key of the current row in the grid it depends on. The parameter's
    // name tells which grid that is: "jobid" the job grid, otherwise the job-action grid.
    if (dm_->Linked(grid)) {
        const JobLogGrid master = query.MasterParameter() == u"jobid" ? JobLogGrid::Job : JobLogGrid::JobAction;
        key = GridPanel(master)->Model->CurrentKey();
    }
    // A row LocateRow is looking for goes before the row to keep, but only once the master is the
    // one it belongs to. Until then the entry waits, as the grid may first be opened under another
    // master. It is used up here, so later openings behave normally again.
    std::optional<TLocating>& locating = locating_[static_cast<size_t>(grid)];
    if (locating && locating->master == key) {
        at = locating->at;
        locating.reset();
    }
    // Opened at its first row, the grid makes that row current when it arrives.
    firstRowWanted_[static_cast<size_t>(grid)] = !at;
    if (!dm_->Linked(grid)) {
        model->Open(query, std::nullopt, at);
        return;
    }
    // Without a master row the grid is empty.
    model->Open(query, key, key ? at : std::nullopt);
}

// Finds where a row stands in a grid's order: the value of the sort field plus the key. The row is
// read with the grid's own query under the given master, so nothing is returned when that query
// does not give the row. Without a sort the value is null and the key alone marks the place.
std::optional<TJobLogAnchor> TMainFRM::AnchorOf(JobLogGrid grid, const orvado::Value& key,
                                                const std::optional<orvado::Value>& master) {
    const TJobLogQuery& query = dm_->Query(grid);
    Dataset row(connection_);
    row.setSql(query.RowSql());
    row.setParam(kPageKeyParameter, key);
    if (!query.MasterParameter().empty()) {
        row.setParam(query.MasterParameter(), master.value_or(orvado::Value::Null()));
    }
    row.open();
    if (row.isEmpty()) {
        return std::nullopt;
    }
    const std::u16string sortField = query.SortField();
    return TJobLogAnchor{sortField.empty() ? orvado::Value::Null() : row.field(sortField).value(), key};
}

// Makes a given row current, together with the rows above it. With all grids shown and transaction
// 9 of action 4 in job 2, it prepares job 2 without a master, action 4 under master 2 and
// transaction 9 under master 4. Gives false if the monitor is closed, the row or one above it is
// missing, or a query does not give it.
bool TMainFRM::LocateRow(JobLogGrid grid, int64_t id) {
    if (!monitorOpen_) {
        return false;
    }
    try {
        // The row's own key and those of its job action and job.
        std::array<std::optional<orvado::Value>, 3> keys;
        keys[static_cast<size_t>(grid)] = orvado::Value(id);
        static const std::array<const char16_t*, 2> masters{
            u"select JOBID from orv_jobaction where jobactionid = :k",
            u"select JOBACTIONID from orv_transaction where transactionid = :k"};
        // Climbs from the row to its job, one query for each level, and fills the keys of the
        // levels above. Hidden grids are climbed through as well, since a transaction may be
        // linked directly to its job.
        for (int g = static_cast<int>(grid); g > 0; --g) {
            Dataset master(connection_);
            master.setSql(masters[static_cast<size_t>(g - 1)]);
            master.setParam(u"k", *keys[static_cast<size_t>(g)]);
            master.open();
            if (master.isEmpty() || master.field(0).isNull()) {
                return false;
            }
            keys[static_cast<size_t>(g - 1)] = master.field(0).value();
        }
        // The grids on the way: the row's own, and above it each master it is linked to.
        std::vector<JobLogGrid> way{grid};
        // Follows the links of the queries as they are now, so a hidden grid is left out: with the
        // job actions hidden the way goes from the jobs straight to the transactions.
        while (dm_->Linked(way.front())) {
            way.insert(way.begin(),
                       dm_->Query(way.front()).MasterParameter() == u"jobid" ? JobLogGrid::Job : JobLogGrid::JobAction);
        }
        std::array<std::optional<TLocating>, 3> locating;
        std::optional<orvado::Value> master;
        for (JobLogGrid g : way) {
            const orvado::Value& key = *keys[static_cast<size_t>(g)];
            const std::optional<TJobLogAnchor> at = AnchorOf(g, key, master);
            if (!at) {
                return false;
            }
            locating[static_cast<size_t>(g)] = TLocating{master, *at};
            master = key;
        }
        // Taken over only when every level was found, so a failed search leaves nothing behind.
        // Opening the topmost grid is enough: when its row becomes current, CurrentRowChanged
        // opens the next grid, which finds its own entry in locating_.
        locating_ = locating;
        OpenGrid(way.front(), false);
        return true;
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
    return false;
}

// Opens the grids from top to bottom, because each linked query takes the current key of the grid
// above it. Before the monitor is open this does nothing, so filters and views may be set at any
// time.
void TMainFRM::ReopenAll(bool keepRows) {
    if (!monitorOpen_) {
        return;
    }
    OpenGrid(JobLogGrid::Job, keepRows);
    OpenGrid(JobLogGrid::JobAction, keepRows);
    OpenGrid(JobLogGrid::Transaction, keepRows);
    for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
        ShowDetails(grid);
    }
}

// Opens only the next shown grid below. A new job with the job actions shown does not touch the
// transactions here; they follow when the job-action grid gets its own current row. The details
// are filled for the grid that changed.
void TMainFRM::CurrentRowChanged(JobLogGrid grid) {
    if (grid == JobLogGrid::Job) {
        if (dm_->JobActionsShown()) {
            OpenGrid(JobLogGrid::JobAction, false);
        } else {
            OpenGrid(JobLogGrid::Transaction, false);
        }
    } else if (grid == JobLogGrid::JobAction && dm_->Linked(JobLogGrid::Transaction)) {
        OpenGrid(JobLogGrid::Transaction, false);
    }
    ShowDetails(grid);
}

// Reads the long texts of one row afresh by its key, keyed by field name. The statements stand in
// the order of JobLogGrid. An error is not shown, since this runs at every change of row and the
// details can do without it.
std::map<std::u16string, QString> TMainFRM::WholeTexts(JobLogGrid grid, const orvado::Value& key) {
    std::map<std::u16string, QString> texts;
    static const std::array<const char16_t*, 3> statements{
        u"select NOTE from orv_job where jobid = :k", u"select NOTE from orv_jobaction where jobactionid = :k",
        u"select NOTE, SOURCE, TARGET from orv_transaction where transactionid = :k"};
    try {
        Dataset row(connection_);
        row.setSql(statements[static_cast<size_t>(grid)]);
        row.setParam(u"k", key);
        row.open();
        if (!row.isEmpty()) {
            for (int i = 0; i < row.fieldCount(); ++i) {
                DatasetField field = row.field(i);
                texts[field.name()] = field.isNull() ? QString() : QString::fromStdU16String(field.asText());
            }
        }
    } catch (const std::exception&) {
        // The page's cut texts stand in.
    }
    return texts;
}

// The profile stands in the topmost shown grid that has a current row: the jobs if shown,
// otherwise a lower grid, whose query then carries the field. An upper grid's empty profile is
// taken as the answer and the search ends there.
QString TMainFRM::UppermostProfile() const {
    for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
        const TJobLogModel* model = GridPanel(grid)->Model;
        if (GridPanel(grid)->isVisibleTo(this) && model->IsOpen() && model->HasCurrentValues()) {
            const orvado::Value profile = model->CurrentValue(u"PROFILENAME");
            if (!profile.IsNull() || grid != JobLogGrid::Transaction) {
                return Text(profile);
            }
        }
    }
    return QString();
}

// Fills the details page of one grid from its current row, or clears the page when there is none.
// Each grid has its own page, so the pages of the others keep what they show.
void TMainFRM::ShowDetails(JobLogGrid grid) {
    const TJobLogModel* model = GridPanel(grid)->Model;
    const int page = static_cast<int>(grid);
    if (!model->HasCurrentValues()) {
        Details->Clear(page);
        return;
    }
    const auto value = [model](const char16_t* field) { return model->CurrentValue(field); };
    std::map<std::u16string, QString> whole;
    if (const std::optional<orvado::Value> key = model->CurrentKey()) {
        whole = WholeTexts(grid, *key);
    }
    // Prefers the text read afresh and falls back on the value in the grid's page when the row or
    // the field was not read.
    const auto wholeText = [&](const char16_t* field) {
        const auto it = whole.find(field);
        return it != whole.end() ? it->second : Text(value(field));
    };
    const QString status = DetailsStatusText(value(u"JOBSTATUS"), value(u"ERRORCATEGORY"));
    Details->SetText(page, QStringLiteral("Profile Name"), UppermostProfile());
    switch (grid) {
        case JobLogGrid::Job:
            Details->SetText(page, QStringLiteral("Start Date"), Text(value(u"JOBSTART")));
            Details->SetText(page, QStringLiteral("End Date"), Text(value(u"JOBEND")));
            Details->SetText(page, QStringLiteral("Status"), status);
            Details->SetText(page, QStringLiteral("Execution Status"), ExecStatusText(value(u"JOBEXECSTATUS")));
            break;
        case JobLogGrid::JobAction:
            Details->SetText(page, QStringLiteral("Start Date"), Text(value(u"JOBACTIONSTART")));
            Details->SetText(page, QStringLiteral("End Date"), Text(value(u"JOBACTIONEND")));
            Details->SetText(page, QStringLiteral("Status"), status);
            Details->SetText(page, QStringLiteral("Source"),
                             Qualified(value(u"COMPINSTSRCNAME"), value(u"CLASSSRCNAME")));
            Details->SetText(page, QStringLiteral("Target"),
                             Qualified(value(u"COMPINSTDSTNAME"), value(u"CLASSDSTNAME")));
            break;
        case JobLogGrid::Transaction: {
            const bool actionsShown = dm_->JobActionsShown();
            const TJobLogModel* action = GridPanel(JobLogGrid::JobAction)->Model;
            // Source and target of a transaction are those of its job action. With the job-action
            // grid shown they come from its current row; with it hidden, the transaction query
            // carries the fields itself.
            const auto actionValue = [&](const char16_t* field) {
                return actionsShown ? action->CurrentValue(field) : value(field);
            };
            Details->SetText(page, QStringLiteral("Source"),
                             Qualified(actionValue(u"COMPINSTSRCNAME"), actionValue(u"CLASSSRCNAME")));
            Details->SetText(page, QStringLiteral("Target"),
                             Qualified(actionValue(u"COMPINSTDSTNAME"), actionValue(u"CLASSDSTNAME")));
            Details->SetText(page, QStringLiteral("Date"), Text(value(u"TRANSDATE")));
            Details->SetText(page, QStringLiteral("Type"), Text(value(u"TYPEDESCRIPTION")));
            Details->SetText(page, QStringLiteral("Status"), status);
            Details->SetText(page, QStringLiteral("Source Record"), wholeText(u"SOURCE"));
            Details->SetText(page, QStringLiteral("Target Record"), wholeText(u"TARGET"));
            break;
        }
    }
    Details->SetText(page, QStringLiteral("Note"), wholeText(u"NOTE"));
}

// ---- Filters ----

void TMainFRM::ApplyMask(int32_t mask) {
    {
        // Shows a whole mask in the controls at once and builds the clauses a single time. Signals
        // are blocked because each check mark would otherwise build its own clause and read the
        // grids again. It does not open the grids, which is left to the caller.
        const QSignalBlocker date(DateCheckBox);
        DateCheckBox->setChecked((mask & kFilterDate) != 0);
    }
    for (const auto& [bit, entry] : filterEntries_) {
        const QSignalBlocker quiet(entry);
        entry->setChecked((mask & bit) != 0);
    }
    // The date has to be set before the clause is built, as it counts from the next
    // BuildFilterClause on.
    dm_->SetFilterDate(DayOf(DateTimePicker->date()));
    dm_->BuildFilterClause(mask);
}

// Sets one bit from code. A bit with an entry is set through its check mark, whose toggled signal
// does the rest, so nothing happens if the mark is already right. The date and name bits have no
// entry: they always build the clause and read again, which is needed when only the date or the
// name has changed.
void TMainFRM::SetFilterBit(int32_t bit, bool on) {
    if (const auto it = filterEntries_.find(bit); it != filterEntries_.end()) {
        it->second->setChecked(on);
        return;
    }
    int32_t mask = dm_->Mask();
    mask = on ? (mask | bit) : (mask & ~bit);
    dm_->BuildFilterClause(mask);
    ReopenAll(true);
}

// Takes a filter's check mark into the mask and reads the grids again, keeping the current rows
// where possible. With mask 0x40080, switching on the functional category gives 0x60080, and
// clearing the technical bit leaves 0x20080.
void TMainFRM::FilterEntryToggled(int32_t bit, bool on) {
    if (creating_) {
        return;
    }
    int32_t mask = on ? (dm_->Mask() | bit) : (dm_->Mask() & ~bit);
    // The two categories exclude each other.
    const int32_t other = bit == kFilterFunctional ? kFilterTechnical : bit == kFilterTechnical ? kFilterFunctional : 0;
    if (on && other != 0) {
        mask &= ~other;
        // The other entry is unchecked quietly, as its bit is already out of the mask; its own
        // signal would build the clause and open the grids a second time.
        const QSignalBlocker quiet(filterEntries_[other]);
        filterEntries_[other]->setChecked(false);
    }
    dm_->BuildFilterClause(mask);
    ReopenAll(true);
}

// Serves the box and the picker alike. The date goes to dm_ first, so that the clause built by
// SetFilterBit already uses it.
void TMainFRM::DateFilterChanged() {
    if (creating_) {
        return;
    }
    dm_->SetFilterDate(DayOf(DateTimePicker->date()));
    SetFilterBit(kFilterDate, DateCheckBox->isChecked());
}

// Takes over the name chosen in a filter list. The name is set before the bit, because the clause
// is built when the bit is set. The empty entry switches the filter off.
void TMainFRM::ListCloseUp(QComboBox* list, int32_t bit) {
    if (creating_) {
        return;
    }
    const QString name = list->currentText();
    dm_->SetFilterName(bit, name.toStdU16String());
    SetFilterBit(bit, !name.isEmpty());
}

// Watches three kinds of widgets: the clickable label, the filter lists and the grids. Returning
// true keeps the event from the widget, which is done only for the label's click and the list keys
// handled here; the rest goes on to the base form.
bool TMainFRM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SourceComponentLabel && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        AboutClick();
        return true;
    }
    if (auto* list = qobject_cast<QComboBox*>(watched); list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int32_t bit = list->property("filterBit").toInt();
        // Delete takes the filter away by choosing the empty entry that stands first in each list.
        if (key == Qt::Key_Delete) {
            list->setCurrentIndex(0);
            ListCloseUp(list, bit);
            return true;
        }
        // With the list folded up, the arrow keys step through the names and filter at each step.
        // At either end the index stays, but the key is still swallowed. An open list keeps its
        // usual keys, and its filter is applied when an entry is activated.
        if ((key == Qt::Key_Up || key == Qt::Key_Down) && !list->view()->isVisible()) {
            const int next = list->currentIndex() + (key == Qt::Key_Up ? -1 : 1);
            if (next >= 0 && next < list->count()) {
                list->setCurrentIndex(next);
                ListCloseUp(list, bit);
            }
            return true;
        }
    }
    // Entering a grid brings its details page to the front, the page number being the grid's
    // number.
    if (event->type() == QEvent::FocusIn) {
        for (TJobLogGridPanel* panel : panels_) {
            if (watched == panel->View) {
                Details->setCurrentIndex(static_cast<int>(panel->Grid()));
            }
        }
    }
    return TMasterForm::eventFilter(watched, event);
}

// Fills a list anew and puts the former choice back by its text, as its index may have changed. If
// the reading fails, the message goes to the status bar and the list keeps only the empty entry.
void TMainFRM::FillList(QComboBox* list, const std::u16string& sql) {
    const QString chosen = list->currentText();
    std::vector<std::u16string> names;
    try {
        names = TMainDM::ReadList(connection_, sql);
    } catch (const std::exception& e) {
        statusBar()->showMessage(ReportedErrorText(e), 10000);
        names = {std::u16string()};
    }
    const QSignalBlocker quiet(list);
    list->clear();
    for (const std::u16string& name : names) {
        list->addItem(QString::fromStdU16String(name));
    }
    list->setCurrentIndex(std::max(0, list->findText(chosen)));
}

// Reads the five filter lists again and then all grids, so callers need not reopen the grids
// themselves. DeleteCurrentRow and SetRunningState use it in that way.
void TMainFRM::RefreshLookupLists() {
    if (!monitorOpen_) {
        return;
    }
    FillList(ProfileDBLookupComboBox, TMainDM::ProfileListSql());
    FillList(SourceComponentComboBox, TMainDM::ActionNameListSql(u"compinstsrcname"));
    FillList(SourceClassComboBox, TMainDM::ActionNameListSql(u"classsrcname"));
    FillList(TargetComponentComboBox, TMainDM::ActionNameListSql(u"compinstdstname"));
    FillList(TargetClassComboBox, TMainDM::ActionNameListSql(u"classdstname"));
    ReopenAll(true);
}

// Refreshes the data and then asks the server for its state. running_ is set directly here,
// because SetRunningState would read all lists and grids a second time whenever nothing is
// running.
void TMainFRM::RefreshNow() {
    RefreshLookupLists();
    if (server_ && server_->HasServer()) {
        try {
            running_ = server_->IsProfileRunning();
        } catch (const EServerAbortException& e) {
            EndOnServerAbort(e);
        } catch (const std::exception& e) {
            UserPrompt::error(ReportedErrorText(e));
        }
        DrawRunningState();
        emit RunningStateChanged(running_);
    }
}

// ---- Views and layouts ----

int TMainFRM::MasterPercent(int layout, int width, int height) {
    // Leaves the details about 400 pixels beside the grids, or 200 below them. A width of 800
    // gives 50 percent for the grids and a height of 600 gives 66. Below 400 or 200 pixels the
    // result is negative, and SetPercent makes it 0. Fixed values stand in while there is no size
    // yet.
    if (layout == 0) {
        return width <= 0 ? 60 : (width - 400) * 100 / width;
    }
    return height <= 0 ? 66 : (height - 200) * 100 / height;
}

int TMainFRM::ViewFlags() const { return dm_->View(); }

// Changes which upper grids are shown; bits other than the two known ones are dropped. Menu marks,
// panels, queries, columns and find buttons are brought in line first and the grids are opened
// last, because OpenGrid goes by the panels' visibility and by the queries.
void TMainFRM::SetViewFlags(int flags) {
    flags &= kViewJobs | kViewJobActions;
    {
        const QSignalBlocker jobs(Entry(QStringLiteral("JobsMenuItem")));
        const QSignalBlocker actions(Entry(QStringLiteral("JobActionsMenuItem")));
        Entry(QStringLiteral("JobsMenuItem"))->setChecked((flags & kViewJobs) != 0);
        Entry(QStringLiteral("JobActionsMenuItem"))->setChecked((flags & kViewJobActions) != 0);
    }
    const std::array<QSplitter*, 2> splitters{RzSplitterJobJobAction, RzSplitterJobActionTX};
    for (size_t i = 0; i < 2; ++i) {
        TJobLogGridPanel* panel = panels_[i];
        const bool shown = (flags & (i == 0 ? kViewJobs : kViewJobActions)) != 0;
        if (shown == panel->isVisibleTo(this)) {
            continue;
        }
        if (!shown) {
            // Remembered in pixels along the splitter's direction, before the panel is hidden and
            // loses its size. When it comes back, 200 remembered pixels of 500 give it 40 percent
            // again.
            rememberedSizes_[i] = layout_ == 0 ? panel->height() : panel->width();
            panel->hide();
        } else {
            panel->show();
            const int whole = layout_ == 0 ? splitters[i]->height() : splitters[i]->width();
            if (rememberedSizes_[i] > 0 && whole > 0) {
                SetPercent(splitters[i], rememberedSizes_[i] * 100 / whole);
            }
        }
    }
    // Comes before SetGridColumns, which asks dm_ for the grids shown to decide which columns a
    // lower grid takes over.
    dm_->SetView(flags);
    for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
        SetGridColumns(grid);
    }
    SetFindButtons();
    ReopenAll(true);
}

// Turns one bit and leaves the other grid as it is: hiding the jobs makes 2 out of 3.
void TMainFRM::SetGridShown(JobLogGrid grid, bool shown) {
    const int bit = grid == JobLogGrid::Job ? kViewJobs : kViewJobActions;
    SetViewFlags(shown ? (ViewFlags() | bit) : (ViewFlags() & ~bit));
}

// Only the topmost shown grid gets its find button, so at most one of the three is on, and none
// while the find entry is disabled.
void TMainFRM::SetFindButtons() {
    const bool jobs = dm_->JobsShown();
    const bool actions = dm_->JobActionsShown();
    const bool findAvailable = Entry(QStringLiteral("FindMenuItem"))->isEnabled();
    GridPanel(JobLogGrid::Job)->FindButton->setEnabled(findAvailable && jobs);
    GridPanel(JobLogGrid::JobAction)->FindButton->setEnabled(findAvailable && !jobs && actions);
    GridPanel(JobLogGrid::Transaction)->FindButton->setEnabled(findAvailable && !jobs && !actions);
}

// Layout 0 stacks the grids with the details beside them, layout 1 puts the grids side by side
// with the details below. Any value other than 1 counts as 0. The details' own splitters turn as
// well, always crosswise to the master splitter.
void TMainFRM::SetLayout(int layout) {
    layout_ = layout == 1 ? 1 : 0;
    const Qt::Orientation grids = layout_ == 0 ? Qt::Vertical : Qt::Horizontal;
    MasterRzSplitter->setOrientation(layout_ == 0 ? Qt::Horizontal : Qt::Vertical);
    RzSplitterJobJobAction->setOrientation(grids);
    RzSplitterJobActionTX->setOrientation(grids);
    for (int page = 0; page < 3; ++page) {
        Details->Splitter(page)->setOrientation(layout_ == 0 ? Qt::Vertical : Qt::Horizontal);
    }
    // The sizes were measured along the former direction, a height that would now be taken for a
    // width, so they are forgotten.
    rememberedSizes_ = {-1, -1};
    {
        const QSignalBlocker vertical(Entry(QStringLiteral("VerticalMenuItem")));
        const QSignalBlocker horizontal(Entry(QStringLiteral("HorizontalMenuItem")));
        Entry(QStringLiteral("VerticalMenuItem"))->setChecked(layout_ == 1);
        Entry(QStringLiteral("HorizontalMenuItem"))->setChecked(layout_ == 0);
    }
    ApplyLayoutPercents();
}

void TMainFRM::ApplyLayoutPercents() {
    // The percentages are of the splitters' real sizes: the layouts first settle.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    SetPercent(MasterRzSplitter, MasterPercent(layout_, MasterRzSplitter->width(), MasterRzSplitter->height()));
    // A third for the jobs, then half of the remaining 67 percent for each of the others, so all
    // three grids come out about the same size.
    SetPercent(RzSplitterJobJobAction, 33);
    SetPercent(RzSplitterJobActionTX, 50);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The details pages take their sizes once the master splitter's have settled.
    QTimer::singleShot(0, this, &TMainFRM::ApplyDetailsPercents);
}

void TMainFRM::ApplyDetailsPercents() {
    // The arithmetic was made for small screens and fonts: on larger ones it gives the fields more than
    // the whole page, so the note keeps at least a third of it, and the fields a fifth.
    const auto perMille = [](int numerator, int size) { return size <= 0 ? 30 : std::clamp(numerator / size, 20, 66); };
    // The pages lie on one another: the shown one's size is every page's.
    if (layout_ == 0) {
        // The results are percentages, whatever the helper's name says. A width of 400 gives 47,
        // 57 and 75 for the three pages, the last of which is cut to 66. A page without a size yet
        // gets 30.
        SetPercent(Details->Splitter(0), perMille(19000, Details->width()));
        SetPercent(Details->Splitter(1), perMille(23000, Details->width()));
        SetPercent(Details->Splitter(2), perMille(30000, Details->width()));
    } else {
        for (int page = 0; page < 3; ++page) {
            SetPercent(Details->Splitter(page), perMille(40000, Details->height()));
        }
    }
}

// ---- The administration's windows ----

void TMainFRM::FindClick() {
    // The grid the user is in, else the one whose find button is on.
    for (TJobLogGridPanel* panel : panels_) {
        // The focus decides first. If it is somewhere else, the second loop takes the grid whose
        // button is on, and if none is on the key does nothing.
        if (panel->FindButton->isEnabled() && panel->isAncestorOf(QApplication::focusWidget())) {
            OpenFindOn(panel->Grid());
            return;
        }
    }
    for (TJobLogGridPanel* panel : panels_) {
        if (panel->FindButton->isEnabled()) {
            OpenFindOn(panel->Grid());
            return;
        }
    }
}

// The search gets functions and not values, so it asks for the sort of a grid when it needs it,
// and LocateRow moves the grids to a row it has found.
void TMainFRM::OpenFindOn(JobLogGrid grid) {
    OpenFind(grid, {connection_, dialect_.Kind(), [this](JobLogGrid shown) { return dm_->Sort(shown); },
                    [this](JobLogGrid shown, int64_t id) { return LocateRow(shown, id); }, this});
}

// Hands over what the purge has to ask and do: whether a profile runs here at the moment of
// asking, and the refresh of lists, grids and running state.
void TMainFRM::PurgeClick() {
    PurgeTransactions({connection_, dialect_.Kind(), accessLevel_, [this] { return ProfileRunsHere(); },
                       [this] { RefreshNow(); }, this});
}

void TMainFRM::AdministrationClick() {
    auto* administration = new TAdministrationFRM(connection_, sequence_, accessLevel_, this);
    administration->setAttribute(Qt::WA_DeleteOnClose);
    administration->show();
}

void TMainFRM::HelpTopicsClick() {
    ShowHelpTopics();
}

void TMainFRM::mouseDoubleClickEvent(QMouseEvent* event) {
    // On the window's surface: what its controls leave to it.
    if (event->button() == Qt::LeftButton) {
        AboutClick();
    }
}

void TMainFRM::AboutClick() {
    TAboutDLG about(this);
    UserPrompt::runModal(about);
}

// ---- Deleting ----

bool TMainFRM::ProfileRunsHere() {
    // The known state answers at once; only otherwise is the server asked whether anything runs on
    // this repository. Without a server the answer is no.
    if (running_) {
        return true;
    }
    return server_ && server_->HasServer() && server_->RunsOnThisRepository(RepositoryServerName(LoginValues()));
}

// Deletes the current row of a grid after checking rights, a row being there, no run on the
// repository, and the user's yes, in that order. The rights are checked here too and not only by
// the disabled buttons. The check for a running profile comes before the question, so nobody
// confirms a deletion that is then refused.
void TMainFRM::DeleteCurrentRow(JobLogGrid grid) {
    if (accessLevel_ != 1) {
        UserPrompt::error(GetLanguageString(kFullRightsNeeded));
        return;
    }
    TJobLogModel* model = GridPanel(grid)->Model;
    const std::optional<orvado::Value> key = model->CurrentKey();
    if (!key) {
        return;
    }
    try {
        if (ProfileRunsHere()) {
            UserPrompt::information(GetLanguageString(kAnotherServerRuns));
            return;
        }
        static const std::array<int32_t, 3> questions{kDeleteJobQuestion, kDeleteJobActionQuestion,
                                                      kDeleteTransactionQuestion};
        const int64_t id = CodeOf(*key).value_or(0);
        const QString question =
            GetLanguageString(questions[static_cast<size_t>(grid)]).replace(QStringLiteral("%d"), QString::number(id));
        if (UserPrompt::confirm(question) != UserPrompt::Answer::Yes) {
            return;
        }
        {
            // The hourglass covers the deletion only. The lists are read afterwards because the
            // last row with some name may be gone, and that reading opens the grids again as well.
            const Hourglass busy;
            TMainDM::DeleteRow(connection_, grid, id);
        }
        RefreshLookupLists();
    } catch (const EServerAbortException& e) {
        EndOnServerAbort(e);
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
}

// ---- Opening and settings ----

void TMainFRM::OpenMonitor() {
    // Opens the monitor once; a second call does nothing. An opener that has been set before is
    // kept, otherwise one is made from the login values.
    if (monitorOpen_) {
        return;
    }
    if (!opener_) {
        opener_ = LoginOpener(LoginValues());
    }
    // Set while lists and settings are loaded, so the handlers of the filter controls return at
    // once and do not change the mask. It is cleared before the last step, which opens all grids
    // at their first row with the filters, sorts and view in place.
    creating_ = true;
    UpdateEntries();
    monitorOpen_ = true;
    FillList(ProfileDBLookupComboBox, TMainDM::ProfileListSql());
    FillList(SourceComponentComboBox, TMainDM::ActionNameListSql(u"compinstsrcname"));
    FillList(SourceClassComboBox, TMainDM::ActionNameListSql(u"classsrcname"));
    FillList(TargetComponentComboBox, TMainDM::ActionNameListSql(u"compinstdstname"));
    FillList(TargetClassComboBox, TMainDM::ActionNameListSql(u"classdstname"));
    LoadSettings();
    creating_ = false;
    ReopenAll(false);
}

// Collects the window's state in the form LoadSettings takes it back. The arrays of splitters and
// tool bars go by position, so their order here has to be the same as in PlaceSplitters and
// LoadSettings.
TMainSettings TMainFRM::CurrentSettings() const {
    TMainSettings settings;
    // The normal geometry is the place the window has when it is not maximized, so a maximized
    // window does not store the whole screen as its size. If it is not valid, the present place is
    // used.
    const QRect place = normalGeometry().isValid() ? normalGeometry() : geometry();
    settings.geometry = std::array<int32_t, 4>{place.x(), place.y(), place.width(), place.height()};
    settings.layout = layout_;
    settings.view = dm_->View();
    const std::array<const QSplitter*, 6> splitters{RzSplitterJobJobAction, RzSplitterJobActionTX, MasterRzSplitter,
                                                    Details->Splitter(0),  Details->Splitter(1),   Details->Splitter(2)};
    for (size_t i = 0; i < splitters.size(); ++i) {
        settings.splitters[i] = Percent(splitters[i]);
    }
    settings.filter = dm_->Mask();
    settings.filterDate = DayOf(DateTimePicker->date());
    settings.detailsPanel = Entry(QStringLiteral("DetailsPanelMenuItem"))->isChecked();
    settings.autoRefresh = Entry(QStringLiteral("AutoRefreshMenuItem"))->isChecked();
    settings.showRecordCount = Entry(QStringLiteral("ShowRecordCountMenuItem"))->isChecked();
    const std::array<const char*, 6> bars{"IntegrationToolBar", "OptionsToolBar", "ActionsToolBar",
                                          "StatusesToolBar",    "FilterToolBar",  "ClassCompToolBar"};
    for (size_t i = 0; i < bars.size(); ++i) {
        settings.toolBars[i] = ToolBarToString(ToolBar(QString::fromLatin1(bars[i])));
    }
    for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
        settings.sorts[static_cast<size_t>(grid)] = dm_->Sort(grid);
        settings.columns[static_cast<size_t>(grid)] = GridColumns(grid);
    }
    return settings;
}

// Called while the window is closing, so an error is written to the log and shown in no box, and
// the closing goes on.
void TMainFRM::SaveSettings() {
    try {
        TORVRegistry registry;
        if (registry.OpenKey(QString::fromUtf16(kORVFormDispositionKey), true)) {
            WriteMainSettings(registry, CurrentSettings());
        }
        ColumnChooser->SaveToRegistry();
    } catch (const std::exception& e) {
        WriteManagerLog(QStringLiteral("The main window's settings were not saved: ") + QString::fromUtf8(e.what()));
    }
}

// Restores what SaveSettings stored, or sets the defaults if nothing could be read. The steps
// build on each other: sorts before the view, the layout before the view, the columns after it,
// and the date before the mask.
void TMainFRM::LoadSettings() {
    TMainSettings settings;
    bool read = false;
    try {
        TORVRegistry registry;
        if (registry.OpenKey(QString::fromUtf16(kORVFormDispositionKey), true)) {
            read = ReadMainSettings(registry, settings);
        }
    } catch (const std::exception&) {
        read = false;
    }
    const bool drag = LoadOptions().RealTimeDrag;
    for (QSplitter* splitter : findChildren<QSplitter*>()) {
        splitter->setOpaqueResize(drag);
    }
    if (!read) {
        settings = TMainSettings();
        // Without stored settings the window is 800 by 600 in the middle of the screen: the offset
        // of 400 and 300 is half of that size.
        resize(800, 600);
        if (const QScreen* screen = this->screen()) {
            move(screen->availableGeometry().center() - QPoint(400, 300));
        }
    } else if (settings.geometry) {
        const auto& [left, top, width, height] = *settings.geometry;
        // A stored size below the least one is raised to it. The stored position is taken as it
        // is.
        resize(std::max<int>(width, kMinimumWidth), std::max<int>(height, kMinimumHeight));
        move(left, top);
    }
    for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
        dm_->RestoreSort(grid, settings.sorts[static_cast<size_t>(grid)]);
    }
    // The layout goes first because SetLayout forgets the remembered panel sizes, which
    // SetViewFlags fills when it hides a grid. The kept columns follow afterwards, since only then
    // does each grid have the set of columns its view calls for.
    SetLayout(settings.layout);
    SetViewFlags(settings.view);
    for (JobLogGrid grid : {JobLogGrid::Job, JobLogGrid::JobAction, JobLogGrid::Transaction}) {
        if (const auto& columns = settings.columns[static_cast<size_t>(grid)]) {
            keptColumns_[static_cast<size_t>(grid)] = *columns;
            ApplyGridColumns(grid, *columns);
        }
    }
    if (read) {
        try {
            ColumnChooser->LoadFromRegistry();
        } catch (const std::exception&) {
            // A choice that does not read leaves the columns as the settings placed them.
        }
    }
    // Only kept here, since percentages need real sizes. PlaceSplitters uses them at the end of
    // this method if the window is visible, otherwise after the first show.
    loadedSplitters_ = settings.splitters;
    if (settings.filterDate) {
        const TFilterDate& day = *settings.filterDate;
        // Blocked so that setting the date does not start a filter of its own. ApplyMask then
        // reads the date from the picker, which is why the picker must be set before it.
        const QSignalBlocker quiet(DateTimePicker);
        DateTimePicker->setDate(QDate(day.year, day.month, day.day));
    }
    ApplyMask(settings.filter);
    const std::array<const char*, 6> bars{"IntegrationToolBar", "OptionsToolBar", "ActionsToolBar",
                                          "StatusesToolBar",    "FilterToolBar",  "ClassCompToolBar"};
    for (size_t i = 0; i < bars.size(); ++i) {
        if (settings.toolBars[i]) {
            try {
                RestoreToolBar(ToolBar(QString::fromLatin1(bars[i])), *settings.toolBars[i]);
            } catch (const std::exception&) {
                // A place that does not read leaves the bar where it is.
            }
        }
    }
    Entry(QStringLiteral("DetailsPanelMenuItem"))->setChecked(settings.detailsPanel);
    PanelDetails->setVisible(settings.detailsPanel);
    Entry(QStringLiteral("ShowRecordCountMenuItem"))->setChecked(settings.showRecordCount);
    if (!settings.showRecordCount) {
        RecordCountPanel->clear();
    }
    Entry(QStringLiteral("AutoRefreshMenuItem"))->setChecked(settings.autoRefresh);
    // Called by hand, as setting the check mark in code does not trigger the entry. The details
    // panel and the record count are brought in line directly for the same reason.
    AutoRefreshClick();
    if (isVisible()) {
        PlaceSplitters();
    }
}

// Gives all splitters their default shares and then applies loaded percentages above 0. Those are
// used once and dropped, so a later call gives the defaults alone.
void TMainFRM::PlaceSplitters() {
    ApplyLayoutPercents();
    if (!loadedSplitters_) {
        return;
    }
    const std::array<QSplitter*, 6> splitters{RzSplitterJobJobAction, RzSplitterJobActionTX, MasterRzSplitter,
                                              Details->Splitter(0),  Details->Splitter(1),   Details->Splitter(2)};
    for (size_t i = 0; i < splitters.size(); ++i) {
        // A hidden grid's splitter stands at 0 until the grid comes back.
        if (const std::optional<int32_t> percent = (*loadedSplitters_)[i]; percent && *percent > 0) {
            SetPercent(splitters[i], *percent);
        }
    }
    loadedSplitters_.reset();
}

TConfigMainFRM* TMainFRM::Configurator() const { return configurator_; }

// Keeps a single configurator: an open one is brought to the front, even out of a minimized state.
// Without full rights nothing happens, which also covers the calls that do not come from the menu,
// such as the one in TimerShowTimer.
void TMainFRM::ShowConfigurator() {
    if (accessLevel_ != 1) {
        return;
    }
    if (configurator_) {
        configurator_->showNormal();
        configurator_->raise();
        configurator_->activateWindow();
        return;
    }
    try {
        auto* configurator = new TConfigMainFRM(connection_, dialect_.Kind(), connectionName_, sequence_, accessLevel_,
                                                server_.get());
        // A configurator that did not open is deleted at once and not stored, so the next call
        // tries anew. One that did deletes itself when closed, and the QPointer then turns null.
        if (!configurator->Opened()) {
            delete configurator;
            return;
        }
        configurator->setAttribute(Qt::WA_DeleteOnClose);
        configurator_ = configurator;
        configurator->show();
    } catch (const EServerAbortException& e) {
        EndOnServerAbort(e);
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
}

// The scripts are run through the server, so without one the window is not opened. It is modal and
// lives on the stack, and the runner's pointer to the server is used only while this call lasts.
void TMainFRM::ShowImportExport() {
    if (!server_ || !server_->HasServer()) {
        return;
    }
    TImportExportFRM dialog(this, connection_, ServerCommandRunner(server_.get()));
    UserPrompt::runModal(dialog);
}

void TMainFRM::ShowColumnChooser() {
    // The tab of the grid whose button was pressed, else the first.
    int page = 0;
    for (size_t i = 0; i < panels_.size(); ++i) {
        // The sender is null when the method is not called through a signal, and it matches no
        // button when it comes from elsewhere. In both cases the first tab opens.
        if (sender() == panels_[i]->ColSelButton) {
            page = static_cast<int>(i);
        }
    }
    try {
        ColumnChooser->Execute(page);
    } catch (const std::exception& e) {
        UserPrompt::error(ReportedErrorText(e));
    }
}
