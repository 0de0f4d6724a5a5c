#include "FRMMain.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "DMParam.h"
#include "DMSequence.h"
#include "UNTConnections.h"
#include "UNTErrorText.h"
#include "UNTHourglass.h"
#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

// String resources.
constexpr int32_t kParametersMissing = 2039;
constexpr int32_t kVBScript = 2071;
constexpr int32_t kCurrent = 2093;
constexpr int32_t kExpecting = 2094;
constexpr int32_t kInvalidDatabaseVersion = 2095;

// System parameters.
constexpr int32_t kVersionParameter = 3;
constexpr int32_t kScriptLanguageParameter = 4;

}  // namespace

TMainFRM::TMainFRM(orvado::Connection connection, ProviderKind kind, const QString& connectionName,
                   TSequenceDM& sequence, QWidget* parent)
    : TMasterForm(parent),
      connection_(connection),
      dialect_(kind),
      connectionName_(connectionName),
      sequence_(sequence),
      QuerySetLanguage(connection) {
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
}

TMainFRM::~TMainFRM() = default;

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
    if (failure = DatabaseVersionFailure(); !failure.isEmpty()) {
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
    TMasterForm::closeEvent(event);
    if (event->isAccepted()) {
        emit Closed();
    }
}
