// A grid of the job monitor over a job log of any size: the rows of one TJobLogQuery, read in pages of
// kPageRows by the reader thread, at most kPagesKept pages kept, the others read again when they are
// shown again.
//
//   TJobLogModel transactions(JobLogGrid::Transaction, reader, opener);
//   transactions.SetColumns({u"ERRORCATEGORY", u"JOBSTATUS", u"TRANSDATE"}, {"Category", "Status", "Date"});
//   transactions.Open(query, orvado::Value(jobActionId));      // the first page, then the count
//   view->setModel(&transactions);
//
// - Open without an anchor shows the first page as soon as it is read, before any count; the grid
//   grows page by page (fetchMore) until the background count of the query arrives, whose number is
//   the grid's row count from then on. A page that ends before kPageRows rows tells the end too.
// - A page continues after a row whose sort value and key are known (an anchor: the first and the
//   last row of each page read), or ends before one, never by skipping rows; the last page is read
//   in reverse from the end. A row far from every anchor waits for a walk of the query's keys (a
//   thread of its own) that finds the anchor of every kPageRows-th row.
// - Open with an anchor (a bookmark, LocateRow) reads the page that starts at that row and the one
//   before it, and counts the rows before it in the background; until that count arrives the grid
//   goes on showing what it showed, then it shows the row at its place, current (Positioned). A row
//   that no longer exists is dropped: the query opens at its first row.
// - A detail grid (a query with a master parameter) opened without a master row is empty.
// - The current row is the view's: SetCurrentRow; CurrentChanged when another key becomes current
//   (or none), once its row is read. Values of the current row come from its page (long texts cut).
// - Every statement runs away from the window thread; a newer Open drops what the older one still
//   had to read and cancels its statements.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UNTJobLogQuery.h"
#include "UNTJobLogReader.h"
#include "UNTRecordCountThread.h"

class TJobLogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kPageRows = 1000;
    static constexpr size_t kPagesKept = 16;
    // The cell's value as read (a QVariant of its number or text; invalid for null).
    static constexpr int ValueRole = Qt::UserRole + 1;
    // The field of the cell's column.
    static constexpr int FieldRole = Qt::UserRole + 2;

    TJobLogModel(JobLogGrid grid, TJobLogReader& reader, RepositoryOpener opener, QObject* parent = nullptr);
    ~TJobLogModel() override;

    JobLogGrid Grid() const { return grid_; }

    // The grid's columns: fields and their titles. A field the rows lack shows an empty column.
    void SetColumns(std::vector<std::u16string> fields, const QStringList& titles);
    const std::vector<std::u16string>& Columns() const { return columns_; }
    int ColumnOfField(std::u16string_view field) const;

    void Open(const TJobLogQuery& query, std::optional<orvado::Value> master,
              std::optional<TJobLogAnchor> at = std::nullopt);
    // Empty, reading nothing.
    void Close();
    bool IsOpen() const { return open_; }
    const std::optional<orvado::Value>& Master() const { return master_; }
    const TJobLogQuery* Query() const { return query_ ? &*query_ : nullptr; }

    // The query's rows, once counted (or the end was read).
    std::optional<int64_t> Count() const { return count_; }
    // Starts the count again (the status bar's record count).
    void RestartCount();
    // The pause before a count's statement runs (the status bar's 100 ms).
    void SetCountDelay(std::chrono::milliseconds delay) { countDelay_ = delay; }
    // Nothing is read, counted or located any more.
    bool Idle() const;

    // Goes to the last row: reads the last page once the count is known and positions there.
    void GoToEnd();

    void SetCurrentRow(int row);
    int CurrentRow() const { return static_cast<int>(currentRow_); }
    std::optional<orvado::Value> CurrentKey() const { return currentKey_; }
    std::optional<TJobLogAnchor> CurrentAnchor() const;
    // A field of the current row; null without one.
    orvado::Value CurrentValue(std::u16string_view field) const;
    bool HasCurrentValues() const { return currentValues_.has_value(); }
    // A field of a row that is read; nullopt when its page is not held.
    std::optional<orvado::Value> ValueAt(int row, std::u16string_view field) const;
    bool IsLoaded(int row) const { return FindPage(row) != nullptr; }
    size_t PagesHeld() const { return pages_.size(); }

    // Each read since the last Open without an anchor (or with one), for tests: what it read and the
    // row it started at (-1 until known).
    struct TRead {
        PageRead read;
        int64_t start;
    };
    const std::vector<TRead>& Reads() const { return reads_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    // Another key is current, or none.
    void CurrentChanged();
    // An Open placed its rows: the row the view makes current (-1 for none).
    void Positioned(int row);
    void CountChanged();
    // The record count's texts (TRecordCounter).
    void CountEvent(const TCountEvent& event);
    void ReadFailed(const QString& text);
    // Idle() became true.
    void BecameIdle();

private:
    using Row = std::vector<orvado::Value>;
    struct Page {
        int64_t start = 0;
        std::vector<Row> rows;
        mutable uint64_t used = 0;
        int64_t End() const { return start + static_cast<int64_t>(rows.size()); }
    };
    struct InFlight {
        int64_t from;
        int64_t to;
    };
    struct Locating {
        TJobLogAnchor at;
        std::optional<TPageRows> from;
        std::optional<TPageRows> before;
        std::optional<int64_t> countBefore;
        bool failed = false;
    };

    void Reset();
    void StartCount();
    // Reads the rows [from, to) as `read` from the anchor; `arrived` places them.
    void Submit(PageRead read, const std::optional<TJobLogAnchor>& anchor, int64_t from, int64_t to);
    void PageArrived(PageRead read, int64_t from, int64_t to, TPageRows rows);
    void LocateArrived();
    void CountArrived(int64_t count);
    void PlacePage(int64_t start, TPageRows rows);
    void UseFields(const TPageRows& rows);
    void SetRowCount(int64_t rows);
    void Evict();
    void ScheduleFetch() const;
    void FetchWanted();
    // Reads the page of the row unless it is held or on its way; false when it needs the walk.
    bool Plan(int64_t row);
    int64_t PageStart(int64_t row) const;
    int64_t PageEnd(int64_t start) const;
    bool InFlightFor(int64_t row) const;
    void StartWalk();
    void TakeCurrentValues();
    void TellIdle();
    const Page* FindPage(int64_t row) const;
    const Row* FindRow(int64_t row) const;
    int FieldIndex(std::u16string_view field) const;
    TStatementValues Values(const std::optional<TJobLogAnchor>& anchor, bool withSort) const;
    std::u16string AnchorSql(PageRead read, const std::optional<TJobLogAnchor>& anchor, int rows) const;

    JobLogGrid grid_;
    TJobLogReader& reader_;
    RepositoryOpener opener_;
    std::vector<std::u16string> columns_;
    QStringList titles_;

    uint64_t generation_ = 0;
    bool open_ = false;
    std::optional<TJobLogQuery> query_;
    std::optional<orvado::Value> master_;
    std::shared_ptr<const std::vector<std::u16string>> fields_;
    std::vector<int> columnField_;
    std::vector<Page> pages_;
    // The anchors of rows that begin or end a page, by row.
    std::map<int64_t, TJobLogAnchor> anchors_;
    // Pages begin at origin_ + k * kPageRows (and row 0).
    int64_t origin_ = 0;
    int64_t rows_ = 0;
    std::optional<int64_t> count_;
    std::optional<int64_t> end_;
    std::vector<InFlight> reading_;
    std::optional<Locating> locating_;
    bool endWanted_ = false;
    std::unique_ptr<TBackGroundThread> walk_;
    bool walking_ = false;
    bool walked_ = false;
    bool wasIdle_ = true;
    std::vector<TRead> reads_;
    mutable int64_t wantFrom_ = -1;
    mutable int64_t wantTo_ = -1;
    mutable bool fetchScheduled_ = false;
    mutable uint64_t clock_ = 0;

    int64_t currentRow_ = -1;
    std::optional<orvado::Value> currentKey_;
    std::optional<Row> currentValues_;

    std::chrono::milliseconds countDelay_{100};
    TRecordCounter counter_;
    TRecordCounter beforeCounter_;
};
