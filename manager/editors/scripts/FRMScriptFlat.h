// The script editor that every script-showing editor hosts: "Externally Defined", the language, a
// tool bar of search buttons, the highlighted source and a status panel.
//
//   auto* script = new TScriptFlatFRM(this, panel, connection);
//   connect(script, &TScriptFlatFRM::textChanged, this, &Host::ScriptChanged);   // and readOnlyClicked,
//   script->LoadScript(readOnly, languageKey, text, name, id);                    // languageChosen
//   ... at save: script->Text(), script->ReadOnly(), script->LanguageKey(); Modified = false
//
// - The frame handles a text change, a click on "Externally Defined" and a language choice itself
//   (Modified, read-only, highlighting) before it emits textChanged, readOnlyClicked or
//   languageChosen. LoadScript emits none of them and leaves Modified false.
// - Language key 1 is highlighted as Python, every other key (a null one too) as VBScript.
// - Line ends stay as loaded, and new lines take the text's form (CR LF in an empty text, as the
//   repository holds them): a script saved untouched is what was read.
// - Ctrl+F searches, Ctrl+H replaces (not while read-only), F3 searches on and Shift+F3 back with the
//   text shared by every script editor; F1 is left to the window. A search that finds nothing beeps,
//   says "Text Not found" and leaves the caret at the end (or, backwards, the start) of the
//   selection.
#pragma once

#include <QString>

#include "FRMScriptDetailMaster.h"

class QAction;
class QCheckBox;
class QLabel;
class QStatusBar;
class QToolBar;
class QsciLexerPython;
class QsciScintilla;
class TVBScriptLexer;

class TScriptFlatFRM : public TScriptDetailMasterFRM {
    Q_OBJECT

public:
    TScriptFlatFRM(QWidget* owner, QWidget* panel, orvado::Connection connection);
    ~TScriptFlatFRM() override;

    void LoadScript(bool readOnly, const orvado::Value& languageKey, const QString& text, const QString& name,
                    int32_t id);
    QString Text() const;
    void SetText(const QString& text);
    bool ReadOnly() const;
    QString StatusText() const;

    void UpdateHighlighter();
    void UpdateSearchButtons();
    void ShowSearchDialog(bool replace);
    void DoSearch(bool replace, bool backwards);

    bool Modified = false;
    int32_t ScriptId = -1;
    QString ScriptName;
    bool SearchFromCaret = false;

    QCheckBox* CheckBoxTextReadOnly = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QAction* SearchButton = nullptr;
    QAction* SearchNext = nullptr;
    QAction* SearchBack = nullptr;
    QAction* SearchAndReplaceButton = nullptr;
    QsciScintilla* MemoScript = nullptr;
    QStatusBar* StatusBar = nullptr;
    TVBScriptLexer* SynVBScriptSyn1 = nullptr;
    QsciLexerPython* SynPythonSyn1 = nullptr;

signals:
    void textChanged();
    void readOnlyClicked();

protected:
    void FormCreate() override;
    void LanguageShown() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetStatusText(const QString& text);
    bool FindFirst(bool backwards);
    void ReplaceEach();
    void NothingFound(bool backwards);
    void ApplyReadOnly();

    QLabel* statusPanel_ = nullptr;
    bool loading_ = false;
};
