// Key look-ups read ahead of the transfer on a second session of the connection's login, so that the
// connection's own session keeps streaming the transfer's writes: a SELECT there would first have to
// end the write batch on its way and wait for the server to load it.
//
//   OleDBLookUps lookUps;                                   // a member of the connection
//   std::shared_ptr<OleDBLookUpTicket> ticket = lookUps.Submit(database, {makeSelect1, makeSelect2});
//   ...                                                     // a worker makes and runs them meanwhile
//   const OleDBLookUpTicket::Rows* rows = ticket->Wait(0);  // null: ask the connection's own session
//
// - Native PostgreSQL only. The session opens on the first Submit (Connection::OpenTwin: the password
//   stays in the client library), with standard_conforming_strings on, and only where statements run
//   read committed: it sees what the connection's own session sees, but for its open transaction. A
//   look-up waits a tenth of a second at most for a lock (one that the connection's own transaction
//   holds, or waits behind, would otherwise hold both): it then fails.
// - One worker thread runs the SELECTs in order; each is made there, just before it runs, so that
//   the caller's thread does not spend the time (an empty text runs nothing). A SELECT with parameters
//   ("?") is prepared on the session once, the first time its text comes, and planned once: the
//   session plans without sequential scans, so that a plan made while the table was small still
//   looks keys up in the index when it has grown. What a maker reads must
//   stay as it is until Wait answers for it or the ticket is let go. The thread lives while a ticket
//   does, so that none outlives the transfer that asked; a ticket let go takes back the SELECTs not
//   begun and waits for the one running, so that none runs on for it.
// - A session that cannot be opened, or a SELECT that fails on it, gives the session up for the
//   connection's life: Submit answers null, and what a ticket did not read is for the caller to ask.
// - Close (the connection's) cancels what runs and ends the worker and the session; tickets still
//   held answer null.
// - What a ticket read, and what its caller leaves behind with it, is freed by the worker once the
//   ticket is let go and the worker has no SELECT to run: not on the caller's thread, but where the
//   worker ends with that ticket.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Ado.h"

namespace orvoledb {

class OleDBLookUpWorker;

// A SELECT of a look-up: its text, and the values of its parameters where it has any.
struct OleDBLookUpSelect {
    std::u16string text;
    std::vector<orvado::Value> parameters;
};

// The prepared SELECTs of one session by their texts: a statement is prepared the first time its
// text comes, and planned once. Used by one thread at a time.
class OleDBPreparedSelects {
public:
    // Executes the SELECT on `session`, through its prepared statement when it has parameters.
    orvado::Recordset Execute(orvado::Connection& session, const OleDBLookUpSelect& select);
    // Once the session is closed: the statements go with it, without a round trip each.
    void Clear() noexcept { prepared_.clear(); }

private:
    std::unordered_map<std::u16string, orvado::Command> prepared_;
};

// The SELECTs of one Submit, and their rows once read.
class OleDBLookUpTicket {
public:
    using Rows = std::vector<std::vector<orvado::Value>>;
    using Maker = std::function<OleDBLookUpSelect()>;

    OleDBLookUpTicket(std::shared_ptr<OleDBLookUpWorker> worker, std::vector<Maker> selects);
    ~OleDBLookUpTicket();
    OleDBLookUpTicket(const OleDBLookUpTicket&) = delete;
    OleDBLookUpTicket& operator=(const OleDBLookUpTicket&) = delete;

    // The rows of SELECT `index` once it has run; null when it failed or could not run (its maker may
    // not have run either).
    const Rows* Wait(size_t index);
    // Kept until the ticket is let go, then freed with what it read: what the makers write into.
    void LeaveBehind(std::shared_ptr<void> leftover) { leftovers_.push_back(std::move(leftover)); }

private:
    friend class OleDBLookUpWorker;
    struct Select {
        Maker text;
        Rows rows;
        bool done = false;
        bool good = false;
    };

    // What the worker frees, once done with the ticket.
    struct Litter {
        std::vector<Select> selects;
        std::vector<std::shared_ptr<void>> leftovers;
    };

    std::shared_ptr<OleDBLookUpWorker> worker_;
    std::vector<Select> selects_;  // written by the worker until done, under its lock
    std::vector<std::shared_ptr<void>> leftovers_;
};

class OleDBLookUps {
public:
    OleDBLookUps();
    ~OleDBLookUps();
    OleDBLookUps(const OleDBLookUps&) = delete;
    OleDBLookUps& operator=(const OleDBLookUps&) = delete;

    // Starts the SELECTs on the look-up session beside `database`, the connection's own session; null
    // where there is none.
    std::shared_ptr<OleDBLookUpTicket> Submit(const orvado::Connection& database,
                                              std::vector<OleDBLookUpTicket::Maker> selects);
    void Close() noexcept;

private:
    std::shared_ptr<OleDBLookUpWorker> worker_;
};

}  // namespace orvoledb
