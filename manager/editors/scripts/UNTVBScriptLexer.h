// VBScript highlighting over the editor core's own "vbscript" lexer, and the colours both script
// languages share: comments green, keywords and symbols blue-green, numbers pink and strings salmon,
// numbers, strings and symbols bold, in DejaVu Sans Mono 10 on the palette's base colour.
#pragma once

#include <Qsci/qscilexer.h>

class QsciLexerPython;

class TVBScriptLexer : public QsciLexer {
    Q_OBJECT

public:
    // The styles of the "vbscript" lexer that are drawn apart.
    enum Style { Default = 0, Comment = 1, Number = 2, Keyword = 3, String = 4, Operator = 6, Identifier = 7 };

    explicit TVBScriptLexer(QObject* parent = nullptr);

    const char* language() const override;
    const char* lexer() const override;
    const char* keywords(int set) const override;
    QString description(int style) const override;
    bool caseSensitive() const override { return false; }

    QColor defaultColor(int style) const override;
    QFont defaultFont(int style) const override;
    QColor defaultPaper(int style) const override;
};

// The editor's font, and the gutter's.
QFont ScriptEditorFont();
QFont ScriptGutterFont();

// Gives the Python lexer the same colours and fonts.
void StyleScriptLexer(QsciLexerPython& lexer);
