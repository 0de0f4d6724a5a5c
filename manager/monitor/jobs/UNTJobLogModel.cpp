/*
 * Serves a query of any length to a table view while keeping only a limited number of pages in
 * memory. The view asks data() for cells; a row that is not loaded widens a wanted range, and a
 * timer then has FetchWanted read the pages it needs. A page is reached from the start, from the
 * end, or from an anchor, the sort and key values of a row at a page border; where no anchor is at
 * hand, a background walk collects them. Counting runs beside the reading and settles the number
 * of rows. Each answer carries the generation it was asked in, and Reset raises that number so
 * that late answers are dropped.
 */
#include "UNTJobLogModel.h"

#include <QTimer>

#include <algorithm>

#include "UNTJobLogTexts.h"

namespace {

// Numbers and booleans keep their type, so that the delegate can read a code from them. Empty and
// null both become an invalid variant, and the remaining kinds are passed on as text.
QVariant VariantOf(const orvado::Value& value) {
    switch (value.Kind()) {
        case orvado::ValueKind::Int:
            return QVariant::fromValue<qlonglong>(value.AsInt());
        case orvado::ValueKind::Bool:
            return QVariant(value.AsBool());
        case orvado::ValueKind::Double:
            return QVariant(value.AsDouble());
        case orvado::ValueKind::Empty:
        case orvado::ValueKind::Null:
            return {};
        default:
            break;
    }
    return QVariant(ValueText(value));
}

}  // namespace

TJobLogModel::TJobLogModel(JobLogGrid grid, TJobLogReader& reader, RepositoryOpener opener, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), reader_(reader), opener_(std::move(opener)) {}

TJobLogModel::~TJobLogModel() {
    // The largest possible number is passed, so no request of this model can belong to a later
    // generation. The callbacks of the reader, the counters and the walk use this model, so they
    // are all ended here, before its members go.
    reader_.Cancel(this, ~uint64_t{0});
    counter_.Stop();
    beforeCounter_.Stop();
    walk_.reset();
}

// Changes which fields are shown without reading again, as the loaded rows keep all the fields
// they were read with. Before the first page the field list is unknown; columnField_ then stays
// empty and UseFields fills it later.
void TJobLogModel::SetColumns(std::vector<std::u16string> fields, const QStringList& titles) {
    beginResetModel();
    columns_ = std::move(fields);
    titles_ = titles;
    columnField_.clear();
    if (fields_) {
        for (const std::u16string& column : columns_) {
            columnField_.push_back(FieldIndex(column));
        }
    }
    endResetModel();
}

