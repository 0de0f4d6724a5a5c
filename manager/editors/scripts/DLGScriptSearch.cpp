/*
 * Builds the dialogs of a script search: the form with the text and options for a search or a
 * replace, and the question put at a hit. The caller runs Load, shows the form and runs Store once
 * it is accepted, so a cancelled form leaves the shared search state as it was. One class serves
 * both forms; without replace the replacement box is not made and its pointer stays null, which
 * Load and Store test. The question keeps no state and hands its answer back as the dialog's
 * result code.
 */
#include "DLGScriptSearch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "UNTLanguage.h"
#include "UNTScriptSearch.h"

namespace {

// NoInsert keeps Enter from adding the typed text to the list, because the list mirrors the
// history in the search state, which Store updates.
QComboBox* HistoryCombo(QWidget* parent, const char* name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMinimumContentsLength(28);
    return combo;
}

// The text has to go in last: adding items to an empty combo box selects the first one and would
// overwrite an edit text set before.
void Fill(QComboBox* combo, const QString& text, const QStringList& history) {
    combo->clear();
    combo->addItems(history);
    combo->setEditText(text);
}

}  // namespace

TScriptSearchDLG::TScriptSearchDLG(QWidget* parent, bool replace) : QDialog(parent) {
    setObjectName(replace ? QStringLiteral("ReplaceDialog") : QStringLiteral("SearchDialog"));
    setWindowTitle(replace ? QStringLiteral("Replace text") : QStringLiteral("Search Text"));
    auto* layout = new QVBoxLayout(this);
    auto* texts = new QFormLayout;
    SearchTextCombo = HistoryCombo(this, "SearchTextCombo");
    texts->addRow(QStringLiteral("&Search for:"), SearchTextCombo);
    if (replace) {
        ReplaceTextCombo = HistoryCombo(this, "ReplaceTextCombo");
        texts->addRow(QStringLiteral("&Replace with:"), ReplaceTextCombo);
    }
    layout->addLayout(texts);

    auto* row = new QHBoxLayout;
    auto* options = new QGroupBox(QStringLiteral("Options"), this);
    auto* optionsLayout = new QVBoxLayout(options);
    CaseSensitiveBox = new QCheckBox(QStringLiteral("C&ase sensitivity"), options);
    WholeWordsBox = new QCheckBox(QStringLiteral("&Whole words only"), options);
    FromCaretBox = new QCheckBox(QStringLiteral("Search from &caret"), options);
    SelectedOnlyBox = new QCheckBox(QStringLiteral("&Selected text only"), options);
    for (QCheckBox* box : {CaseSensitiveBox, WholeWordsBox, FromCaretBox, SelectedOnlyBox}) {
        optionsLayout->addWidget(box);
    }
    // The two radio buttons exclude each other because they share this group box as their parent.
    auto* direction = new QGroupBox(QStringLiteral("Direction"), this);
    auto* directionLayout = new QVBoxLayout(direction);
    ForwardButton = new QRadioButton(QStringLiteral("&Forward"), direction);
    BackwardButton = new QRadioButton(QStringLiteral("&Backward"), direction);
    directionLayout->addWidget(ForwardButton);
    directionLayout->addWidget(BackwardButton);
    directionLayout->addStretch(1);
    row->addWidget(options);
    row->addWidget(direction);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(GetLanguageString(1210));
    buttons->button(QDialogButtonBox::Cancel)->setText(GetLanguageString(1211));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Radio buttons start with none checked, so this gives the pair a valid choice even before
    // Load.
    ForwardButton->setChecked(true);
}

void TScriptSearchDLG::Load(const TScriptSearchState& state) {
    Fill(SearchTextCombo, state.SearchText, state.SearchHistory);
    if (ReplaceTextCombo != nullptr) {
        Fill(ReplaceTextCombo, state.ReplaceText, state.ReplaceHistory);
    }
    CaseSensitiveBox->setChecked(state.CaseSensitive);
    WholeWordsBox->setChecked(state.WholeWords);
    FromCaretBox->setChecked(state.FromCaret);
    SelectedOnlyBox->setChecked(state.SelectedOnly);
    (state.Backwards ? BackwardButton : ForwardButton)->setChecked(true);
}

void TScriptSearchDLG::Store(TScriptSearchState& state) const {
    TScriptSearchState::Remember(SearchTextCombo->currentText(), state.SearchText, state.SearchHistory);
    // A plain search leaves the replacement and its history alone, so they are still there for the
    // next replace.
    if (ReplaceTextCombo != nullptr) {
        TScriptSearchState::Remember(ReplaceTextCombo->currentText(), state.ReplaceText, state.ReplaceHistory);
    }
    state.CaseSensitive = CaseSensitiveBox->isChecked();
    state.WholeWords = WholeWordsBox->isChecked();
    state.FromCaret = FromCaretBox->isChecked();
    state.SelectedOnly = SelectedOnlyBox->isChecked();
    // One button is enough to read: the pair is exclusive, so an unchecked Backward means
    // forwards.
    state.Backwards = BackwardButton->isChecked();
}

// Each button closes the dialog with its own Result value. Escape goes through reject(), whose
// code 0 equals Result::Cancel, so it stops a replace just as the Cancel button does.
TScriptReplaceQuestionDLG::TScriptReplaceQuestionDLG(QWidget* parent, const QString& found) : QDialog(parent) {
    setObjectName(QStringLiteral("ReplaceQuestionDialog"));
    setWindowTitle(GetLanguageString(2146));
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(FormatLanguageString(2260, {found}), this);
    question->setObjectName(QStringLiteral("Question"));
    // The searched text may itself contain HTML tags; with automatic detection the label could
    // render them instead of showing them.
    question->setTextFormat(Qt::PlainText);
    layout->addWidget(question);
    auto* buttons = new QDialogButtonBox(this);
    const struct {
        QDialogButtonBox::StandardButton button;
        int result;
    } answers[] = {{QDialogButtonBox::Yes, Yes}, {QDialogButtonBox::No, No}, {QDialogButtonBox::Cancel, Cancel},
                   {QDialogButtonBox::YesToAll, All}};
    for (const auto& answer : answers) {
        QPushButton* button = buttons->addButton(answer.button);
        // Copied for the lambda, which runs after the constructor's local table is gone.
        const int result = answer.result;
        connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    }
    buttons->button(QDialogButtonBox::YesToAll)->setText(QStringLiteral("&All"));
    layout->addWidget(buttons);
}
