// The main window: its start on the repository the login opened, and, later, the job monitor.
//
//   TMainFRM main(login.Connection(), login.Kind(), login.ConnectionName(), login.SequenceDM());
//   switch (main.Start()) {
//       case TMainFRM::StartResult::Started: main.SetAccessLevel(login.AccessLevel()); ... break;
//       case TMainFRM::StartResult::NotStarted: ...   // the login window comes back
//       case TMainFRM::StartResult::Fatal: ...        // the manager ends with exit code 1
//   }
//
// Start, with the hourglass, letting paint events through between its steps (the splash runs):
// 1. the caption "iVorn Flowline Junctura", with " - " and the connection's name unless that is empty
//    or "Default Connection" (any case); the parameter module;
// 2. the repository's version, system parameter 3, must be "2.3.0", else error box 2095 with the
//    version found and the one expected: not started (CheckVersions reuses the result);
// 3. the default script language, system parameter 4: absent, box 2039 and Fatal; its row of
//    ORV_SCRIPTLANGUAGE is added when missing (NAME 2071 "VB Script", DEFAULTLANGUAGE 1);
// 4. EnsureSchemaParams.
// A database error on the way shows box "Error" with 2063 and its reason: not started.
// Closing the window emits Closed.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "Ado.h"
#include "Dataset.h"
#include "FRMMaster.h"
#include "ORVManagerDialect.h"

class TParamDataModule;
class TSequenceDM;

class TMainFRM : public TMasterForm {
    Q_OBJECT

public:
    enum class StartResult { Started, NotStarted, Fatal };

    static constexpr char16_t kAcceptedRepositoryVersion[] = u"2.3.0";
    static constexpr int kMinimumWidth = 850;
    static constexpr int kMinimumHeight = 600;

    TMainFRM(orvado::Connection connection, ProviderKind kind, const QString& connectionName, TSequenceDM& sequence,
             QWidget* parent = nullptr);
    ~TMainFRM() override;

    StartResult Start();

    // Level 1 gives full rights: it enables the entries that need them.
    void SetAccessLevel(int32_t level) { accessLevel_ = level; }
    int32_t AccessLevel() const { return accessLevel_; }
    // Whether the repository's version passed at the start; nullopt before it was checked.
    std::optional<bool> DatabaseVersionValid() const { return databaseVersionValid_; }

    static QString Caption(const QString& connectionName);

signals:
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The start's steps in their order; `failure` receives the text of the box that stopped them.
    StartResult StartSteps(QString& failure);
    // The checks of the start: each answers the text of the box that stops it, empty when it passed.
    QString DatabaseVersionFailure();
    // The default script language's row is added when missing.
    QString ScriptLanguageFailure();
    void LetPaint();

    orvado::Connection connection_;
    ORVManagerDialect dialect_;
    QString connectionName_;
    TSequenceDM& sequence_;
    std::unique_ptr<TParamDataModule> parameters_;
    Dataset QuerySetLanguage;
    std::optional<bool> databaseVersionValid_;
    int32_t accessLevel_ = 0;
};
