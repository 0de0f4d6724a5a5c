/*
 * Adds a Scintilla editor with toolbar, status bar and read-only box to the language panel, and
 * runs search and replace on it. Buttons and shortcuts trigger the same actions, which lead to
 * ShowSearchDialog or straight to DoSearch; that finds a hit and then either leaves it selected or
 * hands over to ReplaceEach. The search texts and options live in the shared search state, while
 * SearchFromCaret belongs to the frame and decides where the next search starts. Modified follows
 * edits by the user; loading_ mutes the editor's signal while LoadScript fills it.
 */
#include "FRMScriptFlat.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qscilexerpython.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "DLGScriptSearch.h"
#include "UNTScriptSearch.h"
#include "UNTVBScriptLexer.h"
#include "UserPrompt.h"

namespace {

// The language key that selects the Python lexer; UpdateHighlighter compares it as text.
constexpr int kPythonLanguage = 1;

}  // namespace

// Extends the layout the base constructor has installed; the cast below relies on that being a
// QVBoxLayout.
TScriptFlatFRM::TScriptFlatFRM(QWidget* owner, QWidget* panel, orvado::Connection connection)
    : TScriptDetailMasterFRM(owner, panel, std::move(connection)) {
    setObjectName(QStringLiteral("ScriptFlatFRM"));
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    CheckBoxTextReadOnly = new QCheckBox(QStringLiteral("Externally Defined"), Panel1);
    CheckBoxTextReadOnly->setObjectName(QStringLiteral("CheckBoxTextReadOnly"));
    // Position 0 lies before the base panel's stretch, so the box sits at the left and the
    // language at the right.
    Panel1Layout->insertWidget(0, CheckBoxTextReadOnly);
    PanelScriptLanguage->setMinimumWidth(292);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setMinimumHeight(26);
    QStyle* look = style();
    SearchButton = ToolBar1->addAction(look->standardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("Search"));
    SearchNext = ToolBar1->addAction(look->standardIcon(QStyle::SP_ArrowDown), QStringLiteral("Search Next"));
    SearchBack = ToolBar1->addAction(look->standardIcon(QStyle::SP_ArrowUp), QStringLiteral("Search Back"));
    ToolBar1->addSeparator();
    SearchAndReplaceButton =
        ToolBar1->addAction(look->standardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("Search and Replace"));
    SearchButton->setObjectName(QStringLiteral("SearchButton"));
    SearchNext->setObjectName(QStringLiteral("SearchNext"));
    SearchBack->setObjectName(QStringLiteral("SearchBack"));
    SearchAndReplaceButton->setObjectName(QStringLiteral("SearchAndReplaceButton"));
    layout->addWidget(ToolBar1);

    MemoScript = new QsciScintilla(this);
    MemoScript->setObjectName(QStringLiteral("MemoScript"));
    MemoScript->setUtf8(true);
    MemoScript->setFont(ScriptEditorFont());
    MemoScript->setMarginType(0, QsciScintilla::NumberMargin);
    MemoScript->setMarginLineNumbers(0, true);
    MemoScript->setMarginsFont(ScriptGutterFont());
    // Reserves room for line numbers of five digits in the margin's font.
    MemoScript->setMarginWidth(0, QStringLiteral("00000"));
    MemoScript->setMarginWidth(1, 0);
    MemoScript->setMarginsBackgroundColor(palette().color(QPalette::Window));
    MemoScript->setMarginsForegroundColor(palette().color(QPalette::WindowText));
    MemoScript->setCaretForegroundColor(palette().color(QPalette::Text));
    MemoScript->setEdgeMode(QsciScintilla::EdgeNone);
    MemoScript->setEolMode(QsciScintilla::EolWindows);
    // Lets eventFilter see the search keys before the editor handles them.
    MemoScript->installEventFilter(this);
    // Escape is the hosting window's (a configurator cancels its edits with it), not the editor's.
    if (QsciCommand* cancel = MemoScript->standardCommands()->boundTo(Qt::Key_Escape)) {
        cancel->setKey(0);
    }
    layout->addWidget(MemoScript, 1);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    statusPanel_ = new QLabel(StatusBar);
    statusPanel_->setObjectName(QStringLiteral("StatusPanel"));
    statusPanel_->setFixedWidth(200);
    StatusBar->addWidget(statusPanel_);
    layout->addWidget(StatusBar);

    SynVBScriptSyn1 = new TVBScriptLexer(this);
    SynPythonSyn1 = new QsciLexerPython(this);
    StyleScriptLexer(*SynPythonSyn1);

    connect(SearchButton, &QAction::triggered, this, [this] { ShowSearchDialog(false); });
    connect(SearchAndReplaceButton, &QAction::triggered, this, [this] { ShowSearchDialog(true); });
    connect(SearchNext, &QAction::triggered, this, [this] { DoSearch(false, false); });
    connect(SearchBack, &QAction::triggered, this, [this] { DoSearch(false, true); });
    // clicked does not fire for setChecked, so LoadScript can set the box without marking the
    // script as modified.
    connect(CheckBoxTextReadOnly, &QCheckBox::clicked, this, [this] {
        Modified = true;
        ApplyReadOnly();
        emit readOnlyClicked();
    });
    connect(MemoScript, &QsciScintilla::textChanged, this, [this] {
        if (loading_) {
            return;
        }
        Modified = true;
        emit textChanged();
    });
    // Comes last because it uses the editor, the lexers and the actions. Within this constructor
    // the virtual calls it leads to resolve to this class's versions.
    FormCreate();
}

