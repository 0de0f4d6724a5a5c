/*
 * Tests the registry store, which keeps each root's keys in a text file, through its Win32-style
 * calls. The fixture points the store at folders of its own, and Restart makes it forget what it
 * has read, so that later checks go through the file. Helpers wrap set, get and enumeration, with
 * values compared as raw bytes. Failure cases run in forked children, where limits and dropped
 * rights cannot touch the test program. The tests between processes start this same executable
 * again, with environment variables choosing what RegistryChild does.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "WinModulePath.h"
#include "WinRegistry.h"

namespace {

using namespace orvwin;
using Bytes = std::vector<uint8_t>;

// Low byte first and with no NUL added, so tests can also build texts and lists that lack their
// proper end.
Bytes UnitBytes(std::u16string_view units) {
    Bytes bytes;
    for (const char16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

// A REG_SZ value as the core writes it: the text and its NUL.
Bytes Text(std::u16string_view text) {
    return UnitBytes(std::u16string(text) + u'\0');
}

// Widens each char to one unit, which is right only for ASCII.
std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A missing file reads as empty text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
    // The fixture does not create the store's folders, so a file written ahead of the store needs
    // them made here.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Passes the bytes exactly as given; a text without its NUL is stored without it.
LSTATUS Set(const HKEY& key, const std::u16string& name, uint32_t type, const Bytes& data) {
    return RegSetValueExW(key, name.c_str(), type, data.data(), static_cast<uint32_t>(data.size()));
}

// Reads a value the way callers do: the size first, then the data.
LSTATUS Get(const HKEY& key, const std::u16string& name, uint32_t& type, Bytes& data) {
    uint32_t size = 0;
    if (const LSTATUS status = RegQueryValueExW(key, name.c_str(), &type, nullptr, &size)) {
        return status;
    }
    // Filled with 0xEE so that a byte the second call fails to write shows up as a difference.
    data.assign(size, 0xEE);
    return RegQueryValueExW(key, name.c_str(), &type, data.data(), &size);
}

std::vector<std::u16string> SubKeys(const HKEY& key) {
    std::vector<std::u16string> names;
    char16_t name[256];
    for (uint32_t i = 0;; ++i) {
        // Capacity going in, length of the name coming out, so it must be reset for each key. The
        // buffer has to hold the longest key name and its NUL.
        uint32_t length = 256;
        const LSTATUS status = RegEnumKeyExW(key, i, name, &length);
        if (status != ERROR_SUCCESS) {
            // Ending for another reason, such as a name too long for the buffer, fails the test
            // instead of just shortening the list.
            EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name, length);
    }
}

std::vector<std::u16string> ValueNames(const HKEY& key) {
    std::vector<std::u16string> names;
    // One unit more than the longest value name, for its NUL.
    std::u16string name(kMaxValueNameLength + 1, u'\0');
    for (uint32_t i = 0;; ++i) {
        uint32_t length = static_cast<uint32_t>(name.size());
        const LSTATUS status = RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            EXPECT_EQ(status, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.push_back(name.substr(0, length));
    }
}

// Runs `body` in a forked child, as an unprivileged user when this process is root; its result is
// the child's exit status (0: every check passed, else the number of the failed check).
int InChild(const std::function<int()>& body, bool unprivileged) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, because after setuid the process would no longer have the
        // right to change it. Status 100 marks a failure here, apart from the small numbers the
        // bodies return.
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(100);
        }
        // Leaves without running exit handlers or returning into the test, so the child does not
        // tear down the folder its parent still uses.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 200 plus the signal's number, which cannot be taken for a
    // failed check.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// Gives each test a fresh folder with separate machine and user stores, so no test sees another's
// keys or the real ones.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orv-registry.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // mkdtemp makes the folder 0700; a child running as another user must be able to pass
        // through it.
        chmod(dir_.c_str(), 0755);
        machine_ = dir_ + "/etc/orv23";
        user_ = dir_ + "/home/.config/orv23";
        Restart();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Forgets what the store has read, as a new process would.
    void Restart() { RegSetStoreFolders(machine_, user_); }

    // Opens with full rights, for tests that go on to write. Missing keys along the path are
    // created as well.
    HKEY Create(const HKEY& parent, const char16_t* path) {
        HKEY key;
        EXPECT_EQ(RegCreateKeyExW(parent, path, 0, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
        return key;
    }

    // Grants read rights unless told otherwise; a test that writes through the handle must ask for
    // more.
    HKEY Open(const HKEY& parent, const char16_t* path, REGSAM access = KEY_READ) {
        HKEY key;
        EXPECT_EQ(RegOpenKeyExW(parent, path, 0, access, &key), ERROR_SUCCESS);
        return key;
    }

    std::string MachineFile() const { return machine_ + "/registry.txt"; }

    std::string dir_;
    // Folder of the HKEY_LOCAL_MACHINE file.
    std::string machine_;
    // Folder of the HKEY_CURRENT_USER file. Tests with child processes change it and call Restart,
    // so that both sides use the same file.
    std::string user_;
};

TEST_F(Registry, EveryValueComesBackExactlyFromTheFile) {
    Bytes allBytes(256);
    for (int i = 0; i < 256; ++i) {
        allBytes[i] = static_cast<uint8_t>(i);
    }
    Bytes megabyte(1 << 20);
    // A fixed seed gives the same bytes on each run. Bits 16 to 23 are used because the low bits
    // of such a generator repeat after a few steps.
    uint32_t seed = 12345;
    for (uint8_t& b : megabyte) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 16);
    }
    // Each of the 20000 lines has quotes and a line break, so escaping is exercised over a long
    // text.
    std::u16string longText;
    for (int i = 0; i < 20000; ++i) {
        longText += u"line \"" + U16(std::to_string(i)) + u"\"\r\n";
    }
    struct Case {
        std::u16string name;
        uint32_t type;
        Bytes data;
    };
    // Includes data that does not fit its type, such as an odd number of text bytes, a two-byte
    // REG_DWORD and lists without their end. These too must come back byte for byte.
    const std::vector<Case> cases = {
        {u"plain", REG_SZ, Text(u"/opt/orv23/lib")},
        {u"", REG_SZ, Text(u"the default value")},
        {u"empty text", REG_SZ, Text(u"")},
        {u"escapes", REG_SZ, Text(u"one\ntwo\r\n\t\"quoted\" back\\slash ; # [x] = @ %25 \\u0041")},
        {u"non-ASCII \u00e9\u65e5", REG_SZ, Text(u"Gr\u00fc\u00dfe \u2014 \u65e5\u672c \U0001F600")},
        {u"lone surrogates", REG_SZ,
         Text(u"a\xD800"
              u"b\xDC00"
              u"c")},
        {u"controls", REG_SZ,
         Text(u"\x01\x1F\x7F"
              u"0041")},
        {u"name \"with\" \\ and\nbreak", REG_SZ, Text(u"x")},
        {u"text without NUL", REG_SZ, UnitBytes(u"ab")},
        {u"text with NUL inside", REG_SZ, UnitBytes(std::u16string(u"a\0b\0", 4))},
        {u"odd length", REG_SZ, {0x41}},
        {u"expand", REG_EXPAND_SZ, Text(u"%HOME%/orv")},
        {u"dword", REG_DWORD, {0x2a, 0, 0, 0x80}},
        {u"short dword", REG_DWORD, {1, 2}},
        {u"big endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0x2a}},
        {u"binary", REG_BINARY, allBytes},
        {u"empty binary", REG_BINARY, {}},
        {u"list", REG_MULTI_SZ, UnitBytes(std::u16string(u"a\0b c\0\"q\"\0\0", 11))},
        {u"empty list", REG_MULTI_SZ, UnitBytes(std::u16string(u"\0", 1))},
        {u"list of one empty entry", REG_MULTI_SZ, UnitBytes(std::u16string(u"\0\0", 2))},
        {u"list with an empty entry", REG_MULTI_SZ, UnitBytes(std::u16string(u"a\0\0b\0\0", 6))},
        {u"list without its end", REG_MULTI_SZ, UnitBytes(std::u16string(u"a\0", 2))},
        {u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"none", REG_NONE, {}},
        {u"high type", 0xFFFF0001, {9}},
        {u"long text", REG_SZ, Text(longText)},
        {u"megabyte", REG_BINARY, megabyte},
    };
    {
        // The handle lives in a block of its own, so it is gone before Restart and the values must
        // come from the file.
        const HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Vorn\\Flowline\\ORV\\2.3\\Values");
        for (const Case& c : cases) {
            ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS);
        }
    }
    Restart();
    const HKEY key = Open(HKEY_CURRENT_USER, u"Software\\Vorn\\Flowline\\ORV\\2.3\\Values");
    for (const Case& c : cases) {
        uint32_t type = 0;
        Bytes data;
        ASSERT_EQ(Get(key, c.name, type, data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_TRUE(data == c.data);
    }
    std::vector<std::u16string> names;
    for (const Case& c : cases) {
        names.push_back(c.name);
    }
    // Enumeration follows the order of first writing, and that order must survive the file.
    EXPECT_EQ(ValueNames(key), names);

    // The common values read as an administrator would write them.
    const std::string file = ReadFile(user_ + "/registry.txt");
    // A dword is written as a number: bytes 2a 00 00 80 become 8000002a. Two bytes cannot be a
    // dword, so they are kept as hex(4), with the type number in brackets.
    for (const char* line :
         {"[Software\\Vorn\\Flowline\\ORV\\2.3\\Values]\n", "\"plain\"=\"/opt/orv23/lib\"\n",
          "@=\"the default value\"\n", "\"expand\"=expand:\"%HOME%/orv\"\n", "\"dword\"=dword:8000002a\n",
          "\"list\"=multi:\"a\",\"b c\",\"\\\"q\\\"\"\n", "\"empty list\"=multi:\n",
          "\"short dword\"=hex(4):01,02\n", "\"big endian\"=hex(5):00,00,00,2a\n",
          "\"non-ASCII \xC3\xA9\xE6\x97\xA5\"=\"Gr\xC3\xBC"}) {
        EXPECT_NE(file.find(line), std::string::npos) << line;
    }
}

TEST_F(Registry, NamesMatchWithoutRegardToCaseAndKeepTheirCase) {
    // The accented letters make sure that folding reaches beyond ASCII.
    const HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Vorn\\\u00c9t\u00e9");
    ASSERT_EQ(Set(key, u"MsgPath", REG_SZ, Text(u"one")), ERROR_SUCCESS);

    const HKEY again = Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\vorn\\\u00e9T\u00c9", KEY_ALL_ACCESS);
    uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(Get(again, u"MSGPATH", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Text(u"one"));
    // Writing under another spelling replaces the data but keeps the name as first written, as the
    // check of ValueNames below shows.
    ASSERT_EQ(Set(again, u"msgpath", REG_SZ, Text(u"two")), ERROR_SUCCESS);

    uint32_t disposition = 0;
    HKEY same;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\VORN", 0, KEY_READ, &same, &disposition),
              ERROR_SUCCESS);
    // Creating a key that exists opens it and says so; the new spelling of the path is not taken
    // over.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(SubKeys(same), std::vector<std::u16string>{u"\u00c9t\u00e9"});
    // An empty path opens the root itself.
    EXPECT_EQ(SubKeys(Open(HKEY_LOCAL_MACHINE, u"")), std::vector<std::u16string>{u"Software"});
    EXPECT_EQ(ValueNames(key), std::vector<std::u16string>{u"MsgPath"});
    ASSERT_EQ(Get(key, u"msgPATH", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Text(u"two"));
}

TEST_F(Registry, QueryFollowsTheWin32BufferRules) {
    const HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Q");
    ASSERT_EQ(Set(key, u"v", REG_BINARY, {1, 2, 3, 4, 5}), ERROR_SUCCESS);

    uint32_t type = 0;
    uint32_t size = 0;
    // Without a buffer the call succeeds and reports type and size, which is what Get relies on.
    EXPECT_EQ(RegQueryValueExW(key, u"v", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 5u);

    uint8_t small[3] = {};
    size = sizeof small;
    // A buffer that is too small is an error, yet the size comes back as the full 5 bytes, so the
    // caller can try again.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);

    uint8_t big[8] = {};
    // Holds the capacity of 8 going in and the 5 bytes written coming out.
    size = sizeof big;
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, big, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(big[4], 5);

    // With no outputs the call just tells whether the value exists.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // A buffer without its size cannot be filled within bounds and is refused.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, big, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"missing", &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A null name means the default value, which this key does not have.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A null pointer is refused when the size says there are 3 bytes.
    EXPECT_EQ(RegSetValueExW(key, u"v", REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);

    // Writing what is already there needs no write.
    EXPECT_EQ(Set(key, u"v", REG_BINARY, {1, 2, 3, 4, 5}), ERROR_SUCCESS);
}

TEST_F(Registry, EnumerationOrdersKeysByNameAndValuesByFirstWrite) {
    const HKEY key = Create(HKEY_CURRENT_USER, u"Software\\E");
    for (const char16_t* name : {u"zeta", u"Gamma", u"beta", u"Alpha"}) {
        Create(key, name);
    }
    for (const char16_t* name : {u"zeta", u"Gamma", u"beta"}) {
        ASSERT_EQ(Set(key, name, REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    }
    // A rewrite with another spelling and another type keeps both the value's place and its first
    // name.
    ASSERT_EQ(Set(key, u"GAMMA", REG_SZ, Text(u"rewritten")), ERROR_SUCCESS);
    // Sorted without regard to case; in plain code-unit order "Gamma" would come before "beta".
    EXPECT_EQ(SubKeys(key), (std::vector<std::u16string>{u"Alpha", u"beta", u"Gamma", u"zeta"}));
    EXPECT_EQ(ValueNames(key), (std::vector<std::u16string>{u"zeta", u"Gamma", u"beta"}));

    char16_t name[8];
    uint32_t length = 8;
    // Four keys have indexes 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExW(key, 4, name, &length), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyExW(key, 5, name, &length), ERROR_NO_MORE_ITEMS);
    length = 5;  // "Alpha" needs six with its NUL
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length), ERROR_MORE_DATA);
    // Going in, the length counts the NUL; coming out, it does not: 6 becomes 5.
    length = 6;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Alpha");
    EXPECT_EQ(length, 5u);

    uint32_t type = 0;
    uint32_t size = 2;
    uint8_t data[2];
    length = 8;
    // Index 1 is "Gamma", whose text is 9 letters and a NUL, 20 bytes, against a buffer of 2. Type
    // and full size are still reported.
    EXPECT_EQ(RegEnumValueW(key, 1, name, &length, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, Text(u"rewritten").size());
    length = 8;
    EXPECT_EQ(RegEnumValueW(key, 3, name, &length, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    uint32_t subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
    // The longest names are counted in units without the NUL, 5 for "Alpha" and for "Gamma", while
    // the largest data is counted in bytes.
    ASSERT_EQ(RegQueryInfoKeyW(key, &subKeys, &maxSubKey, &values, &maxName, &maxData), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(maxSubKey, 5u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_EQ(maxData, Text(u"rewritten").size());
}

TEST_F(Registry, DeletingKeysAndValues) {
    const HKEY top = Create(HKEY_CURRENT_USER, u"Software\\D");
    // Creates a and b on the way to c.
    Create(top, u"a\\b\\c");
    Create(top, u"a\\b2");
    const HKEY leaf = Create(top, u"leaf");
    ASSERT_EQ(Set(leaf, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);

    // A key with subkeys is refused here; RegDeleteTreeW below is the call that removes them.
    EXPECT_EQ(RegDeleteKeyW(top, u"a"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(top, u"missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(top, u"LEAF"), ERROR_SUCCESS);
    // A handle still open on a deleted key gets an error of its own, different from that for a
    // missing value.
    EXPECT_EQ(RegQueryValueExW(leaf, u"v", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(Set(leaf, u"v", REG_DWORD, {2, 0, 0, 0}), ERROR_KEY_DELETED);
    HKEY under;
    // Creating below the deleted key must not bring it back.
    EXPECT_EQ(RegCreateKeyExW(leaf, u"x", 0, KEY_ALL_ACCESS, &under, nullptr), ERROR_KEY_DELETED);

    EXPECT_EQ(RegDeleteTreeW(top, u"A"), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(top).empty());
    // The first call took a with everything under it, so a second one finds nothing.
    EXPECT_EQ(RegDeleteTreeW(top, u"A"), ERROR_FILE_NOT_FOUND);

    // Without a subkey the tree call empties the key and keeps it.
    Create(top, u"x\\y");
    ASSERT_EQ(Set(top, u"kept?", REG_SZ, Text(u"no")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(top).empty());
    EXPECT_TRUE(ValueNames(top).empty());

    ASSERT_EQ(Set(top, u"v", REG_SZ, Text(u"x")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(top, u"V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(top, u"v"), ERROR_FILE_NOT_FOUND);
    // An empty path names the root itself, which cannot be deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);

    Restart();
    // The emptied key is still there when read back from the file.
    EXPECT_EQ(SubKeys(Open(HKEY_CURRENT_USER, u"Software")), std::vector<std::u16string>{u"D"});
}

TEST_F(Registry, HandlesAreSharedAndClosedOnce) {
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\H");
    // A handle can be copied, and the copies share the open key. Closing one resets that variable
    // alone, so `copy` can still write below.
    HKEY copy = key;
    EXPECT_TRUE(copy == key);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_TRUE(key == nullptr);
    // The first close left the handle null, so a second one is reported and does no harm.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(copy, u"still", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);

    const HKEY closed;
    // Starts as a live handle, to show that a failed open sets it to null and does not leave the
    // old key in place.
    HKEY out = copy;
    EXPECT_EQ(RegOpenKeyExW(closed, u"x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(out == nullptr);
    EXPECT_EQ(RegQueryValueExW(closed, u"x", nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\none", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(out == nullptr);
}

TEST_F(Registry, RightsOfAHandle) {
    const HKEY top = Create(HKEY_CURRENT_USER, u"Software\\R");
    Create(top, u"exists");
    // Rights belong to the handle: the key lets this user write, but a handle opened for reading
    // does not.
    const HKEY reader = Open(HKEY_CURRENT_USER, u"Software\\R", KEY_READ);
    EXPECT_EQ(Set(reader, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reader, u"v"), ERROR_ACCESS_DENIED);
    HKEY sub;
    EXPECT_EQ(RegCreateKeyExW(reader, u"new", 0, KEY_READ, &sub, nullptr), ERROR_ACCESS_DENIED);
    // Opening an existing key through the create call needs no right to create.
    EXPECT_EQ(RegCreateKeyExW(reader, u"exists", 0, KEY_READ, &sub, nullptr), ERROR_SUCCESS);

    const HKEY setter = Open(HKEY_CURRENT_USER, u"Software\\R", KEY_SET_VALUE);
    EXPECT_EQ(Set(setter, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    // The right to set values does not include reading them or listing subkeys.
    EXPECT_EQ(RegQueryValueExW(setter, u"v", nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    char16_t name[16];
    uint32_t length = 16;
    EXPECT_EQ(RegEnumKeyExW(setter, 0, name, &length), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, MachineKeysReadWithoutWriteAccess) {
    {
        const HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Vorn\\Flowline\\TessaroCore");
        ASSERT_EQ(Set(key, u"ORVSCRIPTS", REG_SZ, Text(u"/srv/scripts")), ERROR_SUCCESS);
        // Writes a value in the user store too, so that its file and folder exist for the mode
        // checks below.
        ASSERT_EQ(Set(Create(HKEY_CURRENT_USER, u"Software\\Vorn"), u"x", REG_DWORD, {1, 0, 0, 0}),
                  ERROR_SUCCESS);
    }
    struct stat st {};
    ASSERT_EQ(stat(MachineFile().c_str(), &st), 0);
    // The machine file is readable by everyone, while the user's file and folder are open to their
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(stat((user_ + "/registry.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(user_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const bool root = geteuid() == 0;
    // Root is not held back by mode bits, so in that case InChild switches to another user;
    // otherwise taking away write permission has the same effect.
    if (!root) {
        chmod(machine_.c_str(), 0555);
        chmod(MachineFile().c_str(), 0444);
    }
    const std::string before = ReadFile(MachineFile());
    const int failed = InChild(
        [&] {
            // The child inherits what the parent has read; forgetting it forces a read with the
            // child's own rights.
            Restart();
            HKEY key;
            // ERROR_SUCCESS is 0, so a nonzero status means the open failed.
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vorn\\Flowline\\TessaroCore", 0, KEY_READ,
                              &key)) {
                return 1;
            }
            uint32_t type = 0;
            Bytes data;
            if (Get(key, u"orvscripts", type, data) || data != Text(u"/srv/scripts")) {
                return 2;
            }
            // As the core's environment fall-back asks: read, create and set rights.
            HKEY writable;
            // Asking for one right that cannot be had refuses the whole open, even though reading
            // alone would work.
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vorn\\Flowline\\TessaroCore", 0,
                              KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                              &writable) != ERROR_ACCESS_DENIED) {
                return 3;
            }
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, KEY_READ, &writable, nullptr) !=
                ERROR_ACCESS_DENIED) {
                return 4;
            }
            if (Set(HKEY_LOCAL_MACHINE, u"x", REG_DWORD, {1, 0, 0, 0}) != ERROR_ACCESS_DENIED) {
                return 5;
            }
            // MAXIMUM_ALLOWED settles for the rights that can be had, so the open succeeds and the
            // write is what gets refused.
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, MAXIMUM_ALLOWED, &writable) ||
                Set(writable, u"x", REG_DWORD, {1, 0, 0, 0}) != ERROR_ACCESS_DENIED) {
                return 6;
            }
            return 0;
        },
        true);
    EXPECT_EQ(failed, 0);
    // None of the refused calls may have changed a byte of the file.
    EXPECT_EQ(ReadFile(MachineFile()), before);
    if (!root) {
        // Gives write permission back, without which TearDown could not remove the folder's
        // contents.
        chmod(machine_.c_str(), 0755);
    }
}

TEST_F(Registry, AFailedWriteLeavesTheFileAsItWas) {
    const HKEY key = Create(HKEY_CURRENT_USER, u"Software\\W");
    ASSERT_EQ(Set(key, u"small", REG_SZ, Text(u"kept")), ERROR_SUCCESS);
    const std::string before = ReadFile(user_ + "/registry.txt");
    const int failed = InChild(
        [&] {
            // The file size limit stops the write of the temporary file half way.
            signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, writing past 4096 bytes returns an error and does not kill the
            // process. The 100000 bytes below cannot fit, and the limit ends with the child.
            const rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            if (Set(key, u"big", REG_BINARY, Bytes(100000, 0x55)) != ERROR_REGISTRY_IO_FAILED) {
                return 1;
            }
            if (RegLastStoreProblem().find("cannot write") == std::string::npos) {
                return 2;
            }
            // What failed to reach the file is not seen in memory either.
            if (RegQueryValueExW(key, u"big", nullptr, nullptr, nullptr) != ERROR_FILE_NOT_FOUND) {
                return 3;
            }
            uint32_t type = 0;
            Bytes data;
            // The value stored before the failure must still be readable.
            return Get(key, u"small", type, data) || data != Text(u"kept") ? 4 : 0;
        },
        false);
    EXPECT_EQ(failed, 0);
    // A write that fails half way must leave the old file complete, not a shortened one.
    EXPECT_EQ(ReadFile(user_ + "/registry.txt"), before);
    // The unfinished temporary file must be gone as well.
    for (const auto& entry : std::filesystem::directory_iterator(user_)) {
        EXPECT_EQ(entry.path().filename().string().find(".registry.txt."), std::string::npos) << entry.path();
    }
}

TEST_F(Registry, AWriterThatKeepsTheLockStopsNoOne) {
    const HKEY key = Create(HKEY_CURRENT_USER, u"Software\\L");
    // Opened without O_CREAT, so the lock file must already exist from the write made by Create.
    const int held = open((user_ + "/registry.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Start and length stay zero, which locks the whole file.
    struct flock range {};
    range.l_type = F_WRLCK;
    // A lock of this kind belongs to the open file description, so it blocks the store's own
    // descriptor even within one process; an ordinary fcntl lock would not.
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &range), 0);
    // Shortened so that the refusal comes quickly, and set back to a minute right after it.
    RegSetStoreLockWait(std::chrono::milliseconds(300));
    EXPECT_EQ(Set(key, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_LOCK_VIOLATION);
    RegSetStoreLockWait(std::chrono::minutes(1));
    EXPECT_NE(RegLastStoreProblem().find("waited 300 ms while other writers held it"), std::string::npos)
        << RegLastStoreProblem();
    // The refused value must not be visible in memory either.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // Closing the one descriptor releases the lock, and the same write then succeeds.
    close(held);
    EXPECT_EQ(Set(key, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
}

TEST_F(Registry, AHandEditedFileIsRead) {
    // Mixes what an editor may leave behind: a byte-order mark, comments, blank lines, stray
    // spaces, single hex digits, sections given twice and in other case. In key names %25 and %5D
    // stand for % and ], and %u00e9 and %C3%A9 both give the same letter.
    WriteFile(MachineFile(),
              "\xEF\xBB\xBF; written by hand\r\n"
              "# another comment\r\n"
              "\r\n"
              "  [Software\\Vorn\\Flowline]  \r\n"
              "\"Path\" = \"/opt/orv\"\r\n"
              "@=\"default\"\r\n"
              "\"Flag\"=DWORD:2A\r\n"
              "\"List\"=multi: \"a\" , \"b\"\r\n"
              "\"Bytes\"=hex: 01, 2 ,ff\r\n"
              "\"Type5\"=hex(5):00,00,00,01\r\n"
              "\"Escaped\"=\"tab\\there \\u00e9\\u00E9\"\r\n"
              "[software\\VORN]\r\n"
              "\"Other\"=\"x\"\r\n"
              "[Software\\Vorn\\Flowline]\r\n"
              "\"More\"=\"y\"\r\n"
              "[Software\\Odd%25%5D ] name\\%u00e9%C3%A9]\r\n");
    // Run twice, on the file as written by hand and again after the store has rewritten it.
    const auto check = [&] {
        EXPECT_EQ(SubKeys(Open(HKEY_LOCAL_MACHINE, u"Software")),
                  (std::vector<std::u16string>{u"Odd%] ] name", u"Vorn"}));
        // The ] in the middle of the name is literal; the section ends at the last one on the
        // line.
        EXPECT_EQ(SubKeys(Open(HKEY_LOCAL_MACHINE, u"Software\\Odd%] ] name")),
                  std::vector<std::u16string>{u"\u00e9\u00e9"});
        const HKEY key = Open(HKEY_LOCAL_MACHINE, u"Software\\Vorn\\Flowline");
        struct Expected {
            const char16_t* name;
            uint32_t type;
            Bytes data;
        };
        for (const Expected& e :
             {Expected{u"Path", REG_SZ, Text(u"/opt/orv")}, Expected{u"", REG_SZ, Text(u"default")},
              Expected{u"Flag", REG_DWORD, {0x2a, 0, 0, 0}},
              Expected{u"List", REG_MULTI_SZ, UnitBytes(std::u16string(u"a\0b\0\0", 5))},
              Expected{u"Bytes", REG_BINARY, {1, 2, 0xff}},
              Expected{u"Type5", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
              Expected{u"Escaped", REG_SZ, Text(u"tab\there \u00e9\u00e9")},
              Expected{u"More", REG_SZ, Text(u"y")}}) {
            uint32_t type = 0;
            Bytes data;
            EXPECT_EQ(Get(key, e.name, type, data), ERROR_SUCCESS);
            EXPECT_EQ(type, e.type);
            EXPECT_EQ(data, e.data);
        }
        uint32_t type = 0;
        Bytes data;
        // [software\VORN] adds to the key already known as Vorn and does not make a second one.
        EXPECT_EQ(Get(Open(HKEY_LOCAL_MACHINE, u"Software\\Vorn"), u"Other", type, data), ERROR_SUCCESS);
    };
    check();
    // Rewritten by a change, it still holds all of it.
    ASSERT_EQ(Set(Create(HKEY_LOCAL_MACHINE, u"Software\\Vorn"), u"Added", REG_SZ, Text(u"z")),
              ERROR_SUCCESS);
    Restart();
    check();
    // Comments do not survive a rewrite by the store.
    EXPECT_EQ(ReadFile(MachineFile()).find("written by hand"), std::string::npos);
}

TEST_F(Registry, ADamagedFileIsReportedAndNeverWrittenOver) {
    struct Case {
        const char* text;
        const char* problem;
    };
    std::string deep = "[";
    // Runs up to and including kMaxKeyDepth, which makes one level more than is allowed.
    for (size_t i = 0; i <= kMaxKeyDepth; ++i) {
        deep += i ? "\\k" : "k";
    }
    deep += "]\n";
    // Each entry pairs a file with the start of the expected message: the number of the line at
    // fault, then the reason.
    const std::vector<Case> cases = {
        {"[Software\n", "line 1: a [key] line without its closing ]"},
        {"[A]\n\"x\"=\"unterminated\n", "line 2: no closing quote"},
        {"[A]\n\"x\"=hex:01,0g\n", "line 2: bytes must be separated by commas"},
        {"[A]\n\"x\"=hex:01,,02\n", "line 2: hexadecimal digits expected"},
        {"[A]\n\"x\"=dword:123456789\n", "line 2: too many digits"},
        {"[A]\n\"x\"=text\n", "line 2: a value that is none of"},
        {"\"x\"=\"y\"\n", "line 1: a value before the first [key] line"},
        {"[A]\n\"x\"=\"\xff\"\n", "line 2: text that is not UTF-8"},
        {"[A]\n\"x\"=\"1\"\n\"X\"=\"2\"\n", "line 3: a value given twice"},
        {"[A]\n\"x\"=\"\\q\"\n", "line 2: an unknown escape"},
        {"[A]\n\"x\"=\"\\u12\"\n", "line 2: a \\u escape needs four"},
        {"[A\\\\B]\n", "line 1: an empty key name"},
        {"[A]\n\"x\"=\"a\" trailing\n", "line 2: text after the value"},
        {"[A%00]\n", "line 1: a NUL character in a key name"},
        {"[A%zz]\n", "line 1: a % in a key name"},
        {"[A]\n\"n\\u0000\"=\"v\"\n", "line 2: a NUL character in a value name"},
        {"[A]\nnovalue\n", "line 2: a line that is neither"},
        {"[A]\n\"\"=\"v\"\n", "line 2: an empty value name"},
        {"[A] x\n", "line 1: text after the ]"},
        {deep.c_str(), "line 1: keys nested deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteFile(MachineFile(), c.text);
        Restart();
        HKEY key;
        // The damage blocks the whole root: even [A], which some of these files define properly,
        // cannot be opened.
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
        EXPECT_NE(RegLastStoreProblem().find(MachineFile() + " is damaged (" + c.problem), std::string::npos)
            << RegLastStoreProblem();
        // Creating a key must fail too, since a write would replace the file and lose what could
        // still be repaired by hand.
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"New", 0, KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(ReadFile(MachineFile()), c.text);
    }
    // Once repaired, the file is read again without a restart.
    WriteFile(MachineFile(), "[A]\n\"x\"=\"fixed\"\n");
    uint32_t type = 0;
    Bytes data;
    // No Restart comes before this, so the store has to notice by itself that the file has
    // changed.
    EXPECT_EQ(Get(Open(HKEY_LOCAL_MACHINE, u"A"), u"x", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Text(u"fixed"));
}

TEST_F(Registry, NamesAndPathsOutsideTheLimitsAreRefused) {
    HKEY key;
    // Exactly at the limit and accepted; one unit more is refused below.
    const std::u16string longest(kMaxKeyNameLength, u'k');
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, longest.c_str(), 0, KEY_ALL_ACCESS, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string tooLong = longest + u"k";
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, tooLong.c_str(), 0, KEY_ALL_ACCESS, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // Starts with one name and adds kMaxKeyDepth more, so the path is one level too deep.
    std::u16string deep = u"k";
    for (size_t i = 1; i <= kMaxKeyDepth; ++i) {
        deep += u"\\k";
    }
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, deep.c_str(), 0, KEY_ALL_ACCESS, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    // Empty names at the start, in the middle and before a last backslash are refused, while the
    // single trailing backslash below is accepted.
    for (const char16_t* path : {u"\\A", u"A\\\\B", u"A\\\\"}) {
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_BAD_PATHNAME);
    }
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Trailing\\", 0, KEY_ALL_ACCESS, &key, nullptr),
              ERROR_SUCCESS);
    // The refused calls must leave no key behind, not even the first part of a path.
    EXPECT_EQ(SubKeys(HKEY_CURRENT_USER), (std::vector<std::u16string>{longest, u"Trailing"}));
    const std::u16string longName(kMaxValueNameLength + 1, u'v');
    EXPECT_EQ(Set(key, longName, REG_DWORD, {1, 0, 0, 0}), ERROR_INVALID_PARAMETER);
    // Dropping one unit brings the name to exactly the limit.
    EXPECT_EQ(Set(key, longName.substr(1), REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    // The options argument must be 0; other values are refused, not ignored.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"v", 1 /* volatile */, KEY_ALL_ACCESS, &key, nullptr),
              ERROR_INVALID_PARAMETER);
}

