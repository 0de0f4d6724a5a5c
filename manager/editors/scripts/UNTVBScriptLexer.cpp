/*
 * Gives the script editor its fonts and colours for both languages. VBScript gets a QsciLexer
 * subclass, which names Scintilla's own lexer and answers its questions about keywords, styles,
 * colours and fonts. Python uses QScintilla's ready-made lexer, which StyleScriptLexer recolours
 * to match. Plain text and backgrounds come from the application palette, so a QApplication must
 * exist before they are asked for.
 */
#include "UNTVBScriptLexer.h"

#include <Qsci/qscilexerpython.h>

#include <QApplication>
#include <QPalette>

namespace {

// A QColor can be built before the application exists, so these may be globals; fonts need the
// application and are made on call.
const QColor kComment(0x00, 0x80, 0x00);
const QColor kKeyword(0x00, 0x80, 0xC0);
const QColor kNumber(0xFF, 0x80, 0xC0);
const QColor kString(0xFF, 0x80, 0x80);

QFont Bold(bool bold) {
    QFont font = ScriptEditorFont();
    font.setBold(bold);
    return font;
}

}  // namespace

QFont ScriptEditorFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"), 10);
    // If the named family is not installed, the hint steers Qt to another fixed-width font.
    font.setStyleHint(QFont::Monospace);
    return font;
}

QFont ScriptGutterFont() {
    QFont font(QStringLiteral("DejaVu Sans Mono"), 8);
    font.setStyleHint(QFont::Monospace);
    return font;
}

TVBScriptLexer::TVBScriptLexer(QObject* parent) : QsciLexer(parent) {}

const char* TVBScriptLexer::language() const {
    return "VBScript";
}

const char* TVBScriptLexer::lexer() const {
    // Scintilla finds its lexer by this exact name; with another one the text would not be split
    // into styles.
    return "vbscript";
}

const char* TVBScriptLexer::keywords(int set) const {
    // The lexer lower-cases a word before it looks it up.
    if (set == 1) {
        return "and as byref byval call case class const dim do each else elseif empty end eqv erase error "
               "execute executeglobal exit explicit false for function get goto if imp in is let loop me mod new "
               "next not nothing null on option or preserve private property public randomize redim rem resume "
               "select set step stop sub then to true until wend while with xor";
    }
    return nullptr;
}

QString TVBScriptLexer::description(int style) const {
    switch (style) {
    case Default: return QStringLiteral("Default");
    case Comment: return QStringLiteral("Comment");
    case Number: return QStringLiteral("Number");
    case Keyword: return QStringLiteral("Keyword");
    case String: return QStringLiteral("String");
    case Operator: return QStringLiteral("Operator");
    case Identifier: return QStringLiteral("Identifier");
    // QScintilla takes an empty description to mean that the style is not used and leaves it
    // unstyled, so a style added to the colours or fonts needs a description here too.
    default: return QString();
    }
}

QColor TVBScriptLexer::defaultColor(int style) const {
    switch (style) {
    case Comment: return kComment;
    case Keyword:
    case Operator: return kKeyword;
    case Number: return kNumber;
    case String: return kString;
    // Default and Identifier end here and take the palette's text colour.
    default: return QApplication::palette().color(QPalette::Text);
    }
}

QFont TVBScriptLexer::defaultFont(int style) const {
    // Keywords stand out by colour alone; operators share that colour but are bold.
    return Bold(style == Number || style == String || style == Operator);
}

QColor TVBScriptLexer::defaultPaper(int) const {
    return QApplication::palette().color(QPalette::Base);
}

void StyleScriptLexer(QsciLexerPython& lexer) {
    lexer.setDefaultPaper(QApplication::palette().color(QPalette::Base));
    lexer.setDefaultColor(QApplication::palette().color(QPalette::Text));
    // Without a style number these setters apply to every style, so they must run before the
    // single styles below, which they would otherwise overwrite.
    lexer.setPaper(QApplication::palette().color(QPalette::Base));
    lexer.setColor(QApplication::palette().color(QPalette::Text));
    lexer.setFont(Bold(false));
    // Python gives each quote form, its f-string variant and an unclosed string a style of its
    // own; one left out would look like plain text.
    const int strings[] = {QsciLexerPython::DoubleQuotedString, QsciLexerPython::SingleQuotedString,
                           QsciLexerPython::TripleSingleQuotedString, QsciLexerPython::TripleDoubleQuotedString,
                           QsciLexerPython::UnclosedString, QsciLexerPython::DoubleQuotedFString,
                           QsciLexerPython::SingleQuotedFString, QsciLexerPython::TripleSingleQuotedFString,
                           QsciLexerPython::TripleDoubleQuotedFString};
    for (int style : strings) {
        lexer.setColor(kString, style);
        lexer.setFont(Bold(true), style);
    }
    for (int style : {static_cast<int>(QsciLexerPython::Comment), static_cast<int>(QsciLexerPython::CommentBlock)}) {
        // Only the colour is set, so comments keep the regular weight given to all styles above.
        lexer.setColor(kComment, style);
    }
    lexer.setColor(kKeyword, QsciLexerPython::Keyword);
    lexer.setColor(kKeyword, QsciLexerPython::Operator);
    lexer.setFont(Bold(true), QsciLexerPython::Operator);
    lexer.setColor(kNumber, QsciLexerPython::Number);
    lexer.setFont(Bold(true), QsciLexerPython::Number);
}
