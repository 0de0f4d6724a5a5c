/*
 * Tests the connect properties from creation to use: the table as created, the flags after a
 * provider is chosen, the text form, and the masking of the password. The tests set Provider first
 * and then run the evaluation, which changes the flags of the other properties according to that
 * value. When the evaluation fails, the flags must stay as they were created. The message
 * catalogue is shared by its holders and is tested for closing with the last of them.
 */
#include <gtest/gtest.h>

#include "Ado.h"
#include "OleDBCatalogue.h"
#include "OleDBProperties.h"

using namespace orvoledb;

namespace {

std::string U8(const KXString& s) {
    return orvado::ToUtf8(static_cast<std::u16string>(s));
}

// The name must be in the collection, since the result of Find() is used without a check.
uint32_t FlagsOf(ORVPropertyCollection& properties, const char16_t* name) {
    return properties.Find(name)->GetType();
}

}  // namespace

TEST(OleDBProperties, TableAsCreated) {
    KXSmartPtr<ORVPropertyCollection> p = OleDBNewConnectProperties();
    const struct {
        const char16_t* name;
        uint32_t flags;
        const char* value;
    } rows[] = {{u"Provider", 203, ""},        {u"User", 7, ""},     {u"Password", 23, ""},
                {u"DataSource", 4, "2:"},      {u"Server", 4, ""},   {u"Database", 8, ""},
                {u"ConnectionString", 4, ""},  {u"TrustedConnection", 4, "0"}};
    // The loop indexes the collection by the rows, so a different size has to stop the test first.
    // The comparison by index also fixes the order of the properties.
    ASSERT_EQ(p->size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ORVProperty& property = (*p)[i];
        EXPECT_EQ(U8(property.Name()), U8(rows[i].name));
        EXPECT_EQ(property.GetType(), rows[i].flags) << U8(rows[i].name);
        // The value is compared only where the property can be read; for the others the name and
        // flags are what counts.
        if (property.IsReadable()) {
            EXPECT_EQ(U8(property.Value().AsString()), rows[i].value) << U8(rows[i].name);
        }
    }
    EXPECT_EQ((*p)[0].GetChoice().size(), 4u);
}

TEST(OleDBProperties, ProviderSwitchesReadAndWrite) {
    // Gaining access adds 3 to a property's flags: for SQLServer, Server goes from 4 to 7 and
    // Database from 8 to 11, while DataSource stays at 4. The second row shows that the case of
    // the provider name does not matter.
    const struct {
        const char16_t* provider;
        uint32_t dataSource, server, database, connectionString, trusted;
    } rows[] = {
        {u"SQLServer", 4, 7, 11, 4, 7},
        {u"sqlserver", 4, 7, 11, 4, 7},
        {u"ORACLE", 7, 4, 8, 4, 4},
        {u"Informix", 7, 4, 11, 4, 4},
        {u"Other", 4, 4, 8, 7, 4},
    };
    for (const auto& r : rows) {
        // Each row needs a new table, because the evaluation changes flags in place and would
        // carry one provider's result into the next.
        KXSmartPtr<ORVPropertyCollection> p = OleDBNewConnectProperties();
        ASSERT_TRUE(p->SetValue(u"Provider", ORVData(r.provider)).IsOk()) << U8(r.provider);
        ASSERT_TRUE(OleDBEvalConnectProperties(*p).IsOk()) << U8(r.provider);
        EXPECT_EQ(FlagsOf(*p, u"DataSource"), r.dataSource) << U8(r.provider);
        EXPECT_EQ(FlagsOf(*p, u"Server"), r.server) << U8(r.provider);
        EXPECT_EQ(FlagsOf(*p, u"Database"), r.database) << U8(r.provider);
        EXPECT_EQ(FlagsOf(*p, u"ConnectionString"), r.connectionString) << U8(r.provider);
        EXPECT_EQ(FlagsOf(*p, u"TrustedConnection"), r.trusted) << U8(r.provider);
        // User and Password keep the flags they were created with, whichever provider is chosen.
        EXPECT_EQ(FlagsOf(*p, u"User"), 7u);
        EXPECT_EQ(FlagsOf(*p, u"Password"), 23u);
    }
}