TScriptFlatFRM::~TScriptFlatFRM() = default;

void TScriptFlatFRM::FormCreate() {
    TScriptDetailMasterFRM::FormCreate();
    Modified = false;
    // Sets the initial state of the buttons, since the search state may already hold a text from
    // an earlier search.
    UpdateSearchButtons();
    // Needed when the language table is empty: the base then reports no language, and the editor
    // would be left without a lexer.
    UpdateHighlighter();
}

// Replaces the whole content without raising textChanged or leaving Modified set. Modified is
// cleared at the end, after all steps that touch the editor.
void TScriptFlatFRM::LoadScript(bool readOnly, const orvado::Value& languageKey, const QString& text,
                                const QString& name, int32_t id) {
    loading_ = true;
    CheckBoxTextReadOnly->setChecked(readOnly);
    SetLanguageKey(languageKey);
    SetText(text);
    ApplyReadOnly();
    ScriptName = name;
    ScriptId = id;
    loading_ = false;
    Modified = false;
}

QString TScriptFlatFRM::Text() const {
    return MemoScript->text();
}

// Sets the text and picks the line end for lines typed later from the first break found; the
// breaks in the text stay as they are. "a\r\nb" gives Windows, "a\nb" Unix, "a\rb" Mac, and a text
// without a break Windows.
void TScriptFlatFRM::SetText(const QString& text) {
    const bool readOnly = MemoScript->isReadOnly();
    // A read-only Scintilla document refuses changes, so the flag is lifted for the call and then
    // put back.
    MemoScript->setReadOnly(false);
    const qsizetype lf = text.indexOf(u'\n');
    const qsizetype cr = text.indexOf(u'\r');
    if (cr >= 0 && (lf < 0 || cr < lf)) {
        // The length check covers a carriage return that is the last character.
        MemoScript->setEolMode(cr + 1 < text.size() && text[cr + 1] == u'\n' ? QsciScintilla::EolWindows
                                                                           : QsciScintilla::EolMac);
    } else {
        MemoScript->setEolMode(lf >= 0 ? QsciScintilla::EolUnix : QsciScintilla::EolWindows);
    }
    MemoScript->setText(text);
    MemoScript->setReadOnly(readOnly);
}

bool TScriptFlatFRM::ReadOnly() const {
    return CheckBoxTextReadOnly->isChecked();
}

QString TScriptFlatFRM::StatusText() const {
    return statusPanel_->text();
}

void TScriptFlatFRM::SetStatusText(const QString& text) {
    statusPanel_->setText(text);
}

// Copies the box's state to the editor. The buttons follow, because replacing is possible only in
// a writable editor.
void TScriptFlatFRM::ApplyReadOnly() {
    MemoScript->setReadOnly(CheckBoxTextReadOnly->isChecked());
    UpdateSearchButtons();
}

void TScriptFlatFRM::LanguageShown() {
    UpdateHighlighter();
}

void TScriptFlatFRM::UpdateHighlighter() {
    if (MemoScript == nullptr) {
        return;
    }
    const orvado::Value key = LanguageKey();
    // Any other key, a null one included, gets the VBScript lexer.
    const bool python = !key.IsNull() && key.ToText() == QString::number(kPythonLanguage).toStdU16String();
    QsciLexer* wanted = python ? static_cast<QsciLexer*>(SynPythonSyn1) : SynVBScriptSyn1;
    // Skips the work when the lexer is already right, since this runs each time a language is
    // reported.
    if (MemoScript->lexer() != wanted) {
        MemoScript->setLexer(wanted);
        // A new lexer resets the editor's styles, the line numbers' among them. The width is
        // measured in that font, so it is set after it.
        MemoScript->setMarginsFont(ScriptGutterFont());
        MemoScript->setMarginWidth(0, QStringLiteral("00000"));
    }
}

void TScriptFlatFRM::UpdateSearchButtons() {
    SearchAndReplaceButton->setEnabled(!MemoScript->isReadOnly());
    const bool searched = !ScriptSearchState().SearchText.isEmpty();
    SearchNext->setEnabled(searched);
    SearchBack->setEnabled(searched);
}

