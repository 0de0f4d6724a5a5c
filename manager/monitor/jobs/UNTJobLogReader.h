// The thread that reads the job monitor's pages, on a repository session of its own, so that the
// window thread never waits for a statement however the log grows or the user sorts it.
//
//   TJobLogReader reader(opener);
//   reader.Submit(TPageRequest{model, model, generation, sql, {{u"jobid", 7}}, false, u"", u"JOBACTIONID",
//                              [](TPageRows rows) { ... on the model's thread ... }});
//   reader.Cancel(model, generation);   // what model asked before generation goes
//
// - Requests run one at a time in the order they came; each statement is prepared once on the
//   reader's session and reused. Rows of a reverse read are turned round, so a page always holds its
//   rows in the grid's order.
// - A page holds NOTE, SOURCE and TARGET cut to kPageTextLimit characters (never half of a surrogate
//   pair); the first and last rows' sort values and keys are kept whole, as the anchors of the pages
//   beside it.
// - The result goes to the receiver's thread, to `deliver`, unless Cancel dropped the request meanwhile
//   or the receiver is gone by then.
//   Cancel drops the queued requests of an owner older than a generation, and ends the one running.
// - The session opens at the first request; a failure to open or a failing statement is delivered as
//   the page's error. The destructor drops what waits, ends what runs and joins the thread.
#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Ado.h"
#include "UNTRecordCountThread.h"

class SqlStatement;

inline constexpr size_t kPageTextLimit = 1000;

// Where a row stands in the rows' order: its sort value (null without an order) and its key.
struct TJobLogAnchor {
    orvado::Value sort = orvado::Value::Null();
    orvado::Value key;
    bool operator==(const TJobLogAnchor&) const = default;
};

struct TPageRows {
    std::shared_ptr<const std::vector<std::u16string>> fields;
    std::vector<std::vector<orvado::Value>> rows;
    std::optional<TJobLogAnchor> first;
    std::optional<TJobLogAnchor> last;
    // The database's text when the read failed.
    std::optional<QString> error;
};

struct TPageRequest {
    QObject* receiver = nullptr;
    const void* owner = nullptr;
    uint64_t generation = 0;
    std::u16string sql;
    TStatementValues values;
    bool reverse = false;
    // The fields of the anchors: the sort field (empty without an order) and the key.
    std::u16string sortField;
    std::u16string keyField;
    std::function<void(TPageRows)> deliver;
};

class TJobLogReader {
public:
    explicit TJobLogReader(RepositoryOpener opener);
    ~TJobLogReader();
    TJobLogReader(const TJobLogReader&) = delete;
    TJobLogReader& operator=(const TJobLogReader&) = delete;

    void Submit(TPageRequest request);
    void Cancel(const void* owner, uint64_t generation);
    // Requests queued or running.
    size_t Pending() const;

    // A page's rows as read: the texts cut, the anchors taken (for the benchmark's and tests' use).
    static TPageRows Take(orvado::Recordset& rows, const TPageRequest& request);

private:
    void Serve();
    TPageRows Read(const TPageRequest& request);

    RepositoryOpener opener_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<TPageRequest>> queue_;
    std::shared_ptr<TPageRequest> running_;
    bool stopping_ = false;
    // The reader thread's own.
    orvado::Connection session_;
    std::map<std::u16string, std::unique_ptr<SqlStatement>> statements_;
    std::thread thread_;
};
