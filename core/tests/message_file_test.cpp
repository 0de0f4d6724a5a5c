// Message catalogues: reading ".LAN" files, choosing the language, the compiler and its round trip.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildScenario.h"
#include "KXError.h"
#include "KXStringPrint.h"
#include "MSGLibMessageSource.h"
#include "TempFolder.h"

namespace {

using Records = std::vector<std::pair<int32_t, std::string>>;

// The header stays zero and gives no message count. Lookups in files made here succeed all the
// same, so a reader must not rely on that count.
std::string LanBytes(const Records& records) {
    std::string file(MessageFile::kHeaderSize, '\0');
    for (const auto& [id, text] : records) {
        MessageFile::AppendRecord(file, id, text);
    }
    return file;
}

// Binary mode keeps line ends and other bytes as given, and an existing file is replaced.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

KXString Text(const std::string& utf8) {
    KXString text;
    text.SetFromUTF8(utf8);
    return text;
}

class MessageCatalogue : public TempFolderTest {
protected:
    // A catalogue file of the prefix "ORVLibMsgFile" whose message 1 names its language.
    void AddLanguage(const std::string& fileLanguage, Records more = {}) {
        // Message 1 goes in front of the others. The list was passed by value, so the caller's
        // records don't change.
        more.insert(more.begin(), {1, "text in " + fileLanguage});
        WriteFile(root_ / ("ORVLibMsgFile." + fileLanguage + ".LAN"), LanBytes(more));
    }

    KXSmartPtr<MSGLibMessageSource> Source(const char16_t* language = u"enu") {
        return new MSGLibMessageSource(Text(root_.string()).c_str(), u"ORVLibMsgFile", language);
    }

