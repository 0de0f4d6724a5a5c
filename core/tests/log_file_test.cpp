// Dated log files and the event log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "ChildScenario.h"
#include "KXError.h"
#include "KXLogFile.h"
#include "TempFolder.h"

namespace {

// UTF-16LE bytes as ASCII (the tests write nothing else); "?" for any other unit.
std::string AsciiOfUtf16(const std::string& raw) {
    // Takes the bytes in pairs, low byte first: 'o' followed by 0 gives "o". A leftover byte is
    // marked "<odd>", so a file cut in the middle of a unit cannot compare equal.
    std::string text;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        text += raw[i + 1] == 0 ? raw[i] : '?';
    }
    return raw.size() % 2 ? text + "<odd>" : text;
}

class KXLogFileTest : public TempFolderTest {
protected:
    // Every "YYYYMMDD hhmmss> " as "<date> ".
    static std::string Undated(const std::string& text) {
        // A 'd' stands for any digit and the other characters for themselves, 17 in all.
        static constexpr std::string_view kShape = "dddddddd dddddd> ";
        const auto fits = [&](size_t at) {
            for (size_t i = 0; i < kShape.size(); ++i) {
                const char c = text[at + i];
                if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) {
                    return false;
                }
            }
            return true;
        };
        std::string out;
        for (size_t at = 0; at < text.size();) {
            // The length is tested first because fits reads a full shape's worth of characters
            // from its position without checking for the end.
            if (at + kShape.size() <= text.size() && fits(at)) {
                out += "<date> ";
                at += kShape.size();
            } else {
                out += text[at++];
            }
        }
        return out;
    }
};

TEST_F(KXLogFileTest, EntriesAreDatedLinesWithInnerNewlinesAsTildes) {
    KXSmartPtr<KXLogFile> log(new KXLogFile);
    EXPECT_FALSE(log->IsOpen());
    // Logging before Open does nothing and is not kept for later: the expected text below starts
    // with the next entry.
    log->Log(u"ignored while closed");
    ASSERT_TRUE(log->Open(At("run.log").c_str()));
    log->Log(u"count %d of %s", 3, u"things");
    // The final newline is dropped and the inner one becomes a tilde, giving a~b. The empty
    // message further down leaves no line at all.
    log->Log(u"a\nb\n");
    log->Log(u"a\n\nb");
    log->Log(u"");
    log->PutString(u"open end");
    // PutString dates only the start of a line, so this piece joins the one before. Its newline is
    // written as \r\n after the \r already in the text, hence \r\r\n.
    log->PutString(u" continued\r\n");
    log->Close();
    EXPECT_EQ(Undated(AsciiOfUtf16(Get("run.log"))),
              "<date> count 3 of things\r\n<date> a~b\r\n<date> a~~b\r\n<date> open end continued\r\r\n");
    // A UTF-16LE file without a byte-order mark.
    std::ifstream raw(root_ / "run.log", std::ios::binary);
    // The first byte is the year's first digit, and the 0 after it is that unit's high byte.
    EXPECT_EQ(raw.get(), '2');
    EXPECT_EQ(raw.get(), 0);
}

TEST_F(KXLogFileTest, OpenContinuesAnExistingFile) {
    // The length is given because the text holds zero bytes; without it the string would end after
    // the first letter.
    Put("old.log", std::string("o\0l\0d\0\r\0\n\0", 10));
    KXLogFile log;
    ASSERT_TRUE(log.Open(At("old.log").c_str()));
    // The file is read back below while the log is still open, so the entry must already have been
    // written out.
    log.SetAutoFlush(true);
    EXPECT_TRUE(log.GetAutoFlush());
    log.Log(u"new");
    EXPECT_EQ(Undated(AsciiOfUtf16(Get("old.log"))), "old\r\n<date> new\r\n");
    // The failed Open has also closed the log that was open before it.
    EXPECT_FALSE(log.Open(At("missing/x.log").c_str()));
    EXPECT_FALSE(log.IsOpen());
}

TEST_F(KXLogFileTest, EntriesOfConcurrentWritersNeverMix) {
    KXLogFile log;
    ASSERT_TRUE(log.Open(At("threads.log").c_str()));
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                log.Log(u"writer %d entry %d with some text after it", t, i);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    log.Close();
    std::istringstream lines(Undated(AsciiOfUtf16(Get("threads.log"))));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        int writer = -1;
        int entry = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "<date> writer %d entry %d", &writer, &entry), 2) << line;
        // getline removes only the \n, so the \r of the line end is still there.
        ASSERT_EQ(line, "<date> writer " + std::to_string(writer) + " entry " + std::to_string(entry) +
                            " with some text after it\r");
    }
    EXPECT_EQ(count, 800);
}

TEST_F(KXLogFileTest, ALongMessageIsCut) {
    KXLogFile log;
    ASSERT_TRUE(log.Open(At("long.log").c_str()));
    const KXString text(u'x', 20000);
    log.Log(u"%s", text);
    log.Close();
    const std::string written = Undated(AsciiOfUtf16(Get("long.log")));
    // One character less than kMaxMessage is kept, and the line end still follows the cut text.
    EXPECT_EQ(written, "<date> " + std::string(KXLogFile::kMaxMessage - 1, 'x') + "\r\n");
}

ORV_CHILD_SCENARIO(dual_stream) {
    const char* folder = std::getenv("KXTEST_FOLDER");
    KXString name;
    name.SetFromUTF8(std::string(folder) + "/dual.log");
    {
        KXDualLogStream both(name);
        both << u"caf\u00e9 " << 42 << std::endl;
        std::printf("good=%d\n", both.IsGood());
        std::fflush(stdout);
    }
    KXString missing;
    missing.SetFromUTF8(std::string(folder) + "/none/dual.log");
    // The folder does not exist, so the file cannot be opened: IsGood gives 0, yet the text still
    // reaches the console.
    KXDualLogStream console(missing);
    console << "console only" << std::endl;
    std::printf("missing=%d\n", console.IsGood());
    std::fflush(stdout);
    return 0;
}

TEST_F(KXLogFileTest, ADualStreamWritesToTheFileAndTheConsole) {
    const orvtest::ChildResult result =
        orvtest::RunScenario("dual_stream", {"KXTEST_FOLDER=" + root_.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "caf\xc3\xa9 42\ngood=1\nconsole only\nmissing=0\n");
    // The C library's character set of a program that chose no locale, with the text files' line end.
    EXPECT_EQ(Get("dual.log"), "caf\xe9 42\r\n");
    EXPECT_FALSE(std::filesystem::exists(root_ / "none"));
}

// Report returns 1 when the entry was accepted and 0 when not; an empty name registers no source.
TEST(KXEventLog, ReportsOnlyWithARegisteredSource) {
    KXEventLog unnamed(u"");
    EXPECT_EQ(unnamed.Report(u"lost %d", 1), 0);
    KXEventLog named(u"core_tests");
    EXPECT_EQ(named.Report(u"an entry of the tests: %d", 1), 1);
    const unsigned char data[] = {1, 2, 0xAB};
    EXPECT_EQ(named.Report(3, data, u"with data", KXFormatArgs()), 1);
}

}  // namespace
