// Real slave processes driven from a test: the slave class registered in a registry store of the
// test run ("orv-server -slave"), a main object on an SQLite repository with a data transfer of its
// own (SALES of one SQLite file into SALES_COPY of another, match mode 2), the main's callback, a job
// action for the slave's output id, and the configuration image the main loaded.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "AdoTestDb.h"
#include "ORVServerLib.h"
#include "RpcActivation.h"
#include "RepositoryFixture.h"
#include "ServerMain/ORVExecutionAction.h"
#include "ServerMain/ORVServerMain.h"
#include "ServerMainFixture.h"
#include "ServerSlaveCallback/ORVServerSlaveCallback.h"
#include "SlaveRegistration.h"

namespace servertest {

// SALES in the source and SALES_COPY in the target: ID (the key), NAME, AMOUNT.
void CreateSalesTables(adotest::TestDatabase& source, adotest::TestDatabase& target);
// The rows of the profile "Copy": SALES of the instance Files.Shop into SALES_COPY of Files.Archive
// (match mode 2, full transfer, log level 0), each instance reached by its connection string.
std::vector<std::u16string> CopyProfileRows(const std::u16string& sourceText, const std::u16string& targetText);
// Fills SALES with `rows` rows (ids 1 to rows).
void FillSales(adotest::TestDatabase& source, int rows);
// The login of the copy profile's target instance (Files.Archive) for `target`.
std::vector<std::u16string> TargetLoginRows(const adotest::TestDatabase& target);
// The first row of a query on a test database, its values joined by "|".
std::string FirstRow(adotest::TestDatabase& db, const std::u16string& sql);
// The kept procedure ADD_NOTE(TEXT) of an SQLite file, which adds a row to NOTES.
void AddNoteProcedure(adotest::TestDatabase& db);
// The texts in NOTES, "," between them.
std::string Notes(adotest::TestDatabase& db);
// What a table of the SALES shape holds, in one row: count, distinct ids, their sum, the least and
// greatest name, the sum of the amounts.
std::string SalesContents(adotest::TestDatabase& db, const char16_t* table);

// The repository's ids of the test's transfer.
inline constexpr int32_t kCopyProfile = 7;
inline constexpr int32_t kCopyCouple = 22;

class SlaveTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { RegisterSlaveClass(); }
    void SetUp() override;
    void TearDown() override;

    // Fills SALES with `rows` rows (ids 1 to rows).
    void FillSource(int rows);
    int64_t TargetCount();
    // The same while a slave may write: throws when the file is locked.
    int64_t TargetCountNow() { return TargetCount(); }
    // A new slave process, bound by Init3 with the configuration image (verbose as given).
    orvcom::ComPtr<IORVServerSlave5> StartSlave(int32_t verbose = 0);
    // Init3 of that slave; the abort object in *abort.
    HRESULT Init(IORVServerSlave5* slave, bool withImage, int32_t verbose, IORVAbortObject** abort);
    // ExecuteAction4 of the copy (or of the action given) with empty property buffers of 4,096 bytes.
    HRESULT Execute(IORVServerSlave5* slave, uint32_t index = 0, int32_t couple = kCopyCouple,
                    int32_t profile = kCopyProfile, int32_t instance = 0);
    // Rows a case adds to the repository before the main loads it.
    virtual std::vector<std::u16string> ExtraRows() const { return {}; }
    // Ends the job action of the slave's output id: its rows are written when this returns.
    void EndJobAction();
    // The same, giving the ended job action's id as SQL text ("" when the main has none).
    std::u16string EndJobActionGivingId();
    // The slave's process is waited for before the test's databases go: it may still close them.
    void Track(IUnknown* slave);
    std::string Sql(const std::u16string& sql) { return repository->Scalar(sql); }

    std::unique_ptr<Repository> repository;
    std::unique_ptr<adotest::TestDatabase> source;
    std::unique_ptr<adotest::TestDatabase> target;
    orvcom::Object<ORVServerMain>* main = nullptr;
    orvcom::ComPtr<ORVServerSlaveCallback> callback;
    ExecutionAction record;
    int32_t outputId = 0;
    bool jobActionOpen = false;
    EventLog events;
    uint32_t eventsCookie = 0;
    orvcom::ComPtr<IUnknown> sinkHold;
    std::vector<std::shared_ptr<orvrpc::ServerProcess>> processes;
};

// The pid of the process behind a slave's proxy; -1 when none.
pid_t SlavePid(IUnknown* slave);

}  // namespace servertest
