// Wide file streams on real files: the bytes each encoding writes, line ends in text mode, reading
// back across buffer boundaries, positions, and failures that leave the stream in the failure state.
#include <gtest/gtest.h>
#include <locale.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "KXError.h"
#include "KXFileStream.h"
#include "KXString.h"
#include "KXStringPrint.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class FileStreamTest : public TempFolderTest {
protected:
    // Everything a stream opened on the file reads.
    std::wstring ReadAll(const std::string& name, std::ios_base::openmode mode, bool passThrough) const {
        KXFileStream in(At(name), mode, passThrough);
        EXPECT_TRUE(in.is_open());
        return std::wstring(std::istreambuf_iterator<wchar_t>(in), {});
    }
};

// Runs the calling thread in a locale for the life of the object.
class ThreadLocale {
public:
    explicit ThreadLocale(const char* name) : locale_(newlocale(LC_ALL_MASK, name, nullptr)) {
        previous_ = uselocale(locale_);
    }
    ~ThreadLocale() {
        uselocale(previous_);
        freelocale(locale_);
    }
    bool Valid() const { return locale_ != nullptr; }

private:
    locale_t locale_;
    locale_t previous_;
};

TEST_F(FileStreamTest, EightBitTextModeWritesOneBytePerCharacterAndCrLf) {
    {
        KXOFileStream out(At("latin.txt"), std::ios::out | std::ios::trunc, false);
        ASSERT_TRUE(out.is_open());
        out << L"caf\u00e9\n" << 42 << L'\n';
        EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(Get("latin.txt"), "caf\xe9\r\n42\r\n");
    // Reading turns CR LF back into LF.
    EXPECT_EQ(ReadAll("latin.txt", std::ios::in, false), L"caf\u00e9\n42\n");

    // A character above 255 fails the stream; what came before it is kept.
    KXOFileStream out(At("wide.txt"), std::ios::out | std::ios::trunc, false);
    out << L"ab\u0100cd";
    EXPECT_TRUE(out.fail());
    out.close();
    EXPECT_EQ(Get("wide.txt"), "ab");
}

TEST_F(FileStreamTest, PassThroughBinaryRoundTripsUtf16Units) {
    const std::wstring text = L"A\u20ac\n\U0001F600\u00ff";
    {
        KXOFileStream out(At("units.bin"), std::ios::out | std::ios::binary);
        out << text;
        // A KXString's surrogate pair and a pair written unit by unit land alike.
        out << KXString(u"\U0001F600") << char16_t(0xD83D) << char16_t(0xDE00);
        ASSERT_TRUE(out.good());
    }
    const std::string pair("\x3d\xd8\x00\xde", 4);
    EXPECT_EQ(Get("units.bin"),
              std::string("A\0\xac\x20\n\0", 6) + pair + std::string("\xff\0", 2) + pair + pair);
    EXPECT_EQ(ReadAll("units.bin", std::ios::in | std::ios::binary, true), text + L"\U0001F600\U0001F600");

    // A stray last byte reads as U+FFFD.
    Put("odd.bin", std::string("a\0b", 3));
    EXPECT_EQ(ReadAll("odd.bin", std::ios::in | std::ios::binary, true), L"a\ufffd");
}

TEST_F(FileStreamTest, PassThroughTextModeFollowsTheLocaleCharacterSet) {
    {
        ThreadLocale c("C");
        KXOFileStream out(At("c.txt"), std::ios::out);
        out << L"\u00e9\n";
        out << L"\u20ac";
        EXPECT_TRUE(out.fail());
    }
    EXPECT_EQ(Get("c.txt"), "\xe9\r\n");

    ThreadLocale utf8("C.UTF-8");
    ASSERT_TRUE(utf8.Valid());
    {
        KXOFileStream out(At("utf8.txt"), std::ios::out);
        out << L"\u00e9\u20ac\n" << char16_t(0xD83D) << char16_t(0xDE00) << char16_t(0xDC00);
        EXPECT_TRUE(out.good());
    }
    EXPECT_EQ(Get("utf8.txt"), "\xc3\xa9\xe2\x82\xac\r\n\xf0\x9f\x98\x80\xef\xbf\xbd");
    EXPECT_EQ(ReadAll("utf8.txt", std::ios::in, true), L"\u00e9\u20ac\n\U0001F600\ufffd");
}

TEST_F(FileStreamTest, ReadersTakeLfAndCrLfAcrossBufferBoundaries) {
    // Lines of every length, so that line ends and multi-byte characters straddle the read chunks.
    std::mt19937 random(7);
    std::wstring expected;
    std::string crlf;
    std::string lf;
    for (int line = 0; line < 3000; ++line) {
        const int length = static_cast<int>(random() % 90);
        for (int i = 0; i < length; ++i) {
            const auto c = static_cast<wchar_t>(0x20 + random() % 0xE0);
            expected += c;
            crlf += static_cast<char>(c);
            lf += static_cast<char>(c);
        }
        expected += L'\n';
        crlf += "\r\n";
        lf += "\n";
    }
    Put("crlf.txt", crlf);
    Put("lf.txt", lf);
    EXPECT_EQ(ReadAll("crlf.txt", std::ios::in, false), expected);
    EXPECT_EQ(ReadAll("lf.txt", std::ios::in, false), expected);
    // Binary mode leaves the CRs alone; a lone CR in text mode stays too.
    EXPECT_EQ(ReadAll("crlf.txt", std::ios::in | std::ios::binary, false).size(), crlf.size());
    Put("cr.txt", "a\rb\r");
    EXPECT_EQ(ReadAll("cr.txt", std::ios::in, false), L"a\rb\r");

    ThreadLocale utf8("C.UTF-8");
    std::wstring wide;
    for (int i = 0; i < 40000; ++i) {
        wide += (i % 7 == 0) ? L'\n' : (i % 3 == 0) ? L'\u20ac' : (i % 5 == 0) ? L'\U0001F600' : L'x';
    }
    {
        KXOFileStream out(At("wide.txt"), std::ios::out);
        out << wide;
    }
    EXPECT_EQ(ReadAll("wide.txt", std::ios::in, true), wide);
}

TEST_F(FileStreamTest, ModesPositionsAndAppending) {
    {
        KXFileStream file(At("rw.bin"), std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary,
                          false);
        ASSERT_TRUE(file.is_open());
        file << L"hello world";
        file.seekg(6);
        std::wstring word;
        file >> word;
        EXPECT_EQ(word, L"world");
        file.clear();
        EXPECT_EQ(static_cast<std::streamoff>(file.tellg()), 11);
        file.seekp(0);
        file << L"J";
        file.seekg(-1, std::ios::cur);
        EXPECT_EQ(file.get(), L'J');
        EXPECT_EQ(file.get(), L'e');
        // Writing after reading goes on at the reading position.
        file << L"LLO";
        file.seekg(0, std::ios::end);
        file << L"!";
    }
    EXPECT_EQ(Get("rw.bin"), "JeLLO world!");

    for (int i = 0; i < 2; ++i) {
        KXOFileStream log(At("log.txt"), std::ios::out | std::ios::app);
        log << L"line " << i << L'\n';
    }
    EXPECT_EQ(Get("log.txt"), "line 0\r\nline 1\r\n");

    // Positions count bytes; in text mode a CR LF is two of them.
    KXFileStream text(At("log.txt"), std::ios::in, false);
    std::wstring line;
    std::getline(text, line);
    EXPECT_EQ(line, L"line 0");
    EXPECT_EQ(static_cast<std::streamoff>(text.tellg()), 8);
    const std::streampos mark = text.tellg();
    std::getline(text, line);
    text.seekg(mark);
    std::getline(text, line);
    EXPECT_EQ(line, L"line 1");
    EXPECT_FALSE(std::getline(text, line));
}

TEST_F(FileStreamTest, OpenFailuresLeaveTheFailureState) {
    fs::create_directory(root_ / "dir");
    struct Case {
        std::string name;
        std::ios_base::openmode mode;
    };
    const Case cases[] = {
        {"missing.txt", std::ios::in},
        {"missing.txt", std::ios::in | std::ios::out},
        {"dir", std::ios::in},
        {"nofolder/x.txt", std::ios::out},
        {"x.txt", std::ios::in | std::ios::trunc},
        {"x.txt", std::ios::out | std::ios::app | std::ios::trunc},
    };
    for (const Case& c : cases) {
        KXFileStream stream(At(c.name), c.mode);
        EXPECT_FALSE(stream.is_open()) << c.name;
        EXPECT_TRUE(stream.fail()) << c.name;
    }
    EXPECT_FALSE(fs::exists(root_ / "x.txt"));

    // A second open of an open stream fails and keeps the first file.
    KXFileStream stream(At("a.txt"), std::ios::out);
    stream.open(At("b.txt"), std::ios::out);
    EXPECT_TRUE(stream.fail());
    EXPECT_TRUE(stream.is_open());
    EXPECT_FALSE(fs::exists(root_ / "b.txt"));

    // A stream opened for reading refuses writes.
    Put("r.txt", "r");
    KXFileStream reader(At("r.txt"), std::ios::in);
    reader << L"w";
    EXPECT_TRUE(reader.bad());
}

TEST(FileStreamName, ConvertsToUtf8Path) {
    EXPECT_EQ(KXFileStream::ConvertFileNameForWFStream(u"dir\\caf\u00e9 \u20ac.txt"),
              "dir/caf\xc3\xa9 \xe2\x82\xac.txt");
}

}  // namespace
