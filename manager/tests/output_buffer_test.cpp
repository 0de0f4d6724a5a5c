// A run's output without a window: the execution string, the lines of a tab with their kinds and
// their trimming, the files a tab saves into, and the bounded hand-over between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Eventually.h"
#include "UNTExecutionString.h"
#include "UNTOutputBuffer.h"
#include "UNTOutputQueue.h"
#include "UNTOutputWriters.h"

namespace {

// The string is compared whole, blanks included. With toFile false the place of /ConsoleToFile
// stays empty and two blanks remain before /userid; before /instances there are two in each row. A
// quote inside a value is doubled, so Say "hi" becomes "Say ""hi""" once wrapped, and an empty
// instance list still gives /instances:"".
TEST(ExecutionString, ExactlyAsTheServerExpectsIt) {
    const struct {
        const char* name;
        int verbose;
        bool toFile;
        const char* login;
        QStringList instances;
        const char* line;
    } rows[] = {
        {"Daily", 1, false, "jdoe", {"ERP", "Stock"}, "/profile:\"Daily\" /verbose:1  /userid:\"jdoe\"  /instances:\"ERP,Stock\""},
        {"P1", 1, false, "administrator", {"A", "B"}, "/profile:\"P1\" /verbose:1  /userid:\"administrator\"  /instances:\"A,B\""},
        {"Nightly", 2, true, "ops", {"A"}, "/profile:\"Nightly\" /verbose:2 /ConsoleToFile /userid:\"ops\"  /instances:\"A\""},
        {"Say \"hi\"", 0, false, "o\"neil", {}, "/profile:\"Say \"\"hi\"\"\" /verbose:0  /userid:\"o\"\"neil\"  /instances:\"\""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BuildExecutionString(QString::fromUtf8(row.name), row.verbose, row.toFile,
                                       QString::fromUtf8(row.login), row.instances)
                      .toStdString(),
                  row.line);
    }
    // Instance names are joined with commas in the execution string, so "a,b" would read as two
    // instances. Blanks within a name pass; a blank in front or behind, or a trailing tab, does
    // not.
    EXPECT_TRUE(PassableInstanceName(QStringLiteral("Shop Target")));
    for (const char* name : {"a,b", " a", "a ", "a\t"}) {
        EXPECT_FALSE(PassableInstanceName(QString::fromUtf8(name))) << name;
    }
}

// The texts of a tab, line by line: "kind:text" with "$" after a closed line.
std::vector<std::string> Shown(const TOutputBuffer& tab) {
    std::vector<std::string> lines;
    for (const TOutputLine& line : tab.Lines()) {
        lines.push_back(std::to_string(line.kind) + ":" + line.text.toStdString() + (line.ended ? "$" : ""));
    }
    return lines;
}

TEST(OutputBuffer, LinesFollowTheirKindAndLineEnds) {
    using V = std::vector<std::string>;
    // Each row feeds its texts in order into a fresh buffer. In the row of empty texts, "\r" of
    // kind 1 has nothing left once the CR is dropped, so it does not break the open line of kind 0
    // and "b" still joins "a".
    const struct {
        const char* title;
        std::vector<std::pair<int, const char*>> texts;
        V lines;
    } rows[] = {
        {"CR LF and LF end lines, a lone CR goes", {{0, "a\r\nb\nc\rd"}}, V{"0:a$", "0:b$", "0:cd"}},
        {"a text of the same kind continues the open line", {{0, "Obj"}, {0, "ect 1\n"}, {0, "two"}},
         V{"0:Object 1$", "0:two"}},
        {"a text of another kind starts a new line", {{0, "Object"}, {1, "Warning\n"}, {1, "more"}, {2, "Error"}},
         V{"0:Object$", "1:Warning$", "1:more$", "2:Error"}},
        {"after a line end every text starts its own line", {{0, "a\n"}, {0, "b\n"}, {1, "c\r\n"}},
         V{"0:a$", "0:b$", "1:c$"}},
        {"empty texts change nothing", {{0, "a"}, {1, ""}, {1, "\r"}, {0, "b"}}, V{"0:ab"}},
        {"a lone line end of the same kind closes the line", {{0, "a"}, {0, "\n"}, {0, "b"}}, V{"0:a$", "0:b"}},
    };
    for (const auto& row : rows) {
        TOutputBuffer tab;
        for (const auto& [kind, text] : row.texts) {
            tab.Append(kind, QString::fromUtf8(text));
        }
        EXPECT_EQ(Shown(tab), row.lines) << row.title;
    }
}

// A tab of `lines` closed lines of kind 0 and an open one when asked.
TOutputBuffer Filled(int32_t limit, int lines, bool open) {
    // Limit 0 keeps the buffer from trimming while it is filled. The limit under test is set last
    // and does not trim by itself, so the removal shows up in the edit of the next Append.
    TOutputBuffer tab(0);
    for (int i = 0; i < lines; ++i) {
        tab.Append(0, QStringLiteral("line %1\n").arg(i + 1));
    }
    if (open) {
        tab.Append(0, QStringLiteral("open"));
    }
    tab.SetLimit(limit);
    return tab;
}

TEST(OutputBuffer, TrimsTheFirstTenthOnceTheTabHoldsMoreThanElevenTenths) {
    // The count is taken before the new text adds its line: 110 closed lines at limit 100 stay,
    // although the text makes 111. An open line counts when a text of another kind ends it, but
    // not when the text continues it. At limit 15 the threshold is 16.5, so 17 lines trim and 16
    // do not, and the tenth, 1.5, is rounded up to 2.
    const struct {
        const char* title;
        int32_t limit;
        int lines;
        bool open;
        int kind;
        int removed;
    } rows[] = {
        {"111 lines and a text of another kind lose 10", 100, 110, true, 1, 10},
        {"a continued line is not counted", 100, 110, true, 0, 0},
        {"110 lines are not more than 110", 100, 110, false, 0, 0},
        {"111 closed lines", 100, 111, false, 0, 10},
        {"limit 15 deletes 2", 15, 17, false, 0, 2},
        {"limit 15 keeps 16", 15, 16, false, 0, 0},
        {"no limit with 0", 0, 5000, false, 1, 0},
        {"no limit with -1", -1, 5000, false, 1, 0},
        {"20000 deletes 2000", 20000, 22001, false, 0, 2000},
    };
    for (const auto& row : rows) {
        TOutputBuffer tab = Filled(row.limit, row.lines, row.open);
        const size_t before = tab.Lines().size();
        const TOutputBuffer::Edit edit = tab.Append(row.kind, QStringLiteral("new\n"));
        EXPECT_EQ(edit.removedLines, row.removed) << row.title;
        // A text that continues the open line adds no line of its own; otherwise "new\n" adds one.
        // For the first row that is 111 - 10 + 1 = 102 lines.
        const bool continued = row.open && row.kind == 0;
        EXPECT_EQ(tab.Lines().size(), before - row.removed + (continued ? 0 : 1)) << row.title;
        if (row.removed > 0) {
            EXPECT_EQ(tab.Lines().front().text, QStringLiteral("line %1").arg(row.removed + 1)) << row.title;
        }
    }
}

TEST(OutputBuffer, TheEditsReplayTheBufferInAView) {
    // What a view does with the edits ends where the buffer ends.
    TOutputBuffer tab(10);
    QString view;
    const std::vector<std::pair<int, QString>> texts = {
        {0, "a"}, {0, "b\n"}, {1, "w"}, {2, "e1\ne2"}, {2, "\n"}, {0, ""}, {0, "x\r\ny"}};
    // One round is too short to trim. Round one leaves 6 lines and round two 11, as "a" continues
    // the open "y". In round three "w" makes 12, so "e1\ne2" is the first text to remove a line at
    // limit 10.
    for (int round = 0; round < 5; ++round) {
        for (const auto& [kind, text] : texts) {
            const TOutputBuffer::Edit edit = tab.Append(kind, text);
            if (edit.ignored) {
                continue;
            }
            for (int i = 0; i < edit.removedLines; ++i) {
                // A removed line goes together with its line end, hence the + 1.
                view.remove(0, view.indexOf(u'\n') + 1);
            }
            // breakLine closes an open line of another kind, as when "e1\ne2" follows the open
            // "w"; the break has to stand before the text.
            view += (edit.breakLine ? QStringLiteral("\n") : QString()) + edit.text;
        }
        ASSERT_EQ(view, tab.PlainText()) << round;
    }
    // At most 11 lines before a text, and what the longest text adds.
    EXPECT_LE(tab.Lines().size(), 13u);
}

// Colour and weight are written only where they change: the second line repeats no \cf1, and kind
// 3 follows kind 2 without new codes because both are bold in colour 3.
TEST(OutputWriters, RichAndPlainTextByteForByte) {
    TOutputBuffer tab;
    tab.Append(0, QStringLiteral("Start {a\\b}\tdone\r\n"));
    tab.Append(0, QStringLiteral("Caf\u00e9 \U0001F600 \u20ac\n"));
    tab.Append(1, QStringLiteral("Warning: no e-mail\n"));
    tab.Append(2, QStringLiteral("Error 1\n"));
    // "Fatal" has no line end; the text of kind 0 after it closes the line, which gives the \par.
    // The last line stays open and gets none.
    tab.Append(3, QStringLiteral("Fatal"));
    tab.Append(0, QStringLiteral("open"));
    EXPECT_EQ(OutputAsRichText(tab).toStdString(),
              "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern Courier New;}}"
              "{\\colortbl ;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}\\f0\\fs24"
              "\\cf1\\b0 Start \\{a\\\\b\\}\\tab done\\par\n"
              "Caf\\u233? \\u-10179?\\u-8704? \\u8364?\\par\n"
              "\\cf2\\b Warning: no e-mail\\par\n"
              "\\cf3\\b Error 1\\par\n"
              "Fatal\\par\n"
              "\\cf1\\b0 open}");
    EXPECT_EQ(OutputAsPlainText(tab),
              QStringLiteral("Start {a\\b}\tdone\nCaf\u00e9 \U0001F600 \u20ac\nWarning: no e-mail\nError 1\nFatal\nopen")
                  .toUtf8());
    // A colon is not allowed in a Windows file name and becomes an underscore. The dot in the
    // second name stays, and the extension is added behind it.
    EXPECT_EQ(ProposedOutputFileName(QStringLiteral("Thread 12:30"), OutputFormat::PlainText),
              QStringLiteral("Thread 12_30.txt"));
    EXPECT_EQ(ProposedOutputFileName(QStringLiteral("OleDB.ShopTarget"), OutputFormat::RichText),
              QStringLiteral("OleDB.ShopTarget.rtf"));
}

TEST(OutputQueue, AFullQueueHoldsTheSenderBackAndKeepsTheOrder) {
    std::atomic<int> wakes{0};
    TOutputQueue queue([&] { ++wakes; }, 10);
    std::atomic<int> pushed{0};
    std::thread sender([&] {
        for (int i = 0; i < 25; ++i) {
            ASSERT_TRUE(queue.Push({1, 0, QString::number(i)}));
            ++pushed;
        }
    });
    // The eleventh Push blocks while ten texts wait, so the counter stops at 10 until something is
    // taken.
    ASSERT_TRUE(Eventually([&] { return pushed == 10; }));
    EXPECT_EQ(queue.Size(), 10u);
    EXPECT_EQ(wakes, 1);  // one wake-up for what waits
    std::vector<QString> taken;
    while (taken.size() < 25) {
        // Takes of up to four make room while the sender is still pushing, so order is checked
        // across the blocked pushes too. Size may be 0 for a moment between two pushes, hence the
        // wait.
        ASSERT_TRUE(Eventually([&] { return queue.Size() > 0; }));
        for (const TOutputText& text : queue.Take(4)) {
            taken.push_back(text.text);
        }
    }
    sender.join();
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(taken[static_cast<size_t>(i)], QString::number(i));
    }
    EXPECT_FALSE(queue.DrainDue());
    // On an empty queue this returns at once; if it did not, the test would hang here.
    queue.WaitUntilEmpty();
}

TEST(OutputQueue, CloseFreesAWaitingSender) {
    TOutputQueue queue([] {}, 1);
    ASSERT_TRUE(queue.Push({1, 0, QStringLiteral("a")}));
    // -1 means that Push has not returned, which sets it apart from a refusal, 0, and an
    // acceptance, 1.
    std::atomic<int> result{-1};
    std::thread sender([&] { result = queue.Push({1, 0, QStringLiteral("b")}) ? 1 : 0; });
    std::thread waiter([&] { queue.WaitUntilEmpty(); });
    // Nothing takes "a" before the joins, so Close is what lets both threads end. It may run
    // before or after they begin to wait; the outcome is the same: "b" is refused, while "a" can
    // still be taken.
    queue.Close();
    sender.join();
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(queue.Take().size(), 1u);
    EXPECT_FALSE(queue.Push({1, 0, QStringLiteral("c")}));
}

}  // namespace
