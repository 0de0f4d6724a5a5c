// The adapter's connect properties, their evaluation per provider, their text form, the plans of the
// providers and the catalogue, without a database.
#include <gtest/gtest.h>

#include <memory>

#include "ErpTestDb.h"
#include "OleDBCatalogue.h"
#include "erp/OleDBAdapter.h"
#include "erp/OleDBClass.h"
#include "erp/OleDBConnection.h"

using namespace orverp;
using erptest::U8;

namespace {

// The property must be in the collection, as the result of Find is used unchecked.
uint32_t FlagsOf(ORVPropertyCollection& properties, const char16_t* name) {
    return properties.Find(name)->GetType();
}

// Sets the provider as a writer of the collection would, then evaluates.
ORVStatus Evaluated(ORVPropertyCollection& properties, const char16_t* provider) {
    // The outcome of Set is not looked at, so a value that the choices refuse would go unnoticed
    // here. The test of an unknown provider therefore replaces the whole property first.
    properties.Find(u"Provider")->Set(ORVData(provider));
    return EvalConnectProperties(properties);
}

// The login is the same for every plan, u and p, so the rows below can tell where it ends up. The
// other values are given by position: data source, server, database, connection string.
orvoledb::OleDBConnectValues Values(std::u16string provider, std::u16string dataSource = {},
                                    std::u16string server = {}, std::u16string database = {},
                                    std::u16string connectionString = {}) {
    orvoledb::OleDBConnectValues values;
    values.provider = std::move(provider);
    values.user = u"u";
    values.password = u"p";
    values.dataSource = std::move(dataSource);
    values.server = std::move(server);
    values.database = std::move(database);
    values.connectionString = std::move(connectionString);
    return values;
}

}  // namespace

TEST(ErpProperties, TheSevenAsCreated) {
    const KXSmartPtr<ORVPropertyCollection> p = NewConnectProperties();
    const struct {
        const char16_t* name;
        uint32_t flags;
    } rows[] = {{u"Provider", 0xCB}, {u"User", 0x0B},     {u"Password", 0x13},        {u"DataSource", 0x04},
                {u"Server", 0x04},   {u"Database", 0x08}, {u"ConnectionString", 0x08}};
    // Stops the test on a mismatch, because the loop indexes the collection by the rows of the
    // table.
    ASSERT_EQ(p->size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ORVProperty& property = (*p)[i];
        EXPECT_EQ(U8(property.Name()), U8(rows[i].name));
        EXPECT_EQ(property.GetType(), rows[i].flags) << U8(rows[i].name);
        EXPECT_TRUE(property.Caption().IsNull()) << U8(rows[i].name);
        // Properties such as DataSource are created without the read flag, so the value is looked
        // at through a copy that has it. The collection under test keeps its flags.
        ORVProperty readable = property;
        readable.SetType(ORVProperty::Read);
        EXPECT_EQ(U8(readable.Value().AsString()), "") << U8(rows[i].name);
        // Provider, the first of the seven, is the one with a list of choices.
        EXPECT_EQ(property.HasChoice(), i == 0) << U8(rows[i].name);
    }
    std::vector<std::string> choices;
    for (const KXString& choice : p->Find(u"Provider")->GetChoice()) {
        choices.push_back(U8(choice));
    }
    // The order counts too; it is the one in which the adapter's message about an unknown provider
    // names them.
    EXPECT_EQ(choices, (std::vector<std::string>{"Oracle", "Informix", "SQLServer", "Other"}));
}

