/*
 * Creates a repository database for a test, fills it with rows and offers helpers to query it,
 * disturb it and load configurations from it. A Repository works over two connections: a plain one
 * that creates the schema and runs the test's SQL, and one through the product's adapter that is
 * opened when first asked for. The connect properties describe the same database to others; they
 * also travel to a child process through its environment, where ChildRepository puts them together
 * again. LoadBoth passes a configuration from the main side to the slave side through a memory
 * stream. RepositoryTest gives each test a repository of its own.
 */
#include "RepositoryFixture.h"

#include <cstdlib>

#include "KXStringStream.h"
#include "ORVRepositoryBuilder.h"
#include "engine/ORVAdapter.h"
#include "status/ORVStatus.h"

namespace servertest {

namespace {

// The rows hold irregular cases that tests can rely on, so tidying them changes what is covered.
// Some names differ only in case ('Client' and 'CLIENT', 'Plant' and 'plant'), class couple 42 has
// NULL in its script, batch size and expression columns, and couple 41 has a negative read size.
// Ranks do not follow insertion order: group 1 receives profile 5 with rank 2, then profile 1 with
// rank 1, then group 2 with rank 3, so by rank it reads 1, 5, group 2.
const std::vector<std::u16string> kFixture = {
    // Two component types; the instances of the first reach the repository's own database.
    u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (1, 'DB', 'OLEDB')",
    u"insert into ORV_COMPTYPE (COMPTYPEID, NAME, ADAPTERNAME) values (2, 'ERP', 'VORNIV')",
    u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (10, 1, 'Source', "
    u"'db1')",
    u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (11, 1, 'Target', NULL)",
    u"insert into ORV_COMPINSTANCE (COMPINSTANCEID, COMPTYPEID, NAME, SERVER) values (12, 2, 'Plant', 'erp')",
    u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (12, 'Client', '100')",
    u"insert into ORV_CONNECTPARAM (COMPINSTANCEID, NAME, VALUE) values (12, 'CLIENT', '200')",
    // Scripts: mapping, global, connection and class scripts.
    u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values "
    u"(30, 'MapOrders', 3, 0, 'Sub Map() : End Sub')",
    u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (31, 'Nightly', 4, 1, "
    u"NULL)",
    u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (32, 'OnConnect', 5, 0, "
    u"'x')",
    u"insert into ORV_SCRIPT (SCRIPTID, NAME, SCRIPTTYPE, TEXTREADONLY, TEXT) values (33, 'OrderClass', 1, "
    u"0, 'y')",
    u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (1, 32, 'connect')",
    u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (1, 33, 'ORDERS')",
    u"insert into ORV_SCRIPTCOMPTYPE (COMPTYPEID, SCRIPTID, NAME) values (2, 33, 'orders')",
    // Couples of types, of instances and of classes with their fields.
    u"insert into ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) values (5, 1, 1)",
    u"insert into ORV_COMPTYPECOUPLE (COMPTYPECOUPLEID, COMPTYPE1ID, COMPTYPE2ID) values (6, 1, 2)",
    u"insert into ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, COMPTYPECOUPLEID) "
    u"values (20, 10, 11, 5)",
    u"insert into ORV_COMPINSTCOUPLE (COMPINSTCOUPLEID, COMPINSTANCE1ID, COMPINSTANCE2ID, COMPTYPECOUPLEID) "
    u"values (21, 10, 12, 6)",
    u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, "
    u"CLASSDSTNAME, "
    u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) values "
    u"(40, 5, 30, 'Orders', 'ORDERS', 'ORDERS_COPY', 'PAID = 1', NULL, 1, 500, 100, 0, 0)",
    u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, "
    u"CLASSDSTNAME, "
    u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) values "
    u"(41, 5, 0, 'Orders back', 'ORDERS', 'ORDERS_COPY', NULL, 'X > 0', 0, -5, 0, 0, 1)",
    u"insert into ORV_CLASSCOUPLE (CLASSCOUPLEID, COMPTYPECOUPLEID, SCRIPTID, NAME, CLASSSRCNAME, "
    u"CLASSDSTNAME, "
    u"FILTERSRC, FILTERDST, DIRECTION, READBATCHSIZE, WRITEBATCHSIZE, FILTEREXPSRC, FILTEREXPDST) values "
    u"(42, 6, NULL, 'Items', 'ITEMS', 'MATERIAL', NULL, NULL, 1, NULL, NULL, NULL, NULL)",
    u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
    u"EXPRESSIONSRC) values (60, 40, 'ID', 'ID', 3, 0)",
    u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
    u"EXPRESSIONSRC) values (61, 40, 'NAME & CITY', 'TITLE', 21, 1)",
    u"insert into ORV_FIELDCOUPLE (FIELDCOUPLEID, CLASSCOUPLEID, FIELDSRCNAME, FIELDDSTNAME, EDITMODETYPE, "
    u"EXPRESSIONSRC) values (62, 42, 'CODE', 'MATNR', 0, 0)",
    // Profiles 1 and 5, groups 1 ("Everything", both profiles and group 2 side by side) and 2.
    u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (1, "
    u"'Daily', 1, 2, 0)",
    u"insert into ORV_PROFILE (PROFILEID, NAME, OPTIMIZEPROCESS, LOGLEVELTYPE, ERRTEMPLATE) values (5, "
    u"'Weekly', 0, 0, 1)",
    u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (1, 'Everything', 2)",
    u"insert into ORV_PROFGROUP (PROFGROUPID, NAME, EXECFLOWTYPE) values (2, 'Weekly only', 1)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (1, 0, 5, "
    u"2)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (1, 0, 1, "
    u"1)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (1, 2, 0, "
    u"3)",
    u"insert into ORV_PROFGROUPMEMBR (PROFGROUPID, MEMBRPROFGROUPID, MEMBRPROFILEID, RANK) values (2, 0, 5, "
    u"1)",
    // A data transfer, a script action (disabled) and a service with its parameters.
    u"insert into ORV_DATATRANSFER (DATATRANSFERID, CLASSCOUPLEID, DELETETYPE, TRANSFERTYPE, MATCHTYPE) "
    u"values (50, 40, 1, 3, 2)",
    u"insert into ORV_SCRIPTACTION (SCRIPTACTIONID, COMPTYPEDEP1ID, COMPTYPEDEP2ID, SCRIPTID, RUNTYPE) "
    u"values (51, 2, 1, 31, 1)",
    u"insert into ORV_SERVICE (SERVICEID, COMPTYPEID, COMPTYPEDEPID, NAME, RUNTYPE) values (52, 2, 0, "
    u"'RELEASE', 2)",
    u"insert into ORV_SERVICEPARAM (SERVICEID, NAME, VALUE) values (52, 'Plant', '1000')",
    u"insert into ORV_SERVICEPARAM (SERVICEID, NAME, VALUE) values (52, 'plant', '2000')",
    u"insert into ORV_SERVICEPARAM (SERVICEID, NAME, VALUE) values (52, 'Mode', 'A')",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (51, 1, 2, 1, 0)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (50, 1, 1, 3, 1)",
    u"insert into ORV_ACTION (ACTIONID, PROFILEID, RANK, ACTIONTYPE, ACTIONENABLE) values (52, 5, 1, 2, 1)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (1, 20, 0, 1)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (1, 0, 12, 2)",
    u"insert into ORV_COMPINSTPROF (PROFILEID, COMPINSTCOUPLEID, COMPINSTANCEID, RANK) values (5, 21, 0, 1)",
    // Properties of a type, of an instance (a secret) and of the installation.
    u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) values "
    u"(70, 'ORV_CompType', 1, 'Timeout', '30', 0)",
    u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) values "
    u"(71, 'ORV_COMPINSTANCE', 10, 'Password', 's3cret', 1)",
    u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) values "
    u"(72, NULL, 0, 'Owner', 'Operations', 0)",
    u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) values "
    u"(73, 'ORV_CompInstance', 10, 'Timeout', '45', NULL)",
    u"insert into ORV_PROPERTIES (PROPERTIESID, TABLENAME, RECORDID, NAME, VALUE, PASSWORD) values "
    u"(74, 'ORV_CompType', 1, 'Retries', '3', 0)",
};

}  // namespace