bool TScriptFlatFRM::eventFilter(QObject* watched, QEvent* event) {
    if (watched == MemoScript && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is removed because the comparisons below are exact: Ctrl+Shift+F, for
        // instance, matches none of them and goes on to the editor.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        QAction* action = nullptr;
        if (modifiers == Qt::ControlModifier && key->key() == Qt::Key_F) {
            action = SearchButton;
        } else if (modifiers == Qt::ControlModifier && key->key() == Qt::Key_H) {
            action = SearchAndReplaceButton;
        } else if (modifiers == Qt::ShiftModifier && key->key() == Qt::Key_F3) {
            action = SearchBack;
        } else if (modifiers == Qt::NoModifier && key->key() == Qt::Key_F3) {
            action = SearchNext;
        }
        if (action != nullptr) {
            // A disabled action is not run, but its key is still consumed, so Ctrl+H in a
            // read-only script does not reach the editor.
            if (action->isEnabled()) {
                action->trigger();
            }
            return true;
        }
    }
    return TScriptDetailMasterFRM::eventFilter(watched, event);
}

void TScriptFlatFRM::ShowSearchDialog(bool replace) {
    SetStatusText(QString());
    TScriptSearchDLG dialog(this, replace);
    TScriptSearchState& state = ScriptSearchState();
    dialog.Load(state);
    if (UserPrompt::runModal(dialog) != QDialog::Accepted) {
        return;
    }
    dialog.Store(state);
    // The option governs only the first search. With it off, a forward search starts at the top;
    // afterwards SearchFromCaret is set, so Search Next goes on from the hit instead of finding
    // the first one again.
    SearchFromCaret = state.FromCaret;
    if (!state.SearchText.isEmpty()) {
        DoSearch(replace, state.Backwards);
        SearchFromCaret = true;
    }
    UpdateSearchButtons();
}

// Runs one search step. The old message is cleared first, so "Text Not found" does not outlast a
// later hit.
void TScriptFlatFRM::DoSearch(bool replace, bool backwards) {
    SetStatusText(QString());
    if (!FindFirst(backwards)) {
        NothingFound(backwards);
    } else if (replace) {
        ReplaceEach();
    }
    UpdateSearchButtons();
}

// Selects the first hit in the given direction and answers whether there was one. An empty search
// text counts as nothing found.
bool TScriptFlatFRM::FindFirst(bool backwards) {
    const TScriptSearchState& state = ScriptSearchState();
    if (state.SearchText.isEmpty()) {
        return false;
    }
    // Without a selection the option has no effect and the search covers the text as usual.
    if (state.SelectedOnly && MemoScript->hasSelectedText()) {
        return MemoScript->findFirstInSelection(state.SearchText, false, state.CaseSensitive, state.WholeWords,
                                                !backwards);
    }
    int line = 0;
    int index = 0;
    if (SearchFromCaret) {
        // Starts at the far edge of the selection, so the current hit is not found again: with a
        // hit from 10 to 14, a forward search starts at 14 and a backward one at 10. Scintilla
        // counts bytes here, hence the conversion to line and index.
        const long position = MemoScript->SendScintilla(backwards ? QsciScintillaBase::SCI_GETSELECTIONSTART
                                                                  : QsciScintillaBase::SCI_GETSELECTIONEND);
        MemoScript->lineIndexFromPosition(static_cast<int>(position), &line, &index);
    } else if (backwards) {
        const long end = MemoScript->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
        MemoScript->lineIndexFromPosition(static_cast<int>(end), &line, &index);
    }
    // The search text is taken literally, not as a regular expression, and the search stops at the
    // end of the text instead of wrapping round.
    return MemoScript->findFirst(state.SearchText, false, state.CaseSensitive, state.WholeWords, false, !backwards,
                                 line, index);
}

// Expects the hit of a successful FindFirst, as replace and findNext both continue that search.
// Everything between the begin and end calls is undone in one step.
void TScriptFlatFRM::ReplaceEach() {
    const TScriptSearchState& state = ScriptSearchState();
    bool all = false;
    bool found = true;
    MemoScript->beginUndoAction();
    while (found) {
        // Once All has been answered the question is skipped, and this preset value replaces the
        // remaining hits.
        int answer = TScriptReplaceQuestionDLG::All;
        if (!all) {
            TScriptReplaceQuestionDLG question(this, state.SearchText);
            answer = UserPrompt::runModal(question);
        }
        if (answer == TScriptReplaceQuestionDLG::Cancel) {
            // Leaves only the loop, so the undo action is still closed. Replacements made before
            // Cancel stay.
            break;
        }
        if (answer != TScriptReplaceQuestionDLG::No) {
            MemoScript->replace(state.ReplaceText);
            all = answer == TScriptReplaceQuestionDLG::All;
        }
        // Reached after No as well, which skips the hit and leaves its text unchanged.
        found = MemoScript->findNext();
    }
    MemoScript->endUndoAction();
}

void TScriptFlatFRM::NothingFound(bool backwards) {
    QApplication::beep();
    SetStatusText(QStringLiteral("Text Not found"));
    // Collapses the selection to the edge the search started from when it runs from the caret, so
    // that a repeated search in the same direction starts at the same place.
    const long position = MemoScript->SendScintilla(backwards ? QsciScintillaBase::SCI_GETSELECTIONSTART
                                                              : QsciScintillaBase::SCI_GETSELECTIONEND);
    MemoScript->SendScintilla(QsciScintillaBase::SCI_SETEMPTYSELECTION, static_cast<unsigned long>(position));
}
