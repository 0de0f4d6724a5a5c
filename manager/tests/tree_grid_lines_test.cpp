// The tree-grid frame's lines without widgets: where a line goes, what a delete or a move changes,
// and which objects are remembered as removed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "UNTTreeGridLines.h"

namespace {

struct Info : TObjectInfo {
    explicit Info(int id) : id(id) {}
    std::unique_ptr<TObjectInfo> Clone() const override { return std::make_unique<Info>(*this); }
    int id;
};

// Null renders as 0, so test objects need nonzero ids to be told apart from a line without an
// object. The cast is unchecked and relies on every stored object being an Info or a Clone of one.
int IdOf(const TObjectInfo* object) {
    return object == nullptr ? 0 : static_cast<const Info*>(object)->id;
}

// Every line as "text|text#id", the current line marked with "*".
std::string Show(const TreeGridLines& lines) {
    // Lines count from 1 but columns from 0. Each line ends in a space, so expected strings do
    // too: a lone empty line of two columns gives "*|#0 ".
    std::string shown;
    for (int l = 1; l <= lines.LineCount(); ++l) {
        shown += l == lines.Current() ? "*" : "";
        for (int c = 0; c < lines.ColumnCount(); ++c) {
            shown += (c > 0 ? "|" : "") + lines.Text(l, c).toStdString();
        }
        shown += "#" + std::to_string(IdOf(lines.Object(l))) + " ";
    }
    return shown;
}

std::string Removed(const TreeGridLines& lines) {
    std::string ids;
    for (const auto& object : lines.RemovedLines) {
        ids += std::to_string(IdOf(object.get())) + " ";
    }
    return ids;
}

// Two lines "a|x#1" and "b|y#2", line 1 current.
void TwoLines(TreeGridLines& lines) {
    // Both objects die when this function returns, so the grid must hold copies for later checks
    // to read their ids.
    const Info one(1), two(2);
    // The third argument is the line to overwrite, with -1 for none; the last two switch on
    // fill-empty and select.
    lines.PutLine({"a", "x"}, &one, -1, false, false);
    lines.PutLine({"b", "y"}, &two, -1, false, false);
}

struct Case {
    const char* name;
    std::function<bool(TreeGridLines&)> act;  // answers whether the lines changed
    // Cases ending in PutLine compare the returned line number themselves, so true there means the
    // text landed on the expected line.
    bool changed;
    std::string lines;
    std::string removed;
};

TEST(TreeGridLines, EachOperationOnATableOfCases) {
    // The lambdas capture this by reference, so it must outlive the loop that runs them.
    const Info three(3);
    const std::vector<Case> cases = {
        {"the first add uses the empty line",
         [&](TreeGridLines& l) { return l.PutLine({"c", "z"}, &three, -1, false, true) == 1; }, true, "*c|z#3 ", ""},
        {"deleting the only line leaves the empty line",
         [&](TreeGridLines& l) {
             l.PutLine({"c", "z"}, &three, -1, false, true);
             return l.DeleteLine();
         },
         true, "*|#0 ", "3 "},
        {"deleting the empty line does nothing", [](TreeGridLines& l) { return l.DeleteLine(); }, false, "*|#0 ", ""},
        {"an append goes after the last line",
         [&](TreeGridLines& l) {
             TwoLines(l);
             return l.PutLine({"c"}, &three, -1, false, true) == 3;
         },
         true, "a|x#1 b|y#2 *c|#3 ", ""},
        {"without select line 1 becomes current",
         [&](TreeGridLines& l) {
             TwoLines(l);
             l.SetCurrent(2);
             return l.PutLine({"c"}, &three, -1, false, false) == 3;
         },
         true, "*a|x#1 b|y#2 c|#3 ", ""},
        {"Move Up on line 1 changes nothing",
         [](TreeGridLines& l) {
             TwoLines(l);
             return l.MoveUp();
         },
         false, "*a|x#1 b|y#2 ", ""},
        {"Move Down on the last line changes nothing",
         [](TreeGridLines& l) {
             TwoLines(l);
             l.SetCurrent(2);
             return l.MoveDown();
         },
         false, "a|x#1 *b|y#2 ", ""},
        {"Move Down exchanges texts and objects",
         [](TreeGridLines& l) {
             TwoLines(l);
             return l.MoveDown();
         },
         true, "b|y#2 *a|x#1 ", ""},
        {"a swap exchanges two lines, never shifts",
         [&](TreeGridLines& l) {
             TwoLines(l);
             l.PutLine({"c", "z"}, &three, -1, false, false);
             return l.Swap(1, 3);
         },
         true, "c|z#3 b|y#2 *a|x#1 ", ""},
        {"deleting a middle line moves the lines below up",
         [&](TreeGridLines& l) {
             TwoLines(l);
             l.PutLine({"c", "z"}, &three, -1, false, false);
             l.SetCurrent(2);
             return l.DeleteLine();
         },
         true, "a|x#1 *c|z#3 ", "2 "},
        {"fill-empty fills the first line with an empty cell in a given column",
         [&](TreeGridLines& l) {
             const Info one(1), two(2);
             l.PutLine({"a", ""}, &one, -1, false, false);
             l.PutLine({"b", ""}, &two, -1, false, false);
             return l.PutLine({"", "z"}, &three, -1, true, true) == 1;
         },
         true, "*a|z#3 b|#2 ", "1 "},
        {"fill-empty without a free cell appends",
         [&](TreeGridLines& l) {
             TwoLines(l);
             return l.PutLine({"", "z"}, &three, -1, true, true) == 3;
         },
         true, "a|x#1 b|y#2 *|z#3 ", ""},
        {"overwriting clears a cell given empty and sends the replaced object away",
         [&](TreeGridLines& l) {
             TwoLines(l);
             return l.PutLine({"c", ""}, &three, 2, false, true) == 2;
         },
         true, "a|x#1 *c|#3 ", "2 "},
        {"overwriting with SkipEmptyValues keeps a cell given empty",
         [&](TreeGridLines& l) {
             TwoLines(l);
             // Must be set before the PutLine it affects: "b" then survives the empty text while
             // "y" becomes "w".
             l.SkipEmptyValues = true;
             return l.PutLine({"", "w"}, &three, 2, false, true) == 2;
         },
         true, "a|x#1 *b|w#3 ", "2 "},
        {"delete all keeps every object and leaves one empty line",
         [](TreeGridLines& l) {
             TwoLines(l);
             return l.DeleteAllLines();
         },
         true, "*|#0 ", "1 2 "},
    };
    for (const Case& c : cases) {
        // A new grid per case keeps removed objects and the SkipEmptyValues setting from leaking
        // into the next one.
        TreeGridLines lines(2);
        EXPECT_EQ(c.act(lines), c.changed) << c.name;
        EXPECT_EQ(Show(lines), c.lines) << c.name;
        EXPECT_EQ(Removed(lines), c.removed) << c.name;
    }
}

TEST(TreeGridLines, TheLinesKeepTheirOwnCopies) {
    TreeGridLines lines(1);
    Info mine(7);
    lines.PutLine({"a"}, &mine, -1, false, true);
    // Changing the original after the add shows that the stored id stays 7.
    mine.id = 8;
    EXPECT_EQ(IdOf(lines.Object(1)), 7);
    EXPECT_NE(lines.Object(1), &mine);
}

TEST(TreeGridLines, AReloadKeepsTheCurrentLineWhileItExists) {
    TreeGridLines lines(2);
    TwoLines(lines);
    lines.SetCurrent(2);
    lines.Clear();
    EXPECT_EQ(lines.SavedRow, 2);
    EXPECT_TRUE(lines.HasNoLines());
    EXPECT_TRUE(lines.RemovedLines.empty());  // a reload frees, it removes nothing
    TwoLines(lines);
    lines.RestoreSavedRow();
    EXPECT_EQ(lines.Current(), 2);

    lines.Clear();
    const Info one(1);
    lines.PutLine({"a"}, &one, -1, false, false);
    // The saved row is 2 but only one line came back, so both the current line and SavedRow drop
    // to 1.
    lines.RestoreSavedRow();
    EXPECT_EQ(lines.SavedRow, 1);
    EXPECT_EQ(lines.Current(), 1);
}

}  // namespace
