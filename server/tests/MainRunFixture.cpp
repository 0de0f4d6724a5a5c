/*
 * Builds a repository filled with runnable profiles and groups, and a main object that loads it
 * from a command line. The rows go in first, then the tables and connect parameters that make the
 * component instances reachable; both use the same instance ids. The connect properties of the
 * repository are the common source: they become rows for the instances and switches for the main
 * object. RunTest ties this together for each database, and its Load may be called only after
 * SetUp has made the repository and the main object.
 */
#include "MainRunFixture.h"

#include "ServerConfig/ORVIdAllocation.h"
#include "SlaveRegistration.h"

namespace servertest {

namespace {

// The rows are executed in list order and hang together by id. An action shares its id with the
// row that details it: type 3 with ORV_DATATRANSFER (50, 53, 54, 55), type 1 with ORV_SCRIPTACTION
// (51, 56). Transfer 54 belongs to type couple 6, for which there is no instance couple, and
// profile 2 has no ORV_COMPINSTPROF row. In ORV_PROFGROUPMEMBR the unused one of the two member
// columns is 0, so groups 4, 5 and 6 form the ring 4 to 5 to 6 to 4.
const std::vector<std::u16string> kRunRows = {
    u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (1, 'DB', 'OLEDB')",
    u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (2, 'ERP', 'VORNIV')",
    u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (10, 1, 'Source', NULL)",
    u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (11, 1, 'Target', NULL)",
    u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (12, 1, 'Copy', NULL)",
    // The script action fails fatally, which aborts a run that reaches it.
    u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (31, 'Nightly', 0, 0, "
    u"'Sub Main() : End Sub\nSub RunScript(a, b)\n  LogMsg.RaiseFatal \"Nightly stops the run\"\nEnd Sub')",
    u"insert into ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) values (5, 1, 1)",
    u"insert into ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) values (6, 1, 2)",
    u"insert into ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, COMPTYPECOUPLEID) "
    u"values (20, 10, 11, 5)",
    u"insert into ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, COMPTYPECOUPLEID) "
    u"values (21, 10, 12, 5)",
    u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, "
    u"CLASSDSTNAME, "
    u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) values "
    u"(40, 5, 0, 'Orders', 'ORDERS', 'ORDERS_COPY', NULL, NULL, 1, 0, 0, 0, 0)",
    u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, "
    u"CLASSDSTNAME, "
    u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) values "
    u"(41, 5, 0, 'Items', 'ITEMS', 'ITEMS_COPY', NULL, NULL, 1, 0, 0, 0, 0)",
    u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, "
    u"CLASSDSTNAME, "
    u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) values "
    u"(42, 6, 0, 'Material', 'ITEMS', 'MATERIAL', NULL, NULL, 1, 0, 0, 0, 0)",
    u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values "
    u"(1, 'Daily', 0, 2, 0)",
    u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values "
    u"(2, 'Broken', 0, 2, 0)",
    u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values "
    u"(3, 'Nothing', 0, 2, 0)",
    u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values "
    u"(4, 'Wide', 1, 2, 0)",
    u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) "
    u"values "
    u"(50, 40, 1, 1, 2)",
    u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) "
    u"values "
    u"(53, 41, 1, 1, 2)",
    u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) "
    u"values "
    u"(54, 42, 1, 1, 2)",
    u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) "
    u"values "
    u"(55, 40, 1, 1, 2)",
    u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) "
    u"values "
    u"(51, 1, 0, 31, 1)",
    u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) "
    u"values "
    u"(56, 1, 0, 31, 1)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (50, 1, 1, 3, 1)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (53, 1, 2, 3, 1)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (51, 1, 3, 1, 1)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (54, 2, 1, 3, 1)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (55, 4, 1, 3, 1)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (56, 4, 2, 1, 1)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (1, 20, 0, 1)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (1, 0, 11, 2)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (4, 20, 0, 1)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (4, 21, 0, 2)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (4, 0, 11, 3)",
    u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (1, 'Serial', 1)",
    u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (2, 'Parallel', 2)",
    u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (4, 'CycleA', 1)",
    u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (5, 'CycleB', 1)",
    u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (6, 'CycleC', 1)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (1, 0, 2, "
    u"1)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (1, 0, 1, "
    u"2)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (2, 0, 2, "
    u"1)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (2, 0, 1, "
    u"2)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (4, 5, 0, "
    u"1)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (5, 6, 0, "
    u"1)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (6, 4, 0, "
    u"1)",
    u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
    u"EXPRESSIONSRC) values (66, 40, 'ID', 'ID', 3, 0)",
    u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
    u"EXPRESSIONSRC) values (67, 40, 'NAME', 'NAME', 3, 0)",
    u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
    u"EXPRESSIONSRC) values (68, 41, 'ID', 'ID', 3, 0)",
    u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
    u"EXPRESSIONSRC) values (69, 41, 'NAME', 'NAME', 3, 0)",
    // A failing action is not replayed: these runs are about plans and job rows.
    u"update ORV_SYSPARAM set PARAMVALUE = '0' where PARAMNUMBER = (select TYPENUMBER from ORV_SYSPARAMTYPE "
    u"where TYPENAME = 'REPLAY_MAX_NUMBER')",
};

}  // namespace

