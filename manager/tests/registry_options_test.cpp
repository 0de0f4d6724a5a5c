// The registry as the manager's windows use it, the user's options in it, and the folder of the help.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "OwnedTempFolder.h"
#include "UNTOptions.h"
#include "UNTRegistry.h"
#include "WinModulePath.h"

namespace {

using namespace orvwin;

// Each test starts on empty stores of its own.
class ManagerRegistry : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    // Both roots are cleared because the tests write options for the user and the install path for
    // the machine.
    static void Clear() {
        RegDeleteTreeW(HKEY_CURRENT_USER, u"SOFTWARE");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE");
    }

    static QString Options() { return QString::fromUtf16(kORVOptionsKey); }
};

TEST_F(ManagerRegistry, ReadsValuesOfTheirOwnTypeOnly) {
    TORVRegistry registry;
    // The leading backslash starts at the root. The reader further down reaches the same key
    // without it, because it has no key open yet.
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\SOFTWARE\\Vorn\\Test"), true));
    registry.WriteString(QStringLiteral("Text"), QStringLiteral("-1;28;11"));
    registry.WriteInteger(QStringLiteral("Number"), -5);
    registry.WriteBool(QStringLiteral("Flag"), true);

    EXPECT_EQ(registry.ReadString(QStringLiteral("Text")), QStringLiteral("-1;28;11"));
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("Number")), -5);
    EXPECT_TRUE(registry.ReadBool(QStringLiteral("Flag")));
    // Any number but zero reads as true, here -5. Flags are stored as numbers too, so ReadBool and
    // ReadInteger accept each other's values.
    EXPECT_TRUE(registry.ReadBool(QStringLiteral("Number")));
    EXPECT_EQ(registry.ValueType(QStringLiteral("Flag")), REG_DWORD);
    // A missing string reads as empty, while a missing number throws, as checked below.
    EXPECT_EQ(registry.ReadString(QStringLiteral("Missing")), QString());

    // True only if `read` throws an ERegistryException with exactly this text. No exception gives
    // false, and one of another type escapes and fails the test.
    const auto throwsSaying = [](const std::function<void()>& read, const std::string& text) {
        try {
            read();
        } catch (const ERegistryException& e) {
            return e.what() == text;
        }
        return false;
    };
    EXPECT_TRUE(throwsSaying([&] { registry.ReadInteger(QStringLiteral("Text")); }, "Invalid data type for 'Text'"));
    EXPECT_TRUE(throwsSaying([&] { registry.ReadBool(QStringLiteral("Text")); }, "Invalid data type for 'Text'"));
    EXPECT_TRUE(throwsSaying([&] { registry.ReadString(QStringLiteral("Number")); }, "Invalid data type for 'Number'"));
    EXPECT_TRUE(throwsSaying([&] { registry.ReadInteger(QStringLiteral("Missing")); }, "Failed to get data for 'Missing'"));

    TORVRegistry reader;
    ASSERT_TRUE(reader.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Vorn\\Test")));
    // A key opened read-only refuses the write, and the -5 read next shows that the old value
    // survived it.
    EXPECT_TRUE(throwsSaying([&] { reader.WriteInteger(QStringLiteral("Number"), 1); }, "Failed to set data for 'Number'"));
    EXPECT_EQ(reader.ReadInteger(QStringLiteral("Number")), -5);
}

