/*
 * Serves page requests on a background thread. Submit puts a request in the queue, Serve takes it
 * out and marks it as running, Read finds or prepares its statement, and Take turns the recordset
 * into a page that is posted to the receiver's thread. The mutex guards the queue, the running
 * request, the stop flag and each replacement of the session while the thread runs, because Cancel
 * and the destructor touch them from other threads. The statements need no lock: the destructor
 * clears them only after the join.
 */
#include "UNTJobLogReader.h"

#include <QMetaObject>

#include <algorithm>
#include <span>

#include "SqlStatement.h"
#include "UNTErrorText.h"
#include "UNTJobLogQuery.h"

namespace {

constexpr size_t kStatementsKept = 64;
constexpr size_t kRowsAtOnce = 64;

// These columns are shortened in Take after the anchors are taken.
bool IsLongText(std::u16string_view field) {
    return SameWithoutCase(field, u"NOTE") || SameWithoutCase(field, u"SOURCE") || SameWithoutCase(field, u"TARGET");
}

// Counts UTF-16 units: a text of exactly 1000 stays as it is. If unit 999, the last one to be
// kept, is the first half of a surrogate pair, 999 units remain.
void Cut(orvado::Value& value) {
    if (value.Kind() != orvado::ValueKind::Text || value.AsText().size() <= kPageTextLimit) {
        return;
    }
    size_t length = kPageTextLimit;
    const char16_t last = value.AsText()[length - 1];
    if (last >= 0xD800 && last <= 0xDBFF) {
        --length;
    }
    value = orvado::Value(value.AsText().substr(0, length));
}

// Returns -1 for an empty or absent name, which AnchorOf takes as "leave this part at its
// default".
int FieldOf(const std::vector<std::u16string>& fields, std::u16string_view name) {
    if (name.empty()) {
        return -1;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (SameWithoutCase(fields[i], name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TJobLogAnchor AnchorOf(const std::vector<orvado::Value>& row, int sort, int key) {
    TJobLogAnchor anchor;
    if (sort >= 0) {
        anchor.sort = row[static_cast<size_t>(sort)];
    }
    if (key >= 0) {
        anchor.key = row[static_cast<size_t>(key)];
    }
    return anchor;
}

}  // namespace

// The thread starts in the initializer list and uses the other members at once, so thread_ must
// stay the last member declared in the class.
TJobLogReader::TJobLogReader(RepositoryOpener opener) : opener_(std::move(opener)), thread_([this] { Serve(); }) {}

TJobLogReader::~TJobLogReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
        // Ends the running statement, since the join below would otherwise wait for it to finish.
        if (running_ && session_.IsOpen()) {
            session_.Cancel();
        }
    }
    wake_.notify_all();
    thread_.join();
    // The statements were prepared on the session, so they go before it closes.
    statements_.clear();
    session_.Close();
}

void TJobLogReader::Submit(TPageRequest request) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::make_shared<TPageRequest>(std::move(request)));
    }
    wake_.notify_all();
}

void TJobLogReader::Cancel(const void* owner, uint64_t generation) {
    std::lock_guard lock(mutex_);
    // Only older generations go; a request of the given generation itself stays queued.
    std::erase_if(queue_, [&](const std::shared_ptr<TPageRequest>& request) {
        return request->owner == owner && request->generation < generation;
    });
    if (running_ && running_->owner == owner && running_->generation < generation) {
        // Without its delivery the request ends silently in Serve, even if the cancelled statement
        // comes back as an error.
        running_->deliver = nullptr;
        if (session_.IsOpen()) {
            session_.Cancel();
        }
    }
}

size_t TJobLogReader::Pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + (running_ ? 1 : 0);
}