// Hands out a copy, so a caller can append rows of its own without changing those of other tests.
std::vector<std::u16string> RunRows() {
    return kRunRows;
}

// Goes with RunRows: the tables are those its class couples name and the ids those of its three
// instances. With a database user there are four connect properties, which makes 4 + 3 * 4 = 16
// statements; without one there are two, which makes 10.
void AddRunData(Repository& repository) {
    std::vector<std::u16string> rows;
    for (const char16_t* table : {u"ORDERS", u"ITEMS", u"ORDERS_COPY", u"ITEMS_COPY"}) {
        // The conversion to std::u16string is needed, because a literal and a plain pointer cannot
        // be joined with +.
        rows.push_back(std::u16string(u"create table ") + table + u" (ID integer primary key, NAME varchar(40))");
    }
    // All three instances get the connect properties of the repository itself, so source, target
    // and copy are one database and differ only in the table names.
    for (const char16_t* instance : {u"10", u"11", u"12"}) {
        for (const auto& [name, value] : repository.ConnectProperties()) {
            rows.push_back(std::u16string(u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (") +
                           instance + u", '" + name + u"', '" + value + u"')");
        }
    }
    repository.Execute(rows);
}

// Turns each property into one switch word, for example Provider and Other into "/Provider:Other".
// Without a database user there is no password to leave out, and both values of withPassword give
// the same words.
std::vector<std::string> ConnectArguments(const Repository& repository, bool withPassword) {
    std::vector<std::string> words;
    for (const auto& [name, value] : repository.ConnectProperties()) {
        if (name != u"Password" || withPassword) {
            words.push_back("/" + orvado::ToUtf8(name) + ":" + orvado::ToUtf8(value));
        }
    }
    return words;
}

// The words come in as UTF-8 and are converted one by one. Quoting keeps a value with blanks, such
// as a connection string, together as one word. The characters given to the constructor cover the
// form ConnectArguments writes, a leading / and a : between name and value.
KXCommandLine ArgumentLine(const std::vector<std::string>& words) {
    KXString line = u"orv-server";
    for (const std::string& word : words) {
        KXString text;
        text.SetFromUTF8(word);
        line += u" " + KXCommandLine::Quote(text);
    }
    return KXCommandLine(line, u"-/", u":=", false);
}

void RunTest::SetUp() {
    // The actions run in slave processes of the server program.
    RegisterSlaveClass();
    // The repository comes first: AddRunData writes into it, and Load later takes its connect
    // switches from it.
    repository = std::make_unique<Repository>(GetParam(), RunRows());
    AddRunData(*repository);
    // Reserved ids are not held by the repository object, so they are dropped both here and in
    // TearDown; each test has a new repository, for which ids reserved from another one mean
    // nothing.
    ForgetReservedIds();
    ASSERT_EQ(orvcom::CreateObject(&main), S_OK);
    // Takes the reference that TearDown releases.
    main->AddRef();
}

// Runs even when SetUp failed halfway, hence the test of main. The main object goes before the
// repository, because after a Load it may still be using that database.
void RunTest::TearDown() {
    if (main) {
        main->Release();
        main = nullptr;
    }
    ForgetReservedIds();
    repository.reset();
}

// The extra words follow the connect switches on the line. The status is returned unchecked, so
// that a test can also expect a load to fail.
ORVStatus RunTest::Load(const std::vector<std::string>& extra) {
    std::vector<std::string> words = ConnectArguments(*repository, true);
    words.insert(words.end(), extra.begin(), extra.end());
    // A named object, because the call below takes its address.
    const KXCommandLine line = ArgumentLine(words);
    return main->LoadConfigFromArguments(false, &line);
}

}  // namespace servertest
