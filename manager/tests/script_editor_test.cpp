// The script editor frame as a user meets it: highlighting by language, "Externally Defined", the
// keys, search and replace with the state all editors share, and line ends kept as loaded.
#include <gtest/gtest.h>

#include <Qsci/qscilexerpython.h>
#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include "DLGScriptSearch.h"
#include "FRMScriptFlat.h"
#include "ManagerTestRepository.h"
#include "ScreenshotTour.h"
#include "ScriptedPrompt.h"
#include "UNTLanguage.h"
#include "UNTScriptSearch.h"
#include "UNTVBScriptLexer.h"

namespace {

using managertest::Db;
using orvado::Value;

// The demo's specific script as the repository holds it: CR LF, "Compared" five times.
QString CheckTotalsText() {
    // ORV_DEMO_SCRIPTS is a string literal set by the build and joined to the path at compile
    // time.
    QFile file(QStringLiteral(ORV_DEMO_SCRIPTS "/Specific/CheckTotals.vbs"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    // Expects bare LF in the file: a CR LF there would become CR CR LF and shift every offset the
    // tests use.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

// Offsets in ascending order, ending when indexOf gives -1. They count UTF-16 units while
// Scintilla counts bytes, so the two agree only as long as the text before a hit is plain ASCII.
std::vector<int> Hits(const QString& text, const QString& word) {
    std::vector<int> hits;
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        hits.push_back(static_cast<int>(at));
    }
    return hits;
}

// A byte position in the document. When it equals SelectionEnd, nothing is selected and both are
// the caret.
long SelectionStart(TScriptFlatFRM& frame) {
    return frame.MemoScript->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
}
long SelectionEnd(TScriptFlatFRM& frame) {
    return frame.MemoScript->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
}

// Sent straight to the editor widget, whichever widget has the focus.
void Key(TScriptFlatFRM& frame, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(frame.MemoScript, key, modifiers);
}

// The search or replace dialog, answered with these texts and OK.
void ExpectSearchDialog(const QString& search, const std::optional<QString>& replace = std::nullopt) {
    // The texts are captured by value because the answer runs later, when the dialog opens, after
    // this function has returned.
    orvtest::Prompts().expectDialog("TScriptSearchDLG", [search, replace](QDialog& shown) {
        auto& dialog = static_cast<TScriptSearchDLG&>(shown);
        // The replace text also chooses the mode: without one the dialog must be the plain search.
        EXPECT_EQ(dialog.windowTitle(), replace ? QStringLiteral("Replace text") : QStringLiteral("Search Text"));
        // Selected first so that typing overwrites whatever the dialog was prefilled with from an
        // earlier search.
        dialog.SearchTextCombo->lineEdit()->selectAll();
        QTest::keyClicks(dialog.SearchTextCombo->lineEdit(), search);
        if (replace) {
            dialog.ReplaceTextCombo->lineEdit()->selectAll();
            QTest::keyClicks(dialog.ReplaceTextCombo->lineEdit(), *replace);
        }
        auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
}

void ExpectReplaceQuestion(const QString& found, const QString& button) {
    orvtest::Prompts().expectDialog("TScriptReplaceQuestionDLG", [found, button](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Question"))->text(), FormatLanguageString(2260, {found}));
        // The button is found by its full text, ampersand included, as in "&Yes". The loop returns
        // at once after the click, which may already have closed the dialog.
        for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
            if (candidate->text() == button) {
                QTest::mouseClick(candidate, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString();
        // Without this a missing button would leave the dialog open and the test hanging.
        dialog.reject();
    });
}

// A repository with a second language, "Python" with id 1, and editors over it.
class ScriptEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // The search state belongs to the whole process, so it is reset before each test and again
        // after it; otherwise a text searched in one test would enable the search buttons in the
        // next.
        ScriptSearchState() = TScriptSearchState();
        repository.Run(u"INSERT INTO ORV_SCRIPTLANGUAGE (SCRIPTLANGUAGEID, NAME, DRAWINGTYPE, VALUE, ZORDER, "
                       u"DEFAULTLANGUAGE) VALUES (1, 'Python', 0, 'Python', 1, 0)");
    }
    void TearDown() override { ScriptSearchState() = TScriptSearchState(); }

    // A window of its own with the frame filling it, shown.
    TScriptFlatFRM& NewEditor(const QString& text = CheckTotalsText()) {
        auto window = std::make_unique<QWidget>();
        window->resize(700, 450);
        // The frame is a child of the window and is deleted with it. The fixture keeps the window,
        // so the returned reference holds to the end of the test, also when further editors are
        // made.
        auto* frame = new TScriptFlatFRM(window.get(), window.get(), repository.Connection());
        // Key 0 is the VB Script language that the repository already has.
        frame->LoadScript(false, Value(0), text, QStringLiteral("CheckTotals"), 1);
        EXPECT_TRUE(orvtest::ShowAndWaitForPaint(*window));
        frame->MemoScript->setFocus();
        windows.push_back(std::move(window));
        return *frame;
    }

    managertest::ManagerTestRepository repository{Db::SQLite};
    // Declared after the repository so that it is destroyed first: the editors go while their
    // connection still exists.
    std::vector<std::unique_ptr<QWidget>> windows;
};

TEST_F(ScriptEditor, LanguageKeyOneIsPythonAndEveryOtherKeyVBScript) {
    TScriptFlatFRM& frame = NewEditor();
    EXPECT_EQ(frame.DBLookupComboBoxLanguage->currentText(), QStringLiteral("VB Script"));
    // A null key is the special case: the box shows no language, yet the text is highlighted as
    // VBScript and the key stays null when read back.
    const struct {
        Value key;
        bool python;
        const char* shown;
    } cases[] = {{Value(1), true, "Python"}, {Value(0), false, "VB Script"}, {Value::Null(), false, ""}};
    for (const auto& row : cases) {
        frame.LoadScript(false, row.key, QStringLiteral("x = 1"), QStringLiteral("S"), 2);
        // Both lexers are asked for, so a missing lexer fails as surely as the wrong one.
        EXPECT_EQ(dynamic_cast<QsciLexerPython*>(frame.MemoScript->lexer()) != nullptr, row.python) << row.shown;
        EXPECT_EQ(dynamic_cast<TVBScriptLexer*>(frame.MemoScript->lexer()) != nullptr, !row.python) << row.shown;
        EXPECT_EQ(frame.DBLookupComboBoxLanguage->currentText(), QString::fromLatin1(row.shown));
        EXPECT_EQ(frame.LanguageKey().IsNull(), row.key.IsNull());
        // Choosing the language while loading is not a change by the user.
        EXPECT_FALSE(frame.Modified);
    }
    // The user picks the next language with the keyboard: Python, told once.
    frame.LoadScript(false, Value(0), QStringLiteral("x = 1"), QStringLiteral("S"), 2);
    // Connected after the load, so only the choice made with the keyboard is counted.
    QSignalSpy chosen(&frame, &TScriptDetailMasterFRM::languageChosen);
    frame.DBLookupComboBoxLanguage->setFocus();
    QTest::keyClick(frame.DBLookupComboBoxLanguage, Qt::Key_Down);
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(frame.LanguageKey().ToText(), u"1");
    EXPECT_NE(dynamic_cast<QsciLexerPython*>(frame.MemoScript->lexer()), nullptr);
}

TEST_F(ScriptEditor, LoadingTellsNothingAndTypingKeepsTheTextsLineEnds) {
    TScriptFlatFRM& frame = NewEditor(QStringLiteral("a\r\nb"));
    QSignalSpy changed(&frame, &TScriptFlatFRM::textChanged);
    // Enter takes over the line ends already in the text: CR LF stays CR LF and LF stays LF. An
    // empty text has none to follow and gets CR LF, so Enter and "c" give "\r\nc".
    const struct {
        const char* loaded;
        const char* typed;
    } cases[] = {{"a\r\nb", "a\r\nb\r\nc"}, {"a\nb", "a\nb\nc"}, {"", "\r\nc"}};
    for (const auto& row : cases) {
        frame.LoadScript(false, Value(0), QString::fromLatin1(row.loaded), QStringLiteral("S"), 2);
        EXPECT_EQ(frame.Text(), QString::fromLatin1(row.loaded));
        EXPECT_FALSE(frame.Modified);
        // Holds in the later rounds only because the spy is cleared at the end of each.
        EXPECT_EQ(changed.count(), 0);
        // To the end of the document, so that the typed characters are appended whatever was
        // loaded.
        Key(frame, Qt::Key_End, Qt::ControlModifier);
        Key(frame, Qt::Key_Return);
        Key(frame, Qt::Key_C);
        EXPECT_EQ(frame.Text(), QString::fromLatin1(row.typed)) << row.loaded;
        EXPECT_TRUE(frame.Modified);
        // How many signals one key causes is left open; it matters only that typing is told at
        // all.
        EXPECT_GT(changed.count(), 0);
        changed.clear();
    }
}

// The window's help hears F1 typed in the editor.
class KeysSeen : public QObject {
public:
    std::vector<int> keys;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // With a modifier, QTest also sends the press of the Ctrl key itself. It is left out so
        // that Ctrl+F1 counts as one key.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() != Qt::Key_Control) {
            keys.push_back(static_cast<QKeyEvent*>(event)->key());
        }
        // Only listens: the event goes on to the window as usual.
        return false;
    }
};

TEST_F(ScriptEditor, F1IsLeftToTheWindow) {
    TScriptFlatFRM& frame = NewEditor();
    KeysSeen seen;
    // A key press reaches the window only if the editor has not accepted it, so what the filter
    // records is exactly what the editor passed on.
    frame.window()->installEventFilter(&seen);
    Key(frame, Qt::Key_F1);
    Key(frame, Qt::Key_F1, Qt::ControlModifier);
    EXPECT_EQ(seen.keys, (std::vector<int>{Qt::Key_F1, Qt::Key_F1}));
    EXPECT_FALSE(frame.Modified);
}

TEST_F(ScriptEditor, ExternallyDefinedMakesTheTextReadOnlyAndLeavesSearchingOnly) {
    TScriptFlatFRM& frame = NewEditor();
    const QString text = frame.Text();
    QSignalSpy clicked(&frame, &TScriptFlatFRM::readOnlyClicked);
    QTest::mouseClick(frame.CheckBoxTextReadOnly, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(frame.Modified);
    EXPECT_TRUE(frame.ReadOnly());
    EXPECT_TRUE(frame.MemoScript->isReadOnly());
    EXPECT_FALSE(frame.SearchAndReplaceButton->isEnabled());
    EXPECT_TRUE(frame.SearchButton->isEnabled());
    // The click on the check box took the focus, so it is given back to the editor.
    frame.MemoScript->setFocus();
    // The letter must not get into the text, which the comparison after the search confirms.
    Key(frame, Qt::Key_X);
    Key(frame, Qt::Key_H, Qt::ControlModifier);  // no dialog: the scripted prompt would fail the test
    ExpectSearchDialog(QStringLiteral("Compared"));
    Key(frame, Qt::Key_F, Qt::ControlModifier);
    // Searching still works and still selects: from the start of the text it stops at the first
    // hit.
    EXPECT_EQ(SelectionStart(frame), Hits(text, QStringLiteral("Compared"))[0]);
    EXPECT_EQ(frame.Text(), text);
    // Unchecked again, the text can be changed and replaced.
    QTest::mouseClick(frame.CheckBoxTextReadOnly, Qt::LeftButton);
    EXPECT_FALSE(frame.MemoScript->isReadOnly());
    EXPECT_TRUE(frame.SearchAndReplaceButton->isEnabled());
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(ScriptEditor, SearchKeysMoveBetweenHitsWithTheTextEveryEditorShares) {
    TScriptFlatFRM& first = NewEditor();
    const std::vector<int> hits = Hits(first.Text(), QStringLiteral("Compared"));
    // Fatal, because the steps below index up to hits[4].
    ASSERT_EQ(hits.size(), 5u);
    EXPECT_FALSE(first.SearchNext->isEnabled());
    EXPECT_FALSE(first.SearchBack->isEnabled());
    Key(first, Qt::Key_F3);  // nothing to search for yet: nothing happens
    EXPECT_EQ(SelectionStart(first), SelectionEnd(first));

    ExpectSearchDialog(QStringLiteral("Compared"));
    Key(first, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(first.SearchNext->isEnabled());
    EXPECT_TRUE(first.SearchBack->isEnabled());
    // Starting at hit 0, the keys lead to hits 1, 2, 1, 2, 3 and 4. Shift+F3 on hit 2 has to look
    // from the start of the selection, otherwise it would find hit 2 again instead of hit 1.
    const struct {
        Qt::KeyboardModifiers modifiers;
        int hit;
    } steps[] = {{Qt::NoModifier, 1}, {Qt::NoModifier, 2}, {Qt::ShiftModifier, 1}, {Qt::NoModifier, 2},
                 {Qt::NoModifier, 3}, {Qt::NoModifier, 4}};
    EXPECT_EQ(SelectionStart(first), hits[0]);
    for (const auto& step : steps) {
        Key(first, Qt::Key_F3, step.modifiers);
        EXPECT_EQ(SelectionStart(first), hits[step.hit]) << step.hit;
        // "Compared" has 8 letters, so the selection covers exactly the word.
        EXPECT_EQ(SelectionEnd(first), hits[step.hit] + 8);
        EXPECT_EQ(first.StatusText(), QString());
    }
    // Past the last hit: "Text Not found", the caret at the end of the last hit.
    Key(first, Qt::Key_F3);
    EXPECT_EQ(first.StatusText(), QStringLiteral("Text Not found"));
    EXPECT_EQ(SelectionStart(first), hits[4] + 8);
    EXPECT_EQ(SelectionEnd(first), hits[4] + 8);

    // A second editor has the text too, and its dialog opens with it.
    TScriptFlatFRM& second = NewEditor();
    EXPECT_TRUE(second.SearchNext->isEnabled());
    // The new editor's caret is at the start, so only the text is shared and not the place: the
    // search begins again at hit 0.
    Key(second, Qt::Key_F3);
    EXPECT_EQ(SelectionStart(second), hits[0]);
    orvtest::Prompts().expectDialog("TScriptSearchDLG", [](QDialog& shown) {
        auto& dialog = static_cast<TScriptSearchDLG&>(shown);
        EXPECT_EQ(dialog.SearchTextCombo->currentText(), QStringLiteral("Compared"));
        // Searched for many times by now, but listed once.
        EXPECT_EQ(dialog.SearchTextCombo->count(), 1);
        dialog.reject();
    });
    // SearchButton is an action, not a widget, so the toolbar is asked for the button that shows
    // it.
    QTest::mouseClick(second.ToolBar1->widgetForAction(second.SearchButton), Qt::LeftButton);
}

TEST_F(ScriptEditor, ATextFoundNowhereBeepsAndLeavesTheCaretAtTheSelectionsEdge) {
    TScriptFlatFRM& frame = NewEditor();
    // The selection runs from 10 to 20. A failed forward search leaves the caret at its end, 20, a
    // failed backward one at its start, 10.
    const struct {
        bool backwards;
        long caret;
    } cases[] = {{false, 20}, {true, 10}};
    for (const auto& row : cases) {
        frame.MemoScript->SendScintilla(QsciScintillaBase::SCI_SETSEL, 10ul, 20l);
        // Capturing row by reference is enough here, since the dialog opens and closes within the
        // key press of the same round.
        orvtest::Prompts().expectDialog("TScriptSearchDLG", [&row](QDialog& shown) {
            auto& dialog = static_cast<TScriptSearchDLG&>(shown);
            QTest::keyClicks(dialog.SearchTextCombo->lineEdit(), QStringLiteral("Nowhere"));
            QTest::mouseClick(row.backwards ? dialog.BackwardButton : dialog.ForwardButton, Qt::LeftButton);
            dialog.accept();
        });
        Key(frame, Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(frame.StatusText(), QStringLiteral("Text Not found"));
        EXPECT_EQ(SelectionStart(frame), row.caret);
        EXPECT_EQ(SelectionEnd(frame), row.caret);
        EXPECT_EQ(frame.MemoScript->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), row.caret);
        // This answer types without selecting first, so the second round's dialog must not open
        // with the text of the first.
        ScriptSearchState().SearchText.clear();
    }
}

TEST_F(ScriptEditor, ReplaceAsksAtEveryHitUntilAllIsAnswered) {
    TScriptFlatFRM& frame = NewEditor();
    const QString text = frame.Text();
    const std::vector<int> hits = Hits(text, QStringLiteral("Compared"));
    // Answers are used in the order scripted: the dialog, Yes at hit 0, No at hit 1, then All at
    // hit 2, which also covers hits 3 and 4 without asking. A fourth question would find no answer
    // and fail the test.
    ExpectSearchDialog(QStringLiteral("Compared"), QStringLiteral("Matched"));
    ExpectReplaceQuestion(QStringLiteral("Compared"), QStringLiteral("&Yes"));
    ExpectReplaceQuestion(QStringLiteral("Compared"), QStringLiteral("&No"));
    ExpectReplaceQuestion(QStringLiteral("Compared"), QStringLiteral("&All"));
    Key(frame, Qt::Key_H, Qt::ControlModifier);
    QString expected = text;
    // From the back, because "Matched" is one letter shorter than "Compared": replacing hit 0
    // first would move every later offset down by one. Hit 1 is left out, as it was answered No.
    for (int hit : {4, 3, 2, 0}) {
        expected.replace(hits[hit], 8, QStringLiteral("Matched"));
    }
    EXPECT_EQ(frame.Text(), expected);
    EXPECT_TRUE(frame.Modified);
    EXPECT_EQ(ScriptSearchState().ReplaceText, QStringLiteral("Matched"));
    // One undo takes the whole replace back.
    frame.MemoScript->undo();
    EXPECT_EQ(frame.Text(), text);

    // Cancel at the first hit changes nothing.
    ExpectSearchDialog(QStringLiteral("Compared"), QStringLiteral("Matched"));
    // The search text is the same as before and the first question is cancelled, so no further
    // question may follow.
    ExpectReplaceQuestion(QStringLiteral("Compared"), QStringLiteral("Cancel"));
    QTest::mouseClick(frame.ToolBar1->widgetForAction(frame.SearchAndReplaceButton), Qt::LeftButton);
    EXPECT_EQ(frame.Text(), text);
}

}  // namespace
