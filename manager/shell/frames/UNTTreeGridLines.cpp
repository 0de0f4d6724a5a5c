/*
 * Keeps the rows of a grid as texts with an owned object each, free of any widget. The changes
 * preserve two rules: at least one line exists, and the current line lies between 1 and LineCount.
 * Objects displaced by overwriting or deleting move to RemovedLines, where they wait for
 * ClearObjects, while Clear frees the lines' objects without recording them.
 */
#include "UNTTreeGridLines.h"

#include <algorithm>
#include <utility>

TreeGridLines::TreeGridLines(int columns) : columns_(std::max(1, columns)) {
    lines_.push_back(EmptyLine());
}

TreeGridLines::Line TreeGridLines::EmptyLine() const {
    Line line;
    line.texts.resize(columns_);  // one allocation: a frame may hold thousands of lines
    return line;
}

// Shrinking drops the texts of the last columns for good; widening again brings back empty ones.
void TreeGridLines::SetColumnCount(int columns) {
    columns_ = std::max(1, columns);
    for (Line& line : lines_) {
        while (line.texts.size() < columns_) {
            line.texts << QString();
        }
        while (line.texts.size() > columns_) {
            line.texts.removeLast();
        }
    }
}

TreeGridLines::Line& TreeGridLines::At(int line) {
    // An outside number means the nearest line. The clamp is valid because the list is never empty
    // between operations.
    return lines_[static_cast<size_t>(std::clamp(line, 1, LineCount()) - 1)];
}

const QString& TreeGridLines::Text(int line, int column) const {
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const QString none;
    if (line < 1 || line > LineCount() || column < 0 || column >= columns_) {
        return none;
    }
    return lines_[static_cast<size_t>(line - 1)].texts[column];
}

TObjectInfo* TreeGridLines::Object(int line) const {
    return line < 1 || line > LineCount() ? nullptr : lines_[static_cast<size_t>(line - 1)].object.get();
}

void TreeGridLines::SetCurrent(int line) {
    current_ = std::clamp(line, 1, LineCount());
}

void TreeGridLines::Clear() {
    SavedRow = current_;
    lines_.clear();
    lines_.push_back(EmptyLine());
    current_ = 1;
}

void TreeGridLines::RestoreSavedRow() {
    if (LineCount() < SavedRow || SavedRow < 1) {
        SavedRow = 1;
    }
    SetCurrent(SavedRow);
}

void TreeGridLines::Keep(std::unique_ptr<TObjectInfo> object) {
    if (object) {
        RemovedLines.push_back(std::move(object));
    }
}

void TreeGridLines::Give(Line& line, const TObjectInfo* info) {
    // The old object is moved out before the clone is made, so info may even point to this line's
    // own object: it lives on in RemovedLines.
    Keep(std::move(line.object));
    line.object = info != nullptr ? info->Clone() : nullptr;
}

int TreeGridLines::PutLine(const QStringList& texts, const TObjectInfo* info, int row, bool fillEmpty, bool select) {
    const int given = std::min(static_cast<int>(texts.size()), columns_);
    int written = 0;
    // Finds the first line with an empty cell for which a text is given, and fills all such cells
    // of that line only. Texts already there stay: {"A", "B"} put on a line ("X", "") gives ("X",
    // "B"). If no line fits, the append below takes over.
    if (fillEmpty && row == -1) {
        for (int l = 1; l <= LineCount() && written == 0; ++l) {
            Line& line = At(l);
            for (int c = 0; c < given; ++c) {
                if (!texts[c].isEmpty() && line.texts[c].isEmpty()) {
                    line.texts[c] = texts[c];
                    written = l;
                }
            }
            if (written != 0) {
                Give(line, info);
            }
        }
    }
    if (written == 0) {
        // Any row outside the lines appends, not just -1. When the grid holds only the empty line,
        // that line is used instead of adding a second.
        const bool append = row < 1 || row > LineCount();
        if (append) {
            if (!HasNoLines()) {
                lines_.push_back(EmptyLine());
            }
            written = LineCount();
        } else {
            written = row;
        }
        Line& line = At(written);
        for (int c = 0; c < given; ++c) {
            // SkipEmptyValues matters only when overwriting: an empty text then leaves the old
            // cell as it is.
            if (append || !SkipEmptyValues || !texts[c].isEmpty()) {
                line.texts[c] = texts[c];
            }
        }
        Give(line, info);
    }
    SetCurrent(select ? written : 1);
    return written;
}

bool TreeGridLines::SetText(int line, int column, const QString& text) {
    if (line < 1 || line > LineCount() || column < 0 || column >= columns_) {
        return false;
    }
    lines_[static_cast<size_t>(line - 1)].texts[column] = text;
    return true;
}

bool TreeGridLines::DeleteLine() {
    Line& current = At(current_);
    if (!current.object) {
        return false;
    }
    Keep(std::move(current.object));
    lines_.erase(lines_.begin() + (current_ - 1));
    if (lines_.empty()) {
        lines_.push_back(EmptyLine());
    }
    SetCurrent(current_);
    return true;
}

bool TreeGridLines::DeleteAllLines() {
    for (Line& line : lines_) {
        Keep(std::move(line.object));
    }
    lines_.clear();
    lines_.push_back(EmptyLine());
    current_ = 1;
    return true;
}

bool TreeGridLines::Swap(int line, int target) {
    if (line < 1 || line > LineCount() || target < 1 || target > LineCount() || line == target) {
        return false;
    }
    std::swap(At(line), At(target));
    current_ = target;
    return true;
}

bool TreeGridLines::MoveUp() {
    return current_ >= 2 && Swap(current_, current_ - 1);
}

bool TreeGridLines::MoveDown() {
    return current_ < LineCount() && Swap(current_, current_ + 1);
}
