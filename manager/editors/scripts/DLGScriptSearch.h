// The script editors' dialogs: "Search Text" and "Replace text", filled from and stored back into
// the shared search state, and the question asked at each hit of a replace.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QRadioButton;
struct TScriptSearchState;

class TScriptSearchDLG : public QDialog {
    Q_OBJECT

public:
    TScriptSearchDLG(QWidget* parent, bool replace);

    void Load(const TScriptSearchState& state);
    // The texts go to the front of their histories.
    void Store(TScriptSearchState& state) const;

    QComboBox* SearchTextCombo = nullptr;
    QComboBox* ReplaceTextCombo = nullptr;
    QCheckBox* CaseSensitiveBox = nullptr;
    QCheckBox* WholeWordsBox = nullptr;
    QCheckBox* FromCaretBox = nullptr;
    QCheckBox* SelectedOnlyBox = nullptr;
    QRadioButton* ForwardButton = nullptr;
    QRadioButton* BackwardButton = nullptr;
};

// "Replace this occurrence of "…"?" with Yes, No, Cancel and All; the dialog's result is the answer.
class TScriptReplaceQuestionDLG : public QDialog {
    Q_OBJECT

public:
    enum Result { Cancel = 0, Yes = 1, No = 2, All = 3 };
    TScriptReplaceQuestionDLG(QWidget* parent, const QString& found);
};
