// Sessions beside a connection's own on which its classes' iterators stream their rows, so that a
// read of any size holds a few rows at a time and goes on while the connection's own session writes,
// commits and looks up (a transfer's target may be the same connection).
//
//   OleDBReaders readers;                                     // a member of the connection
//   std::unique_ptr<OleDBReader> reader = readers.Take(database, settings);
//   if (reader) rows = reader->Session().ExecuteStreamed(select);
//   ...                                                       // read to the end:
//   reader->Finished();                                       // it serves the next read
//
// - Native sessions only (Connection::OpenTwin), opened at the first read and kept for the next ones,
//   at most kMaxReaders at a time; none where a twin cannot be opened (ODBC), nor after one failed to
//   open: the connection's own session reads then, as it did before.
// - Only where the twin sees the rows the connection's own session would see (TwinSeesTheSame): the
//   caller asks that, once the connection's queued writes are sent.
// - A reader let go before its rows are read to their end is closed, which ends its statement on the
//   server; one whose rows were read waits for the next read. Close (the connection's) closes every
//   reader, so that a walk under way fails its next step as on the connection's own session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Ado.h"

namespace orvoledb {

class OleDBReaderPool;

class OleDBReader {
public:
    OleDBReader(std::shared_ptr<OleDBReaderPool> pool, orvado::Connection session, uint64_t id);
    ~OleDBReader();
    OleDBReader(const OleDBReader&) = delete;
    OleDBReader& operator=(const OleDBReader&) = delete;

    orvado::Connection& Session() noexcept { return session_; }
    // The rows were read to their end, or the statement failed: the session may serve the next read.
    void Finished() noexcept { finished_ = true; }

private:
    std::shared_ptr<OleDBReaderPool> pool_;
    orvado::Connection session_;
    uint64_t id_;
    bool finished_ = false;
};

class OleDBReaders {
public:
    static constexpr size_t kMaxReaders = 4;

    OleDBReaders();
    ~OleDBReaders();
    OleDBReaders(const OleDBReaders&) = delete;
    OleDBReaders& operator=(const OleDBReaders&) = delete;

    // A session beside `database` to read on; null where none can be had. A new one first runs
    // `settings`, the statements that made the connection's own session what it is.
    std::unique_ptr<OleDBReader> Take(const orvado::Connection& database,
                                      const std::vector<std::u16string>& settings);
    void Close() noexcept;

private:
    std::shared_ptr<OleDBReaderPool> pool_;
};

}  // namespace orvoledb
