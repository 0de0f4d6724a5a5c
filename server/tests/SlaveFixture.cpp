/*
 * Sets up a copy job that real slave processes can run, and takes it apart after each test. SetUp
 * fills an SQLite repository with the profile's rows, lets a main object adopt it, then opens a
 * job and a job action under outputId. StartSlave passes a new process that id, the callback and
 * the configuration image through Init3, and Execute then asks it to run the action. TearDown
 * waits for the tracked processes before it lets the databases go. The free functions fill and
 * read the databases over short connections of their own.
 */
#include "SlaveFixture.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "RpcActivation.h"
#include "ServerConfig/ORVIdAllocation.h"
#include "ServerConfig/ORVRunLog.h"
#include "ServerMain/ORVSlaveActivation.h"
#include "engine/ORVAdapter.h"

namespace servertest {

void CreateSalesTables(adotest::TestDatabase& source, adotest::TestDatabase& target) {
    for (adotest::TestDatabase* db : {&source, &target}) {
        orvado::Connection sql = db->Connect();
        sql.Execute(std::u16string(u"create table ") + (db == &source ? u"SALES" : u"SALES_COPY") +
                    u" (ID integer primary key, NAME varchar(40), AMOUNT double precision)");
        sql.Close();
    }
}

// The ids tie these rows together: instances 13 and 14 form couple 22, and action 53 of profile 7
// transfers class couple 43. Profile 7 and couple 22 must stay equal to kCopyProfile and
// kCopyCouple, by which SetUp finds them.
std::vector<std::u16string> CopyProfileRows(const std::u16string& sourceText, const std::u16string& targetText) {
    return {
        // The fixture's global script would run in every process: a specific one here.
        u"update ORV_SCRIPT set SCRIPTTYPE = 0 where SCRIPTID = 31",
        u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (3, 'Files', 'OLEDB')",
        u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (13, 3, 'Shop', NULL)",
        u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (14, 3, 'Archive', NULL)",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (13, 'Provider', 'Other')",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (13, 'ConnectionString', '" + sourceText +
            u"')",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (14, 'Provider', 'Other')",
        u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (14, 'ConnectionString', '" + targetText +
            u"')",
        u"insert into ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) values (7, 3, 3)",
        u"insert into ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, COMPTYPECOUPLEID) "
        u"values (22, 13, 14, 7)",
        u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, CLASSDSTNAME, "
        u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) values "
        u"(43, 7, NULL, 'Sales', 'SALES', 'SALES_COPY', NULL, NULL, 1, 500, 1000, 0, 0)",
        u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
        u"EXPRESSIONSRC) values (63, 43, 'ID', 'ID', 3, 0)",
        u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
        u"EXPRESSIONSRC) values (64, 43, 'NAME', 'NAME', 3, 0)",
        u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
        u"EXPRESSIONSRC) values (65, 43, 'AMOUNT', 'AMOUNT', 3, 0)",
        u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (7, 'Copy', 0, "
        u"0, 0)",
        u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) values "
        u"(53, 43, 0, 1, 2)",
        u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (53, 7, 1, 3, 1)",
        u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (7, 22, 0, 1)",
    };
}

void AddNoteProcedure(adotest::TestDatabase& db) {
    orvado::Connection sql = db.Connect();
    sql.Execute(u"create table NOTES (TEXT varchar(40))");
    sql.DefineProcedure(u"ADD_NOTE", {{u"TEXT", u"VARCHAR(40)"}}, u"insert into NOTES (TEXT) values (?)");
    sql.Close();
}

std::string Notes(adotest::TestDatabase& db) {
    // Over an empty table group_concat gives null, which coalesce turns into an empty text.
    return FirstRow(db, u"select coalesce(group_concat(TEXT, ','), '') from NOTES");
}

std::string SalesContents(adotest::TestDatabase& db, const char16_t* table) {
    // A count equal to the distinct count shows that no id came twice. After FillSales with 3 rows
    // the values are 3, 3, 6, 'sale 1', 'sale 3' and 9. Names compare as text, so with 10 rows the
    // greatest is 'sale 9', not 'sale 10'.
    return FirstRow(db, std::u16string(u"select count(*), count(distinct ID), sum(ID), min(NAME), max(NAME), "
                                       u"sum(AMOUNT) from ") + table);
}

void FillSales(adotest::TestDatabase& source, int rows) {
    orvado::Connection sql = source.Connect();
    // The recursion starts at 1 and adds rows while i is below the limit: 3 gives amounts 1.5, 3
    // and 4.5. ID is the primary key, so a second fill of the same table fails.
    sql.Execute(u"insert into SALES (ID, NAME, AMOUNT) with recursive n(i) as (select 1 union all select i + 1 "
                u"from n where i < " +
                Decimal(rows) + u") select i, 'sale ' || i, i * 1.5 from n");
    sql.Close();
}

std::vector<std::u16string> TargetLoginRows(const adotest::TestDatabase& target) {
    return {u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (14, 'User', '" + target.User() + u"')",
            u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (14, 'Password', '" +
                target.Password() + u"')"};
}

std::string FirstRow(adotest::TestDatabase& db, const std::u16string& sql) {
    orvado::Connection connection = db.Connect();
    orvado::Recordset rows = connection.Execute(sql);
    std::string text;
    for (size_t i = 0; i < rows.GetFields().Count(); ++i) {
        // The bar goes before each value but the first, so a single column comes back bare.
        text += (i ? "|" : "") + adotest::Text(rows[i].GetValue());
    }
    // The recordset is dropped before the connection it came from closes.
    rows = orvado::Recordset();
    connection.Close();
    return text;
}

// The ASSERT checks leave SetUp at the first failure, and TearDown still runs then, so whatever
// TearDown touches must be either ready or recognisably unset.
void SlaveTest::SetUp() {
    ORVAdapter::gGetError(true);
    ForgetReservedIds();
    repository = std::make_unique<Repository>(adotest::Db::SQLite);
    source = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
    target = std::make_unique<adotest::TestDatabase>(adotest::Db::SQLite);
    CreateSalesTables(*source, *target);
    repository->Execute(CopyProfileRows(source->ConnectionString(), target->ConnectionString()));

    // These run after the copy profile's rows, so a case can change those as well as add its own.
    repository->Execute(ExtraRows());
    ASSERT_EQ(orvcom::CreateObject(&main), S_OK);
    // This reference is the fixture's own, given back by Release in TearDown.
    main->AddRef();
    const ORVStatus adopted = Adopt(*main, repository->Connection());
    ASSERT_TRUE(adopted.IsOk()) << TextOf(adopted);
    ORVPropertyCollection properties;
    for (const auto& [name, value] : repository->ConnectProperties()) {
        properties.Add(ORVProperty(KXString(name), ORVData(KXString(value)), 3));
    }
    main->SetRepositoryAdapter(ORVAdapter::gGetInstance(u"OLEDB"), properties);

    orvcom::Object<EventSink<IORVServerMainEvents2>>* made = nullptr;
    ASSERT_EQ(orvcom::CreateObject(&made, events, "v2", S_OK), S_OK);
    // The query takes the reference that keeps the sink alive; `made` is a plain pointer and holds
    // none.
    ASSERT_EQ(made->QueryInterface(IUnknown::iid, sinkHold.PutVoid()), S_OK);
    orvcom::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(main->FindConnectionPoint(IORVServerMainEvents2::iid, point.Put()), S_OK);
    ASSERT_EQ(point->Advise(sinkHold.Get(), &eventsCookie), S_OK);

    ORVStatus opened;
    callback = main->CreateSlaveCallback(opened);
    ASSERT_TRUE(callback) << TextOf(opened);
    auto* profile = dynamic_cast<ServerCfg::ProfileAction*>(main->GetConfig()->GetProfileP(kCopyProfile));
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(main->StartLogJob(profile, -1, nullptr), nullptr);
    // CopyProfileRows gives the profile one action, the transfer, so it is the first here unless
    // ExtraRows ranks another before it.
    record.action = profile->actions[0];
    record.instanceCouple = main->GetConfig()->GetCompInstCouple(kCopyCouple).GetPtr();
    // The main's callback, its job action and the slave must all use this one id; Init passes it
    // on to the slave.
    outputId = main->NewThreadId();
    main->OpenJobAction(outputId, record, 0);
    // Set only once the action is open, so that TearDown after an early failure does not end an
    // action that never began.
    jobActionOpen = true;
    callback->ResetJobActionFlags(outputId, &record, 0);
}

// The order matters: the job action ends before its job, the slaves exit before the databases they
// may still have open go, and the main is released before the repository it works on.
void SlaveTest::TearDown() {
    if (main) {
        if (jobActionOpen) {
            EndJobAction();
        }
        if (callback) {
            callback->Close();
            callback = nullptr;
        }
        ORVStatus run;
        main->EndLogJob(kCopyProfile, 2, run);
        // Each slave gets up to 20 seconds. A late one is reported with EXPECT rather than ASSERT,
        // so the rest of the cleanup still happens.
        for (const std::shared_ptr<orvrpc::ServerProcess>& process : processes) {
            EXPECT_TRUE(process->WaitExit(20000).has_value()) << "a slave outlived its test";
        }
        processes.clear();
        main->Output().WaitUntilDrained();
        main->Release();
        main = nullptr;
    }
    // Let go after the main, which was given this sink through Advise and is not unadvised here.
    sinkHold = nullptr;
    target.reset();
    source.reset();
    repository.reset();
    ForgetReservedIds();
    ORVAdapter::gGetError(true);
}

void SlaveTest::FillSource(int rows) {
    FillSales(*source, rows);
}

int64_t SlaveTest::TargetCount() {
    orvado::Connection sql = target->Connect();
    orvado::Recordset rows = sql.Execute(u"select count(*) from SALES_COPY");
    const int64_t count = std::stoll(adotest::Text(rows[0].GetValue()));
    rows = orvado::Recordset();
    sql.Close();
    return count;
}

// Without the image the slave gets a size of 0 and an array of no elements, and nothing is copied.
// The main must have its configuration loaded, as its stream is read in either case.
HRESULT SlaveTest::Init(IORVServerSlave5* slave, bool withImage, int32_t verbose, IORVAbortObject** abort) {
    KXBinaryStream& image = *main->GetConfig()->stream;
    const auto size = static_cast<int32_t>(withImage ? image.Size() : 0);
    orvcom::Variant buffer;
    buffer.vt = VT_ARRAY | VT_UI1;
    buffer.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(size));
    if (size > 0) {
        void* data = nullptr;
        SafeArrayAccessData(buffer.parray, &data);
        std::memcpy(data, image.GetBuffer(), static_cast<size_t>(size));
        SafeArrayUnaccessData(buffer.parray);
    }
    // The explicit lengths count the written null as part of the string: 7 characters and the null
    // make 8, and "ENU" with its null makes 4. Without them the view would end before the null.
    const orvcom::Bstr name(std::u16string_view(u"Slave 1\0", 8));
    const orvcom::Bstr language(std::u16string_view(u"ENU\0", 4));
    return slave->Init3(outputId, name.Get(), callback.Get(), size, buffer, language.Get(), verbose, VARIANT_FALSE,
                        VARIANT_FALSE, VARIANT_FALSE, abort);
}

// Returns null only when the process could not be made. A failed Init3 is reported, but the slave
// is still returned, so a test that goes on must expect an unbound one.
orvcom::ComPtr<IORVServerSlave5> SlaveTest::StartSlave(int32_t verbose) {
    orvcom::ComPtr<IORVServerSlave5> slave;
    const HRESULT made = CreateSlaveProcess(u"", slave.Put());
    EXPECT_EQ(made, S_OK);
    if (FAILED(made)) {
        return nullptr;
    }
    // Tracked before Init3, so TearDown waits for the process even when binding fails.
    Track(slave.Get());
    orvcom::ComPtr<IORVAbortObject> abort;
    const HRESULT bound = Init(slave.Get(), true, verbose, abort.Put());
    EXPECT_EQ(bound, S_OK) << events.Text();
    EXPECT_TRUE(abort);
    return slave;
}

// Only the call's result reaches the test; the replay, skip and property outputs are dropped. The
// slave must be bound by Init first.
HRESULT SlaveTest::Execute(IORVServerSlave5* slave, uint32_t index, int32_t couple, int32_t profile,
                           int32_t instance) {
    ORVCommFailureEnum replay = ORV_NOCOMMFAILURE;
    orvcom::Bstr replayParam;
    int32_t skip = 0;
    int32_t deltaSize = 0;
    int32_t userSize = 0;
    orvcom::Variant delta;
    orvcom::Variant user;
    const orvcom::Bstr arg(u"");
    return slave->ExecuteAction4(profile, index, couple, instance, arg.Get(), 0, &replay, replayParam.Put(), &skip,
                                 4096, &deltaSize, &delta, 4096, &userSize, &user);
}

// Keeps a share of the process record, so it can still be waited for once the test has released
// its proxy. An object with no process behind it adds nothing.
void SlaveTest::Track(IUnknown* slave) {
    if (std::shared_ptr<orvrpc::ServerProcess> process = orvrpc::ProcessOf(slave)) {
        processes.push_back(std::move(process));
    }
}

void SlaveTest::EndJobAction() {
    main->EndLogJobAction(outputId, 0);
    // Cleared so that TearDown does not end the same action a second time.
    jobActionOpen = false;
}

std::u16string SlaveTest::EndJobActionGivingId() {
    const ORVLogJobAction* action = main->FindLogJobAction(outputId);
    // The id is copied into text first, because the action is not to be used once it has ended.
    const std::u16string id = action ? Decimal(action->GetJobActionId()) : std::u16string();
    EndJobAction();
    return id;
}

pid_t SlavePid(IUnknown* slave) {
    const std::shared_ptr<orvrpc::ServerProcess> process = orvrpc::ProcessOf(slave);
    return process ? process->Pid() : -1;
}

}  // namespace servertest
