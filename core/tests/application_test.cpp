// The application object: options, trace level, console and log file, the diagnostics folder and
// the usage text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildScenario.h"
#include "KXApplication.h"
#include "KXDebug.h"
#include "KXError.h"
#include "KXStringPrint.h"
#include "KXStringStream.h"
#include "TempFolder.h"
#include "TextChecks.h"

namespace {

// The command line that the parent chose, after the program name (KXTEST_RUN_PROGRAM, else "prog").
KXString CommandLine() {
    // Either variable may be unset, and std::string must not be built from a null pointer, hence
    // both fallbacks. With only KXTEST_ARGS=/trace set the result is "prog /trace"; with nothing
    // set it is "prog" and a trailing blank.
    const char* program = std::getenv("KXTEST_RUN_PROGRAM");
    const char* arguments = std::getenv("KXTEST_ARGS");
    return Native(std::string(program ? program : "prog") + " " + (arguments ? arguments : ""));
}

// Runs in the folder that the parent chose.
void EnterFolder() {
    if (const char* folder = std::getenv("KXTEST_FOLDER")) {
        // Going on in another folder would leave log files there and find the wrong configuration,
        // so the child ends with 3, which the parent's check for exit code 0 reports. Without the
        // variable the child stays where it was started.
        if (chdir(folder) != 0) {
            std::exit(3);
        }
    }
}

// What an application without a configuration file says first.
const std::string kNoConfig = "\nWARNING: attempting to run without a configuration file!\n";

class KXApplicationTest : public TempFolderTest {
protected:
    std::vector<std::string> Environment(const std::string& arguments) const {
        // TMP wins over TMPDIR when both name a folder, so TMP is taken out and TMPDIR points to
        // the test's own folder. The error log then lands there and goes away in TearDown.
        return {"KXTEST_FOLDER=" + root_.string(), "KXTEST_ARGS=" + arguments, "-TMP",
                "TMPDIR=" + root_.string()};
    }
};

// Runs in the test process itself and so relies on no application living there; the tests below
// create theirs in child processes. Without an application nothing is filtered: level 2 is above
// the trace level of 1 and still gets the console stream.
TEST(KXApplication, WithoutAnApplicationTheDefaultsHold) {
    EXPECT_EQ(KXApplication::GetApp(), nullptr);
    EXPECT_EQ(GlbGetTraceLevel(), 1u);
    EXPECT_EQ(&GlbGetCout(2), &KXConsoleOut());
    EXPECT_EQ(&KXLockedCOUT::GetCout(1), &KXConsoleOut());
}

ORV_CHILD_SCENARIO(trace_and_output) {
    EnterFolder();
    KXApplication app(CommandLine());
    std::printf("trace=%u\n", GlbGetTraceLevel());
    // The parent compares the whole output in order, so the printf text has to leave its buffer
    // before the application's stream writes.
    std::fflush(stdout);
    KXApplication::GetAppCout(1) << "normal" << std::endl;
    KXApplication::GetAppCout(2) << "detail" << std::endl;
    // The level is looked up at each GetAppCout call, so the change works at once: "detail again"
    // appears whatever /trace said, while "detail" above needs /trace:2 from the start.
    app.SetTraceLevel(2);
    KXApplication::GetAppCout(2) << "detail again" << std::endl;
    return 0;
}

TEST_F(KXApplicationTest, TraceLevelsAndWhereTheOutputGoes) {
    // The member console is what must follow the trace line on stdout, and content is what the log
    // file must hold. An empty file name skips the look at the log file.
    struct Case {
        std::string arguments;
        std::string trace;
        std::string console;
        std::string file;  // name and content
        std::string content;
    };
    const std::string all = "normal\ndetail again\n";
    // A message passes when its level is not above the trace level. A bare "/trace" reads as 0, so
    // "normal" (1 > 0) is dropped and only "detail again" is left after the change to 2. A bare
    // "/noConsole" reads as 0 too and keeps the console; it takes ":1" to silence it. The log file
    // gets the same text either way, and without a given name it is called after the program:
    // prog.log.
    const Case cases[] = {
        {"", "1", all, "", ""},
        {"/trace", "0", "detail again\n", "", ""},
        {"-TRACE:2", "2", "normal\ndetail\ndetail again\n", "", ""},
        {"/noConsole", "1", all, "", ""},
        {"/noConsole:1", "1", "", "", ""},
        {"/consoleToFile", "1", all, "prog.log", all},
        {"/consoleToFile:out.txt /noConsole:1", "1", "", "out.txt", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const orvtest::ChildResult result =
            orvtest::RunScenario("trace_and_output", Environment(c.arguments));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, kNoConfig + "trace=" + c.trace + "\n" + c.console);
        if (!c.file.empty()) {
            EXPECT_EQ(Get(c.file), c.content);
            // All rows share one folder, so a log left behind could answer for a later row that
            // writes none.
            std::filesystem::remove(root_ / c.file);
        }
    }
}

// Does not call EnterFolder, so the fallback "." means the folder in which the tests themselves
// run.
ORV_CHILD_SCENARIO(diagnostics_folder) {
    const KXApplication app(CommandLine());
    std::printf("tmp=%s\nlog=%s\n", app.GetTmpDirectory().AsUTF8().c_str(),
                KXDebug::GetErrorLogFileName().AsUTF8().c_str());
    std::fflush(stdout);
    return 0;
}

TEST_F(KXApplicationTest, TheErrorLogIsNamedAfterTheProgramInTheDiagnosticsFolder) {
    std::filesystem::create_directory(root_ / "tmp");
    std::filesystem::create_directory(root_ / "tmpdir");
    const std::string tmp = (root_ / "tmp").string();
    const std::string tmpdir = (root_ / "tmpdir").string();
    struct Case {
        std::vector<std::string> environment;
        std::string folder;
    };
    // The rows go down the order of choice: TMP, then TMPDIR when the folder in TMP does not
    // exist, then the current folder when neither is set.
    const Case cases[] = {
        {{"TMP=" + tmp, "TMPDIR=" + tmpdir}, tmp},
        {{"TMP=" + (root_ / "missing").string(), "TMPDIR=" + tmpdir}, tmpdir},
        {{"-TMP", "-TMPDIR"}, "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> environment = c.environment;
        // Set to nothing, so that a value from the outer environment cannot reach the child's
        // command line.
        environment.push_back("KXTEST_ARGS=");
        const orvtest::ChildResult result = orvtest::RunScenario("diagnostics_folder", environment);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.Values().at("tmp"), c.folder);
        // The program's own file name, without its extension.
        EXPECT_EQ(result.Values().at("log"), c.folder + "/core_tests-ERROR.LOG");
    }
    // The rows above compare only the name that the child printed; this shows that the first row
    // really wrote its log there.
    EXPECT_TRUE(Holds(Get("tmp/core_tests-ERROR.LOG"), "** PROCESS STARTUP **"));
    // The row with "." left its log outside root_, where TearDown does not reach.
    std::filesystem::remove("core_tests-ERROR.LOG");
}

ORV_CHILD_SCENARIO(names_and_arguments) {
    EnterFolder();
    const KXApplication app(u"/opt/tools/run.exe /count:12 /flag:0 /on /text:abc plain");
    // The two digits of each key are the two flags, so "name10" is the name with its path and
    // without its extension.
    for (int withPath = 1; withPath >= 0; --withPath) {
        for (int withExtension = 1; withExtension >= 0; --withExtension) {
            std::printf("name%d%d=%s\n", withPath, withExtension,
                        app.GetAppName(withPath, withExtension).AsUTF8().c_str());
        }
    }
    std::printf("path=%s\n", app.GetAppPath().AsUTF8().c_str());
    // The type of the last argument chooses the overload and gives the result when the option is
    // absent. "/count:12" is found as COUNT, so names compare without case, and "missing" gives
    // back its default of 7. For "on" the default is true, yet the bare switch gives 0; only
    // "off", which is not given at all, keeps its default.
    std::printf("count=%d\nmissing=%d\nflag=%d\non=%d\ndefault=%d\n",
                app.GetArg(u"KXCore", u"COUNT", int32_t{1}), app.GetArg(u"KXCore", u"missing", int32_t{7}),
                app.GetArg(u"KXCore", u"flag", true), app.GetArg(u"KXCore", u"on", true),
                app.GetArg(u"KXCore", u"off", true));
    std::printf("text=%s\npresent=%d\n", app.GetArg(u"KXCore", u"text", u"none").AsUTF8().c_str(),
                app.IsArgPresent(u"KXCore", u"Text"));
    // Changes the environment of the process it runs in, which here is only the child.
    KXApplication::AddToPath(u"/opt/tools");
    std::printf("PATH=%s\n", std::getenv("PATH"));
    std::fflush(stdout);
    return 0;
}

TEST_F(KXApplicationTest, NamesOfTheProgramAndArgumentsOfTheCommandLine) {
    std::vector<std::string> environment = Environment("");
    // A known start value allows an exact comparison: the added folder must come first, giving
    // "/opt/tools:/bin".
    environment.push_back("PATH=/bin");
    const orvtest::ChildResult result = orvtest::RunScenario("names_and_arguments", environment);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto values = result.Values();
    EXPECT_EQ(values.at("name11"), "/opt/tools/run.exe");
    EXPECT_EQ(values.at("name10"), "/opt/tools/run");
    EXPECT_EQ(values.at("name01"), "run.exe");
    EXPECT_EQ(values.at("name00"), "run");
    EXPECT_EQ(values.at("path"), "/opt/tools/");
    EXPECT_EQ(values.at("count"), "12");
    EXPECT_EQ(values.at("missing"), "7");
    EXPECT_EQ(values.at("flag"), "0");
    EXPECT_EQ(values.at("on"), "0");  // a bare switch reads as 0
    EXPECT_EQ(values.at("default"), "1");
    EXPECT_EQ(values.at("text"), "abc");
    EXPECT_EQ(values.at("present"), "1");
    EXPECT_EQ(values.at("PATH"), "/opt/tools:/bin");
}

ORV_CHILD_SCENARIO(stacked_applications) {
    EnterFolder();
    KXApplication* first = new KXApplication(u"first /trace:2");
    KXApplication* second = new KXApplication(u"second /trace:0");
    // The application created last is the current one, and its trace level of 0 replaces the 2 of
    // the first.
    std::printf("second=%d\ntrace=%u\n", KXApplication::GetApp() == second, GlbGetTraceLevel());
    std::fflush(stdout);
    // The reference is kept beyond the life of its application on purpose: what is written to it
    // after the delete must neither crash nor show up, although the first application would let
    // level 2 through.
    std::wostream& secondOut = KXApplication::GetAppCout(1);
    secondOut << "silent" << std::endl;
    delete second;
    // The stream handed out before stays usable; the first application is current again.
    secondOut << "still silent" << std::endl;
    std::printf("first=%d\ntrace=%u\n", KXApplication::GetApp() == first, GlbGetTraceLevel());
    std::fflush(stdout);
    KXApplication::GetAppCout(2) << "loud" << std::endl;
    delete first;
    std::printf("none=%d\n", KXApplication::GetApp() == nullptr);
    std::fflush(stdout);
    // Ended out of turn, an application leaves the stack without a trace.
    KXApplication* lower = new KXApplication(u"lower /trace:3");
    KXApplication* upper = new KXApplication(u"upper /trace:0");
    // The lower application goes while the upper one is current. The upper one must stay current,
    // and once it is deleted as well, GetApp must give null and not the lower one's old address;
    // the trace level is then back at 1.
    delete lower;
    std::printf("upper=%d\n", KXApplication::GetApp() == upper);
    delete upper;
    std::printf("empty=%d\ntrace=%u\n", KXApplication::GetApp() == nullptr, GlbGetTraceLevel());
    std::fflush(stdout);
    return 0;
}

TEST_F(KXApplicationTest, ApplicationsFormAStack) {
    const orvtest::ChildResult result = orvtest::RunScenario("stacked_applications", Environment(""));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Each constructor prints its warning at once, so two warnings precede "second=1" and two more
    // follow "none=1". Neither "silent" nor "still silent" may appear.
    EXPECT_EQ(result.out, kNoConfig + kNoConfig + "second=1\ntrace=0\nfirst=1\ntrace=2\nloud\nnone=1\n" +
                              kNoConfig + kNoConfig + "upper=1\nempty=1\ntrace=1\n");
}

ORV_CHILD_SCENARIO(configured) {
    EnterFolder();
    KXApplication app(CommandLine());
    // GetConfigFile gives null when no file was loaded, so its name may be asked for only after
    // this check.
    std::printf("config=%s\ntrace=%u\ntmp=%s\n",
                app.GetConfigFile() ? app.GetConfigFile()->GetFileName().AsUTF8().c_str() : "(none)",
                app.GetTraceLevel(), app.GetTmpDirectory().AsUTF8().c_str());
    std::printf("fromFile=%s\npresent=%d\n", app.GetArg(u"Mine", u"Key", u"none").AsUTF8().c_str(),
                app.IsArgPresent(u"Mine", u"key"));
    std::fflush(stdout);
    KXApplication::GetAppCout(1) << "shown" << std::endl;
    return 0;
}

TEST_F(KXApplicationTest, TheConfigurationFileAnswersAfterTheCommandLine) {
    std::filesystem::create_directory(root_ / "bin");
    std::filesystem::create_directory(root_ / "debug");
    const std::string program = (root_ / "bin" / "run").string();
    // Every setting here differs from its default or from the other run.ini (trace 2 against 0,
    // the debug folder against TMP), so each printed value tells where it came from. NoConsole=yes
    // shows that a word counts as true as well.
    const std::string beside = "[KXCore]\ntrace=2\nNoConsole=yes\nConsoleToFile=beside.log\nDebugPath=" +
                               (root_ / "debug").string() + "\n[Mine]\nkey=from the file\n";
    Put("bin/run.ini", beside);
    Put("run.ini", "[KXCore]\ntrace=0\n");
    // Environment() does not fit here: TMP has to be set, to show when DebugPath overrides it, and
    // the program needs a path for the search beside it.
    const auto run = [&](const std::string& arguments) {
        return orvtest::RunScenario("configured",
                                    {"KXTEST_FOLDER=" + root_.string(), "TMP=" + root_.string(),
                                     "KXTEST_RUN_PROGRAM=" + program, "KXTEST_ARGS=" + arguments});
    };

    // Beside the program: its options, its folder for diagnostics, its log file and no console.
    orvtest::ChildResult result = run("");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("WARNING"), std::string::npos) << result.out;
    auto values = result.Values();
    EXPECT_EQ(values.at("config"), root_.string() + "/bin/run.ini");
    EXPECT_EQ(values.at("trace"), "2");
    EXPECT_EQ(values.at("tmp"), (root_ / "debug").string());
    EXPECT_EQ(values.at("fromFile"), "from the file");
    EXPECT_EQ(values.at("present"), "1");
    EXPECT_FALSE(Holds(result.out, "shown")) << result.out;
    EXPECT_EQ(Get("beside.log"), "shown\n");
    EXPECT_TRUE(std::filesystem::exists(root_ / "debug" / "core_tests-ERROR.LOG"));

