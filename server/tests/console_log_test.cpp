// The console log: where OpenConsoleLog puts it, its header, and that it appends; the banner.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildScenario.h"
#include "ORVServer/ORVServerEntry.h"
#include "ORVServer/ORVServerMessage.h"
#include "ServerProcess.h"
#include "output/ORVOutStream.h"

namespace {

namespace fs = std::filesystem;
using servertest::FileText;
using servertest::Input;
using servertest::ServerProcess;

ORV_CHILD_SCENARIO(console_log) {
    const char* folder = std::getenv("LOG_FOLDER");
    KXString folderText;
    folderText.SetFromUTF8(folder ? folder : "");
    KXString name;
    name.SetFromUTF8(std::getenv("LOG_NAME") ? std::getenv("LOG_NAME") : "x");
    OpenConsoleLog(name, folderText);
    OutStream << u"written after the header" << std::endl;
    StdConsoleToFile.Close();
    return 0;
}

// Runs the scenario from the program folder's copy of this test program.
int RunConsoleLog(servertest::ProgramFolder& folder, std::vector<std::string> environment,
                  std::optional<uid_t> user = std::nullopt) {
    environment.push_back("ORV_CHILD_SCENARIO=console_log");
    ServerProcess child(folder.Tests(), {}, Input::Null, environment, user);
    const std::optional<int> exitCode = child.WaitForExit();
    EXPECT_EQ(exitCode, 0) << child.err;
    return exitCode.value_or(-1);
}

const char kWritten[] = "written after the header\n";

// "\n", 29 '<', a blank, the date and time ("2024/06/10 06:13:20"), a blank, 30 '>', "\n\n".
bool IsHeader(const std::string& text) {
    const std::string date = "0000/00/00 00:00:00";
    if (text.size() != 1 + 29 + 1 + date.size() + 1 + 30 + 2) {
        return false;
    }
    for (size_t i = 0; i < date.size(); ++i) {
        const char c = text[31 + i];
        if (date[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != date[i]) {
            return false;
        }
    }
    return text.starts_with("\n" + std::string(29, '<') + " ") &&
           text.ends_with(" " + std::string(30, '>') + "\n\n");
}

// The number of openings the log holds, each a header and the line written after it; -1 when it
// holds anything else.
int Openings(const std::string& log) {
    const size_t each = 1 + 29 + 1 + 19 + 1 + 30 + 2 + std::strlen(kWritten);
    if (log.empty() || log.size() % each != 0) {
        return -1;
    }
    for (size_t at = 0; at < log.size(); at += each) {
        if (!IsHeader(log.substr(at, each - std::strlen(kWritten))) ||
            log.compare(at + each - std::strlen(kWritten), std::strlen(kWritten), kWritten) != 0) {
            return -1;
        }
    }
    return static_cast<int>(log.size() / each);
}

TEST(ConsoleLog, InTheFolderGivenOrNamedOrBesideTheProgram) {
    servertest::ProgramFolder folder;
    const std::string given = folder.WritableFolder("given", std::nullopt);
    const std::string named = folder.WritableFolder("named", std::nullopt);
    const struct {
        std::vector<std::string> environment;
        std::string file;
    } cases[] = {
        {{"LOG_FOLDER=" + given, "ORVCONSOLETOFILE=" + named}, given + "/x.log"},
        {{"LOG_FOLDER=" + given + "/"}, given + "/x.log"},
        {{"-LOG_FOLDER", "ORVCONSOLETOFILE=" + named}, named + "/x.log"},
        {{"-LOG_FOLDER", "-ORVCONSOLETOFILE"}, folder.Bin() + "/ORVConsoleToFile/x.log"},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(c.file, ignored);
        RunConsoleLog(folder, c.environment);
        EXPECT_EQ(Openings(FileText(c.file)), 1) << c.file << ": [" << FileText(c.file) << "]";
    }
    // A second opening appends.
    RunConsoleLog(folder, {"LOG_FOLDER=" + given});
    EXPECT_EQ(Openings(FileText(given + "/x.log")), 2) << FileText(given + "/x.log");
}

// A slave's name is made of configuration names: whatever they hold, its log is a file of the folder.
TEST(ConsoleLog, ANameWithSeparatorsStaysInTheFolder) {
    servertest::ProgramFolder folder;
    const std::string given = folder.WritableFolder("logs", std::nullopt) + "/deep";
    fs::create_directories(given);
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"../../x", ".._.._x.log"}, {"/../x", "_.._x.log"}, {"a\\b", "a_b.log"}, {"..", "...log"}, {".", "..log"},
    };
    for (const auto& c : cases) {
        RunConsoleLog(folder, {"LOG_FOLDER=" + given, std::string("LOG_NAME=") + c.name});
        EXPECT_EQ(Openings(FileText(given + "/" + c.file)), 1) << c.name;
    }
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder.Path())) {
        if (entry.is_regular_file() && entry.path().extension() == ".log") {
            EXPECT_EQ(entry.path().parent_path(), fs::path(given)) << entry.path();
            ++files;
        }
    }
    EXPECT_EQ(files, std::size(cases));
}

// A program folder that cannot be written sends the default folder to the state folder.
TEST(ConsoleLog, InTheStateFolderWhenTheProgramFolderIsNotWritable) {
    servertest::ProgramFolder folder;
    const std::optional<uid_t> user = servertest::OtherUser();
    const std::string state = folder.WritableFolder("state", user);
    folder.Tests();
    folder.ProtectBin();
    RunConsoleLog(folder, {"-LOG_FOLDER", "-ORVCONSOLETOFILE", "XDG_STATE_HOME=" + state}, user);
    EXPECT_EQ(Openings(FileText(state + "/orv23/ORVConsoleToFile/x.log")), 1);
    EXPECT_FALSE(fs::exists(folder.Bin() + "/ORVConsoleToFile"));
}

ORV_CHILD_SCENARIO(banner) {
    StdConsole.Open();
    PrintBanner();
    return 0;
}

// The banner: the server's name and version, the library's version, the build's date and time.
TEST(Banner, NamesTheVersionsAndTheBuild) {
    const orvtest::ChildResult result = orvtest::RunScenario("banner");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    std::string server, library, built, empty;
    std::getline(lines, server);
    std::getline(lines, library);
    std::getline(lines, built);
    std::getline(lines, empty);
    EXPECT_EQ(server, ORVServerText(5001).AsUTF8() + " " + ORVServerText(5003).AsUTF8() + " 2.3.0");
    EXPECT_EQ(library, ORVServerText(5126).AsUTF8() + " 2.3.0");
    // "Dec 19 2026, 05:04:54": the compiler's date and time.
    const std::string prefix = ORVServerText(5121).AsUTF8() + ": ";
    ASSERT_TRUE(built.starts_with(prefix)) << built;
    EXPECT_EQ(built.size(), prefix.size() + 11 + 2 + 8) << built;
    EXPECT_EQ(built.substr(prefix.size() + 11, 2), ", ") << built;
    EXPECT_EQ(empty, "");
    EXPECT_TRUE(lines.eof() || lines.peek() == EOF);
}

}  // namespace