TEST(OleDBProperties, EvaluationErrorsChangeNothing) {
    OleDBCatalogueHold catalogue;
    // A provider outside the four: the adapter's own text, as free text.
    KXSmartPtr<ORVPropertyCollection> p = OleDBNewConnectProperties();
    ORVProperty* provider = p->Find(u"Provider");
    // Clearing Restrictive lets SetValue() take a name outside the four choices, so that the
    // evaluation itself has to refuse it.
    provider->SetType(provider->GetType() & ~uint32_t(ORVProperty::Restrictive));
    ASSERT_TRUE(p->SetValue(u"Provider", ORVData(u"Sybase")).IsOk());
    const ORVStatus unknown = OleDBEvalConnectProperties(*p);
    EXPECT_TRUE(unknown.IsError());
    EXPECT_EQ(unknown.GetVal(), -1);
    EXPECT_EQ(U8(unknown.GetMsg()), U8(OleDBMessageText(OleDBMessage::UnknownProvider)));
    // The comparison with the catalogue would also hold if both sides were wrong in the same way,
    // so the wording is pinned here.
    EXPECT_EQ(U8(unknown.GetMsg()), "The provider is not one of SQLServer, Oracle, Informix and Other.");
    EXPECT_EQ(FlagsOf(*p, u"DataSource"), 4u);
    EXPECT_EQ(FlagsOf(*p, u"TrustedConnection"), 4u);

    // Without TrustedConnection: 3058, even for a provider that does not use it.
    KXSmartPtr<ORVPropertyCollection> q = OleDBNewConnectProperties();
    ASSERT_TRUE(q->SetValue(u"Provider", ORVData(u"Oracle")).IsOk());
    ASSERT_TRUE(q->Delete(u"TrustedConnection").IsOk());
    const ORVStatus missing = OleDBEvalConnectProperties(*q);
    EXPECT_EQ(missing.GetVal(), 3058);
    // Oracle would have raised DataSource from 4 to 7, so 4 shows that the evaluation failed
    // before switching it.
    EXPECT_EQ(FlagsOf(*q, u"DataSource"), 4u);
}

TEST(OleDBProperties, CatalogueLivesWithItsLastHolder) {
    // Holds only if no other holder is alive in the process, so holders in other tests must not
    // outlive their test.
    EXPECT_FALSE(OleDBCatalogueIsOpen());
    {
        // Kept by pointer so that it can be released with reset() before its scope ends.
        auto first = std::make_unique<OleDBCatalogueHold>();
        {
            OleDBCatalogueHold second;
            EXPECT_TRUE(OleDBCatalogueIsOpen());
        }
        EXPECT_TRUE(OleDBCatalogueIsOpen());
        first.reset();
        EXPECT_FALSE(OleDBCatalogueIsOpen());
    }
    // No holder is left at this point, yet the message text must still be available.
    EXPECT_EQ(U8(OleDBMessageText(OleDBMessage::OldDataAccess)),
              "The data-access layer is older than version 2.1, which the database adapter needs.");
}

TEST(OleDBProperties, TextForm) {
    // Names are accepted after a slash or a hyphen and in any of the cases used here. The
    // connection string keeps its own slashes, semicolon and equals signs as part of the value.
    KXSmartPtr<ORVPropertyCollection> p = OleDBPropertiesFromText(
        u"/Provider:SQLServer -server:srv /DATABASE:db /TrustedConnection:1 "
        u"/ConnectionString:Driver=SQLite3;Database=/x/y.db");
    // The result has a fixed order that follows neither the text nor the table of new connect
    // properties, and names absent from the text are present with an empty value.
    const struct {
        const char16_t* name;
        const char* value;
    } rows[] = {{u"Provider", "SQLServer"}, {u"User", ""},        {u"Password", ""},
                {u"TrustedConnection", "1"}, {u"DataSource", ""}, {u"Server", "srv"},
                {u"Database", "db"},         {u"ConnectionString", "Driver=SQLite3;Database=/x/y.db"}};
    ASSERT_EQ(p->size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(U8((*p)[i].Name()), U8(rows[i].name));
        EXPECT_EQ(U8((*p)[i].Value().AsString()), rows[i].value) << U8(rows[i].name);
        // Index 2 is Password. Its 19 is 3 plus 16, the same 16 that separates its 23 from the 7
        // of User in the created table.
        EXPECT_EQ((*p)[i].GetType(), i == 2 ? 19u : 3u) << U8(rows[i].name);
    }
    // Without the option, TrustedConnection reads "0" and not an empty string.
    EXPECT_EQ(U8(OleDBPropertiesFromText(u"/Provider:Other")->Find(u"TrustedConnection")->Value().AsString()), "0");

    const OleDBConnectValues values = OleDBValuesOf(*p);
    EXPECT_EQ(orvado::ToUtf8(values.server), "srv");
    EXPECT_EQ(orvado::ToUtf8(values.trustedConnection), "1");
}

TEST(OleDBProperties, SecurePasswordPrintsMasked) {
    KXSmartPtr<ORVPropertyCollection> p = OleDBNewConnectProperties();
    ASSERT_TRUE(p->SetValue(u"Password", ORVData(u"s3cret")).IsOk());
    // The mask has four characters for a password of six, so it does not reveal the length.
    EXPECT_EQ(U8(p->Find(u"Password")->ValueText()), "****");
}