std::vector<std::u16string> FixtureRows() {
    return kFixture;
}

// Members are initialized in the order the class declares them, whatever this list says, so db_
// must be declared before sql_, which connects through it. The schema is created before the rows
// that need it. An exception from either step leaves the object unbuilt, and then the destructor
// below does not run.
Repository::Repository(adotest::Db db, const std::vector<std::u16string>& rows) : db_(db), sql_(db_.Connect()) {
    ORVRepositoryBuilder(sql_).Create();
    Execute(rows);
}

Repository::~Repository() {
    // Set only if Connection() was called. The adapter's connection is closed and let go before
    // the plain one.
    if (connection_) {
        connection_->Close();
    }
    connection_ = nullptr;
    sql_.Close();
}

void Repository::Execute(const std::u16string& sql) {
    sql_.Execute(sql);
}

// Runs the statements in the given order; an exception from one ends the loop, and those before it
// have already been executed.
void Repository::Execute(const std::vector<std::u16string>& statements) {
    for (const std::u16string& statement : statements) {
        Execute(statement);
    }
}

std::vector<std::string> Repository::Rows(const std::u16string& sql) {
    return RowsOf(sql_, sql);
}

// One string per record with the cells joined by |, for example "40|Orders". No records give an
// empty vector. A | inside a value cannot be told from the separator.
std::vector<std::string> RowsOf(orvado::Connection& connection, const std::u16string& sql) {
    std::vector<std::string> rows;
    for (orvado::Recordset rs = connection.Execute(sql); !rs.Eof(); rs.MoveNext()) {
        std::string row;
        for (size_t c = 0; c < rs.GetFields().Count(); ++c) {
            row += (c == 0 ? "" : "|") + adotest::Text(rs[c].GetValue());
        }
        rows.push_back(row);
    }
    return rows;
}