// Each provider gives the same flags whichever provider the collection had before, and never
// touches User and Password.
TEST(ErpProperties, EachProviderSwitchesReadAndWrite) {
    // Compared with the flags as created, a provider adds 0x03 to the properties it uses and
    // leaves the rest alone. Oracle turns DataSource from 0x04 into 0x07; Other turns
    // ConnectionString from 0x08 into 0x0B. The last row repeats Oracle in lower case, since case
    // must not matter.
    const struct {
        const char16_t* provider;
        uint32_t dataSource, server, database, connectionString;
    } rows[] = {
        {u"Oracle", 0x07, 0x04, 0x08, 0x08},  {u"Informix", 0x07, 0x04, 0x0B, 0x08},
        {u"SQLServer", 0x04, 0x07, 0x0B, 0x08}, {u"Other", 0x04, 0x04, 0x08, 0x0B},
        {u"oracle", 0x07, 0x04, 0x08, 0x08},
    };
    // The null entry stands for a collection fresh from the adapter, evaluated for no provider
    // yet.
    const char16_t* before[] = {nullptr, u"Oracle", u"Informix", u"SQLServer", u"Other"};
    for (const auto& row : rows) {
        for (const char16_t* earlier : before) {
            // Made anew for each pair, so that a flag left switched on can come from the one
            // earlier provider alone. After Informix, for example, Oracle has to take Database
            // back from 0x0B to 0x08.
            KXSmartPtr<ORVPropertyCollection> p = NewConnectProperties();
            if (earlier) {
                ASSERT_TRUE(Evaluated(*p, earlier).IsOk());
            }
            const std::string what = U8(row.provider) + " after " + (earlier ? U8(earlier) : "the adapter's table");
            ASSERT_TRUE(Evaluated(*p, row.provider).IsOk()) << what;
            EXPECT_EQ(FlagsOf(*p, u"DataSource"), row.dataSource) << what;
            EXPECT_EQ(FlagsOf(*p, u"Server"), row.server) << what;
            EXPECT_EQ(FlagsOf(*p, u"Database"), row.database) << what;
            EXPECT_EQ(FlagsOf(*p, u"ConnectionString"), row.connectionString) << what;
            EXPECT_EQ(FlagsOf(*p, u"User"), 0x0Bu) << what;
            EXPECT_EQ(FlagsOf(*p, u"Password"), 0x13u) << what;
        }
    }
}

TEST(ErpProperties, AFailedEvaluationChangesNothing) {
    KXSmartPtr<ORVPropertyCollection> p = NewConnectProperties();
    // Informix is a telling start: its flags for Database and DataSource differ from those as
    // created, so a reset or a half-done change would show.
    ASSERT_TRUE(Evaluated(*p, u"Informix").IsOk());
    // A value the choices would refuse, put there as a caller that builds its own collection may.
    *p->Find(u"Provider") = ORVProperty(u"Provider", ORVData(u"Sybase"), 0xCB);
    const ORVStatus unknown = EvalConnectProperties(*p);
    EXPECT_TRUE(unknown.IsError());
    EXPECT_EQ(unknown.GetVal(), -1);
    EXPECT_EQ(U8(unknown.GetMsg()), "The provider is not one of Oracle, Informix, SQLServer and Other.");
    // Still Informix's flags, 0x0B here and 0x07 for DataSource: the unknown provider was refused
    // before a flag was written.
    EXPECT_EQ(FlagsOf(*p, u"Database"), 0x0Bu);
    EXPECT_EQ(FlagsOf(*p, u"DataSource"), 0x07u);

    // Now the provider is a known one but a property it has to switch is gone.
    ASSERT_TRUE(p->Delete(u"ConnectionString").IsOk());
    const ORVStatus missing = Evaluated(*p, u"Other");
    EXPECT_EQ(missing.GetVal(), 3058);
    // Other would set Database to 0x08. That it still has 0x0B shows that the missing property is
    // noticed before the others are changed.
    EXPECT_EQ(FlagsOf(*p, u"Database"), 0x0Bu);
}

