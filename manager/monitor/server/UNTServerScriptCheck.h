// The server's check of a script before it is written to the repository (the configurator's
// ValidateScript; the script editors read the script-error flag it sets).
//
//   bool scriptError = false;
//   if (!ValidateScript(server, text, u"CheckTotals"_s, scriptError)) { ... keep it out ... }
//
// A text that is not empty goes to the server's ValidateScriptEx (through GetServer and the result
// check); a rejection sets the flag and shows the server's text in an error box titled "Script
// Error"; a pass clears the flag. An empty text, or no server, passes without a call. A server
// error reaches the caller as EORVOLEException, a broken connection as EServerAbortException.
#pragma once

#include <QString>

class TServerManager;

bool ValidateScript(TServerManager* server, const QString& code, const QString& fileName, bool& scriptError);
