// A property's text as the server reads connect properties: empty where nothing was given, so that a
// property the adapter defines but nobody set never reads as the word "Undefined".
#include <gtest/gtest.h>

#include "ServerConfig/ORVPropertyText.h"
#include "ServerMain/ORVServerMain.h"

namespace {

ORVPropertyCollection Properties(std::initializer_list<std::pair<const char16_t*, ORVData>> values) {
    ORVPropertyCollection properties;
    for (const auto& [name, value] : values) {
        properties.Add(ORVProperty(KXString(name), value, 3));
    }
    return properties;
}

TEST(PropertyText, IsEmptyForAMissingANullAndAnUndefinedValue) {
    ORVPropertyCollection properties = Properties({{u"Text", ORVData(KXString(u"orvrepo"))},
                                                   {u"Number", ORVData(42)},
                                                   {u"Null", ORVData(0, ORV::Null)},
                                                   {u"Undefined", ORVData()},
                                                   {u"Empty", ORVData(KXString(u""))}});
    const struct {
        const char16_t* name;
        const char* text;
    } cases[] = {{u"Text", "orvrepo"}, {u"text", "orvrepo"}, {u"Number", "42"}, {u"Null", ""},
                 {u"Undefined", ""},   {u"Empty", ""},       {u"Missing", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(PropertyText(properties, c.name).AsUTF8(), c.text) << KXString(c.name).AsUTF8();
    }
}

TEST(PropertyText, ARepositoryNameIsNeverTheWordUndefined) {
    // What an adapter's connect properties hold for a repository given by its provider alone.
    ORVPropertyCollection oracle =
        Properties({{u"Provider", ORVData(KXString(u"Oracle"))}, {u"DataSource", ORVData()}});
    EXPECT_EQ(RepositoryName(oracle).AsUTF8(), "");
    ORVPropertyCollection nothing = Properties({{u"Provider", ORVData()}, {u"DataSource", ORVData()}});
    EXPECT_EQ(RepositoryName(nothing).AsUTF8(), "");
    ORVPropertyCollection sqlServer =
        Properties({{u"Provider", ORVData(KXString(u"SQLServer"))}, {u"Database", ORVData(0, ORV::Null)}});
    EXPECT_EQ(RepositoryName(sqlServer).AsUTF8(), "");
}

}  // namespace
