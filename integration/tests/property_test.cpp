/*
 * Checks how properties, parameters and their collections store values, and which status each
 * refused change returns. A value goes through Set, directly or by way of a collection's SetValue
 * or SetValues; flags, choices and the type of the current value decide whether it is refused,
 * converted or kept as given. The collection tests build on one another's state from top to
 * bottom: once SetEditable(false) is called, the later checks expect a locked collection, so their
 * order matters. Numbers such as 3057 are compared directly, so a changed status number shows up
 * here.
 */
#include <gtest/gtest.h>

#include <string>

#include "KXStringStream.h"
#include "data/ORVCollection.h"
#include "message/ORVLibMessage.h"

namespace {

constexpr uint32_t kReadWrite = ORVProperty::Read | ORVProperty::Write;

std::string Text(const ORVData& value) {
    return value.AsString().AsUTF8();
}

std::string DumpOf(const ORVParameter& parameter) {
    KXStringStream stream;
    stream << parameter;
    stream.flush();
    return stream.GetStr().AsUTF8();
}

}  // namespace

TEST(Property, SetChecksInOrderAndConverts) {
    struct Row {
        const char* what;
        ORVProperty property;
        ORVData value;
        int32_t number;          // of the result, 0 for OK
        ORV::DataType stored;    // type of the value afterwards
        std::string storedText;  // its text afterwards
    };
    // The two properties both have choices, but only this one has the Restrictive flag: the rows
    // show that choices without it refuse nothing.
    ORVProperty restricted(u"Provider", ORVData(u"SQLite"), kReadWrite | ORVProperty::Restrictive);
    restricted.SetChoice({KXString(u"SQLite"), KXString(u"PostgreSQL")});
    ORVProperty offered(u"Provider", ORVData(u"SQLite"), kReadWrite);
    offered.SetChoice({KXString(u"SQLite")});
    // A non-mutable property converts the new value to the type it holds: 5 set over "x" becomes
    // the string "5", and "45" set over 30 becomes the integer 45. With Mutable the type of the
    // new value wins. An undefined or null current value gives no type to convert to, so the new
    // value is kept as it is. A refused value leaves the old one in place, and an accepted choice
    // keeps the caller's spelling.
    const Row rows[] = {
        {"not writable", ORVProperty(u"Name", ORVData(u"a"), ORVProperty::Read), ORVData(u"b"), 3053, ORV::String, "a"},
        {"non-mutable string takes the text", ORVProperty(u"Port", ORVData(u"x"), kReadWrite), ORVData(5), 0,
         ORV::String, "5"},
        {"mutable keeps the type", ORVProperty(u"Port", ORVData(u"x"), kReadWrite | ORVProperty::Mutable), ORVData(5),
         0, ORV::Integer, "5"},
        {"non-mutable integer reads the text", ORVProperty(u"Timeout", ORVData(30), kReadWrite), ORVData(u"45"), 0,
         ORV::Integer, "45"},
        {"undefined current value keeps the value", ORVProperty(u"Any", ORVData(), kReadWrite), ORVData(7), 0,
         ORV::Integer, "7"},
        {"null current value keeps the value", ORVProperty(u"Any", ORVData(0, ORV::Null), kReadWrite),
         ORVData(u"t"), 0, ORV::String, "t"},
        {"required, empty text", ORVProperty(u"User", ORVData(u"u"), kReadWrite | ORVProperty::Required), ORVData(u""),
         -1, ORV::String, "u"},
        {"required, null", ORVProperty(u"User", ORVData(u"u"), kReadWrite | ORVProperty::Required),
         ORVData(0, ORV::Null), -1, ORV::String, "u"},
        {"not required, empty text", ORVProperty(u"User", ORVData(u"u"), kReadWrite), ORVData(u""), 0, ORV::String,
         ""},
        {"restricted, a choice in other case", restricted, ORVData(u"postgresql"), 0, ORV::String, "postgresql"},
        {"restricted, not a choice", restricted, ORVData(u"Oracle"), -1, ORV::String, "SQLite"},
        {"choices without the restriction", offered, ORVData(u"Oracle"), 0, ORV::String, "Oracle"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Set works on a copy, since the rows are const.
        ORVProperty property = row.property;
        const ORVStatus status = property.Set(row.value);
        EXPECT_EQ(status.GetVal(), row.number);
        EXPECT_EQ(status.IsError(), row.number != 0);
        // Value() gives Undefined for a property without the Read flag, so the flag is added on a
        // copy; the checks then see what is stored, whatever flags a row uses.
        ORVProperty readable = property;
        readable.SetType(property.GetType() | ORVProperty::Read);
        EXPECT_EQ(readable.Value().GetType(), row.stored);
        EXPECT_EQ(Text(readable.Value()), row.storedText);
    }
    // Both refusals have the number -1 in the rows above, so only the message tells them apart.
    // This one is the library's text 3065 with the property's name appended.
    ORVProperty required(u"User", ORVData(u"u"), kReadWrite | ORVProperty::Required);
    EXPECT_EQ(required.Set(ORVData(u"")).GetMsg().AsUTF8(),
              ORVLibMessageText(3065, KXFormatArgs()).AsUTF8() + ": User");
    EXPECT_EQ(restricted.Set(ORVData(u"Oracle")).GetMsg().AsUTF8(), "The property Provider cannot take this value.");
}

TEST(Property, FlagsAndSecureValues) {
    ORVProperty secret(u"Password", ORVData(u"s3cret"), kReadWrite | ORVProperty::Secure, u"Password");
    EXPECT_TRUE(secret.IsSecure());
    // The mask has four stars for a value of six characters, so it does not give away the length.
    // Only the text form is masked: Value() still returns the password.
    EXPECT_EQ(secret.ValueText().AsUTF8(), "****");
    EXPECT_EQ(Text(secret.Value()), "s3cret");
    const ORVProperty plain(u"Host", ORVData(u"db"), ORVProperty::Write | ORVProperty::Optional);
    // The Read flag governs Value() but not ValueText(), which shows the text of this write-only
    // property.
    EXPECT_EQ(plain.ValueText().AsUTF8(), "db");
    EXPECT_EQ(plain.Value().GetType(), ORV::Undefined);  // not readable
    EXPECT_TRUE(plain.IsOptional());
    EXPECT_FALSE(plain.IsMandatory());
    EXPECT_TRUE(plain.NullAllowed());
    EXPECT_FALSE(plain.IsDynamic());
}

TEST(Collection, AddFindDeleteAndTheirErrors) {
    ORVPropertyCollection properties;
    EXPECT_TRUE(properties.Add(ORVProperty(u"Timeout", ORVData(30), kReadWrite)).IsOk());
    // Names are compared without regard to case, so TIMEOUT counts as a duplicate; the first
    // property and its spelling stay.
    EXPECT_EQ(properties.Add(ORVProperty(u"TIMEOUT", ORVData(1), kReadWrite)).GetVal(), 3048);
    ASSERT_NE(properties.Find(u"timeout"), nullptr);
    EXPECT_EQ(properties.Find(u"timeout")->Name().AsUTF8(), "Timeout");
    EXPECT_EQ(properties.Find(u"Missing"), nullptr);
    EXPECT_EQ(properties.Get(u"Missing").Name().AsUTF8(), "_INVALID_PROPERTY");
    EXPECT_EQ(properties.Get(u"Missing").GetType(), kReadWrite);

    EXPECT_EQ(properties.Delete(u"Missing").GetVal(), 3032);
    EXPECT_TRUE(properties.Delete(u"TIMEOUT").IsOk());
    EXPECT_TRUE(properties.empty());

    properties.SetEditable(false);
    // The lock is checked before the name: the same call gave 3032 while the collection was
    // editable.
    EXPECT_EQ(properties.Delete(u"Missing").GetVal(), 3057);
    EXPECT_EQ(properties.Add(ORVProperty(u"New", ORVData(1), kReadWrite)).GetVal(), 3057);

    ORVParameterCollection parameters;
    EXPECT_TRUE(parameters.Add(ORVParameter(u"Id", ORVData(1), ORV::Integer, ORVParameter::Input)).IsOk());
    EXPECT_EQ(parameters.Get(u"absent").Name().AsUTF8(), "__InvalidParameter");
    EXPECT_EQ(parameters.Get(u"absent").GetDirection(), ORVParameter::Input);
    EXPECT_EQ(parameters.Get(u"ID").Value().AsInteger(), 1);
}

TEST(Collection, SetValuesAndSharing) {
    ORVPropertyCollection target;
    target.Add(ORVProperty(u"Timeout", ORVData(30), kReadWrite));
    target.Add(ORVProperty(u"Locked", ORVData(u"x"), ORVProperty::Read));
    // The text "60" is converted, because the property holds an integer and is not mutable. An
    // unknown name, as in the next call, is added as a new property.
    EXPECT_TRUE(target.SetValue(u"timeout", ORVData(u"60")).IsOk());
    EXPECT_EQ(target.Get(u"Timeout").Value().GetType(), ORV::Integer);
    EXPECT_TRUE(target.SetValue(u"Added", ORVData(u"v")).IsOk());
    EXPECT_EQ(target.Get(u"Added").GetType(), kReadWrite);
    EXPECT_TRUE(target.Get(u"Added").Caption().IsNull());

    ORVPropertyCollection source;
    source.Add(ORVProperty(u"Locked", ORVData(u"y"), kReadWrite));
    source.Add(ORVProperty(u"Hidden", ORVData(u"h"), ORVProperty::Write));
    source.Add(ORVProperty(u"Timeout", ORVData(90), kReadWrite));
    // Locked comes first in the source and fails, yet Timeout, the last one, still arrives:
    // SetValues goes on after a failure and reports it at the end.
    const ORVStatus status = target.SetValues(source);
    EXPECT_EQ(status.GetVal(), 3053);  // Locked cannot be written
    EXPECT_EQ(target.Get(u"Timeout").Value().AsInteger(), 90);
    EXPECT_EQ(target.Get(u"Hidden").Value().GetType(), ORV::Undefined);  // not readable in the source

    target.SetEditable(false);
    // The lock stops new names but not new values for properties already there.
    EXPECT_EQ(target.SetValue(u"Brand new", ORVData(1)).GetVal(), 3057);
    EXPECT_TRUE(target.SetValue(u"Timeout", ORVData(5)).IsOk());

    const ORVPropertyCollection copy = target;
    EXPECT_FALSE(copy.IsEditable());
    EXPECT_EQ(copy.size(), target.size());
    KXSmartPtr<ORVPropertyCollection> shared = new ORVPropertyCollection(copy);
    KXSmartPtr<ORVPropertyCollection> second = shared;
    EXPECT_EQ(second->size(), target.size());

    ORVPropertyCollection& empty = ORVEmptyPropertyCollection();
    // The collection is handed out by non-const reference, so it stays empty only because it
    // refuses the new name.
    EXPECT_EQ(empty.SetValue(u"x", ORVData(1)).GetVal(), 3057);
    EXPECT_TRUE(empty.empty());
}

TEST(Parameter, DumpFormAndEquality) {
    const ORVParameter input(u"CustomerId", ORVData(42), ORV::Integer, ORVParameter::Input);
    // The columns are 8 characters for the direction, 32 for the name and 40 for the type, with a
    // space after the last two: 10 + 22 for CustomerId, 7 + 33 for Integer. An undefined value, as
    // below, leaves out the " = " part.
    EXPECT_EQ(DumpOf(input), "in      " + std::string("CustomerId") + std::string(22, ' ') + " Integer" +
                                 std::string(33, ' ') + "  = 42");
    const ORVParameter optionalOut(u"Result", ORVData(), ORV::String, ORVParameter::Output | ORVParameter::OptionalBit);
    EXPECT_EQ(DumpOf(optionalOut), "[out]   Result" + std::string(26, ' ') + " String" + std::string(34, ' ') + " ");
    EXPECT_EQ(DumpOf(ORVParameter(u"r", ORVData(), ORV::Float, 13)).substr(0, 8), "[?]     ");
    // Only the name decides equality, not value or type, and here case counts, unlike in a
    // collection's lookup.
    EXPECT_TRUE(input == ORVParameter(u"CustomerId", ORVData(), ORV::Float, 2));
    EXPECT_FALSE(input == ORVParameter(u"customerid", ORVData(), ORV::Integer, 1));
    ORVParameter changed = input;
    EXPECT_TRUE(changed.Set(ORVData(u"text")).IsOk());
    // A parameter takes the type of the new value, where a non-mutable property would have
    // converted it.
    EXPECT_EQ(changed.Value().GetType(), ORV::String);
}
