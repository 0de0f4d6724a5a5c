// What the user last searched for and replaced, shared by every script editor of the process for as
// long as it runs: the dialogs open with it and F3 and Shift+F3 search with it.
//
//   TScriptSearchState& state = ScriptSearchState();
//   state.Remember(u"Compared"_s, state.SearchText, state.SearchHistory);
//
// Everything starts empty and off. Window thread only.
#pragma once

#include <QString>
#include <QStringList>

struct TScriptSearchState {
    QString SearchText;
    QStringList SearchHistory;
    QString ReplaceText;
    QStringList ReplaceHistory;
    bool Backwards = false;
    bool CaseSensitive = false;
    bool FromCaret = false;
    bool SelectedOnly = false;
    bool WholeWords = false;

    // `text` becomes the current one and goes to the front of the history, once; an empty text
    // leaves the history as it is.
    static void Remember(const QString& text, QString& current, QStringList& history);
};

TScriptSearchState& ScriptSearchState();