TEST(ErpProperties, TheTextFormReadsTheSevenOptions) {
    // Options may start with a slash or a hyphen, and their names ignore case. A hyphen inside a
    // value, as in s3cret-pw, starts no new option, and the connection string keeps its own
    // semicolon and equals signs.
    const KXSmartPtr<ORVPropertyCollection> p =
        PropertiesFromText(u"/provider:other -USER:erp /Password:s3cret-pw /ConnectionString:Driver=SQLite3;Database=x");
    // Options that the text leaves out are still there, with an empty value, in the adapter's
    // order. The flags are not those of an evaluated collection: each has 3, and Password has 19,
    // which is the 0x13 it is created with.
    const struct {
        const char16_t* name;
        const char* value;
        uint32_t flags;
    } rows[] = {{u"Provider", "other", 3},  {u"User", "erp", 3}, {u"Password", "s3cret-pw", 19},
                {u"DataSource", "", 3},     {u"Server", "", 3},  {u"Database", "", 3},
                {u"ConnectionString", "Driver=SQLite3;Database=x", 3}};
    ASSERT_EQ(p->size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ORVProperty& property = (*p)[i];
        EXPECT_EQ(U8(property.Name()), U8(rows[i].name));
        EXPECT_EQ(U8(property.Value().AsString()), rows[i].value) << U8(rows[i].name);
        EXPECT_EQ(property.GetType(), rows[i].flags) << U8(rows[i].name);
    }
    // Copies print the password masked.
    EXPECT_EQ(U8(p->Find(u"Password")->ValueText()), "****");
}