// Answers with the first column of the first record and ignores the rest. No record gives "none"
// and a NULL gives "null", so a test can tell the two apart.
std::string Repository::Scalar(const std::u16string& sql) {
    orvado::Recordset rows = sql_.Execute(sql);
    if (rows.Eof()) {
        return "none";
    }
    const orvado::Value& value = rows[0].GetValue();
    return value.IsNull() ? "null" : orvado::ToUtf8(value.ToText());
}

// Makes later writes of one kind to a table fail with the given text. The triggers fire per row,
// so an update or delete that matches nothing still succeeds. The message becomes part of the SQL
// and, in PostgreSQL, a format string, so it must hold neither an apostrophe nor a bare %.
void Repository::RefuseWrites(const std::u16string& table, const std::u16string& event,
                              const std::u16string& message) {
    // Event and table are both in the name, as in refuse_insert_ORDERS, so different events on one
    // table can be refused side by side; the same pair twice fails, because the name is taken.
    const std::u16string name = u"refuse_" + event + u"_" + table;
    if (IsSqlite()) {
        Execute(u"create trigger " + name + u" before " + event + u" on " + table + u" begin select raise(abort, '" +
                message + u"'); end");
        return;
    }
    // PostgreSQL needs the function before a trigger can name it. The $$ quoting lets the body
    // hold the message in ordinary single quotes.
    Execute(u"create function " + name + u"() returns trigger language plpgsql as $$ begin raise exception '" +
            message + u"'; end $$");
    Execute(u"create trigger " + name + u" before " + event + u" on " + table + u" for each row execute function " +
            name + u"()");
}

// For PostgreSQL only. Other sessions can still read the table in this mode, but their writes wait
// until Unlock. Whatever runs through Execute in between belongs to the same open transaction.
void Repository::LockTable(const std::u16string& table) {
    // PostgreSQL accepts the lock only inside a transaction and keeps it until that transaction
    // ends, which is why Unlock is simply a commit.
    sql_.BeginTrans();
    Execute(u"lock table " + table + u" in exclusive mode");
}

void Repository::Unlock() {
    sql_.CommitTrans();
}

// Tells whether some session is waiting for a lock on the table at this moment. The lock held by
// LockTable is a granted one and does not count. The name is lowered because PostgreSQL folds
// unquoted names to lower case.
bool Repository::HasWaiterOn(const std::u16string& table) {
    // Other tests' sessions wait on their own tables of the same name in other schemas.
    return Scalar(u"select count(*) from pg_locks l join pg_class c on c.oid = l.relation where not l.granted and "
                  u"c.relname = lower('" + table + u"') and c.relnamespace = (select oid from pg_namespace where "
                  u"nspname = current_schema())") != "0";
}

// Afterwards the table takes duplicate keys. It relies on the key being named PK_ and the table:
// an index of that name in SQLite, a constraint in PostgreSQL.
void Repository::DropKey(const std::u16string& table) {
    Execute(IsSqlite() ? u"drop index PK_" + table
                       : u"alter table " + table + u" drop constraint PK_" + table);
}

// Cuts the file name off the path, so "/tmp/a/repo.db" gives "/tmp/a"; empty when the database has
// no file.
std::string Repository::Folder() const {
    const std::string& file = db_.File();
    return file.empty() ? std::string() : file.substr(0, file.rfind('/'));
}

// Two entries, or four when the database has a user. AddRunData, ConnectArguments and
// ChildEnvironment pass on whatever is listed, but ChildRepository looks for fixed names, so a
// property added here must be added there too or the child opens without it.
std::vector<std::pair<std::u16string, std::u16string>> Repository::ConnectProperties() const {
    std::vector<std::pair<std::u16string, std::u16string>> properties = {
        {u"Provider", u"Other"}, {u"ConnectionString", db_.ConnectionString()}};
    if (!db_.User().empty()) {
        properties.emplace_back(u"User", db_.User());
        properties.emplace_back(u"Password", db_.Password());
    }
    return properties;
}

