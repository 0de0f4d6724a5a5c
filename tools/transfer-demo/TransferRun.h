// One table moved from a source database to a target database through the engine and the database
// adapter "OLEDB", as a server's action runs it: a match built by auto-match, targets found by their
// key, the action's CRC file, and AddObjectToReferencedList after each save.
//
//   orvdemo::Endpoint source{u"Driver=SQLite3;Database=/data/orders.db"};
//   orvdemo::TableTransfer transfer(source, target, u"demo_orders", u"/data/orders.crc");
//   if (!transfer.IsReady()) report(transfer.Status());
//   orvdemo::RunCounts full = transfer.Run(ORVAlgorithm::FullTransfer, ORVAlgorithm::KeyMatch);
//   orvdemo::RunCounts again = transfer.Run(ORVAlgorithm::CrcSkip, ORVAlgorithm::KeyMatch);
//
// - The connections are opened in the constructor and closed in the destructor; the password is a
//   secure connect property, never shown.
// - A full transfer writes the CRC file afresh; a CrcSkip run skips the source rows whose CRC is
//   unchanged since the last run and rewrites the file.
// - Each run starts from the first row of the source (nothing is resumed).
// - A connection lost during a run ends it with the cause in its status (the recorded communication
//   failure is cleared); the transfer's connections are gone then, and a new transfer goes on.
// - The counts come from the transfer's result records, one per object: a record with an error counts
//   as failed whatever its action. As the server does, the records are counted and let go at the end
//   of each of the target's transactions, so that a run holds about a write batch of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KXString.h"
#include "engine/ORVAlgorithm.h"
#include "status/ORVStatus.h"

class ORVClass;

namespace orvdemo {

// A database as the adapter opens it: an ODBC connection string and, where the database wants one,
// a login.
struct Endpoint {
    std::u16string connectionString;
    std::u16string user;
    std::u16string password;
};

struct RunCounts {
    uint32_t read = 0;
    uint32_t inserted = 0;
    uint32_t updated = 0;
    uint32_t unchanged = 0;  // skipped through the CRC file
    uint32_t failed = 0;
    double seconds = 0;           // of the transfer
    double cpuSeconds = 0;        // the process's CPU time (user and system, all threads) in the transfer
    double threadCpuSeconds = 0;  // the part of it on the transfer's own thread
    double releaseSeconds = 0;    // letting go of the transfer's objects and result records afterwards
    ORVStatus status;             // the transfer's own
    std::vector<ORVStatus> failures;  // of the first objects that failed, at most kFailuresKept
    static constexpr size_t kFailuresKept = 20;
};

class TableTransfer {
public:
    TableTransfer(const Endpoint& source, const Endpoint& target, const KXString& table,
                  const KXString& crcFile);
    ~TableTransfer();
    TableTransfer(const TableTransfer&) = delete;
    TableTransfer& operator=(const TableTransfer&) = delete;

    // Both connections are open, both have the table, and the match finds the target by its key.
    bool IsReady() const noexcept { return !status_.IsError(); }
    // Why it is not ready.
    const ORVStatus& Status() const noexcept { return status_; }

    // Read and write batches of 1,000 objects unless told otherwise: a write batch is one transaction.
    static constexpr uint32_t kBatchSize = 1000;
    RunCounts Run(ORVAlgorithm::DataTransferMode mode, ORVAlgorithm::TargetMatchMode matchMode,
                  uint32_t writeBatchSize = kBatchSize);

private:
    ORVStatus status_;
    KXString crcFile_;
    ORVClass* source_ = nullptr;
    ORVClass* target_ = nullptr;
};

// The text form of a status ("Error (3016): ..." with its context), as UTF-8.
std::string StatusText(const ORVStatus& status);

// "full transfer", "net change through the CRC file", ...; "key match (mode 2)", ...
std::string ModeName(ORVAlgorithm::DataTransferMode mode);
std::string MatchModeName(ORVAlgorithm::TargetMatchMode mode);

}  // namespace orvdemo
