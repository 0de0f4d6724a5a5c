// The manager's server as the judge of scripts and the runner of the script import and export: what
// the script editors' check (TServerScriptCheck, UNTScriptCheck.h) and the "Import/Export Scripts"
// dialog (TImportExportFRM's Runner) are given.
//
//   TServerScriptCheck check = ServerScriptCheck(configurator, main.ServerManager());
//   if (check.ValidateScript(u"CheckTotals"_s, text)) { ... write it ... }   // else "Script Error" shows why
//   TImportExportFRM dialog(&main, connection, ServerCommandRunner(main.ServerManager()));
//
// - AskServerToCheck: a text that is not empty goes to the server's ValidateScriptEx (through
//   GetServer and CheckServerResult); none when it passes, else the server's text. An empty text, or
//   a manager without server, passes without a call.
// - RunServerCommand: the command goes to Execute (the same way); none when it ran, else the server's
//   text, and string 2183 without a server, since nothing was imported or exported then.
// - A broken connection reaches the caller as EServerAbortException; a server error as
//   EORVOLEException from the check, as the answer from the runner.
// - Calls from the window thread run away from it (UNTServerCall.h). The server manager (or none) must
//   outlive the check and the runner made over it.
#pragma once

#include <QString>

#include <optional>

#include "FRMImportExport.h"
#include "UNTScriptCheck.h"

class QWidget;
class TServerManager;

std::optional<QString> AskServerToCheck(TServerManager* server, const QString& code, const QString& fileName);
std::optional<QString> RunServerCommand(TServerManager* server, const QString& command);

// A check whose rejections open "Script Error" windows owned by `owner`.
TServerScriptCheck ServerScriptCheck(QWidget* owner, TServerManager* server);
TImportExportFRM::Runner ServerCommandRunner(TServerManager* server);