TEST_F(ManagerRegistry, KeysOpenFromTheRootOrTheCurrentKey) {
    TORVRegistry registry;
    // False as the second argument means that a missing key is not created, so opening fails on
    // the empty store.
    EXPECT_FALSE(registry.OpenKey(QStringLiteral("SOFTWARE\\Vorn"), false));
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\SOFTWARE\\Vorn"), true));
    EXPECT_EQ(registry.CurrentPath(), QStringLiteral("SOFTWARE\\Vorn"));
    // Without a leading backslash the path continues from the current key instead of the root.
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Flowline\\ORV"), true));
    EXPECT_EQ(registry.CurrentPath(), QStringLiteral("SOFTWARE\\Vorn\\Flowline\\ORV"));
    // A failed open must leave the current key as it was, or later relative paths would start from
    // the wrong place.
    EXPECT_FALSE(registry.OpenKey(QStringLiteral("Nowhere"), false));
    EXPECT_EQ(registry.CurrentPath(), QStringLiteral("SOFTWARE\\Vorn\\Flowline\\ORV"));
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\SOFTWARE\\Vorn"), false));
    // Only direct children are listed: ORV lies one level deeper and is missing here, yet
    // KeyExists finds it by its path.
    EXPECT_EQ(registry.GetKeyNames(), QStringList{QStringLiteral("Flowline")});
    EXPECT_TRUE(registry.KeyExists(QStringLiteral("Flowline\\ORV")));

    // Value names come in the order they were first written.
    for (const char* name : {"b", "a", "c", "a"}) {
        registry.WriteInteger(QString::fromLatin1(name), 1);
    }
    // The second write of "a" changes its value but not its place.
    EXPECT_EQ(registry.GetValueNames(), (QStringList{"b", "a", "c"}));
    EXPECT_TRUE(registry.DeleteValue(QStringLiteral("a")));
    EXPECT_EQ(registry.GetValueNames(), (QStringList{"b", "c"}));
    // Flowline still holds ORV, so DeleteKey must remove a key together with its subkeys.
    EXPECT_TRUE(registry.DeleteKey(QStringLiteral("Flowline")));
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("Flowline")));
}

TEST_F(ManagerRegistry, OptionsWithoutAKeyAreTheDefaultsAndWriteNothing) {
    const TUserOptions options = LoadOptions();
    EXPECT_TRUE(options.AskOnExit && options.AskOnExecute && options.AskOnPurge && options.AskOnDirectionChanged &&
                options.AskOnProfileChanged);
    EXPECT_FALSE(options.RealTimeDrag);
    // Checked after LoadOptions, since loading the defaults must not create the key.
    EXPECT_FALSE(TORVRegistry().KeyExists(Options()));
}

TEST_F(ManagerRegistry, AnOptionOfAnotherTypeTakesItsDefaultAndOnlyItIsWrittenBack) {
    {
        TORVRegistry registry;
        ASSERT_TRUE(registry.OpenKey(Options(), true));
        // Even a text that says True counts as the wrong type, so the default, false, wins.
        registry.WriteString(QStringLiteral("RealTimeDrag"), QStringLiteral("True"));
        registry.WriteInteger(QStringLiteral("AskOnExit"), 0);
        // A number other than 0 or 1 is still of the right type and means true.
        registry.WriteInteger(QStringLiteral("AskOnPurge"), 5);
    }
    const TUserOptions options = LoadOptions();
    EXPECT_FALSE(options.RealTimeDrag);
    EXPECT_FALSE(options.AskOnExit);
    EXPECT_TRUE(options.AskOnPurge);
    EXPECT_TRUE(options.AskOnExecute);

    TORVRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(Options()));
    // AskOnExecute was missing and took its default too, but it isn't added: only a value of the
    // wrong type is replaced, and it keeps its place.
    EXPECT_EQ(registry.GetValueNames(), (QStringList{"RealTimeDrag", "AskOnExit", "AskOnPurge"}));
    EXPECT_EQ(registry.ValueType(QStringLiteral("RealTimeDrag")), REG_DWORD);
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("RealTimeDrag")), 0);
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("AskOnExit")), 0);
    // The 5 stays as it is and is not tidied to 1, because LoadOptions could read it.
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("AskOnPurge")), 5);
}

TEST_F(ManagerRegistry, SavingWritesTheOptionsOfTheMaskOnly) {
    TUserOptions options;
    options.AskOnDirectionChanged = false;
    options.AskOnExit = false;
    // Both options are false in `options`, but the mask names just one. AskOnExit stays unwritten
    // and so loads as its default, true.
    SaveOptions(options, kOptionAskOnDirectionChanged);
    {
        TORVRegistry registry;
        ASSERT_TRUE(registry.OpenKeyReadOnly(Options()));
        EXPECT_EQ(registry.GetValueNames(), QStringList{QStringLiteral("AskOnDirectionChanged")});
        EXPECT_EQ(registry.ReadInteger(QStringLiteral("AskOnDirectionChanged")), 0);
    }
    EXPECT_EQ(LoadOptions().AskOnDirectionChanged, false);
    EXPECT_EQ(LoadOptions().AskOnExit, true);

    SaveOptions(options, kOptionsAll);
    // With the full mask, everything saved must come back equal, including the AskOnExit held back
    // before.
    EXPECT_EQ(LoadOptions(), options);
}

