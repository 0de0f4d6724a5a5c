/*
 * Keeps a channel's output as lines and tells the caller, as an Edit, how to change a view the
 * same way. Append decides whether the text continues the open line, trims the top, then splits
 * the text at its line ends.
 */
#include "UNTOutputBuffer.h"

QString NormalizedOutputText(const QString& text) {
    if (!text.contains(u'\r')) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c != u'\r') {
            out += c;
        }
    }
    return out;
}

TOutputBuffer::Edit TOutputBuffer::Append(int32_t kind, const QString& text) {
    Edit edit;
    edit.text = NormalizedOutputText(text);
    if (edit.text.isEmpty()) {
        return edit;
    }
    edit.ignored = false;
    const bool open = LineOpen();
    const bool continues = open && kind == lastKind_;
    edit.breakLine = open && !continues;
    lastKind_ = kind;

    // With limit 100, 111 counted lines lose 10, while 110 lose none. The lines removed are always
    // fewer than those held, so back() below still finds the open line.
    const qsizetype counted = static_cast<qsizetype>(lines_.size()) - (continues ? 1 : 0);
    if (limit_ > 0 && counted * 10 > static_cast<qsizetype>(limit_) * 11) {
        edit.removedLines = (limit_ + 9) / 10;
        lines_.erase(lines_.begin(), lines_.begin() + edit.removedLines);
    }
    if (edit.breakLine) {
        lines_.back().ended = true;
    }

    qsizetype start = 0;
    bool first = true;
    while (start <= edit.text.size()) {
        const qsizetype end = edit.text.indexOf(u'\n', start);
        const QStringView piece = QStringView(edit.text).mid(start, (end < 0 ? edit.text.size() : end) - start);
        // "a\nb" gives a closed line and an open one; "a\n" gives just the closed one, without an
        // empty line after it.
        if (end < 0 && piece.isEmpty()) {
            break;  // the text ended with its line end
        }
        if (first && continues) {
            lines_.back().text += piece;
        } else {
            lines_.push_back(TOutputLine{kind, piece.toString(), false});
        }
        first = false;
        if (end < 0) {
            break;
        }
        lines_.back().ended = true;
        start = end + 1;
    }
    return edit;
}

QString TOutputBuffer::PlainText() const {
    QString text;
    for (const TOutputLine& line : lines_) {
        text += line.text;
        if (line.ended) {
            text += u'\n';
        }
    }
    return text;
}
