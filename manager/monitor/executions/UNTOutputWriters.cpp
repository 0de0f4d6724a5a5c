/*
 * Turns the lines of a TOutputBuffer into the bytes of a saved file and proposes a name for it.
 * Rich text is built in one pass: the look is switched only where it changes, and each UTF-16 unit
 * is escaped on its own. Plain text is the buffer's own text as UTF-8.
 */
#include "UNTOutputWriters.h"

namespace {

const char* RunOf(int32_t kind) {
    switch (kind) {
        case 0:
            return "\\cf1\\b0 ";
        case 1:
            return "\\cf2\\b ";
        default:
            return "\\cf3\\b ";
    }
}

// Kinds 2 and 3 share their look.
int32_t LookOf(int32_t kind) { return kind == 0 || kind == 1 ? kind : 2; }

void AppendRichText(QByteArray& out, const QString& text) {
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit == u'\\' || unit == u'{' || unit == u'}') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit == u'\t') {
            // The space ends the control word and is not shown; without it, letters after the tab
            // would run into its name.
            out += "\\tab ";
        } else if (unit < 32) {
            out += "\\'" + QByteArray::number(unit, 16).rightJustified(2, '0');
        } else if (unit > 127) {
            out += "\\u" + QByteArray::number(static_cast<int16_t>(unit)) + '?';
        } else {
            out += static_cast<char>(unit);
        }
    }
}

}  // namespace

QByteArray OutputAsRichText(const TOutputBuffer& buffer) {
    QByteArray out =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}"
        "{\\colortbl ;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}\\f0\\fs24";
    // LookOf never gives -1, so the first line always writes its run.
    int32_t look = -1;
    for (const TOutputLine& line : buffer.Lines()) {
        if (LookOf(line.kind) != look) {
            look = LookOf(line.kind);
            out += RunOf(line.kind);
        }
        AppendRichText(out, line.text);
        if (line.ended) {
            out += "\\par\n";
        }
    }
    out += '}';
    return out;
}

QByteArray OutputAsPlainText(const TOutputBuffer& buffer) { return buffer.PlainText().toUtf8(); }

QString ProposedOutputFileName(const QString& caption, OutputFormat format) {
    return QString(caption).replace(u':', u'_') +
           (format == OutputFormat::RichText ? QStringLiteral(".rtf") : QStringLiteral(".txt"));
}