// A small tree with two zones, listed out of order so that the test can see the store sort them.
class ZoneTree : public RegVirtualTree {
public:
    bool ReadKey(const std::vector<std::u16string>& path, RegKeyContent& out) const override {
        if (path.empty()) {
            out.subKeys = {u"W. Europe Standard Time", u"UTC"};
            return true;
        }
        // Compares exactly, so a key opened in other case is found only if the store passes on the
        // spelling listed above.
        if (path.size() == 1 && (path[0] == u"W. Europe Standard Time" || path[0] == u"UTC")) {
            out.values = {{u"Std", REG_SZ, Text(path[0])}, {u"TZI", REG_BINARY, Bytes(44, 1)}};
            return true;
        }
        return false;
    }
};

TEST_F(Registry, AMountedTreeIsReadOnly) {
    const char16_t* zones = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";
    ASSERT_EQ(RegMountVirtualTree(HKEY_LOCAL_MACHINE, zones, std::make_shared<ZoneTree>()), ERROR_SUCCESS);
    // The destructor also runs when an ASSERT leaves the test early, so the mount does not reach
    // later tests. At the normal end the tree is already unmounted by then, and the result is
    // ignored.
    struct Unmount {
        const char16_t* path;
        ~Unmount() { RegMountVirtualTree(HKEY_LOCAL_MACHINE, path, nullptr); }
    } unmount{zones};
    Create(HKEY_LOCAL_MACHINE, u"Software\\Vorn");

    // Microsoft was not created by a call; it shows up because it lies on the way to the mount
    // point, next to the stored Vorn.
    EXPECT_EQ(SubKeys(Open(HKEY_LOCAL_MACHINE, u"software")),
              (std::vector<std::u16string>{u"Microsoft", u"Vorn"}));
    EXPECT_EQ(SubKeys(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\microsoft\\windows nt")),
              std::vector<std::u16string>{u"CurrentVersion"});
    const HKEY all = Open(HKEY_LOCAL_MACHINE, u"software\\microsoft\\windows nt\\currentversion\\time zones");
    EXPECT_EQ(SubKeys(all), (std::vector<std::u16string>{u"UTC", u"W. Europe Standard Time"}));

    const HKEY zone = Open(all, u"w. europe standard TIME");
    uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(Get(zone, u"std", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Text(u"W. Europe Standard Time"));
    ASSERT_EQ(Get(zone, u"TZI", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data.size(), 44u);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExW(all, u"Mars Standard Time", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(RegOpenKeyExW(all, u"UTC", 0, KEY_READ | KEY_SET_VALUE, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExW(all, u"New Zone", 0, KEY_READ, &key, nullptr), ERROR_ACCESS_DENIED);
    // Opens with read rights alone, as the refused write below shows.
    EXPECT_EQ(RegOpenKeyExW(all, u"UTC", 0, MAXIMUM_ALLOWED, &key), ERROR_SUCCESS);
    EXPECT_EQ(Set(key, u"Std", REG_SZ, Text(u"x")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(all, u"UTC"), ERROR_ACCESS_DENIED);
    // Software contains the mounted tree, so deleting it is refused as a whole.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software"), ERROR_ACCESS_DENIED);
    // Both subkeys are still there, so the refused delete removed nothing on its way.
    EXPECT_EQ(SubKeys(Open(HKEY_LOCAL_MACHINE, u"Software")).size(), 2u);

    // A key on the way to the mount point takes values like any other.
    ASSERT_EQ(
        Set(Open(HKEY_LOCAL_MACHINE, u"Software\\Microsoft", KEY_ALL_ACCESS), u"v", REG_DWORD, {1, 0, 0, 0}),
        ERROR_SUCCESS);
    Restart();
    // The stored value came back from the file, where it sits beside keys that the mount supplies.
    EXPECT_EQ(ValueNames(Open(HKEY_LOCAL_MACHINE, u"Software\\Microsoft")),
              std::vector<std::u16string>{u"v"});

    // Mounting null takes the tree away.
    ASSERT_EQ(RegMountVirtualTree(HKEY_LOCAL_MACHINE, zones, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, zones, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A handle opened while the tree was mounted now reports its key as deleted.
    EXPECT_EQ(RegQueryValueExW(zone, u"Std", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
}

TEST_F(Registry, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kValues = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            HKEY shared;
            // The threads race to create the same key, and each should end up with a handle to it.
            // Results are not checked here; a failure shows in the counts below.
            RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_ALL_ACCESS, &shared, nullptr);
            HKEY own;
            RegCreateKeyExW(shared, U16("thread" + std::to_string(t)).c_str(), 0, KEY_ALL_ACCESS, &own,
                            nullptr);
            for (int v = 0; v < kValues; ++v) {
                // Thread and number together make the name unique, so 8 threads with 20 values
                // must leave 160.
                const std::u16string name = U16(std::to_string(t) + "-" + std::to_string(v));
                Set(shared, name, REG_DWORD, {static_cast<uint8_t>(v), 0, 0, 0});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Counting after a restart shows what reached the file, not just what is in memory.
    Restart();
    const HKEY shared = Open(HKEY_CURRENT_USER, u"Software\\Shared");
    EXPECT_EQ(ValueNames(shared).size(), static_cast<size_t>(kThreads * kValues));
    EXPECT_EQ(SubKeys(shared).size(), static_cast<size_t>(kThreads));
}

// ---- Other processes ----

constexpr int kRaceRounds = 500;

// Covers values up to 65535, enough for the rounds: 500 becomes F4 01 00 00.
Bytes Dword(int value) {
    return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8), 0, 0};
}

// Run by the tests below as a separate process: ORV_TEST_ACTION says what to do.
TEST(RegistryChild, DISABLED_Act) {
    const char* action = getenv("ORV_TEST_ACTION");
    // Without an action the test skips itself, so running the disabled tests by hand changes
    // nothing.
    if (!action) {
        GTEST_SKIP();
    }
    const std::string what = action;
    const std::string id = getenv("ORV_TEST_ID") ? getenv("ORV_TEST_ID") : "0";
    HKEY key;
    if (what == "write") {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vorn\\Flowline\\ORV\\2.3\\LoginInformation",
                                  0, KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(Set(key, u"UserName", REG_SZ, Text(U16("user" + id))), ERROR_SUCCESS);
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vorn\\Flowline\\TessaroCore", 0,
                                  KEY_ALL_ACCESS, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(Set(key, u"Written", REG_DWORD, {42, 0, 0, 0}), ERROR_SUCCESS);
    } else if (what == "read") {
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vorn\\Flowline\\ORV\\2.3\\LoginInformation", 0,
                                KEY_READ, &key),
                  ERROR_SUCCESS);
        uint32_t type = 0;
        Bytes data;
        ASSERT_EQ(Get(key, u"UserName", type, data), ERROR_SUCCESS);
        ASSERT_EQ(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vorn\\Flowline\\TessaroCore", 0, KEY_READ, &key),
            ERROR_SUCCESS);
        Bytes number;
        ASSERT_EQ(Get(key, u"Written", type, number), ERROR_SUCCESS);
        // Prints name=value lines, which the parent looks up through Values(). The user name is
        // compared here and printed only when it matches.
        std::printf("user=%s\nnumber=%d\n", data == Text(u"user7") ? "user7" : "?", number.at(0));
    } else if (what == "rounds") {
        // Each round writes once to the key all processes share and twice to a key of its own, and
        // first checks that its value of the last round survived the others' writes since.
        HKEY own;
        // Counted and printed rather than asserted, so the parent sees how many calls failed and
        // why.
        int refused = 0;
        int lost = 0;
        refused +=
            RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Race", 0, KEY_ALL_ACCESS, &key, nullptr) != 0;
        refused += RegCreateKeyExW(key, U16("p" + id).c_str(), 0, KEY_ALL_ACCESS, &own, nullptr) != 0;
        auto slowest = std::chrono::steady_clock::duration::zero();
        const auto timedSet = [&](const HKEY& where, const std::u16string& name, int value) {
            const auto start = std::chrono::steady_clock::now();
            refused += Set(where, name, REG_DWORD, Dword(value)) != 0;
            slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
        };
        // Stops at the first refusal, so that the problem printed below belongs to it.
        for (int round = 0; round < kRaceRounds && refused == 0; ++round) {
            if (round > 0) {
                uint32_t type = 0;
                Bytes data;
                // Round 0 has nothing to compare with. Later rounds expect the number written one
                // round before.
                lost += Get(key, U16("p" + id), type, data) != 0 || data != Dword(round - 1);
            }
            timedSet(key, U16("p" + id), round);
            timedSet(own, u"last", round);
            // Stores a count where "last" stores an index, so after 500 rounds they hold 500 and
            // 499.
            timedSet(own, u"rounds", round + 1);
        }
        std::printf(
            "refused=%d\nlost=%d\nproblem=%s\nslowest_ms=%lld\n", refused, lost,
            RegLastStoreProblem().c_str(),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    }
    // Printed after each action, so that the parent can check which files the environment led to.
    std::printf("files=%s|%s\n", RegStoreFile(HKEY_LOCAL_MACHINE).c_str(),
                RegStoreFile(HKEY_CURRENT_USER).c_str());
}

// The race's 12,000 synced writes take a minute or more on a busy machine.
orvtest::ChildResult RunAction(const std::string& action, std::vector<std::string> environment,
                               const std::string& id = "0") {
    // `environment` is taken by value, so these additions do not change the caller's list, which
    // the race shares between threads.
    environment.push_back("ORV_TEST_ACTION=" + action);
    environment.push_back("ORV_TEST_ID=" + id);
    // Starts this same program; the filter keeps it to RegistryChild, which has to be enabled
    // explicitly.
    return orvtest::RunChild(ExecutablePath(),
                             {"--gtest_also_run_disabled_tests", "--gtest_filter=RegistryChild.*"},
                             environment, {}, 280);
}

TEST_F(Registry, ValuesSurviveTheProcessAndOtherProcessesSeeThem) {
    // ORV_ETC names the machine folder itself, while the user folder is orv23 below
    // XDG_CONFIG_HOME.
    const std::vector<std::string> env = {"ORV_ETC=" + machine_, "XDG_CONFIG_HOME=" + dir_ + "/xdg"};

    // A handle this process holds sees what another process commits later.
    user_ = dir_ + "/xdg/orv23";
    Restart();
    const HKEY watched = Create(HKEY_LOCAL_MACHINE, u"Software\\Vorn\\Flowline\\TessaroCore");
    // Must be missing at first, so that finding it later proves it came from the child.
    EXPECT_EQ(RegQueryValueExW(watched, u"Written", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

    orvtest::ChildResult writer = RunAction("write", env, "7");
    ASSERT_EQ(writer.exitCode, 0) << writer.out << writer.err;
    EXPECT_EQ(writer.Values()["files"], machine_ + "/registry.txt|" + dir_ + "/xdg/orv23/registry.txt");

    orvtest::ChildResult reader = RunAction("read", env);
    ASSERT_EQ(reader.exitCode, 0) << reader.out << reader.err;
    EXPECT_EQ(reader.Values()["user"], "user7");
    EXPECT_EQ(reader.Values()["number"], "42");

    uint32_t type = 0;
    Bytes data;
    // No Restart in between: the open handle itself has to pick up the other process's change.
    EXPECT_EQ(Get(watched, u"Written", type, data), ERROR_SUCCESS);

    // Without XDG_CONFIG_HOME the user keys lie in the home folder.
    orvtest::ChildResult home =
        RunAction("write", {"ORV_ETC=" + machine_, "-XDG_CONFIG_HOME", "HOME=" + dir_ + "/home2"});
    ASSERT_EQ(home.exitCode, 0) << home.out << home.err;
    EXPECT_EQ(home.Values()["files"],
              machine_ + "/registry.txt|" + dir_ + "/home2/.config/orv23/registry.txt");
}

TEST_F(Registry, ProcessesWritingAtOnceAreNeitherRefusedNorLost) {
    const std::vector<std::string> env = {"ORV_ETC=" + machine_, "XDG_CONFIG_HOME=" + dir_ + "/xdg"};
    constexpr int kProcesses = 8;
    // Sized before the threads start, so that each one fills its own element without a lock and
    // nothing is moved.
    std::vector<orvtest::ChildResult> results(kProcesses);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProcesses; ++p) {
        // `p` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, p] { results[p] = RunAction("rounds", env, std::to_string(p)); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_EQ(result.Values()["refused"], "0") << result.out;
        EXPECT_EQ(result.Values()["lost"], "0") << result.out;
    }
    // Points this process at the children's user file, so the result is read from what they left
    // on disk.
    user_ = dir_ + "/xdg/orv23";
    Restart();
    const HKEY shared = Open(HKEY_CURRENT_USER, u"Software\\Race");
    EXPECT_EQ(SubKeys(shared).size(), static_cast<size_t>(kProcesses));
    for (int p = 0; p < kProcesses; ++p) {
        uint32_t type = 0;
        Bytes data;
        EXPECT_EQ(Get(shared, U16("p" + std::to_string(p)), type, data), ERROR_SUCCESS);
        // The last round writes kRaceRounds - 1, that is 499; a smaller number would mean that
        // another process's write had undone this one.
        EXPECT_EQ(data, Dword(kRaceRounds - 1)) << p;
        const HKEY own = Open(shared, U16("p" + std::to_string(p)).c_str());
        EXPECT_EQ(Get(own, u"last", type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, Dword(kRaceRounds - 1)) << p;
        EXPECT_EQ(Get(own, u"rounds", type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, Dword(kRaceRounds)) << p;
    }
}

}  // namespace
