/*
 * Tests how private profile (INI) files are read, on real files in a temporary folder. The fixture
 * makes a fresh folder for each test, Write puts raw bytes there and returns the path in UTF-16,
 * and Read calls GetPrivateProfileStringW and checks the terminator. One test covers matching,
 * trimming, quoting, truncation and listings in a single file; the other covers encodings, path
 * separators and missing files.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "WinIni.h"

namespace {

using namespace orvwin;

class Ini : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orv-ini.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Widens the path byte by byte, which is right only while the path is ASCII. The stream is a
    // temporary, so the file is flushed and closed before the path is returned.
    std::u16string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
        const std::string path = dir_ + "/" + name;
        return std::u16string(path.begin(), path.end());
    }

    static std::u16string Read(const std::u16string& file, const char16_t* section, const char16_t* key,
                               const char16_t* fallback, uint32_t size = 256) {
        // Filled with '#' so that the check of buffer[n] proves the call wrote the NUL itself.
        std::u16string buffer(size, u'#');
        const uint32_t n =
            GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file.c_str());
        EXPECT_EQ(buffer[n], u'\0');
        return buffer.substr(0, n);
    }

    std::string dir_;
};

TEST_F(Ini, ValuesAreFoundAsWindowsFindsThem) {
    const std::u16string file = Write("ORV23.ini",
                                      "\xEF\xBB\xBF; settings\r\n"
                                      "[DllPath]\r\n"
                                      "  ORVA10-OleDB.dll =  /opt/orv/lib/  \r\n"
                                      "Quoted=\"  spaced  \"\r\n"
                                      "Single='x'\r\n"
                                      "Half=\"open\r\n"
                                      "Empty=\r\n"
                                      "Inline=a ; not a comment\r\n"
                                      "no equals sign\r\n"
                                      "[ options ]\r\n"
                                      "MsgBoxOnLoadError=no\r\n"
                                      "msgboxonloaderror=second\r\n"
                                      "[MsgPath]\n"
                                      "ORVLibMsgFile=/opt/orv/messages\n"
                                      "[dllpath]\n"
                                      "Later=only the first section of a name counts\n");
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* fallback;
        const char16_t* expected;
    };
    for (const Case& c : {
             Case{u"DllPath", u"orva10-oledb.DLL", u"", u"/opt/orv/lib/"},
             Case{u"DllPath", u"Quoted", u"", u"  spaced  "},
             Case{u"DllPath", u"Single", u"", u"x"},
             Case{u"DllPath", u"Half", u"", u"\"open"},
             Case{u"DllPath", u"Empty", u"default", u""},
             Case{u"DllPath", u"Inline", u"", u"a ; not a comment"},
             Case{u"DLLPATH", u"Later", u"none", u"none"},
             Case{u"Options", u"MsgBoxOnLoadError", u"1", u"no"},
             Case{u"Options", u"Missing", u"1  ", u"1"},
             Case{u"Options", u"Missing", nullptr, u""},
             Case{u"MsgPath", u"ORVLibMsgFile", u"", u"/opt/orv/messages"},
             Case{u"DevEnvAdapters", u"1", u"", u""},
         }) {
        // The first match wins for keys as for sections, so the second msgboxonloaderror is not
        // seen. "Empty=" yields an empty text and not the fallback, while blanks at the end of a
        // fallback are cut: "1  " gives "1".
        EXPECT_EQ(Read(file, c.section, c.key, c.fallback), c.expected)
            << std::string(c.section, c.section + std::char_traits<char16_t>::length(c.section));
    }

    // Cut to the buffer, as Windows cuts.
    EXPECT_EQ(Read(file, u"DllPath", u"ORVA10-OleDB.dll", u"", 5), u"/opt");
    // With no buffer at all the call must write nothing and return 0.
    EXPECT_EQ(GetPrivateProfileStringW(u"DllPath", u"Single", u"", nullptr, 0, file.c_str()), 0u);

    std::u16string list(64, u'#');
    uint32_t n = GetPrivateProfileStringW(nullptr, nullptr, u"", list.data(), 64, file.c_str());
    // Three names of 7 units with their NULs make 24, plus the closing NUL: 25. The repeated
    // [dllpath] is not listed again. The length is given because the literal holds NULs.
    EXPECT_EQ(list.substr(0, n + 1), std::u16string(u"DllPath\0options\0MsgPath\0\0", 25));
    n = GetPrivateProfileStringW(u"options", nullptr, u"", list.data(), 64, file.c_str());
    // A listing shows both spellings of the repeated key, though a lookup finds just the first: 18
    // + 18 + 1 = 37 units.
    EXPECT_EQ(list.substr(0, n + 1), std::u16string(u"MsgBoxOnLoadError\0msgboxonloaderror\0\0", 37));
    n = GetPrivateProfileStringW(nullptr, nullptr, u"", list.data(), 6, file.c_str());
    // A cut listing ends in two NULs, so 6 units leave room for 4 of text.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(list.substr(0, 6), std::u16string(u"DllP\0\0", 6));
}

TEST_F(Ini, FilesFromWindowsAndMissingFiles) {
    // UTF-16 with its byte-order mark, and the Windows code page, as Windows editors save them.
    std::string utf16 = "\xFF\xFE";
    for (const char16_t c : std::u16string(u"[MsgPath]\r\nORVLibMsgFile=C:\\Caf\u00e9\r\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    EXPECT_EQ(Read(Write("utf16.ini", utf16), u"MsgPath", u"ORVLibMsgFile", u""), u"C:\\Caf\u00e9");
    // These bytes are not valid UTF-8; in the Windows code page 0xE9 is e-acute and 0x80 the euro
    // sign.
    EXPECT_EQ(Read(Write("ansi.ini", "[Options]\nName=Caf\xE9 \x80\n"), u"Options", u"Name", u""),
              u"Caf\u00e9 \u20ac");

    // '\' separates folders in the file's path.
    const std::string backslashed = dir_ + "\\ansi.ini";
    EXPECT_EQ(Read(std::u16string(backslashed.begin(), backslashed.end()), u"Options", u"Name", u""),
              u"Caf\u00e9 \u20ac");

    IniFile missing;
    EXPECT_FALSE(missing.Load(dir_ + "/none.ini"));
    // A missing file acts like an empty one: lookups give the fallback and a listing is empty.
    EXPECT_EQ(Read(u"/nonexistent/ORV23.ini", u"Options", u"MsgBoxOnLoadError", u"1"), u"1");
    EXPECT_EQ(Read(u"/nonexistent/ORV23.ini", nullptr, nullptr, u"", 4), u"");
}

}  // namespace
