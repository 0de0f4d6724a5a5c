// What the net-change and the deferred-action frames share: the run-time rows the server keeps for
// pairs of one class couple and one instance couple, shown for one couple of either kind.
//
//   TNetChangeFRM frame(owner, panel, config);             // a descendant
//   frame.SetMode(TCouplePairLinesFRM::kClassCoupleMode);  // once; the key is then a CLASSCOUPLEID
//   frame.LoadCouple(classCoupleId);                       // -1 shows nothing
//   ... the user edits ...
//   RepositoryTransaction save(config.Connection());
//   if (frame.IsModified()) frame.SaveLines();             // throws on a failure
//   save.commit();
//   frame.AcceptSave();                                    // after the commit only
//
// - One grid row per line object; a grid without lines keeps one empty line (no object).
// - Every LoadCouple drops the edits and the remembered deletions: nothing is carried over from one
//   couple, reload or cancel to the next save. Deletions, single or all, are only remembered; the
//   rows go in SaveLines, with the rest of the host's save.
// - The couple button in column 0 (18 to 2 pixels from the cell's right edge) picks the other couple
//   of the line's pair in TClassCompInstCoupleDLG.
// - The change rule (SetModified): the host's detail data set goes into Edit when it is browsing,
//   the changed flag is set, in-place editing goes on where the frame allows it; the first column
//   is never typed into.
// - Lines without both ids (a couple never chosen) are not written, nor lines unchanged since the
//   load: what the server wrote meanwhile stays.
// - A text longer than its column is refused at the edit (box 2195), the cell keeping its text.
// - Column 0 grows to show its longest text until the user sizes it; a stored width holds.
// - A failed SaveLines keeps every line, the deletions and the flag. Window thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Ado.h"
#include "FRMDockable.h"

class DataSource;
class QHBoxLayout;
class QPainter;
class QTableView;
class QToolButton;
class SqlStatement;
class TConfigDM;
class TCouplePairModel;

// The pair a line belongs to; -1 until its couple is known.
class TCouplePairLine {
public:
    virtual ~TCouplePairLine() = default;
    int ClassCoupleId = -1;
    int CompInstCoupleId = -1;
    // Read from a row, whose pair was the one stored; a new line has none.
    bool Stored = false;
    int StoredClassCoupleId = -1;
    int StoredCompInstCoupleId = -1;

    bool HasPair() const { return ClassCoupleId != -1 && CompInstCoupleId != -1; }
    bool PairChanged() const {
        return ClassCoupleId != StoredClassCoupleId || CompInstCoupleId != StoredCompInstCoupleId;
    }
    void KeepAsStored() {
        Stored = true;
        StoredClassCoupleId = ClassCoupleId;
        StoredCompInstCoupleId = CompInstCoupleId;
    }
};

class TCouplePairLinesFRM : public TDockableFRM {
    Q_OBJECT

public:
    static constexpr int kClassCoupleMode = 0;
    static constexpr int kInstanceCoupleMode = 1;

    TCouplePairLinesFRM(QWidget* owner, QWidget* panel, TConfigDM& config);
    ~TCouplePairLinesFRM() override;

    void SetMode(int mode);
    int Mode() const { return mode_; }
    // Keeps the key and reads its rows, dropping the edits and the remembered deletions.
    void LoadCouple(int64_t key);
    // As LoadCouple, but a hidden frame (a page not open) reads the rows only once it is shown; the
    // edits and the remembered deletions are dropped at once all the same.
    void LoadCoupleWhenShown(int64_t key);
    int64_t Key() const { return key_; }

    bool IsModified() const { return changed_; }
    void ClearModified() { changed_ = false; }
    // The host's data set that the change rule puts into Edit.
    void SetDetailSource(DataSource* source) { detail_ = source; }
    // Heard after each change.
    std::function<void()> OnModified;

    // Writes the frame's rows in the caller's transaction (joining it); throws on a failure, and
    // for a user without full rights.
    void SaveLines();
    // After the caller's commit: the key's rows read again, the flag and the deletions cleared.
    void AcceptSave() { LoadCouple(key_); }

    // Asks, then: the current line's object remembered for the save, its row out of the grid (the
    // only one emptied instead); the change rule.
    void btnDeleteClick();
    // Asks, then: every line's object remembered, the grid emptied; the change rule.
    void btnDeleteAllClick();

    // Grid rows: one per line, or the one empty line.
    int LineCount() const { return static_cast<int>(lines_.size()); }
    QString CellText(int row, int column) const;
    bool InPlaceEditing() const { return editing_; }
    // Column 0 of a loaded line: the side-1 class, its arrow, the side-2 class and, after " / ",
    // the instance names (with a blank before them when `blankBeforeInstances`).
    static QString PairCaption(const QString& classSrc, const QString& classDst, int direction,
                               const QString& name1, const QString& name2, bool blankBeforeInstances);
    // The couple button's place in a cell of column 0.
    static QRect CoupleButton(const QRect& cell);