void TJobLogReader::Serve() {
    for (;;) {
        std::shared_ptr<TPageRequest> request;
        {
            std::unique_lock lock(mutex_);
            // The condition is tested under the lock, so a request submitted before the wait
            // begins is not missed.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            request = queue_.front();
            queue_.pop_front();
            running_ = request;
        }
        // Runs without the lock, so Submit and Cancel go on working during a long statement.
        TPageRows rows = Read(*request);
        std::lock_guard lock(mutex_);
        running_.reset();
        // Cancel takes the delivery away under the lock, so a cancelled page is never delivered.
        if (request->deliver && !stopping_) {
            // The queued call only posts the page, so deliver does not run while the lock is held
            // here.
            QMetaObject::invokeMethod(
                request->receiver, [deliver = std::move(request->deliver), rows = std::move(rows)]() mutable { deliver(std::move(rows)); },
                Qt::QueuedConnection);
        }
    }
}

TPageRows TJobLogReader::Read(const TPageRequest& request) {
    try {
        if (!session_.IsOpen()) {
            statements_.clear();
            orvado::Connection session = opener_();
            session.SetCommandTimeout(0);
            // The session is opened before the lock is taken, so a slow connection does not block
            // the window thread; only the assignment needs guarding against Cancel.
            std::lock_guard lock(mutex_);
            session_ = session;
        }
        // The SQL text is the key, so pages that differ only in their parameter values share one
        // prepared statement.
        auto found = statements_.find(request.sql);
        if (found == statements_.end()) {
            // The whole store is emptied when full: the 65th different text clears the 64 before
            // it and becomes the first of a new set.
            if (statements_.size() >= kStatementsKept) {
                statements_.clear();
            }
            found = statements_.emplace(request.sql, std::make_unique<SqlStatement>(session_, request.sql)).first;
        }
        SqlStatement& statement = *found->second;
        for (const auto& [name, value] : request.values) {
            statement.setParam(name, value);
        }
        orvado::Recordset rows = statement.open();
        return Take(rows, request);
    } catch (const std::exception& e) {
        TPageRows failed;
        failed.error = ReportedErrorText(e);
        // A session that is lost stays lost: the next request opens another.
        if (const auto* db = dynamic_cast<const orvado::DbError*>(&e); db != nullptr && db->LostConnection()) {
            // Other errors keep the session and its statements for the next request.
            statements_.clear();
            std::lock_guard lock(mutex_);
            session_ = orvado::Connection();
        }
        return failed;
    }
}

TPageRows TJobLogReader::Take(orvado::Recordset& rows, const TPageRequest& request) {
    TPageRows page;
    auto fields = std::make_shared<std::vector<std::u16string>>();
    const orvado::Fields columns = rows.GetFields();
    std::vector<bool> cut;
    for (size_t i = 0; i < columns.Count(); ++i) {
        fields->push_back(columns[i].Name());
        cut.push_back(IsLongText(fields->back()));
    }
    const int sort = FieldOf(*fields, request.sortField);
    const int key = FieldOf(*fields, request.keyField);
    if (rows.Eof()) {
        page.fields = std::move(fields);
        return page;
    }
    // The opened recordset already stands on its first row, so that row is copied here and the
    // loop takes those behind it.
    const std::span<const orvado::Value> current = rows.CurrentRow();
    page.rows.emplace_back(current.begin(), current.end());
    std::vector<std::vector<orvado::Value>> batch(kRowsAtOnce);
    for (;;) {
        const size_t taken = rows.TakeNextRows(batch);
        if (taken == 0) {
            break;
        }
        for (size_t r = 0; r < taken; ++r) {
            page.rows.push_back(std::move(batch[r]));
            batch[r].clear();
        }
    }
    // Turning comes before the anchors are taken, so first is the top row of the grid for both
    // reading directions.
    if (request.reverse) {
        std::reverse(page.rows.begin(), page.rows.end());
    }
    if (!page.rows.empty()) {
        page.first = AnchorOf(page.rows.front(), sort, key);
        page.last = AnchorOf(page.rows.back(), sort, key);
    }
    // Cutting comes last: with a sort by NOTE, the anchor must hold the whole text, or the next
    // page would compare against a shortened value.
    for (std::vector<orvado::Value>& row : page.rows) {
        for (size_t c = 0; c < row.size() && c < cut.size(); ++c) {
            if (cut[c]) {
                Cut(row[c]);
            }
        }
    }
    page.fields = std::move(fields);
    return page;
}
