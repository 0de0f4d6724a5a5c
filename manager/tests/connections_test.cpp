// The named connections in the user's and the machine's registry stores, and the connection
// dialog's index rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "LoginTestSupport.h"
#include "UNTConnections.h"
#include "UNTRegistry.h"
#include "UNTScrambler.h"
#include "WinRegistry.h"

namespace {

using namespace orvwin;

// The same path serves both stores; only the root passed to TORVRegistry differs. It begins with a
// backslash like the other paths here, since one registry object opens several keys in turn.
const QString kUserConnections = u'\\' + QString::fromUtf16(kORVAdminDatabaseKey) + QStringLiteral("\\ConnectionStrings");

// Each test writes through SaveConnections or directly through TORVRegistry and reads back with
// LoadConnections. The load takes no argument, so whatever one test left in the stores would show
// up in the next.
class Connections : public ::testing::Test {
protected:
    void SetUp() override { managertest::ClearStores(); }
    void TearDown() override { managertest::ClearStores(); }

    // The machine's list, as an administrator writes it.
    static void MachineList(std::initializer_list<std::pair<QString, QString>> connections) {
        TORVRegistry machine(HKEY_LOCAL_MACHINE);
        // A failed ASSERT leaves only this helper, not the calling test. The key may be created
        // here, because the stores start out cleared.
        ASSERT_TRUE(machine.OpenKey(kUserConnections, true));
        for (const auto& [name, string] : connections) {
            // The values are scrambled as SaveConnections would store them, so LoadConnections
            // reads both lists the same way.
            machine.WriteBinaryData(name, ScrambleText(string));
        }
    }

    // An index of 0 or more is the entry's place among the user's own connections; -1 marks the
    // default, which is not one of them.
    static TNamedConnection Named(const char* name, int32_t index, const char* string) {
        return TNamedConnection{QString::fromLatin1(name), TStringObject{index, QString::fromLatin1(string)}};
    }

