// What one output tab holds: the lines of one server channel, each of one kind (0 output, 1 warning,
// 2 and 3 errors), kept without any widget; the output window's view applies the edits it answers.
//
//   TOutputBuffer tab(20000);
//   const TOutputBuffer::Edit edit = tab.Append(1, u"Warning: no e-mail\r\n"_s);
//   view.RemoveFirstLines(edit.removedLines); if (edit.breakLine) view.Add(u"\n"); view.Add(edit.text, kind);
//
// Append:
// - CR LF becomes LF and a lone CR goes; a text left empty changes nothing (Edit::ignored).
// - The text continues the tab's open line (the last line, while no line end closed it) only when
//   its kind is the kind of the tab's previous text; otherwise it starts a new line (breakLine: the
//   open line of another kind is closed first).
// - Before it is added, with a limit that is neither -1 nor 0 (nor below 0): when the tab holds more
//   lines than 1.1 x the limit, its first ceil(0.1 x limit) lines go, in one edit. A line that the
//   text continues is not counted. (With 100, 111 lines lose 10 before a text of another kind.)
// - A final line end closes the line; without one the last line stays open.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>

struct TOutputLine {
    int32_t kind = 0;
    QString text;
    bool ended = false;  // closed by a line end (every line but the last is)
};

class TOutputBuffer {
public:
    static constexpr int32_t kDefaultLimit = 20000;

    explicit TOutputBuffer(int32_t limit = kDefaultLimit) : limit_(limit) {}

    struct Edit {
        bool ignored = true;
        int removedLines = 0;   // from the top, first
        bool breakLine = false; // a line end before the text
        QString text;           // as added, line ends as LF
    };

    Edit Append(int32_t kind, const QString& text);

    void SetLimit(int32_t limit) { limit_ = limit; }
    int32_t Limit() const { return limit_; }
    const std::deque<TOutputLine>& Lines() const { return lines_; }
    bool LineOpen() const { return !lines_.empty() && !lines_.back().ended; }
    void Clear() { lines_.clear(); }
    // The text as shown: the lines, each closed one followed by LF.
    QString PlainText() const;

private:
    int32_t limit_;
    std::deque<TOutputLine> lines_;
    int32_t lastKind_ = -1;
};

// The text with CR LF as LF and no lone CR.
QString NormalizedOutputText(const QString& text);