    // The command line comes first.
    result = run("/trace:1 /noConsole:0");
    EXPECT_EQ(result.Values().at("trace"), "1");
    EXPECT_TRUE(Holds(result.out, "shown\n")) << result.out;

    // Without a file beside the program, the one of the current folder; without a DebugPath, ".".
    std::filesystem::remove(root_ / "bin" / "run.ini");
    result = run("");
    values = result.Values();
    EXPECT_EQ(values.at("config"), "run.ini");
    EXPECT_EQ(values.at("trace"), "0");
    // TMP names an existing folder in this run too, but a loaded configuration without DebugPath
    // gives ".". Only the run below, which loads no configuration, falls back to TMP.
    EXPECT_EQ(values.at("tmp"), ".");

    // A file that is not there: the warning and the defaults.
    result = run("/config:missing.ini");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the warning. The run.ini in the current folder must not step in for the
    // file that was named.
    EXPECT_EQ(result.out.rfind(kNoConfig, 0), 0u) << result.out;
    values = result.Values();
    EXPECT_EQ(values.at("config"), "(none)");
    EXPECT_EQ(values.at("trace"), "1");
    EXPECT_EQ(values.at("tmp"), root_.string());
    EXPECT_EQ(values.at("fromFile"), "none");
    EXPECT_TRUE(Holds(result.out, "shown\n"));
}