    // Reads the raw file past the registry class, so a test sees what is really on disk. A file
    // that can't be opened gives an empty string.
    static std::string FileText(PredefinedKey root) {
        std::ifstream in(RegStoreFile(root));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(Connections, SavedScrambledInTheUsersStoreAndLoadedAgain) {
    TConnectionList list{Named("Local", 0, "Driver=SQLite3;Database=/srv/orv/repo.db"),
                         Named("Server", 1, "Driver={PostgreSQL Unicode};Servername=h;UID=u;PWD=s3cretpw"),
                         Named("Default Connection", -1, "Driver=SQLite3;Database=/srv/default.db")};
    // The returned index equals the one passed in, because the stored entries 0 and 1 leave no
    // gap.
    EXPECT_EQ(SaveConnections(QStringLiteral("administrator"), list, 1), 1);

    TORVRegistry user;
    ASSERT_TRUE(user.OpenKeyReadOnly(u'\\' + QString::fromUtf16(kORVLoginInformationKey)));
    EXPECT_EQ(user.ReadString(QStringLiteral("UserName")), QStringLiteral("administrator"));
    ASSERT_TRUE(user.OpenKeyReadOnly(u'\\' + QString::fromUtf16(kORVAdminDatabaseKey)));
    // The index is stored as text, not as a number, so a load has to cope with text that is no
    // number.
    EXPECT_EQ(user.ValueType(QStringLiteral("Index")), REG_SZ);
    EXPECT_EQ(user.ReadString(QStringLiteral("Index")), QStringLiteral("1"));
    ASSERT_TRUE(user.OpenKeyReadOnly(kUserConnections));
    // The default connection never reaches the user's key.
    EXPECT_EQ(user.GetValueNames(), (QStringList{QStringLiteral("Local"), QStringLiteral("Server")}));
    EXPECT_EQ(user.ValueType(QStringLiteral("Local")), REG_BINARY);
    // Fixed bytes pin the stored form. If the scrambling changed in both directions at once, the
    // round trip below would still pass, but connections already stored could no longer be read.
    EXPECT_EQ(user.ReadBinaryData(QStringLiteral("Local")).toHex(),
              QByteArray("78ee8b60a88465f8c5a020a4c43fda5caf4748e8e2e850d54ac75af4b9ffbf9607c5fe2e80d2a33a"));

    struct stat file {};
    ASSERT_EQ(stat(RegStoreFile(HKEY_CURRENT_USER).c_str(), &file), 0);
    // The mask drops the file-type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    // An empty text would pass this too; the stat above has shown that the file exists.
    EXPECT_EQ(FileText(HKEY_CURRENT_USER).find("s3cretpw"), std::string::npos);
    EXPECT_EQ(FileText(HKEY_CURRENT_USER).find("repo.db"), std::string::npos);

    const TStoredConnections stored = LoadConnections();
    EXPECT_EQ(stored.UserName, QStringLiteral("administrator"));
    EXPECT_EQ(stored.Index, 1);
    // Name and string are those of the entry whose index equals the stored one: 1 is Server.
    EXPECT_EQ(stored.ConnectionName, QStringLiteral("Server"));
    EXPECT_EQ(stored.ConnectionString, list[1].Entry.ConnectionString);
    // Two, not three: the default was not saved, and the machine's store has none to append.
    ASSERT_EQ(stored.UserList.size(), 2);
    EXPECT_EQ(stored.UserList[0].Entry.Index, 0);
    EXPECT_EQ(stored.UserList[0].Entry.ConnectionString, list[0].Entry.ConnectionString);
}

TEST_F(Connections, TheMachinesFirstConnectionIsTheDefault) {
    MachineList({{QStringLiteral("Default Connection"), QStringLiteral("Driver=SQLite3;Database=/srv/shared.db")},
                 {QStringLiteral("Other"), QStringLiteral("Driver=SQLite3;Database=/srv/other.db")}});
    TConnectionList list{Named("Local", 0, "Driver=SQLite3;Database=/home/a/repo.db")};
    // With -1 none of the user's own entries is chosen, so the load falls to the machine's
    // default.
    SaveConnections(QStringLiteral("anna"), list, -1);

    TStoredConnections stored = LoadConnections();
    EXPECT_EQ(stored.ConnectionName, QStringLiteral("Default Connection"));
    EXPECT_EQ(stored.ConnectionString, QStringLiteral("Driver=SQLite3;Database=/srv/shared.db"));
    // Local and the machine's first entry; Other is not taken over.
    ASSERT_EQ(stored.UserList.size(), 2);
    EXPECT_EQ(stored.UserList[1].Name, QStringLiteral("Default Connection"));
    EXPECT_EQ(stored.UserList[1].Entry.Index, -1);

    // Saved again, the appended default stays out of the user's key; the machine's store is unchanged.
    const std::string machineBefore = FileText(HKEY_LOCAL_MACHINE);
    // The loaded list goes back whole, default included, as a caller would pass it. Index 0 now
    // chooses Local.
    SaveConnections(QStringLiteral("anna"), stored.UserList, 0);
    EXPECT_EQ(LoadConnections().UserList.size(), 2);
    EXPECT_EQ(LoadConnections().ConnectionName, QStringLiteral("Local"));
    EXPECT_EQ(FileText(HKEY_LOCAL_MACHINE), machineBefore);
}

TEST_F(Connections, AnIndexWithoutItsConnectionChoosesNone) {
    TConnectionList list{Named("Local", 0, "Driver=SQLite3;Database=a.db")};
    // No machine list exists, so -1 has no default to stand for; 1 is just past the only entry and
    // 7 far past it. None of them falls back to Local.
    for (const int32_t index : {-1, 1, 7}) {
        SaveConnections(QString(), list, index);
        const TStoredConnections stored = LoadConnections();
        EXPECT_TRUE(stored.ConnectionString.isEmpty()) << index;
        EXPECT_TRUE(stored.ConnectionName.isEmpty()) << index;
    }
    // An Index that is no number reads as -1.
    TORVRegistry user;
    // The saves above created the key, so it is opened without leave to create it.
    ASSERT_TRUE(user.OpenKey(u'\\' + QString::fromUtf16(kORVAdminDatabaseKey), false));
    user.WriteString(QStringLiteral("Index"), QStringLiteral("first"));
    EXPECT_EQ(LoadConnections().Index, -1);
}

TEST_F(Connections, AnUnreadableMachineStoreIsSkipped) {
    TConnectionList list{Named("Local", 0, "Driver=SQLite3;Database=a.db")};
    SaveConnections(QStringLiteral("anna"), list, -1);
    const std::string file = RegStoreFile(HKEY_LOCAL_MACHINE);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // zz is no hex byte, so the value can't be parsed. The load must neither throw nor lose the
    // user's part.
    std::ofstream(file) << "[SOFTWARE\\Vorn\\Flowline\\ORV\\2.3\\AdminDatabase\\ConnectionStrings]\n\"Default Connection\"=hex:zz\n";
    const TStoredConnections stored = LoadConnections();
    std::filesystem::remove(file);
    EXPECT_EQ(stored.UserName, QStringLiteral("anna"));
    EXPECT_EQ(stored.UserList.size(), 1);
    EXPECT_TRUE(stored.ConnectionString.isEmpty());
}

TEST_F(Connections, TheOlderTextFormIsReadAndRewrittenInTheUsersKeyOnly) {
    // Latin-1 maps each byte to the one character of the same number, so the text form carries the
    // scrambled bytes unchanged.
    const QByteArray userBytes = ScrambleText(QStringLiteral("Driver=SQLite3;Database=/srv/old.db"));
    const QByteArray machineBytes = ScrambleText(QStringLiteral("Driver=SQLite3;Database=/srv/shared.db"));
    {
        TORVRegistry user;
        ASSERT_TRUE(user.OpenKey(kUserConnections, true));
        user.WriteString(QStringLiteral("Old"), QString::fromLatin1(userBytes));
        user.WriteString(QStringLiteral("Wide"), QStringLiteral("\u4e2d"));  // no byte: skipped
        ASSERT_TRUE(user.OpenKey(QStringLiteral("\\") + QString::fromUtf16(kORVAdminDatabaseKey), false));
        user.WriteString(QStringLiteral("Index"), QStringLiteral("0"));
        TORVRegistry machine(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(machine.OpenKey(kUserConnections, true));
        machine.WriteString(QStringLiteral("Default Connection"), QString::fromLatin1(machineBytes));
    }
    // This load also does the rewriting that is checked below.
    const TStoredConnections stored = LoadConnections();
    EXPECT_EQ(stored.ConnectionString, QStringLiteral("Driver=SQLite3;Database=/srv/old.db"));
    // Old and the machine's default; Wide is left out.
    ASSERT_EQ(stored.UserList.size(), 2);
    EXPECT_EQ(stored.UserList[1].Entry.ConnectionString, QStringLiteral("Driver=SQLite3;Database=/srv/shared.db"));

    TORVRegistry user;
    ASSERT_TRUE(user.OpenKeyReadOnly(kUserConnections));
    EXPECT_EQ(user.ValueType(QStringLiteral("Old")), REG_BINARY);
    // Only the value's type changes; the scrambled bytes stay as they were.
    EXPECT_EQ(user.ReadBinaryData(QStringLiteral("Old")), userBytes);
    TORVRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKeyReadOnly(kUserConnections));
    // The machine's value was read in its text form and left in it.
    EXPECT_EQ(machine.ValueType(QStringLiteral("Default Connection")), REG_SZ);
}

TEST_F(Connections, LongStringsComeBackWhole) {
    const QString string = QStringLiteral("Driver=SQLite3;Database=/srv/") + QString(4968, u'r') + QStringLiteral(".db");
    // 29 characters before the filler, 4968 in it and 3 after it make 5000.
    ASSERT_EQ(string.toUtf8().size(), 5000);
    TConnectionList list{TNamedConnection{QStringLiteral("Long"), TStringObject{0, string}}};
    SaveConnections(QString(), list, 0);
    EXPECT_EQ(LoadConnections().ConnectionString, string);
}

TEST_F(Connections, AnEntryAddedBetweenTwoOthersKeepsTheSelectionAcrossAReopening) {
    TConnectionList stored{Named("Alpha", 0, "Driver=SQLite3;Database=a.db"), Named("Gamma", 1, "Driver=SQLite3;Database=g.db")};
    SaveConnections(QString(), stored, 0);

    // The dialog as the login fills it: the user's entries and the default after them.
    TConnectionList shown = LoadConnections().UserList;
    shown.append(Named("Default Connection", -1, ""));
    // The entries are sorted by name, so a position in the dialog differs from Entry.Index, which
    // counts only the user's own entries.
    TConnectionEntries entries(shown);
    EXPECT_EQ(entries.At(0).Name, QStringLiteral("Alpha"));
    EXPECT_EQ(entries.At(1).Name, QStringLiteral("Default Connection"));
    const int beta = entries.Add(QStringLiteral("Beta"));
    ASSERT_EQ(beta, 1);
    EXPECT_EQ(entries.At(beta).Entry.Index, 1);
    entries.SetConnectionString(beta, QStringLiteral("Driver=SQLite3;Database=b.db"));
    // Sorted, the names are Alpha, Beta, Default Connection, Gamma: Gamma is at position 3 but has
    // index 2, as the default is not counted. The lookup ignores case.
    EXPECT_EQ(entries.At(entries.PositionOfName(QStringLiteral("gamma"))).Entry.Index, 2);
    // Add returns -1 for the default's name and for a blank one, but the existing position for a
    // name already listed.
    EXPECT_EQ(entries.Add(QStringLiteral("DEFAULT CONNECTION")), -1);
    EXPECT_EQ(entries.Add(QStringLiteral("  ")), -1);
    EXPECT_EQ(entries.Add(QStringLiteral("alpha")), 0);  // already there
    EXPECT_EQ(entries.Count(), 4);

    TConnectionList after = entries.List();
    // The index is passed here, not the position 3.
    SaveConnections(QString(), after, 2);  // Gamma selected
    const TStoredConnections reopened = LoadConnections();
    EXPECT_EQ(reopened.ConnectionName, QStringLiteral("Gamma"));
    EXPECT_EQ(reopened.Index, 2);
    EXPECT_EQ(reopened.UserList.size(), 3);
}

TEST_F(Connections, DeletingLowersTheLaterIndexesAndAnEntryWithoutStringLeavesNoGap) {
    TConnectionEntries entries(TConnectionList{Named("Alpha", 0, "a"), Named("Beta", 1, "b"), Named("Gamma", 2, "g"),
                                               Named("Default Connection", -1, "")});
    // Delete takes a position, not an index. Beta goes from 1 to 0 and Gamma from 2 to 1, while
    // the default keeps -1.
    entries.Delete(entries.PositionOfName(QStringLiteral("Alpha")));
    EXPECT_EQ(entries.At(entries.PositionOfName(QStringLiteral("Beta"))).Entry.Index, 0);
    EXPECT_EQ(entries.At(entries.PositionOfName(QStringLiteral("Gamma"))).Entry.Index, 1);
    EXPECT_EQ(entries.At(entries.PositionOfName(QStringLiteral("Default Connection"))).Entry.Index, -1);

    // An entry added but never given a string is not stored; the one after it keeps being chosen.
    const int added = entries.Add(QStringLiteral("Bravo"));
    // Bravo sorts between Beta and Gamma, takes index 1 and moves Gamma to 2.
    EXPECT_EQ(entries.At(added).Entry.Index, 1);
    TConnectionList list = entries.List();
    // Bravo has no string and is dropped, so Gamma is stored as 1 and the 2 passed in comes back
    // as 1. The caller has to go on with the returned index.
    EXPECT_EQ(SaveConnections(QString(), list, 2), 1);
    EXPECT_EQ(LoadConnections().ConnectionName, QStringLiteral("Gamma"));
}

}  // namespace