// Gives the position among the shown columns, or -1 if the field is not shown. FieldIndex searches
// the fields of the rows read instead.
int TJobLogModel::ColumnOfField(std::u16string_view field) const {
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (SameWithoutCase(columns_[i], field)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Gives the position within a row as read, or -1 for an unknown field and for any field before the
// first page has arrived.
int TJobLogModel::FieldIndex(std::u16string_view field) const {
    if (!fields_) {
        return -1;
    }
    for (size_t i = 0; i < fields_->size(); ++i) {
        if (SameWithoutCase((*fields_)[i], field)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Drops everything that belongs to the current reading, but keeps the field list, the query and
// the current key and values, which Open and Close handle themselves. It sets the row count to 0
// without a signal, so it must run between beginResetModel and endResetModel.
void TJobLogModel::Reset() {
    // The number is raised before anything is cancelled, so an answer that is already on its way
    // no longer matches and is ignored.
    ++generation_;
    reader_.Cancel(this, generation_);
    counter_.Cancel();
    beforeCounter_.Cancel();
    walk_.reset();
    walking_ = false;
    walked_ = false;
    pages_.clear();
    anchors_.clear();
    origin_ = 0;
    rows_ = 0;
    count_.reset();
    end_.reset();
    reading_.clear();
    locating_.reset();
    endWanted_ = false;
    reads_.clear();
    wantFrom_ = wantTo_ = -1;
    currentRow_ = -1;
}

// Starts a query in one of three ways: a detail query without a master value is empty at once and
// runs no statement, an anchor opens it around that row, and otherwise the first page is read.
void TJobLogModel::Open(const TJobLogQuery& query, std::optional<orvado::Value> master,
                        std::optional<TJobLogAnchor> at) {
    beginResetModel();
    const std::optional<orvado::Value> oldKey = currentKey_;
    Reset();
    query_ = query;
    master_ = std::move(master);
    open_ = true;
    const bool detailWithoutMaster = !query.MasterParameter().empty() && (!master_ || master_->IsNull());
    currentKey_.reset();
    currentValues_.reset();
    endResetModel();
    // Told only after endResetModel, so that listeners find the model already emptied and not
    // halfway through the reset.
    if (oldKey) {
        emit CurrentChanged();
    }
    if (detailWithoutMaster) {
        count_ = 0;
        end_ = 0;
        emit CountChanged();
        emit Positioned(-1);
        TellIdle();
        return;
    }
    if (at) {
        // The page from the row, the page before it and the rows before it; placed once all arrived.
        locating_ = Locating{*at, {}, {}, {}, false};
        const uint64_t generation = generation_;
        // Makes the callback for either of the two pages. The first check drops answers from
        // before a reset, the second those that come after locating has ended, for example because
        // the count failed.
        auto deliver = [this, generation](bool from) {
            return [this, generation, from](TPageRows rows) {
                if (generation != generation_ || !locating_) {
                    return;
                }
                (from ? locating_->from : locating_->before) = std::move(rows);
                LocateArrived();
            };
        };
        // The page from the row goes first and the page before it second; LocateArrived relies on
        // this order when it fills in reads_[0] and reads_[1]. Their start is -1 because the row's
        // number is not known until the rows before it are counted.
        for (const bool from : {true, false}) {
            const PageRead read = from ? PageRead::From : PageRead::Before;
            reads_.push_back(TRead{read, -1});
            reader_.Submit(TPageRequest{this, this, generation_, AnchorSql(read, at, kPageRows),
                                        Values(at, !at->sort.IsNull() && !query_->OrderColumn().empty()), !from,
                                        query_->SortField(), query_->KeyField(), deliver(from)});
        }
        // The sort value is passed only if the query has an order column and the value is not
        // null. A null sort value is told to the statement builder instead, through the flag given
        // to CountBeforeSql and PageSql.
        TStatementValues values = Values(at, !at->sort.IsNull() && !query_->OrderColumn().empty());
        beforeCounter_.Start(
            this, opener_, query_->CountBeforeSql(at->sort.IsNull()), std::move(values),
            [this, generation](const TCountEvent& event) {
                if (generation != generation_ || !locating_) {
                    return;
                }
                if (event.failed) {
                    locating_->failed = true;
                } else if (event.count) {
                    locating_->countBefore = *event.count;
                } else {
                    // An event with neither a failure nor a count changes nothing, so the wait
                    // goes on.
                    return;
                }
                LocateArrived();
            },
            std::chrono::milliseconds(0));
    } else {
        Submit(PageRead::First, std::nullopt, 0, kPageRows);
    }
    StartCount();
}

// Leaves the model empty and without a query. CurrentChanged is sent only if there was a current
// row to lose.
void TJobLogModel::Close() {
    beginResetModel();
    const bool hadKey = currentKey_.has_value();
    Reset();
    open_ = false;
    query_.reset();
    master_.reset();
    currentKey_.reset();
    currentValues_.reset();
    endResetModel();
    if (hadKey) {
        emit CurrentChanged();
    }
    TellIdle();
}

// Collects the statement's parameters: the master value if the query has a parameter for it, then
// the anchor's sort value on request, then its key.
TStatementValues TJobLogModel::Values(const std::optional<TJobLogAnchor>& anchor, bool withSort) const {
    TStatementValues values;
    if (query_ && !query_->MasterParameter().empty() && master_) {
        values.emplace_back(query_->MasterParameter(), *master_);
    }
    if (anchor) {
        if (withSort) {
            values.emplace_back(kPageSortParameter, anchor->sort);
        }
        values.emplace_back(kPageKeyParameter, anchor->key);
    }
    return values;
}

// Needs an open query. An anchor with a null sort value calls for a different statement, hence the
// flag; without an anchor it is false.
std::u16string TJobLogModel::AnchorSql(PageRead read, const std::optional<TJobLogAnchor>& anchor, int rows) const {
    return query_->PageSql(read, anchor && anchor->sort.IsNull(), rows);
}

void TJobLogModel::StartCount() {
    const uint64_t generation = generation_;
    counter_.Start(this, opener_, query_->CountSql(), Values(std::nullopt, false),
                   [this, generation](const TCountEvent& event) {
                       if (generation != generation_) {
                           return;
                       }
                       // Listeners get each event, failures included. Only one that brings a count
                       // changes the model.
                       emit CountEvent(event);
                       if (event.count) {
                           CountArrived(*event.count);
                       } else {
                           TellIdle();
                       }
                   },
                   countDelay_);
}

void TJobLogModel::RestartCount() {
    // A detail grid without a master already holds its count of 0, and there is nothing to run for
    // it.
    if (open_ && query_ && !(count_ && !query_->MasterParameter().empty() && !master_)) {
        StartCount();
    }
}

// Asks for the rows from "from" up to but not including "to"; the difference is the row limit of
// the statement. The range is entered in reading_ until the page arrives, which keeps Plan from
// asking for the same rows twice.
void TJobLogModel::Submit(PageRead read, const std::optional<TJobLogAnchor>& anchor, int64_t from, int64_t to) {
    const bool withSort = anchor && !anchor->sort.IsNull() && !query_->OrderColumn().empty();
    // These two reads are fixed by where they end, not by where they begin.
    const bool reverse = read == PageRead::Before || read == PageRead::Last;
    reading_.push_back(InFlight{from, to});
    reads_.push_back(TRead{read, from});
    const uint64_t generation = generation_;
    reader_.Submit(TPageRequest{this, this, generation_, AnchorSql(read, anchor, static_cast<int>(to - from)),
                                Values(anchor, withSort), reverse, query_->SortField(), query_->KeyField(),
                                [this, generation, read, from, to](TPageRows rows) {
                                    if (generation == generation_) {
                                        PageArrived(read, from, to, std::move(rows));
                                    }
                                }});
}

void TJobLogModel::PageArrived(PageRead read, int64_t from, int64_t to, TPageRows rows) {
    // The range is released before anything else, also for a failed read, or the model would count
    // as busy for good. It is matched by the bounds that Submit entered.
    std::erase_if(reading_, [&](const InFlight& f) { return f.from == from && f.to == to; });
    if (rows.error) {
        emit ReadFailed(*rows.error);
        TellIdle();
        return;
    }
    const int64_t got = static_cast<int64_t>(rows.rows.size());
    int64_t start = from;
    if (got < to - from) {
        if (read == PageRead::Before) {
            // Fewer rows before the anchor than asked: they begin the query, whatever was thought.
            start = 0;
        } else if (read == PageRead::Last) {
            // A short last page still ends at "to", so its start moves up: 30 rows for the range
            // 200 to 250 begin at 220.
            start = std::max<int64_t>(0, to - got);
        } else {
            // A short page read forwards shows where the query ends: 30 rows from 200 on put the
            // end at 230.
            end_ = from + got;
        }
    }
    PlacePage(start, std::move(rows));
    if (end_ && !count_) {
        SetRowCount(*end_);
    } else if (!count_) {
        // Without a count, the grid is as long as the unbroken run of loaded pages from row 0.
        // Pages are kept in order of arrival, so the loop repeats until nothing grows: with 100 to
        // 200 stored before 0 to 100, the first round reaches 100 and the second 200.
        int64_t extent = 0;
        for (bool grew = true; grew;) {
            grew = false;
            for (const Page& page : pages_) {
                if (page.start <= extent && page.End() > extent) {
                    extent = page.End();
                    grew = true;
                }
            }
        }
        // The larger number wins, because the run gets shorter when an early page has been
        // evicted, and the grid must not shrink for that.
        SetRowCount(std::max(rows_, extent));
    }
    if (read == PageRead::Last && endWanted_) {
        endWanted_ = false;
        emit Positioned(static_cast<int>(rows_ - 1));
    }
    // The current row may have been set before its page was loaded; its values can be taken now.
    TakeCurrentValues();
    const int64_t first = start;
    const int64_t last = start + got - 1;
    // Repaints the cells that data() had to leave blank. The row numbers are limited to the last
    // row, since a page may reach beyond the counted rows.
    if (got > 0 && !columns_.empty()) {
        emit dataChanged(index(static_cast<int>(std::min(first, rows_ - 1)), 0),
                         index(static_cast<int>(std::min(last, rows_ - 1)), static_cast<int>(columns_.size()) - 1));
    }
    // The page brought new anchors, so a wanted page next to it may now be within reach.
    FetchWanted();
    TellIdle();
}

void TJobLogModel::UseFields(const TPageRows& rows) {
    // The lists are compared by content, so the column mapping is rebuilt only when the fields
    // really differ and not for each page.
    if (!rows.fields || (fields_ && *fields_ == *rows.fields)) {
        return;
    }
    fields_ = rows.fields;
    columnField_.clear();
    for (const std::u16string& column : columns_) {
        columnField_.push_back(FieldIndex(column));
    }
}

void TJobLogModel::PlacePage(int64_t start, TPageRows rows) {
    // Done before the check for an empty page, so that the fields become known even from a result
    // without rows.
    UseFields(rows);
    if (rows.rows.empty()) {
        return;
    }
    const int64_t end = start + static_cast<int64_t>(rows.rows.size());
    // Pages that overlap the new one go, so that a row is held by one page at most and FindPage
    // has a single answer.
    std::erase_if(pages_, [&](const Page& page) { return page.start < end && page.End() > start; });
    // Anchors are kept apart from the pages and outlive them: an evicted page can be read again
    // from the border of its neighbour.
    if (rows.first) {
        anchors_[start] = *rows.first;
    }
    if (rows.last) {
        anchors_[end - 1] = *rows.last;
    }
    // The new page gets the newest stamp, so the eviction that follows picks an older one.
    pages_.push_back(Page{start, std::move(rows.rows), ++clock_});
    Evict();
}

// Removes the pages that have gone unused the longest; FindPage renews a page's stamp with each
// lookup.
void TJobLogModel::Evict() {
    while (pages_.size() > kPagesKept) {
        auto oldest = std::min_element(pages_.begin(), pages_.end(),
                                       [](const Page& a, const Page& b) { return a.used < b.used; });
        pages_.erase(oldest);
    }
}

// Runs after each of the three answers and does its work once they are all there. The local
// reference dies with locating_.reset(), so whatever is still needed is copied or moved out first.
void TJobLogModel::LocateArrived() {
    Locating& locating = *locating_;
    if (locating.failed) {
        locating_.reset();
        emit ReadFailed(QString());
        TellIdle();
        return;
    }
    if (!locating.from || !locating.before || !locating.countBefore) {
        return;
    }
    if (locating.from->error || locating.before->error) {
        const QString text = locating.from->error ? *locating.from->error : *locating.before->error;
        locating_.reset();
        emit ReadFailed(text);
        TellIdle();
        return;
    }
    // The page from the anchor includes the anchor's own row, so the row still exists exactly when
    // the first key is the one looked for.
    const bool found = !locating.from->rows.empty() && locating.from->first && locating.from->first->key == locating.at.key;
    if (!found) {
        // The row is gone: the query opens at its first row.
        locating_.reset();
        reads_.clear();
        Submit(PageRead::First, std::nullopt, 0, kPageRows);
        emit Positioned(0);
        return;
    }
    // As rows are numbered from 0, the count of rows before the row is its own number.
    const int64_t n = *locating.countBefore;
    // Shifts the page borders so that one falls on the row found. If pages had 100 rows and n were
    // 250, origin_ would be 50, and the pages would start at 0, 50, 150 and 250.
    origin_ = n % kPageRows;
    TPageRows from = std::move(*locating.from);
    TPageRows before = std::move(*locating.before);
    locating_.reset();
    const int64_t beforeStart = n - static_cast<int64_t>(before.rows.size());
    const int64_t fromRows = static_cast<int64_t>(from.rows.size());
    reads_[0].start = n;
    reads_[1].start = beforeStart;
    if (fromRows < kPageRows) {
        end_ = n + fromRows;
    }
    PlacePage(beforeStart, std::move(before));
    PlacePage(n, std::move(from));
    // If the full count is still running, the grid ends with the rows loaded so far and grows when
    // the count arrives.
    SetRowCount(count_ ? *count_ : n + fromRows);
    emit Positioned(static_cast<int>(n));
    TellIdle();
}

// A count settles both the number of rows and the end of the query. A jump to the end that had to
// wait for it is taken up again here.
void TJobLogModel::CountArrived(int64_t count) {
    count_ = count;
    end_ = count;
    SetRowCount(count);
    emit CountChanged();
    if (endWanted_) {
        GoToEnd();
    }
    FetchWanted();
    TellIdle();
}

// Adds or removes rows at the end instead of resetting, so that the view keeps its selection and
// scroll position. Equal numbers return early because Qt has no signal for an empty range.
void TJobLogModel::SetRowCount(int64_t rows) {
    if (rows == rows_) {
        return;
    }
    if (rows > rows_) {
        beginInsertRows(QModelIndex(), static_cast<int>(rows_), static_cast<int>(rows - 1));
        rows_ = rows;
        endInsertRows();
    } else {
        beginRemoveRows(QModelIndex(), static_cast<int>(rows), static_cast<int>(rows_ - 1));
        rows_ = rows;
        // Only pages that lie wholly beyond the new end are dropped; one that crosses it stays.
        std::erase_if(pages_, [&](const Page& page) { return page.start >= rows; });
        endRemoveRows();
    }
}

// Answers with Positioned, at once if the last row is loaded and otherwise later: without a count
// the wish is kept in endWanted_ until CountArrived calls again, and with one PageArrived answers
// after the last page is in. An empty query gives -1.
void TJobLogModel::GoToEnd() {
    if (!open_) {
        return;
    }
    if (!count_) {
        endWanted_ = true;
        return;
    }
    if (*count_ == 0) {
        endWanted_ = false;
        emit Positioned(-1);
        return;
    }
    const int64_t last = *count_ - 1;
    if (FindPage(last)) {
        endWanted_ = false;
        emit Positioned(static_cast<int>(last));
        return;
    }
    endWanted_ = true;
    // The last page starts on a regular border. With 100-row pages, origin 0 and 250 rows, it
    // covers 200 to 250 and asks for 50 rows.
    const int64_t start = PageStart(last);
    if (!InFlightFor(last)) {
        Submit(PageRead::Last, std::nullopt, start, *count_);
    }
}

// The rows before origin_ form a short first page of their own; after it the pages are equally
// long. With origin 50 and 100-row pages, row 175 gives 50 + 125 / 100 * 100 = 150, as the
// division drops the remainder.
int64_t TJobLogModel::PageStart(int64_t row) const {
    if (row < origin_) {
        return 0;
    }
    return origin_ + (row - origin_) / kPageRows * kPageRows;
}

// Gives the row after the page, cut off at a known end. For a start at or beyond that end the
// result is not greater than the start, which the callers test for.
int64_t TJobLogModel::PageEnd(int64_t start) const {
    int64_t end = start == 0 && origin_ > 0 ? origin_ : start + kPageRows;
    if (end_) {
        end = std::min(end, *end_);
    }
    return end;
}

bool TJobLogModel::InFlightFor(int64_t row) const {
    return std::any_of(reading_.begin(), reading_.end(), [&](const InFlight& f) { return f.from <= row && row < f.to; });
}

// Starts the read that brings the row's page. True means that the page is there, on its way or has
// no rows to read; false means that no starting point is known and a walk is needed.
bool TJobLogModel::Plan(int64_t row) {
    // While a row is being located the page borders are not settled yet, so no other page may be
    // planned.
    if (FindPage(row) || InFlightFor(row) || locating_) {
        return true;
    }
    const int64_t start = PageStart(row);
    const int64_t end = PageEnd(start);
    if (end <= start) {
        return true;
    }
    // The first page needs no anchor, so it is tried first. Then come the last row of the page
    // before, the first row of the page after, and the end of the query.
    if (start == 0) {
        Submit(PageRead::First, std::nullopt, 0, end);
    } else if (auto before = anchors_.find(start - 1); before != anchors_.end()) {
        Submit(PageRead::After, before->second, start, end);
    } else if (auto after = anchors_.find(end); after != anchors_.end()) {
        Submit(PageRead::Before, after->second, start, end);
    } else if (end_ && end == *end_) {
        Submit(PageRead::Last, std::nullopt, start, end);
    } else {
        return false;
    }
    return true;
}

// Runs through the whole query once in the background to note the anchor at the end of each page.
// It is the costly way out, used for a jump into the middle of the data, and is not repeated until
// the next Reset.
void TJobLogModel::StartWalk() {
    if (walking_ || walked_ || !query_) {
        return;
    }
    walking_ = true;
    const int64_t master = master_ && CodeOf(*master_) ? *CodeOf(*master_) : 0;
    const bool sorted = !query_->OrderColumn().empty();
    // The origin and the generation are copied because the work runs on another thread, while
    // Reset may change the members.
    const int64_t origin = origin_;
    const uint64_t generation = generation_;
    auto query = std::make_unique<TBackGroundQuery>(opener_, query_->WalkSql(master), TStatementValues{});
    walk_ = std::make_unique<TBackGroundThread>(
        this, std::move(query), [this, sorted, origin, generation](TBackGroundThread& thread) {
            auto found = std::make_shared<std::map<int64_t, TJobLogAnchor>>();
            try {
                thread.Query().Run(
                    [&](orvado::Recordset& rows) {
                        std::vector<std::vector<orvado::Value>> batch(256);
                        int64_t row = 0;
                        auto take = [&](std::span<const orvado::Value> values) {
                            // The row that ends a page: the next page continues after it.
                            if ((row + 1 - origin) % kPageRows == 0 || row + 1 == origin) {
                                // With origin 50 and 100-row pages these are the rows 49, 149, 249
                                // and so on, the rows just before a page start that Plan looks up.
                                TJobLogAnchor anchor;
                                anchor.sort = sorted ? values[0] : orvado::Value::Null();
                                // A sorted walk delivers the sort value first and the key second;
                                // an unsorted one has the key in front.
                                anchor.key = values[sorted ? 1 : 0];
                                (*found)[row] = anchor;
                            }
                            ++row;
                        };
                        if (rows.Eof()) {
                            return;
                        }
                        // The recordset already stands on its first row, which is taken by itself;
                        // the batches bring the rows after it.
                        take(rows.CurrentRow());
                        // Termination is looked at between batches, so a walk that is no longer
                        // wanted ends after at most one more of them.
                        while (!thread.Terminated()) {
                            const size_t taken = rows.TakeNextRows(batch);
                            if (taken == 0) {
                                break;
                            }
                            for (size_t i = 0; i < taken; ++i) {
                                take(batch[i]);
                            }
                        }
                    },
                    true);
            } catch (const std::exception&) {
            }
            // The worker fills only its own map; the model's members are touched in this posted
            // function alone, after the generation has been compared.
            thread.Post([this, found, generation] {
                if (generation != generation_) {
                    return;
                }
                walking_ = false;
                walked_ = true;
                // insert leaves existing entries alone, so anchors from pages already read take
                // precedence.
                anchors_.insert(found->begin(), found->end());
                FetchWanted();
                TellIdle();
            });
        });
}

// Being asked for counts as use, so the rows on screen keep their pages from being evicted. The
// pointer holds only until pages_ changes.
const TJobLogModel::Page* TJobLogModel::FindPage(int64_t row) const {
    for (const Page& page : pages_) {
        if (page.start <= row && row < page.End()) {
            page.used = ++clock_;
            return &page;
        }
    }
    return nullptr;
}

const TJobLogModel::Row* TJobLogModel::FindRow(int64_t row) const {
    const Page* page = FindPage(row);
    return page ? &page->rows[static_cast<size_t>(row - page->start)] : nullptr;
}

// data() is called while the view paints, when the model must not start changing. The zero timer
// moves the reading to the next turn of the event loop, and the flag folds all the cells of one
// paint into a single fetch. With the model as context, the call is dropped if the model goes
// first.
void TJobLogModel::ScheduleFetch() const {
    if (fetchScheduled_) {
        return;
    }
    fetchScheduled_ = true;
    QTimer::singleShot(0, const_cast<TJobLogModel*>(this), [self = const_cast<TJobLogModel*>(this)] {
        self->fetchScheduled_ = false;
        self->FetchWanted();
    });
}

// Goes through the wanted range page by page and plans those that are missing. It is called again
// after each page, count and walk, so a range that cannot be served at once is filled in steps.
void TJobLogModel::FetchWanted() {
    if (wantFrom_ < 0 || !open_) {
        return;
    }
    const int64_t from = wantFrom_;
    // The range may come from a time when the grid was longer, so it is limited to the rows there
    // are now.
    const int64_t to = std::min(wantTo_, rows_ - 1);
    bool needWalk = false;
    bool pending = false;
    for (int64_t row = PageStart(from); row <= to; row = PageEnd(PageStart(row))) {
        if (!FindPage(row)) {
            pending = true;
            if (!Plan(row)) {
                needWalk = true;
            }
        }
        // If the page's end is not beyond the row, the step would not advance and the loop would
        // not finish.
        if (PageEnd(PageStart(row)) <= row) {
            break;
        }
    }
    // The range is forgotten only when all of it is loaded. Until then it also keeps the model
    // from being idle.
    if (!pending) {
        wantFrom_ = wantTo_ = -1;
    }
    if (needWalk) {
        StartWalk();
    }
    TellIdle();
}

// A negative row clears the current one. For a row not yet loaded the old key and values stay
// until its page arrives and PageArrived takes the new ones.
void TJobLogModel::SetCurrentRow(int row) {
    currentRow_ = row;
    if (row < 0) {
        if (currentKey_) {
            currentKey_.reset();
            currentValues_.reset();
            emit CurrentChanged();
        }
        return;
    }
    if (!FindRow(row)) {
        wantFrom_ = wantFrom_ < 0 ? row : std::min<int64_t>(wantFrom_, row);
        wantTo_ = std::max<int64_t>(wantTo_, row);
        ScheduleFetch();
        return;
    }
    TakeCurrentValues();
}

void TJobLogModel::TakeCurrentValues() {
    if (currentRow_ < 0) {
        return;
    }
    const Row* row = FindRow(currentRow_);
    if (!row) {
        return;
    }
    const int key = FieldIndex(query_ ? query_->KeyField() : std::u16string());
    std::optional<orvado::Value> newKey;
    if (key >= 0) {
        newKey = (*row)[static_cast<size_t>(key)];
    }
    // The same key with fresh values is no change of row: the values are replaced without a
    // signal. The test for missing values makes the first row count as a change even if it has no
    // key.
    const bool changed = newKey != currentKey_ || !currentValues_;
    currentKey_ = newKey;
    // A copy, so the current row stays readable after its page has been evicted.
    currentValues_ = *row;
    if (changed) {
        emit CurrentChanged();
    }
}

// Describes the current row in a form that Open accepts, so that a query can be opened again at
// the same row.
std::optional<TJobLogAnchor> TJobLogModel::CurrentAnchor() const {
    if (!currentKey_ || !query_) {
        return std::nullopt;
    }
    TJobLogAnchor anchor;
    anchor.key = *currentKey_;
    if (!query_->OrderColumn().empty()) {
        anchor.sort = CurrentValue(query_->SortField());
    }
    return anchor;
}

// Reads the kept copy, not the pages. Null also stands for a missing row or an unknown field;
// ValueAt tells these apart by returning nullopt.
orvado::Value TJobLogModel::CurrentValue(std::u16string_view field) const {
    const int index = FieldIndex(field);
    if (!currentValues_ || index < 0) {
        return orvado::Value::Null();
    }
    return (*currentValues_)[static_cast<size_t>(index)];
}

// Looks only at loaded pages and does not ask for a missing one, unlike data().
std::optional<orvado::Value> TJobLogModel::ValueAt(int row, std::u16string_view field) const {
    const Row* values = FindRow(row);
    const int index = FieldIndex(field);
    if (!values || index < 0) {
        return std::nullopt;
    }
    return (*values)[static_cast<size_t>(index)];
}

// Idle means that nothing is being read, located, counted or walked, and that no wish for the end
// or for a range of rows is open.
bool TJobLogModel::Idle() const {
    return reading_.empty() && !locating_ && !counter_.Running() && !beforeCounter_.Running() && !walking_ &&
           !endWanted_ && wantFrom_ < 0;
}

// Signals only the change from busy to idle, once each time. Code that starts or ends work has to
// call this afterwards, or the change goes unnoticed.
void TJobLogModel::TellIdle() {
    const bool idle = Idle();
    if (idle && !wasIdle_) {
        wasIdle_ = true;
        emit BecameIdle();
    } else if (!idle) {
        wasIdle_ = false;
    }
}

int TJobLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_);
}

int TJobLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TJobLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) {
        return {};
    }
    const std::u16string& field = columns_[static_cast<size_t>(index.column())];
    // Answered before the row is looked up, so the delegate learns the field without causing a
    // read.
    if (role == FieldRole) {
        return QString::fromStdU16String(field);
    }
    if (role != Qt::DisplayRole && role != ValueRole && role != Qt::ToolTipRole) {
        return {};
    }
    const Row* row = FindRow(index.row());
    if (!row) {
        // Widens the wanted range to include this row; -1 means that no range is open. If rows 40
        // and then 12 are asked for, the range is 12 to 40.
        wantFrom_ = wantFrom_ < 0 ? index.row() : std::min<int64_t>(wantFrom_, index.row());
        wantTo_ = std::max<int64_t>(wantTo_, index.row());
        ScheduleFetch();
        return {};
    }
    // The mapping can be shorter than the columns as long as no field list is known; such a column
    // counts as not found and stays blank.
    const int at = static_cast<size_t>(index.column()) < columnField_.size() ? columnField_[static_cast<size_t>(index.column())] : -1;
    if (at < 0) {
        return {};
    }
    const orvado::Value& value = (*row)[static_cast<size_t>(at)];
    if (role == ValueRole) {
        return VariantOf(value);
    }
    if (role == Qt::ToolTipRole) {
        // A picture has no text of its own, so the tooltip says what it stands for; other cells
        // get none.
        return IsPictureField(field) ? QVariant(PictureText(field, value)) : QVariant();
    }
    return CellText(field, value);
}

QVariant TJobLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < titles_.size()) {
        return titles_[section];
    }
    // The column chooser knows a column by its field.
    if (orientation == Qt::Horizontal && role == FieldRole && section >= 0 &&
        section < static_cast<int>(columns_.size())) {
        return QString::fromStdU16String(columns_[static_cast<size_t>(section)]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Lets the view extend the grid by scrolling, but only as long as its length is unknown and no
// read is under way. Once a count or the end is known all the rows exist, and data() brings in
// their pages.
bool TJobLogModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && open_ && !count_ && !end_ && !locating_ && reading_.empty() && rows_ > 0;
}

void TJobLogModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent)) {
        // The first row beyond the grid belongs to the next page: with 100 rows loaded, Plan(100)
        // continues after the anchor of row 99.
        Plan(rows_);
        TellIdle();
    }
}