// ---------------------------------------------------------------------------------------------
// Usage

ORV_CHILD_SCENARIO(usage) {
    EnterFolder();
    KXApplication app(CommandLine());
    KXUsageInfo mine;
    mine.SetGeneralInfo(u"Mine:");
    // The description column is 54 characters wide. This text fills it exactly and must stay on
    // one line; the next needs 30 + 1 + 24 = 55 and must break at its last blank. The third option
    // name is longer than its own column, so its description starts on the following line.
    mine.AddCmdLineArgDesc(u"exact", KXString(u'x', 54), false);
    mine.AddCmdLineArgDesc("split", "thirty characters before blank abcdefghijklmnopqrstuvwx", false);
    mine.AddCmdLineArgDesc(u"averyveryverylongoptionname", u"short", false);
    app.AddCustomUsageInfo(mine);
    KXStringStream text;
    const bool shown = app.DisplayUsageIfNecessary(&text);
    std::printf("shown=%d\n%s", shown, text.GetStr().AsUTF8().c_str());
    std::fflush(stdout);
    return 0;
}

TEST_F(KXApplicationTest, UsageIsShownOnRequestInColumns) {
    for (const char* request : {"/?", "-HELP", "/help"}) {
        const orvtest::ChildResult result = orvtest::RunScenario("usage", Environment(request));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string stars(78, '*');
        const std::string expected =
            kNoConfig + "shown=1\n" + stars + "\n" + stars + "\nUSAGE: prog [options list] \n" + stars +
            "\nOptions list: \n"
            "   /config:{filename}    Force the application to use a specific config file.  \n"
            "                         If this option is ommited, then a config file which   \n"
            "                         has the same file name than the application (+.ini)   \n"
            "                         will be loaded.                                       \n"
            "   /trace:{tracelevel}   Set the trace level of the application. 0-Silent,     \n"
            "                         1-Normal, 2-Maximum.                                  \n"
            "   /consoleToFile[:filename]\n"
            "                         Redirect the console to the specified file. If no     \n"
            "                         filename is specified, then the application filename  \n"
            "                         with the .log extension will be used.                 \n"
            "   /noConsole            When used with /consoleToFile option, this option will\n"
            "                         prevent the display to the console. Display will only \n"
            "                         be redirected to the log file.                        \n"
            "Mine:\n"
            "   /exact                " +
            std::string(54, 'x') +
            "\n"
            "   /split                thirty characters before blank                        \n"
            "                         abcdefghijklmnopqrstuvwx                              \n"
            "   /averyveryverylongoptionname\n"
            "                         short                                                 \n";
        EXPECT_EQ(result.out, expected) << request;
    }
    // The whole option name has to match, so one that merely begins with "help" asks for nothing.
    const orvtest::ChildResult none = orvtest::RunScenario("usage", Environment("/helpless"));
    EXPECT_EQ(none.out, kNoConfig + "shown=0\n");
}

TEST(KXUsageInfo, DescriptionsByIndex) {
    KXUsageInfo info;
    // Narrow text is read as Latin-1, where each byte is its own code point: 0xE9 becomes U+00E9.
    info.AddCmdLineArgDesc("caf\xe9", "Latin-1", true);
    KXString name = u"unchanged";
    KXString description;
    bool flag = false;
    // With one entry, index 1 is just past the end: the call returns false and leaves the caller's
    // variables alone.
    EXPECT_FALSE(info.GetCmdLineArgDesc(1, name, description, flag));
    EXPECT_EQ(name, u"unchanged");
    ASSERT_TRUE(info.GetCmdLineArgDesc(0, name, description, flag));
    EXPECT_EQ(name, u"caf\u00e9");
    EXPECT_EQ(description, u"Latin-1");
    EXPECT_TRUE(flag);
    const KXUsageInfo copy = info;
    EXPECT_EQ(copy.GetCmdLineArgDescCount(), 1u);
}

}  // namespace
