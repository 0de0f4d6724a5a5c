/*
 * Keeps the search state in one function-local static, created on first use and shared by every
 * caller.
 */
#include "UNTScriptSearch.h"

void TScriptSearchState::Remember(const QString& text, QString& current, QStringList& history) {
    current = text;
    if (text.isEmpty()) {
        return;
    }
    // Removing before prepending moves a repeated text to the front.
    history.removeAll(text);
    history.prepend(text);
}

TScriptSearchState& ScriptSearchState() {
    static TScriptSearchState state;
    return state;
}