TEST(ErpProperties, EachProviderPlansItsConnection) {
    // The last checks of this test pick rows 0 and 5 by position, so a row added before them moves
    // those numbers.
    const struct {
        const char* what;
        orvoledb::OleDBConnectValues values;
        const char16_t* string;
        const char16_t* openUser;
        const char16_t* openPassword;
        bool clientCursor;
    } rows[] = {
        {"Oracle without a data source", Values(u"Oracle"), u"Provider=MSDAORA", u"u", u"p", true},
        {"Oracle", Values(u"oracle", u"ORCL"), u"Provider=MSDAORA; Data Source=ORCL", u"u", u"p", true},
        {"a data source that could add attributes", Values(u"Oracle", u"a;b"),
         u"Provider=MSDAORA; Data Source={a;b}", u"u", u"p", true},
        {"Informix without a data source", Values(u"Informix", u"", u"", u"erp"),
         u"Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}", u"u", u"p", false},
        {"Informix", Values(u"Informix", u"ids", u"", u"erp"),
         u"Driver={INTERSOLV 3.11 32-BIT INFORMIX 9}; DSN=ids; DB=erp", u"u", u"p", false},
        // The login goes to Open, never into the string.
        {"SQLServer", Values(u"SQLServer", u"", u"s1", u"d1"), u"Provider=SQLOLEDB;Server=s1;Database=d1", u"u",
         u"p", true},
        {"Other", Values(u"Other", u"", u"", u"", u"Driver=SQLite3;Database=e.db"), u"Driver=SQLite3;Database=e.db",
         u"u", u"p", true},
        {"Other on DCOLEDB", Values(u"Other", u"", u"", u"", u"Provider=DCOLEDB"), u"Provider=DCOLEDB", u"u", u"p",
         false},
    };
    for (const auto& row : rows) {
        // The planner is shared code; what makes these plans the ERP adapter's own are the rules
        // passed with the values. Note two results: braces keep the semicolon of a;b from ending
        // the attribute, and Informix without a data source leaves out the database as well,
        // though erp was given.
        const orvoledb::OleDBConnectPlan plan = orvoledb::OleDBPlanConnection(row.values, ConnectionRules().plan);
        EXPECT_EQ(U8(plan.connectionString), U8(row.string)) << row.what;
        EXPECT_EQ(U8(plan.openUser), U8(row.openUser)) << row.what;
        EXPECT_EQ(U8(plan.openPassword), U8(row.openPassword)) << row.what;
        EXPECT_EQ(plan.clientCursor, row.clientCursor) << row.what;
    }
    // No provider of the desktop databases here: its tables keep their names.
    const orvoledb::OleDBConnectPlan jet = orvoledb::OleDBPlanConnection(
        Values(u"Other", u"", u"", u"", u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"),
        ConnectionRules().plan);
    EXPECT_FALSE(jet.bracketTableNames);
    // The catalogue is restricted by the user, by the database on SQLServer.
    EXPECT_EQ(U8(orvoledb::OleDBPlanConnection(rows[0].values, ConnectionRules().plan).schemaOwner), "u");
    // Row 5 is SQLServer with database d1, which takes the place of the user u as owner.
    EXPECT_EQ(U8(orvoledb::OleDBPlanConnection(rows[5].values, ConnectionRules().plan).schemaOwner), "d1");
}

TEST(ErpProperties, TheCatalogueLivesWithTheAdapters) {
    // Holds only if no ERP adapter is alive in this process, so a test that ran before must have
    // released its own.
    EXPECT_FALSE(orvoledb::OleDBCatalogueIsOpen(kCatalogue));
    // Lives by its reference count: AddRef takes the one reference, and the Release further down
    // gives it back and with it closes the catalogue.
    auto* first = new OleDBAdapter;
    first->AddRef();
    EXPECT_TRUE(orvoledb::OleDBCatalogueIsOpen(kCatalogue));
    // The database adapter's catalogue is another one.
    EXPECT_FALSE(orvoledb::OleDBCatalogueIsOpen());
    EXPECT_EQ(U8(orvoledb::OleDBMessageText(6001, kCatalogue)),
              "The ERP adapter cannot open its database: the data-access layer is missing or older than version 2.1.");
    // The same number in both catalogues, yet each adapter must find its own text.
    EXPECT_NE(U8(orvoledb::OleDBMessageText(6002, kCatalogue)), U8(orvoledb::OleDBMessageText(6002)));
    first->Release();
    EXPECT_FALSE(orvoledb::OleDBCatalogueIsOpen(kCatalogue));
}

// The naming scheme: a letter of four and an underscore make a companion; any other name is its own.
TEST(ErpNaming, TablesAndTheirClasses) {
    // A companion of 0 marks a name that stands for itself. The four letters differ in what they
    // add: R_ makes the class and gives its columns, N_ and U_ make the class without columns, E_
    // does neither.
    const struct {
        const char16_t* table;
        const char16_t* className;
        char16_t companion;
        bool makesClass, givesColumns;
    } rows[] = {
        {u"CUSTOMER", u"CUSTOMER", 0, true, true},    {u"R_CUSTOMER", u"CUSTOMER", u'R', true, true},
        {u"r_customer", u"customer", u'R', true, true}, {u"N_CUSTOMER", u"CUSTOMER", u'N', true, false},
        {u"u_customer", u"customer", u'U', true, false}, {u"E_CUSTOMER", u"CUSTOMER", u'E', false, false},
        {u"e_customer", u"customer", u'E', false, false}, {u"Q_ABC", u"Q_ABC", 0, true, true},
        {u"SFC_OPEN_ORDER", u"SFC_OPEN_ORDER", 0, true, true}, {u"R_", u"R_", 0, true, true},
        {u"RX_CUSTOMER", u"RX_CUSTOMER", 0, true, true},
    };
    for (const auto& row : rows) {
        // Case is treated in two ways: r_customer gives the letter as R but leaves the class name
        // as customer. R_ has nothing after its underscore, Q is not one of the letters, and RX_
        // has no underscore in second place, so these stay whole names.
        const orvoledb::OleDBNaming::Part part = PartOf(row.table);
        EXPECT_EQ(U8(part.className), U8(row.className)) << U8(row.table);
        EXPECT_EQ(part.companion, row.companion) << U8(row.table);
        EXPECT_EQ(part.makesClass, row.makesClass) << U8(row.table);
        EXPECT_EQ(part.givesColumns, row.givesColumns) << U8(row.table);
    }
    // The flag says whether the class has a read view. The prefix is a capital R_ even before a
    // lower-case name.
    EXPECT_EQ(U8(ReadSourceOf(u"CUSTOMER", true)), "R_CUSTOMER");
    EXPECT_EQ(U8(ReadSourceOf(u"customer", true)), "R_customer");
    EXPECT_EQ(U8(ReadSourceOf(u"CURRENCY", false)), "CURRENCY");
    // A name that already has a prefix of this shape reads itself, even when the flag is set.
    EXPECT_EQ(U8(ReadSourceOf(u"Q_ABC", true)), "Q_ABC");
}
