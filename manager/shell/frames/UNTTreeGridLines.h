// The lines of a tree-grid frame without the widgets: one text per column and one owned line object
// per line, the current line, the objects removed since the last save, and every way the frame
// changes them.
//
//   TreeGridLines lines(2);
//   lines.PutLine({"ShopSource", "Source"}, &info, -1, false, true);   // the empty line takes it
//   lines.MoveDown();                                                  // false: it is the last
//   lines.DeleteLine();                                                // a copy to RemovedLines
//
// - Lines count from 1; there is always at least one. A line without an object is the empty line.
// - The lines keep their own copies of the objects they are given (TObjectInfo::Clone); the caller
//   keeps its own.
// - Operations that do not apply (moving the first line up, deleting the empty line) change nothing
//   and answer false; the others answer true, so that the frame marks its owner modified.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The data object behind one line: the ids that its texts stand for.
class TObjectInfo {
public:
    virtual ~TObjectInfo() = default;
    // A new object of the same class holding the same data.
    virtual std::unique_ptr<TObjectInfo> Clone() const { return std::make_unique<TObjectInfo>(*this); }
};

class TreeGridLines {
public:
    explicit TreeGridLines(int columns = 2);

    int ColumnCount() const { return columns_; }
    void SetColumnCount(int columns);
    int LineCount() const { return static_cast<int>(lines_.size()); }
    const QString& Text(int line, int column) const;
    TObjectInfo* Object(int line) const;
    bool IsEmptyLine(int line) const { return Object(line) == nullptr; }
    // The line whose texts and object are the empty line's, that is: the grid holds no line at all.
    bool HasNoLines() const { return LineCount() == 1 && IsEmptyLine(1); }

    int Current() const { return current_; }
    void SetCurrent(int line);

    // Empties every line, freeing the objects; one empty line stays. Remembers the current line in
    // SavedRow.
    void Clear();
    // After a reload: line SavedRow becomes current, or line 1 when there are fewer lines.
    void RestoreSavedRow();

    // Fill-empty mode (fillEmpty and row -1), append (row -1) or overwrite line `row`; answers the
    // line written. Texts are given from column 0; columns beyond them keep their texts.
    int PutLine(const QStringList& texts, const TObjectInfo* info, int row, bool fillEmpty, bool select);
    // One cell's text; the line keeps its object. False outside the lines.
    bool SetText(int line, int column, const QString& text);
    bool DeleteLine();
    // Every line with an object gives a copy to RemovedLines; one empty line stays.
    bool DeleteAllLines();
    bool MoveUp();
    bool MoveDown();
    // Exchanges the texts and objects of two lines; the target becomes current.
    bool Swap(int line, int target);
    // Frees the objects of RemovedLines.
    void ClearObjects() { RemovedLines.clear(); }

    bool SkipEmptyValues = false;
    int SavedRow = 0;
    std::vector<std::unique_ptr<TObjectInfo>> RemovedLines;

private:
    struct Line {
        QStringList texts;
        std::unique_ptr<TObjectInfo> object;
    };
    Line& At(int line);
    Line EmptyLine() const;
    void Keep(std::unique_ptr<TObjectInfo> object);
    void Give(Line& line, const TObjectInfo* info);

    int columns_;
    std::vector<Line> lines_;
    int current_ = 1;
};