    // Message 1 asked in that language: the language of the file that answered.
    static std::string Ask(const MSGLibMessageSource& source, const char16_t* language) {
        // The starting text shows in a failed answer whether the source touched it, as in "error 6
        // unchanged".
        KXString text(u"unchanged");
        const KXErrorID result = source.GetText(text, 1, KXFormatContext(language));
        return result.Good() ? text.AsUTF8() : "error " + std::to_string(int(result)) + " " + text.AsUTF8();
    }
};

TEST_F(MessageCatalogue, LanguageIsChosenWithFallBack) {
    // One row gives the catalogues on disk, the language asked for, the text of message 1 expected
    // in answer and the language the source should name afterwards.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char16_t* request;
        const char* answer;
        const char16_t* selected;  // the source's language afterwards
    };
    const Case cases[] = {
        // Matched without regard to case; the file on disk is found the same way.
        {"upper case", {"enu", "fra"}, u"FRA", "text in fra", u"FRA"},
        {"file in upper case", {"enu", "FRA"}, u"fra", "text in FRA", u"fra"},
        {"missing language", {"enu", "fra"}, u"deu", "text in enu", u"enu"},
        {"two-letter rule", {"enu", "es"}, u"esm", "text in es", u"es"},
        {"two letters only", {"enu", "esp"}, u"esm", "text in enu", u"enu"},
        // No English file: success, and the language stays what it was.
        {"no English file", {"fra"}, u"enu", "text in fra", u"fra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs an empty folder, or the catalogues of the row before could answer in
        // place of the fallback under test.
        TearDown();
        SetUp();
        for (const std::string& language : c.files) {
            AddLanguage(language);
        }
        // The source starts in a language other than the one requested, so that the request has to
        // make it choose: "fra" for a request of "enu", otherwise "enu".
        const auto source = Source(c.request == std::u16string_view(u"enu") ? u"fra" : u"enu");
        EXPECT_EQ(Ask(*source, c.request), c.answer);
        // After a fallback the source names the language it settled on, not the one requested:
        // "esm" answered by the "es" file leaves "es".
        EXPECT_EQ(KXString(source->GetDefaultLanguage()), KXString(c.selected));
    }
}

TEST_F(MessageCatalogue, SubstitutedLanguageIsRememberedUntilAnotherIsChosen) {
    AddLanguage("enu");
    AddLanguage("fra");
    const auto source = Source();
    EXPECT_EQ(Ask(*source, u"deu"), "text in enu");
    // The English file goes: a second "deu" must not look for languages again.
    std::filesystem::remove(root_ / "ORVLibMsgFile.enu.LAN");
    // The English table was loaded before its file was removed, so it can still answer.
    EXPECT_EQ(Ask(*source, u"deu"), "text in enu");
    // Choosing a language that exists ends the substitution of English for "deu".
    EXPECT_EQ(Ask(*source, u"fra"), "text in fra");
    // The substitution is gone, and English is still loaded.
    EXPECT_EQ(Ask(*source, u"deu"), "text in enu");

    std::vector<KXString> languages;
    EXPECT_TRUE(source->GetAvailableLanguages(languages).Good());
    // The list comes from the files in the directory, so English is missing from it although its
    // table still answers.
    ASSERT_EQ(languages.size(), 1u);
    EXPECT_EQ(languages[0], KXString(u"fra"));
}

TEST_F(MessageCatalogue, RecordsAreReadAsStored) {
    // The explicit length of 8 keeps the NUL and the bytes behind it in the record; a plain
    // literal would end at "cut".
    AddLanguage("enu",
                {{7, "first"}, {7, "second"}, {8, ""}, {-5, "negative"}, {9, std::string("cut\0here", 8)}});
    const auto source = Source();
    const struct {
        int32_t id;
        bool found;
        const char16_t* text;
    } cases[] = {
        {7, true, u"first"},                         // the first record of an id wins
        {8, true, u""},                              // a length of 0 is an empty text, found
        {-5, true, u"negative"}, {9, true, u"cut"},  // up to the first NUL
        {10, false, u""},
    };
    for (const auto& c : cases) {
        // The old text must be replaced in every row: an id that isn't found leaves it empty, not
        // unchanged.
        KXString text(u"old");
        const KXErrorID result = source->GetText(text, c.id, KXFormatContext());
        EXPECT_EQ(result.Good(), c.found) << c.id;
        EXPECT_EQ(text, KXString(c.text)) << c.id;
    }

    KXString text;
    const KXErrorID missing = source->GetText(text, 10, KXFormatContext());
    // Error 5 stands for a message that the loaded catalogue doesn't hold. It carries the id and
    // the file's path for its own text.
    ASSERT_EQ(int(missing), 5);
    KXString message;
    missing->AsString(message, KXFormatContext());
    EXPECT_EQ(message, KXString(u"The 10 message cannot be found in the message file ") +
                           Text((root_ / "ORVLibMsgFile.enu.LAN").string()) + u".");
}

TEST_F(MessageCatalogue, DamagedFilesGiveWhatWasReadBefore) {
    const std::string whole = LanBytes({{1, "one"}, {2, "two"}});
    // A record starts with 8 bytes, an id and a length. Ten bytes leave only 6 after the header,
    // too few for that. Without its last byte, message 2 claims 3 bytes of text and has 2. In the
    // last row message 2 claims 0xFFFFFFF0 bytes and has the two of "zz".
    const struct {
        const char* name;
        std::string bytes;
        bool hasOne;
    } cases[] = {
        {"header and a cut record", std::string(10, '\x01'), false},
        {"empty", "", false},
        {"header only", std::string(4, 'x'), false},
        {"text cut", whole.substr(0, whole.size() - 1), true},
        {"length beyond the file", LanBytes({{1, "one"}}) + std::string("\0\0\0\2\xFF\xFF\xFF\xF0zz", 10),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(root_ / "ORVLibMsgFile.enu.LAN", c.bytes);
        const auto source = Source();
        // Damage doesn't make the source invalid; even an empty file counts as a loaded catalogue.
        EXPECT_TRUE(source->IsValid());
        KXString text;
        EXPECT_EQ(source->GetText(text, 1, KXFormatContext()).Good(), c.hasOne);
        // Message 2 isn't complete in any of the rows, so it is reported as not found.
        EXPECT_EQ(int(source->GetText(text, 2, KXFormatContext())), 5);
    }
}

TEST_F(MessageCatalogue, CodePagesFollowTheLanguage) {
    // Shift-JIS for "jpn"; ISO-8859-1 for any other language, whatever the bytes are.
    WriteFile(root_ / "ORVLibMsgFile.jpn.LAN", LanBytes({{1, "\x82\xa0"}}));
    WriteFile(root_ / "ORVLibMsgFile.deu.LAN", LanBytes({{1, "\x82\xa0\xe9"}}));
    const auto source = Source(u"jpn");
    // The same two bytes, 82 A0, are one character in Shift-JIS but two in ISO-8859-1, where each
    // byte becomes the code point of its own value.
    EXPECT_EQ(Ask(*source, u"jpn"), "\u3042");
    EXPECT_EQ(Ask(*source, u"deu"), "\u0082\u00a0\u00e9");
}

TEST_F(MessageCatalogue, TextsTakeTheirArguments) {
    // Message 5 numbers its arguments, and message 6 takes them in the order given.
    AddLanguage("enu", {{5, "Message %0:d is not in %1:s"}, {6, "%s has %d rows"}});
    const auto source = Source();

    KXString text;
    ASSERT_TRUE(source->GetText(text, 6, KXFormatContext(), u"orders", 12).Good());
    EXPECT_EQ(text, KXString(u"orders has 12 rows"));
    // With no arguments the text comes back as stored, its placeholders untouched.
    ASSERT_TRUE(source->GetText(text, 6, KXFormatContext()).Good());
    EXPECT_EQ(text, KXString(u"%s has %d rows"));

    // The plain pointer is kept for AddParam, while held keeps the error alive. Parameters count
    // from 0 in the order they are added, so 42 fills %0:d and "x.LAN" fills %1:s.
    KXErrorWithArgs* error = new KXErrorWithArgs(source, 5);
    const KXErrorID held(error);
    error->AddParam(42);
    error->AddParam(KXString(u"x.LAN"));
    KXString message;
    EXPECT_TRUE(held->AsString(message, KXFormatContext()).Good());
    EXPECT_EQ(message, KXString(u"Message 42 is not in x.LAN"));
}

TEST_F(MessageCatalogue, SourceWithoutCatalogueSaysSo) {
    // The directory does not exist.
    const KXSmartPtr<MSGLibMessageSource> source(
        new MSGLibMessageSource(Text((root_ / "missing").string()).c_str(), u"ORVLibMsgFile", u"enu"));
    EXPECT_FALSE(source->IsValid());
    // Without a catalogue both getters return null, not an empty string, so a caller has to check
    // before using the result.
    EXPECT_EQ(source->GetDefaultLanguage(), nullptr);
    EXPECT_EQ(source->GetCurrentFileName(), nullptr);

    // An error, and the caller's text untouched.
    KXString text(u"placeholder");
    // Error 6 means that no catalogue is loaded, unlike error 5, where one is loaded but lacks the
    // id.
    EXPECT_EQ(int(source->GetText(text, 1, KXFormatContext())), 6);
    EXPECT_EQ(text, KXString(u"placeholder"));

    const KXErrorID error(new KXError(source, 1));
    KXString message;
    error->AsString(message, KXFormatContext());
    // The source cannot supply a text for message 1, so the error describes the state of the
    // source instead.
    EXPECT_EQ(message, KXString(u"The MSGLibMessageSource specified is invalid or invalid language code. "));

    std::vector<KXString> languages;
    // A missing directory is no error here; the call succeeds with an empty list.
    EXPECT_TRUE(source->GetAvailableLanguages(languages).Good());
    EXPECT_TRUE(languages.empty());
}

TEST_F(MessageCatalogue, ReloadForgetsTheTablesUntilAnotherLanguage) {
    AddLanguage("enu");
    AddLanguage("fra");
    const auto source = Source();
    ASSERT_TRUE(source->IsValid());
    EXPECT_EQ(KXString(source->GetFilePrefix()), KXString(u"ORVLibMsgFile"));
    EXPECT_EQ(KXString(source->GetCurrentFileName()), Text((root_ / "ORVLibMsgFile.enu.LAN").string()));

    // The file is rewritten while the source still holds the table read from the old one.
    AddLanguage("enu", {{2, "new"}});
    source->Reload();
    // Reload drops the tables but reads nothing, so the source is invalid until a language is
    // loaded again.
    EXPECT_FALSE(source->IsValid());
    KXString text;
    // English is still the current language, so asking for it loads nothing. Only the switch to
    // "fra" and back makes the source read the new file.
    EXPECT_EQ(int(source->GetText(text, 2, KXFormatContext(u"enu"))), 6);  // the current one: nothing
    EXPECT_EQ(Ask(*source, u"fra"), "text in fra");
    ASSERT_TRUE(source->GetText(text, 2, KXFormatContext(u"enu")).Good());
    EXPECT_EQ(text, KXString(u"new"));  // read anew
}

TEST_F(MessageCatalogue, EachRequestGetsItsOwnLanguage) {
    AddLanguage("enu");
    AddLanguage("fra");
    AddLanguage("deu");
    const auto source = Source();
    // Atomic because the three threads add to it at the same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const char16_t* language : {u"enu", u"fra", u"deu"}) {
        threads.emplace_back([&, language] {
            const std::string expected = "text in " + KXString(language).AsUTF8();
            for (int i = 0; i < 300; ++i) {
                // The threads keep switching the language of one shared source. Choosing the
                // language and looking up the text must act as one step, or a thread would get the
                // text of another's language.
                if (Ask(*source, language) != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

ORV_CHILD_SCENARIO(catalogue_directory_missing) {
    const KXSmartPtr<MSGLibMessageSource> source(
        new MSGLibMessageSource(u"/nonexistent-orv-messages", u"ORVLibMsgFile", u"enu"));
    // The parent reads this line back through Values(), as the key "valid".
    std::printf("valid=%d\n", source->IsValid());
    return 0;
}

TEST(MessageCatalogueConsole, MissingDirectoryIsReportedWithoutClaimingToStop) {
    const orvtest::ChildResult result = orvtest::RunScenario("catalogue_directory_missing");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.Values().at("valid"), "0");
    // Constructing the source prints this message to standard output, which is why the scenario
    // runs in a child process whose output can be examined.
    EXPECT_NE(result.out.find("Message Library Error: Unable to open directory /nonexistent-orv-messages"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("stopping"), std::string::npos);
}

// ---- the compiler ----------------------------------------------------------------------------------

class MessageCompiler : public TempFolderTest {
protected:
    // Writes the source into the test folder and runs the compiler with the options first, then
    // the source and the output. The source's name matters: without --language the compiler takes
    // the language from it.
    orvtest::ChildResult Compile(const std::string& sourceName, const std::string& source,
                                 std::vector<std::string> options = {}) {
        WriteFile(root_ / sourceName, source);
        options.push_back((root_ / sourceName).string());
        options.push_back(Output().string());
        return orvtest::RunChild(KXMSGC, options);
    }
    // The name under which a reader with the prefix "ORVLibMsgFile" looks for English.
    std::filesystem::path Output() const { return root_ / "ORVLibMsgFile.enu.LAN"; }
};

TEST_F(MessageCompiler, RoundTripThroughTheReader) {
    // The input mixes forms the compiler has to accept: a byte order mark, a comment, an empty
    // line, a CRLF line end, blanks before a number, a tab after one and a number without text.
    // The blank that ends message 3002 belongs to its text.
    const std::string source =
        "\xEF\xBB\xBF# a comment\n"
        "\n"
        "3001 Connection %0:s could not be opened.\r\n"
        "  3002\tTwo lines:\\nthe second, a tab\\t, a backslash \\\\ \n"
        "3003\n"
        "3004 \\sleading blank\n"
        "4294967295 Caf\xC3\xA9\n";
    const orvtest::ChildResult result = Compile("ORVLibMsgFile.enu.txt", source);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // Big-endian on disk: the header counts the messages, then id 3001 = 0x00000BB9.
    const std::string bytes = ReadFile(Output());
    // The two comparisons below need the first 12 bytes: the header, then the id and length of the
    // first record.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0\5", 4));
    // The length 0x24 is 36, the size of the first text without its carriage return.
    EXPECT_EQ(bytes.substr(4, 8), std::string("\0\0\x0B\xB9\0\0\0\x24", 8));

    const KXSmartPtr<MSGLibMessageSource> reader(
        new MSGLibMessageSource(Text(root_.string()).c_str(), u"ORVLibMsgFile", u"enu"));
    // The number 4294967295 has all 32 bits set, so it reads back as the signed id -1. The escape
    // \s keeps the blank in front of message 3004, where a plain one would pass for part of the
    // separator.
    const struct {
        int32_t id;
        const char16_t* text;
    } expected[] = {
        {3001, u"Connection %0:s could not be opened."},
        {3002, u"Two lines:\nthe second, a tab\t, a backslash \\ "},
        {3003, u""},
        {3004, u" leading blank"},
        {-1, u"Caf\u00e9"},  // stored as ISO-8859-1
    };
    for (const auto& e : expected) {
        KXString text;
        ASSERT_TRUE(reader->GetText(text, e.id, KXFormatContext()).Good()) << e.id;
        EXPECT_EQ(text, KXString(e.text)) << e.id;
    }
}

TEST_F(MessageCompiler, LanguageChoosesTheCodePage) {
    const orvtest::ChildResult result =
        Compile("japanese.txt", "1 \xE3\x81\x82\n", {"--language", "JPN"});  // U+3042
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The UTF-8 bytes E3 81 82 become 82 A0 in Shift-JIS. The option decides the code page,
    // although the output is named for English. The compiler writes a count into the header, so
    // the zero header of LanBytes is replaced by 1 before comparing.
    EXPECT_EQ(ReadFile(Output()), LanBytes({{1, "\x82\xa0"}}).replace(0, 4, std::string("\0\0\0\1", 4)));
}

TEST_F(MessageCompiler, FaultsNameTheLineAndLeaveTheOutput) {
    // "12x" must not pass as 12, and 4294967296 is one more than 32 bits can hold. The euro sign
    // U+20AC is valid UTF-8 but has no place in ISO-8859-1. The row ending in a backslash also
    // lacks a final line end.
    const struct {
        const char* source;
        const char* message;
    } cases[] = {
        {"1 a\n2 b\n1 c\n", "ORVLibMsgFile.enu.txt:3: message 1 is already given on line 1"},
        {"1 a\n12x b\n", "ORVLibMsgFile.enu.txt:2: bad message number"},
        {"-1 a\n", "ORVLibMsgFile.enu.txt:1: bad message number"},
        {"4294967296 a\n", "ORVLibMsgFile.enu.txt:1: message number out of range"},
        {"# x\n1 a\\q\n", "ORVLibMsgFile.enu.txt:2: unknown escape \\q"},
        {"1 a\\", "ORVLibMsgFile.enu.txt:1: a backslash ends the line"},
        {"1 \xFF\n", "ORVLibMsgFile.enu.txt:1: the line is not valid UTF-8"},
        {"1 \xE2\x82\xAC\n", "ORVLibMsgFile.enu.txt:1: character U+20AC cannot be written in ISO-8859-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // The marker shows whether a failed run touched the output, even where valid lines come
        // before the fault.
        WriteFile(Output(), "previous");
        const orvtest::ChildResult result = Compile("ORVLibMsgFile.enu.txt", c.source);
        // Faults in the source end with exit code 1; a wrong command line ends with 2.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(ReadFile(Output()), "previous");
    }

    // This name holds no language code and no option gives one, so the compiler has to refuse.
    const orvtest::ChildResult unnamed = Compile("catalogue.txt", "1 a\n");
    EXPECT_EQ(unnamed.exitCode, 1);
    EXPECT_NE(unnamed.err.find("cannot tell the language"), std::string::npos) << unnamed.err;
    EXPECT_EQ(orvtest::RunChild(KXMSGC, {"only-one-argument"}).exitCode, 2);
}

TEST_F(MessageCompiler, HelpGoesToStandardOutputAndUnknownArgumentsAreRefused) {
    const orvtest::ChildResult help = orvtest::RunChild(KXMSGC, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 can match only at the start, so the usage line must come first in the
    // output.
    EXPECT_EQ(help.out.rfind("usage: kxmsgc [--language CODE] SOURCE OUTPUT\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    const struct {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"--language", "klingon"}, "unknown language 'klingon'"},
        {{"--language", "e1"}, "unknown language 'e1'"},
        {{"--verbose"}, "unknown option --verbose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        WriteFile(Output(), "previous");
        // The source is correct, so only the options can make the run fail.
        const orvtest::ChildResult result = Compile("ORVLibMsgFile.enu.txt", "1 a\n", c.options);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("usage: kxmsgc"), std::string::npos) << result.err;
        EXPECT_EQ(ReadFile(Output()), "previous");
    }
    // The option stands last, with no argument behind it to serve as the code.
    const orvtest::ChildResult noCode = orvtest::RunChild(KXMSGC, {"--language"});
    EXPECT_EQ(noCode.exitCode, 2);
    EXPECT_NE(noCode.err.find("--language needs a language code"), std::string::npos) << noCode.err;
}

// ---- fuzzing ----------------------------------------------------------------------------------------

// Random files, some of them shaped like catalogues, must read without fault: every lookup either
// finds a text or answers error 5.
TEST_F(MessageCatalogue, ReaderSurvivesRandomFiles) {
    // The fixed seed gives the same files on every run, so the round printed by a failure can be
    // repeated.
    std::mt19937 random(20240611);
    const auto byte = [&] { return static_cast<char>(random() & 0xFF); };
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        // Even rounds write up to 299 random bytes, and odd rounds write records in the proper
        // layout before damaging them.
        if (round % 2 == 0) {
            const size_t n = random() % 300;
            for (size_t i = 0; i < n; ++i) {
                bytes += byte();
            }
        } else {
            // Records with plausible and implausible lengths, cut anywhere.
            bytes.assign(4, '\0');
            const int records = static_cast<int>(random() % 20);
            for (int r = 0; r < records; ++r) {
                std::string text;
                const size_t n = random() % 40;
                for (size_t i = 0; i < n; ++i) {
                    text += byte();
                }
                MessageFile::AppendRecord(bytes, static_cast<int32_t>(random() % 8), text);
                if (random() % 8 == 0) {
                    // The length sits in the 4 bytes just before the text. Setting them to one
                    // repeated random byte mostly gives a huge length; four times FF, for
                    // instance, reaches far beyond the file.
                    bytes.replace(bytes.size() - text.size() - 4, 4, std::string(4, byte()));
                }
            }
            // The new size lies between 0 and the present size, so the cut may fall in the header,
            // inside a record or nowhere.
            bytes.resize(random() % (bytes.size() + 1));
        }
        // Changing the language also changes the code page that has to cope with the random bytes,
        // Shift-JIS for "jpn" among them.
        const char* language = round % 3 == 0 ? "jpn" : round % 3 == 1 ? "chs" : "enu";
        WriteFile(root_ / (std::string("ORVLibMsgFile.") + language + ".LAN"), bytes);
        const auto source = Source(Text(language).c_str());
        for (int32_t id = 0; id < 8; ++id) {
            KXString text;
            // The arguments make the source format the text, so random bytes that look like
            // placeholders are tried as well.
            const KXErrorID result = source->GetText(text, id, KXFormatContext(), u"arg", 1);
            ASSERT_TRUE(result.Good() || int(result) == 5) << round;
        }
        // The next round uses another language, and a file left here could answer as its fallback.
        std::filesystem::remove(root_ / (std::string("ORVLibMsgFile.") + language + ".LAN"));
    }
}

}  // namespace