    // Makes the cell current, as a click on it would.
    void SetCurrentCell(int row, int column);

    QWidget* PanelTop;
    QTableView* StringGrid;

protected:
    TCouplePairLine* LineAt(int row) const;
    // Empties the grid down to the empty line, freeing every line object.
    void ClearLines();
    // Appends a row for the line (the empty line takes the first); its row. A null line is a new
    // line without object.
    int AppendLine(std::unique_ptr<TCouplePairLine> line, const QStringList& texts);
    // The loaded lines shown in place of the empty line, all at once.
    void ShowLoadedLines(std::vector<std::unique_ptr<TCouplePairLine>> lines, std::vector<QStringList> texts);
    void SetCell(int row, int column, const QString& text);
    void SetModified();
    void SetInPlaceEditing(bool on);
    // The columns' titles and designed widths; the last column takes what room is left.
    void SetColumns(const QStringList& titles, const std::vector<int>& widths);
    // The first column widened to its longest text, until the user sizes it (or a stored width).
    void FitFirstColumn();
    QToolButton* AddButton(const QString& name, const QString& text, int icon, const std::function<void()>& run);
    // Asks `text` as a warning with OK and Cancel.
    static bool ConfirmWarning(const QString& text);

    virtual void LoadLines() = 0;
    // The query of LoadLines, made of `sql` once per mode and prepared once, run again at each load.
    SqlStatement& LinesQuery(const std::u16string& sql);
    // The deletions, updates and inserts, inside the save's transaction.
    virtual void WriteLines(orvado::Connection& connection) = 0;
    // The joins from a row's CLASSCOUPLEID and COMPINSTCOUPLEID (of `alias`) to c (the class couple)
    // and to i1 and i2 (the two instances).
    static std::u16string PairJoins(const std::u16string& alias);
    static QString Text(const orvado::Value& value);
    // Column 0 of the loaded lines. The names come from the joins on the line's two ids, so every
    // line of one pair has the same caption: it is made once a pair.
    class PairCaptions {
    public:
        explicit PairCaptions(bool blankBeforeInstances) : blankBeforeInstances_(blankBeforeInstances) {}
        // The caption of the line's pair, from the row's class source, class destination, direction
        // and instance names at `first` on.
        QString Of(const TCouplePairLine& line, const orvado::Recordset& row, size_t first);

    private:
        bool blankBeforeInstances_;
        std::map<std::pair<int, int>, QString> made_;
    };
    static int Int(const orvado::Value& value, int otherwise);
    // Whether column 0 offers the couple button now.
    virtual bool OffersCoupleButton() const { return true; }
    // The longest text a column takes; 0 for no limit.
    virtual int ColumnSize(int column) const = 0;
    // A new line object of the frame's kind, without ids.
    virtual std::unique_ptr<TCouplePairLine> NewLine() const = 0;
    // The question of both deletes.
    virtual QString DeleteQuestion() const = 0;
    // Whether the change rule may switch in-place editing on.
    virtual bool EditingAllowed() const { return true; }
    // Whether a column other than the first is edited in place.
    virtual bool ColumnEditable(int column) const { return column != 0; }
    // The lines removed since the load, for the save to delete.
    const std::vector<std::unique_ptr<TCouplePairLine>>& Removed() const { return removed_; }
    // A key reaching the grid; true when the frame took it.
    virtual bool StringGridKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // A cell painted: its background, its text 2 pixels in, in column 0 the couple button.
    void StringGridDrawCell(QPainter& painter, const QRect& rect, int row, int column) const;
    // A press in the grid; true when it was on the couple button.
    bool StringGridMouseDown(const QPoint& position);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void FormShow() override;

    TConfigDM& Config() const { return config_; }
    std::vector<std::unique_ptr<TCouplePairLine>>& Lines() { return lines_; }
    QHBoxLayout* ButtonRow;

private:
    friend class TCouplePairDelegate;
    friend class TCouplePairModel;
    // The couple button of the line at `row`: the dialog, then the line's ids and cell 0.
    void ChooseCouple(int row);
    // A typed cell text: refused over the column's size, else kept and the change rule.
    bool AcceptTypedText(int row, int column, const QString& text);

    TConfigDM& config_;
    DataSource* detail_ = nullptr;
    int mode_ = kClassCoupleMode;
    int64_t key_ = -1;
    bool changed_ = false;
    bool loadPending_ = false;  // the key's rows wait for the frame to be shown
    bool editing_ = false;
    bool sizing_ = false;     // the frame sets widths
    bool userSized_ = false;  // column 0 sized by the user or restored
    // Beside each line, the texts of its row.
    std::vector<std::unique_ptr<TCouplePairLine>> lines_;
    std::vector<QStringList> texts_;
    std::vector<std::unique_ptr<TCouplePairLine>> removed_;
    TCouplePairModel* model_;
    std::unique_ptr<SqlStatement> linesQuery_;
    int linesQueryMode_ = -1;
};