TEST_F(ManagerRegistry, TheHelpLiesInTheDocumentationFolderOfTheInstallPath) {
    // With no install path stored, the folder of the running program takes its place.
    const QString programFolder = QString::fromStdString(DirectoryOf(ExecutablePath()));
    EXPECT_EQ(GetDocumentationPath(), programFolder + "/Documentation/");

    TORVRegistry machine(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(QString::fromUtf16(kORVInstallKey), true));
    // A closing separator must not be doubled, backslashes become slashes, and a bare root gives
    // "/Documentation/" rather than two slashes in front.
    const struct {
        const char* path;
        const char* folder;
    } rows[] = {
        {"/opt/orv", "/opt/orv/Documentation/"},
        {"/opt/orv/", "/opt/orv/Documentation/"},
        {"\\srv\\orv\\", "/srv/orv/Documentation/"},
        {"/", "/Documentation/"},
    };
    // Each row overwrites the same value, so GetDocumentationPath must read the registry afresh on
    // every call.
    for (const auto& row : rows) {
        machine.WriteString(QStringLiteral("Path"), QString::fromLatin1(row.path));
        EXPECT_EQ(GetDocumentationPath(), QString::fromLatin1(row.folder)) << row.path;
    }
    // This turns Path into a number. The wrong type must count as no path and lead back to the
    // program's folder, without an exception reaching the caller.
    machine.WriteInteger(QStringLiteral("Path"), 1);
    EXPECT_EQ(GetDocumentationPath(), programFolder + "/Documentation/");
}

// Runs `body` as a user who may read the machine's keys but not change them.
int AsOrdinaryUser(const std::function<int()>& body) {
    // Giving up root can't be undone within a process, so a child does it and the test process
    // keeps its rights.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process may no longer change it. A test
        // run without root skips this and stays the user it is.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            // 100 stands apart from the small codes that `body` returns, so a failed change of
            // user isn't taken for its result.
            _exit(100);
        }
        // _exit ends the child here without running the exit handlers inherited from the test
        // program, and keeps it from going on with the tests.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 200 plus its number, such as 211 for signal 11, so a crash
    // never looks like success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

TEST_F(ManagerRegistry, AnOrdinaryUserOpensNoMachineKeyForChangesButFindsTheHelp) {
    const std::string folder = orvtest::MakeTempFolder("orv-manager-machine");
    ASSERT_FALSE(folder.empty());
    // The folders in use are noted before the stores are moved, so that they can be put back at
    // the end.
    const std::string machineFile = RegStoreFile(HKEY_LOCAL_MACHINE);
    const std::string userFile = RegStoreFile(HKEY_CURRENT_USER);
    RegSetStoreFolders(folder + "/etc", folder + "/user");
    {
        TORVRegistry machine(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(machine.OpenKey(QString::fromUtf16(kORVInstallKey), true));
        machine.WriteString(QStringLiteral("Path"), QStringLiteral("/opt/orv"));
    }
    // The other user must be able to pass through the outer folder. Below it, the store can be
    // read but neither changed nor replaced, which also binds the owner when the test runs without
    // root.
    chmod(folder.c_str(), 0755);
    chmod((folder + "/etc").c_str(), 0555);
    chmod((folder + "/etc/registry.txt").c_str(), 0444);
    const int status = AsOrdinaryUser([&] {
        RegSetStoreFolders(folder + "/etc", folder + "/user");
        TLocalMachineRegistry registry;
        // Opening for changes must fail even though the key exists and nothing is to be created.
        // Codes 1 to 3 tell which step went wrong.
        if (registry.OpenKey(QString::fromUtf16(kORVInstallKey), false)) {
            return 1;
        }
        if (!registry.OpenKeyReadOnly(QString::fromUtf16(kORVInstallKey))) {
            return 2;
        }
        return GetDocumentationPath() == QStringLiteral("/opt/orv/Documentation/") ? 0 : 3;
    });
    // An expectation rather than an assertion, so the cleanup below runs even when the child
    // failed.
    EXPECT_EQ(status, 0);
    // Files can be removed only from a folder that is writable, so this comes before remove_all.
    chmod((folder + "/etc").c_str(), 0755);
    std::filesystem::remove_all(folder);
    // TearDown and the tests that follow must work on the original stores again, not in the
    // deleted folder.
    RegSetStoreFolders(DirectoryOf(machineFile), DirectoryOf(userFile));
}

}  // namespace