// Opens the database through the same adapter the product uses. Both failures throw with the
// adapter's own error text, so the result is never null.
KXSmartPtr<ORVConnection> OpenRepository(const std::vector<std::pair<std::u16string, std::u16string>>& properties) {
    ORVAdapter* adapter = ORVAdapter::gGetInstance(u"OLEDB");
    if (!adapter) {
        throw std::runtime_error("no database adapter: " + ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8());
    }
    ORVPropertyCollection collection;
    for (const auto& [name, value] : properties) {
        collection.Add(ORVProperty(KXString(name), ORVData(KXString(value)), 3));
    }
    KXSmartPtr<ORVConnection> connection = adapter->Open(u"ORVConfig", collection);
    if (!connection) {
        throw std::runtime_error("the repository does not open: " +
                                 ORVStatusText(ORVAdapter::gGetError(true)).AsUTF8());
    }
    return connection;
}

// The prefix keeps the properties apart from other variables: Provider becomes
// REPOSITORY_Provider=Other.
std::vector<std::string> Repository::ChildEnvironment(const std::string& scenario) const {
    std::vector<std::string> environment = {"ORV_CHILD_SCENARIO=" + scenario};
    for (const auto& [name, value] : ConnectProperties()) {
        environment.push_back("REPOSITORY_" + orvado::ToUtf8(name) + "=" + orvado::ToUtf8(value));
    }
    return environment;
}

KXSmartPtr<ORVConnection> ChildRepository() {
    std::vector<std::pair<std::u16string, std::u16string>> properties;
    for (const char* name : {"Provider", "ConnectionString", "User", "Password"}) {
        // A variable that is not set is skipped, so a database without a user is opened without
        // User and Password, just as in the parent.
        if (const char* value = std::getenv((std::string("REPOSITORY_") + name).c_str())) {
            properties.emplace_back(orvado::FromUtf8(name), orvado::FromUtf8(value));
        }
    }
    return OpenRepository(properties);
}

// Opened once and then reused until the destructor closes it. It is a different session from sql_,
// so work done through it can wait for a lock taken by LockTable, and it does not see what sql_
// has not committed.
ORVConnection& Repository::Connection() {
    if (!connection_) {
        connection_ = OpenRepository(ConnectProperties());
    }
    return *connection_;
}

// The main side loads from the database with the image as its stream, then the slave side loads
// from the bytes of that image, so the order is fixed. The slave loads even when the main side
// failed; the two statuses are kept apart for the caller to check. The result keeps a pointer to
// the repository's connection, so the repository must outlive its use.
std::unique_ptr<Loaded> LoadBoth(Repository& repository, const std::string& secretKeyFile) {
    auto loaded = std::make_unique<Loaded>();
    loaded->main.connection = &repository.Connection();
    loaded->main.secretKeyFile = secretKeyFile;
    loaded->main.stream = loaded->image.get();
    loaded->mainStatus = loaded->main.LoadConfiguration();
    KXMemoryBuffer bytes(loaded->image->GetBuffer(), loaded->image->Size());
    KXBinaryStream reader(bytes);
    loaded->slave.stream = &reader;
    loaded->slaveStatus = loaded->slave.LoadConfiguration();
    // The reader is a local of this function and would leave a dangling pointer in the returned
    // object.
    loaded->slave.stream = nullptr;
    return loaded;
}

std::string Listing(const ServerCfg::Cfg& cfg) {
    KXStringStream text;
    cfg.Print(text);
    return text.GetStr().AsUTF8();
}

std::string TextOf(const ORVStatus& status) {
    return ORVStatusText(status).AsUTF8();
}

// Lists the numbers in their order without the technical marker, so that a test can compare the
// entries that matter: 3050, 3121, 3111 gives 3050, 3111.
std::vector<int32_t> Numbers(const ORVStatus& status) {
    std::vector<int32_t> numbers;
    for (uint32_t i = 0; i < status.GetNbStatus(); ++i) {
        const int32_t number = status.Get(static_cast<int32_t>(i)).GetVal();
        if (number != ORVStatusNumber::TechnicalMarker) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

void RepositoryTest::SetUp() {
    // The adapter's error is static and so belongs to the process, not to one test; it is fetched
    // here and the result dropped.
    ORVAdapter::gGetError(true);
    repository = std::make_unique<Repository>(GetParam());
}

void RepositoryTest::TearDown() {
    // Goes first, so that the call below comes after the connections are closed.
    repository.reset();
    ORVAdapter::gGetError(true);
}

// GoogleTest builds test names from this, so it must be unique per database and hold only letters,
// digits and underscores.
std::string DbName(const ::testing::TestParamInfo<adotest::Db>& info) {
    return adotest::NameOf(info.param);
}

}  // namespace servertest
