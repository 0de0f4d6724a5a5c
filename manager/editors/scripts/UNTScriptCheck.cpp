/*
 * Passes a script's text to the given server function and turns its answer into a yes or no,
 * showing the rejection.
 */
#include "UNTScriptCheck.h"

#include "DLGScriptError.h"

TServerScriptCheck::TServerScriptCheck(QWidget* owner, Server server) : owner_(owner), server_(std::move(server)) {}

bool TServerScriptCheck::ValidateScript(const QString& name, const QString& text) {
    // Cleared first, so an unasked pass also drops an earlier rejection.
    scriptError_ = false;
    if (text.isEmpty() || !server_) {
        return true;
    }
    const std::optional<QString> rejection = server_(name, text);
    if (!rejection) {
        return true;
    }
    scriptError_ = true;
    ShowScriptError(owner_, *rejection);
    return false;
}
