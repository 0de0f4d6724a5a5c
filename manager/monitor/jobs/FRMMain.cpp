#include "FRMMain.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

#include "DLGAbout.h"
#include "DLGClose.h"
#include "DLGPurgeTransactions.h"
#include "DLGServerExecution.h"
#include "DLGServerOutput.h"
#include "DMParam.h"
#include "DMSequence.h"
#include "FRMAdministration.h"
#include "UNTConnections.h"
#include "UNTErrorText.h"
#include "UNTHelp.h"
#include "UNTHourglass.h"
#include "UNTInitString.h"
#include "UNTLanguage.h"
#include "UNTLoginValues.h"
#include "UNTManagerLog.h"
#include "UNTPurge.h"
#include "UNTRunningServers.h"
#include "UNTServerCall.h"
#include "UNTServerLib.h"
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

// System parameters.
constexpr int32_t kRemoteServerParameter = 1;
constexpr int32_t kVersionParameter = 3;
constexpr int32_t kScriptLanguageParameter = 4;

// The configurator's node kind of a system parameter.
constexpr int32_t kSystemParameterNode = 11;

const QString kCrLf = QStringLiteral("\r\n");

TMainFRM::ConfiguratorOpener& Opener() {
    static TMainFRM::ConfiguratorOpener opener;
    return opener;
}

}  // namespace

TMainFRM::TMainFRM(orvado::Connection connection, ProviderKind kind, const QString& connectionName,
                   TSequenceDM& sequence, QWidget* parent)
    : TMasterForm(parent),
      connection_(connection),
      dialect_(kind),
      connectionName_(connectionName),
      sequence_(sequence),
      QuerySetLanguage(connection),
      arguments_(QCoreApplication::arguments().mid(1)) {
    setObjectName(QStringLiteral("MainFRM"));
    setWindowTitle(Caption(connectionName));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kMinimumWidth, kMinimumHeight);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientPanel"));
    setCentralWidget(client);

    QuerySetLanguage.setSql(u"SELECT * FROM ORV_SCRIPTLANGUAGE WHERE SCRIPTLANGUAGEID = :ID");
    QuerySetLanguage.setUpdateTable(u"ORV_SCRIPTLANGUAGE");
    QuerySetLanguage.setKeyFields({u"SCRIPTLANGUAGEID"});
    AddAdministrationActions();
}

void TMainFRM::AddAdministrationActions() {
    const auto action = [this](const char* text, const QKeySequence& keys, auto slot) {
        auto* made = new QAction(QString::fromLatin1(text), this);
        made->setShortcut(keys);
        addAction(made);
        connect(made, &QAction::triggered, this, slot);
        return made;
    };
    PurgeAction = action("Purge Transactions", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), [this] {
        PurgeTransactions({connection_, dialect_.Kind(), accessLevel_,
                           [this] { return server_ && server_->RunsOnThisRepository(RepositoryServerName(LoginValues())); },
                           {}, this});
    });
    AdministrationAction = action("Administration", QKeySequence(Qt::CTRL | Qt::Key_A), [this] {
        auto* administration = new TAdministrationFRM(connection_, sequence_, accessLevel_, this);
        administration->setAttribute(Qt::WA_DeleteOnClose);
        administration->show();
    });
    HelpTopicsAction = action("Help Topics", QKeySequence(Qt::Key_F1), [] { ShowHelpTopics(); });
    AboutAction = action("About ORV Manager", QKeySequence(), [this] {
        TAboutDLG about(this);
        UserPrompt::runModal(about);
    });
    SetAccessLevel(accessLevel_);
}

void TMainFRM::SetAccessLevel(int32_t level) {
    accessLevel_ = level;
    PurgeAction->setEnabled(level == 1);
    AdministrationAction->setEnabled(level == 1);
}

TMainFRM::~TMainFRM() {
    delete executionDialog_.data();
    for (const QPointer<TServerOutputDLG>& output : outputWindows_) {
        delete output.data();
    }
    server_.reset();
}

TServerExecutionDLG* TMainFRM::ExecutionDialog() const { return executionDialog_; }

void TMainFRM::SetConfiguratorOpener(ConfiguratorOpener opener) { Opener() = std::move(opener); }

orvcom::ComPtr<IORVServerMain6> TMainFRM::GetServer() const {
    return server_ ? server_->GetServer() : orvcom::ComPtr<IORVServerMain6>();
}

QString TMainFRM::Caption(const QString& connectionName) {
    QString caption = QStringLiteral("iVorn Flowline Junctura");
    if (!connectionName.isEmpty() && !IsDefaultConnectionName(connectionName)) {
        caption += QStringLiteral(" - ") + connectionName;
    }
    return caption;
}

void TMainFRM::LetPaint() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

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

TMainFRM::StartResult TMainFRM::StartSteps(QString& failure) {
    setWindowTitle(Caption(connectionName_));
    parameters_ = std::make_unique<TParamDataModule>(connection_, dialect_);
    LetPaint();
    const QString databaseFailure = DatabaseVersionFailure();
    LetPaint();
    // The server's version is checked too, whatever the repository's: one box per failure.
    if (const StartResult connected = ConnectServer(); connected != StartResult::Started) {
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
    return StartResult::Started;
}

TMainFRM::StartResult TMainFRM::ConnectServer() {
    const QString initString = BuildInitString(LoginValues());
    const orvado::Value remote = parameters_->GetParamValue(kRemoteServerParameter);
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
    if (!running) {
        ResetStaleJobs();
    }
    return StartResult::Started;
}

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

void TMainFRM::ResetStaleJobs() {
    // The own server runs nothing yet; another one may run on this repository.
    bool elsewhere = false;
    const QString repository = RepositoryServerName(LoginValues());
    CallAwayFromWindow([&] { elsewhere = RunsElsewhere(repository); });
    if (!elsewhere) {
        connection_.Execute(u"UPDATE ORV_JOB SET JOBEXECSTATUS = 1, JOBSTATUS = 3 WHERE JOBEXECSTATUS = 0");
    }
}

void TMainFRM::SetRunningState(bool running) {
    running_ = running;
    emit RunningStateChanged(running);
}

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

void TMainFRM::PurgeOnRequest() {
    if (purgeAsked_ || !HasManagerSwitch(arguments_, QStringLiteral("PURGE"))) {
        return;
    }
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

void TMainFRM::StopExecution() {
    if (UserPrompt::confirm(GetLanguageString(kStopQuestion)) != UserPrompt::Answer::Yes) {
        return;
    }
    if (const orvcom::ComPtr<IORVServerMain6> main = GetServer()) {
        // Not checked: the run ends as the server decides.
        CallAwayFromWindow([&] { main->AbortExecution(); });
    }
}

void TMainFRM::showEvent(QShowEvent* event) {
    TMasterForm::showEvent(event);
    if (!shown_) {
        shown_ = true;
        QTimer::singleShot(1, this, &TMainFRM::TimerShowTimer);
    }
}

void TMainFRM::TimerShowTimer() {
    if (!server_ || server_->RemoteNameValid() || !Opener()) {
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
    Opener()(*this, kSystemParameterNode, id);
}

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

void TMainFRM::closeEvent(QCloseEvent* event) {
    if (!ConfirmExit(this)) {
        event->ignore();
        return;
    }
    TMasterForm::closeEvent(event);
    if (event->isAccepted()) {
        emit Closed();
    }
}
