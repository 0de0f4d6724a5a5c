// The registry key wrapper over the store: values of each type, subkeys, walking, and values that
// outlive the process that wrote them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ChildScenario.h"
#include "KXRegistryKey.h"
#include "KXStringPrint.h"
#include "KXTimeZone.h"
#include "TempFolder.h"

namespace {

using namespace orvwin;

// Fixture whose SetUp puts both hives under root_ and leaves two open keys: root at the top of the
// user hive, and key at Software\Test, where the tests do their work. Tests that open their own
// keys by path reach the same store, so what one object writes another can read.
class RegistryKey : public TempFolderTest {
protected:
    void SetUp() override {
        // The base runs first because the next line builds its paths from root_.
        TempFolderTest::SetUp();
        // Both folders have to be set before the first Open, so that no key is opened against
        // another store.
        RegSetStoreFolders((root_ / "machine").string(), (root_ / "user").string());
        // An empty path opens the hive itself. A fatal failure here makes googletest skip the test
        // body, so the tests may rely on key being open.
        ASSERT_TRUE(root.Open(HKEY_CURRENT_USER, u""));
        ASSERT_TRUE(root.CreateSubKey(u"Software\\Test", key));
    }

    KXRegistryKey root;
    KXRegistryKey key;
};

// A key that writes raw values, as another program might have stored them.
class RawKey : public KXRegistryKey {
public:
    using KXRegistryKey::KXRegistryKey;
    using KXRegistryKey::SetValue;
};

TEST_F(RegistryKey, ValuesOfEachType) {
    EXPECT_TRUE(key.SetValue(u"Text", KXString(u"hello")));
    EXPECT_TRUE(key.SetValue(u"Path", KXString(u"%HOME%/x"), true));
    // An empty string is a stored value and not a missing one: reading it below returns true.
    EXPECT_TRUE(key.SetValue(u"Empty", KXString()));
    EXPECT_TRUE(key.SetValue(u"Number", -42));
    // The leading 0 and the 0xFF catch a blob that is handled as text, which would end at the
    // first byte.
    const unsigned char bytes[] = {0, 1, 2, 0xFF};
    EXPECT_TRUE(key.SetValue(u"Bytes", KXBlob(4, bytes)));

    KXString text;
    EXPECT_TRUE(key.GetValue(u"text", text));  // names compare without regard to case
    EXPECT_EQ(text, KXString(u"hello"));
    EXPECT_TRUE(key.GetValue(u"Path", text));
    EXPECT_EQ(text, KXString(u"%HOME%/x"));  // not expanded
    EXPECT_TRUE(key.GetValue(u"Empty", text));
    // text still held the path from the read before, so this also shows that an empty value
    // replaces old contents.
    EXPECT_EQ(text, KXString());
    int32_t number = 0;
    EXPECT_TRUE(key.GetValue(u"Number", number));
    EXPECT_EQ(number, -42);
    KXBlob blob;
    EXPECT_TRUE(key.GetValue(u"Bytes", blob));
    EXPECT_EQ(blob, KXBlob(4, bytes));

    // Another type than asked for: false, and the output stays.
    number = 7;
    EXPECT_FALSE(key.GetValue(u"Text", number));
    EXPECT_EQ(number, 7);
    text = u"kept";
    // Two different failures, a wrong type and a missing name, are covered by the one check of
    // text after them.
    EXPECT_FALSE(key.GetValue(u"Number", text));
    EXPECT_FALSE(key.GetValue(u"Missing", text));
    EXPECT_EQ(text, KXString(u"kept"));

    EXPECT_TRUE(key.DelValue(u"Number"));
    EXPECT_FALSE(key.GetValue(u"Number", number));
    // Deleting reports whether there was something to delete, so the second call returns false.
    EXPECT_FALSE(key.DelValue(u"Number"));
}

TEST_F(RegistryKey, NumbersStoredBigEndianReadAsNumbers) {
    // Opens the same path as the fixture's key, so values written through raw are read back
    // through key.
    const RawKey raw(HKEY_CURRENT_USER, u"Software\\Test");
    // Most significant byte first: 0x00000102 is 258. Taken in little-endian order the same bytes
    // would give 0x02010000.
    const uint8_t big[] = {0x00, 0x00, 0x01, 0x02};
    ASSERT_TRUE(raw.SetValue(u"Big", big, REG_DWORD_BIG_ENDIAN, 4));
    // Two bytes under a type that is four bytes wide. The type matches what GetValue asks for, so
    // only a check of the length can refuse it.
    const uint8_t shortNumber[] = {1, 2};
    ASSERT_TRUE(raw.SetValue(u"Short", shortNumber, REG_DWORD, 2));
    int32_t number = 0;
    EXPECT_TRUE(key.GetValue(u"Big", number));
    EXPECT_EQ(number, 0x102);
    EXPECT_FALSE(key.GetValue(u"Short", number));
}

TEST_F(RegistryKey, StringLists) {
    const std::vector<KXString> list = {KXString(u"one"), KXString(u"two words"), KXString(u"three")};
    EXPECT_TRUE(key.SetValue(u"List", list));
    // GetValue appends to the vector instead of replacing it. The entry put in first must still be
    // there afterwards, and callers that reuse a vector have to clear it, as the reads below do.
    std::vector<KXString> read = {KXString(u"before")};
    EXPECT_TRUE(key.GetValue(u"List", read));
    const std::vector<KXString> expected = {KXString(u"before"), KXString(u"one"), KXString(u"two words"),
                                            KXString(u"three")};
    EXPECT_EQ(read, expected);

    // An empty string ends the list; an empty list is one NUL.
    EXPECT_TRUE(key.SetValue(u"Cut", std::vector<KXString>{KXString(u"a"), KXString(), KXString(u"b")}));
    read.clear();
    EXPECT_TRUE(key.GetValue(u"Cut", read));
    // "b" is lost, because the empty entry before it reads as the end mark. A list with empty
    // entries therefore doesn't survive a round trip.
    EXPECT_EQ(read, std::vector<KXString>{KXString(u"a")});
    EXPECT_TRUE(key.SetValue(u"None", std::vector<KXString>()));
    read.clear();
    // An empty list reads as success with nothing appended, unlike a missing value, which returns
    // false.
    EXPECT_TRUE(key.GetValue(u"None", read));
    EXPECT_TRUE(read.empty());
    KXString text;
    EXPECT_FALSE(key.GetValue(u"List", text));
}

TEST_F(RegistryKey, ClosedKeysDoNothing) {
    // This constructor opens and doesn't create. Failure shows as an empty key(), so callers have
    // to test that before they rely on the object.
    KXRegistryKey missing(HKEY_CURRENT_USER, u"Software\\Nowhere");
    EXPECT_FALSE(missing.key());
    KXString text;
    int32_t number = 0;
    EXPECT_FALSE(missing.GetValue(u"Text", text));
    EXPECT_FALSE(missing.GetValue(u"Number", number));
    EXPECT_FALSE(missing.SetValue(u"Text", KXString(u"x")));
    EXPECT_FALSE(missing.SetValue(u"Number", 1));
    KXRegistryKey out;
    EXPECT_FALSE(missing.CreateSubKey(u"Sub", out));
    KXRegistryKey::KXRegistryKeyItr itr;
    EXPECT_FALSE(missing.GetEnumKeyItr(itr));
    // An iterator that was never attached to a key has nothing to fetch and says so.
    EXPECT_FALSE(itr.FetchNext());
    EXPECT_FALSE(missing.Close());

    // Reopened under the same parent.
    EXPECT_TRUE(missing.ReOpen(u"Software\\Test"));
    EXPECT_TRUE(missing.SetValue(u"Text", KXString(u"x")));
    EXPECT_TRUE(missing.Close());
    EXPECT_FALSE(missing.Close());
}

TEST_F(RegistryKey, CopiesShareTheOpenKey) {
    KXRegistryKey copy = key;
    // Closing one copy must not close the handle under the other. If the copy held the bare handle
    // as its own, SetValue on key below would fail.
    EXPECT_TRUE(copy.Close());
    EXPECT_FALSE(copy.key());
    EXPECT_TRUE(key.SetValue(u"Still", 1));  // the original keeps its handle
    // The same through assignment, onto an object that was never opened.
    KXRegistryKey assigned;
    assigned = key;
    EXPECT_TRUE(assigned.SetValue(u"Also", 2));
}

TEST_F(RegistryKey, SubKeysAreWalkedAndDeleted) {
    KXRegistryKey sub;
    // Creates the levels in between as well: Beta, then Deep, then Deeper. The value set next lies
    // in Deeper only.
    ASSERT_TRUE(key.CreateSubKey(u"Beta\\Deep\\Deeper", sub));
    ASSERT_TRUE(sub.SetValue(u"Value", 1));
    // Reuses sub while it is open on Deeper; from here on it stands for the new key.
    ASSERT_TRUE(key.CreateSubKey(u"alpha", sub));
    ASSERT_TRUE(key.CreateSubKey(u"Gamma", sub));

    KXRegistryKey::KXRegistryKeyItr itr;
    ASSERT_TRUE(key.GetEnumKeyItr(itr));
    std::vector<KXString> names;
    while (itr.FetchNext()) {
        names.push_back(itr.keyName());
    }
    // Only direct children are listed, so Deep is absent. The order ignores case: by code unit
    // "Beta" and "Gamma" would come before "alpha", and by creation Beta would be first.
    EXPECT_EQ(names, (std::vector<KXString>{KXString(u"alpha"), KXString(u"Beta"), KXString(u"Gamma")}));
    EXPECT_FALSE(itr.FetchNext());
    EXPECT_FALSE(itr.FetchNext());

    // Attaching the iterator again starts a new walk. Two fetches leave it on Beta, the second
    // name in the order checked above.
    ASSERT_TRUE(key.GetEnumKeyItr(itr));
    ASSERT_TRUE(itr.FetchNext());
    ASSERT_TRUE(itr.FetchNext());
    const KXRegistryKey beta = itr.GetRegKey();
    EXPECT_TRUE(beta.key());
    // Opens a path relative to an open key instead of a hive.
    KXRegistryKey deep(beta.key(), u"Deep\\Deeper");
    int32_t number = 0;
    EXPECT_TRUE(deep.GetValue(u"Value", number));

    EXPECT_FALSE(key.DeleteSubKey(u"Beta", false));  // it has subkeys
    EXPECT_TRUE(key.DeleteSubKey(u"Beta", true));
    // A fresh open is the test that the whole branch is gone, as this constructor doesn't create
    // keys.
    EXPECT_FALSE(KXRegistryKey(key.key(), u"Beta").key());
    EXPECT_TRUE(key.DeleteSubKey(u"Gamma", false));
    EXPECT_FALSE(key.DeleteSubKey(u"Gamma", false));

    // A walk over a key that went away ends.
    KXRegistryKey doomed;
    ASSERT_TRUE(key.CreateSubKey(u"Doomed", doomed));
    ASSERT_TRUE(doomed.CreateSubKey(u"Child", sub));
    // The iterator is taken while Child exists. After the delete it must report the end and not a
    // name that is no longer there.
    ASSERT_TRUE(doomed.GetEnumKeyItr(itr));
    ASSERT_TRUE(key.DeleteSubKey(u"Doomed", true));
    EXPECT_FALSE(itr.FetchNext());
}

TEST_F(RegistryKey, MachineTimeZonesAreReadOnly) {
    // KEY_READ is needed: the zones refuse access that includes writing, as the first GetRegKey
    // below shows.
    KXRegistryKey zones(HKEY_LOCAL_MACHINE, orvwin::kTimeZonesKey, KEY_READ);
    ASSERT_TRUE(zones.key());
    KXRegistryKey::KXRegistryKeyItr itr;
    ASSERT_TRUE(zones.GetEnumKeyItr(itr));
    ASSERT_TRUE(itr.FetchNext());
    EXPECT_FALSE(itr.GetRegKey().key());  // the default access asks to write
    const KXRegistryKey zone = itr.GetRegKey(KEY_READ);
    KXString name;
    EXPECT_TRUE(zone.GetValue(u"Std", name));
    EXPECT_FALSE(zone.SetValue(u"Std", KXString(u"changed")));
    // Deleting is refused even with the recursive flag. keyName() still names the entry of the
    // last FetchNext.
    EXPECT_FALSE(zones.DeleteSubKey(itr.keyName(), true));
}

// Runs in a process of its own, so only the store can carry the values to registry_read. The
// result goes back as the exit code; the chain of && stops at the first step that fails and gives
// 1.
ORV_CHILD_SCENARIO(registry_write) {
    KXRegistryKey root(HKEY_LOCAL_MACHINE, u"");
    KXRegistryKey key;
    const bool written = root.CreateSubKey(u"Software\\Vorn\\Flowline\\TessaroCore", key) &&
                         key.SetValue(u"Setting", KXString(u"persisted")) && key.SetValue(u"Count", 3) &&
                         key.SetValue(u"List", std::vector<KXString>{KXString(u"x"), KXString(u"y")});
    return written ? 0 : 1;
}

ORV_CHILD_SCENARIO(registry_read) {
    // The path is in lower case while the writer used mixed case, so the lookup has to ignore case
    // in key names that were loaded from the store.
    const KXRegistryKey key(HKEY_LOCAL_MACHINE, u"software\\vorn\\flowline\\tessarocore", KEY_READ);
    KXString text;
    int32_t count = 0;
    std::vector<KXString> list;
    if (!key.GetValue(u"Setting", text) || !key.GetValue(u"Count", count) || !key.GetValue(u"List", list)) {
        return 1;
    }
    // One name=value pair a line, which the parent picks up through Values(). The names here and
    // the ones looked up in ValuesSurviveTheProcess have to change together.
    std::printf("setting=%s\ncount=%d\nlist=%zu\n", text.AsUTF8().c_str(), count, list.size());
    return 0;
}

TEST_F(RegistryKey, ValuesSurviveTheProcess) {
    const std::string etc = "ORV_ETC=" + (root_ / "etc").string();
    std::filesystem::create_directories(root_ / "etc");
    // The writer must have ended with success before the reader starts, and both get the same
    // ORV_ETC folder.
    ASSERT_EQ(orvtest::RunScenario("registry_write", {etc}).exitCode, 0);
    const auto result = orvtest::RunScenario("registry_read", {etc});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto values = result.Values();
    EXPECT_EQ(values["setting"], "persisted");
    EXPECT_EQ(values["count"], "3");
    EXPECT_EQ(values["list"], "2");
}

}  // namespace
