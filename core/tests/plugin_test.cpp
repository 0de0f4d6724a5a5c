// Plug-ins and the application that hosts them: interface ids, registration, dependency order,
// libraries found in configured folders only, threaded run steps ended by an exit request, and
// unloading in reverse order.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "ChildScenario.h"
#include "Eventually.h"
#include "KXApplicationWithPlugIns.h"
#include "KXStringPrint.h"
#include "KXThread.h"
#include "TempFolder.h"
#include "WinModulePath.h"

namespace {

// Checks plug-ins directly in the test process, and the hosting application through scenarios run
// in child processes. A test passes its command line and working folder to the child in
// KXTEST_ARGS and KXTEST_FOLDER, and the scenario reads them through CommandLine and EnterFolder.
// The plug-ins and the application report by printing. Lines of the form name=value come back
// through Values, and the order of events is read from the order of the other lines with Count and
// Before. Changing a printed text therefore means changing the expectations that search for it.
KXGuid Guid(uint32_t n) {
    return KXGuid{n, 0, 0, {}};
}

// A plug-in whose id, dependencies and name are chosen by the test. It prints a line on Init and
// on Unload, so a child's output shows whether and when each took place. SetStatus is made public
// so that a test can set a status without an application.
class Plain : public KXPlugIn {
public:
    explicit Plain(uint32_t id = 1, std::vector<PlugInIdEx> dependencies = {}, KXString name = u"Plain")
        : id_(id), dependencies_(std::move(dependencies)), name_(std::move(name)) {}
    KXString GetName() const override { return name_; }
    KXGuid GetId() const override { return Guid(id_); }
    std::vector<PlugInIdEx> GetDependentV() const override { return dependencies_; }
    // Succeeds every time, so when such a plug-in is refused, the cause lies in registration or
    // dependency checking and not here.
    KXErrorID Init(const KXApplicationWithPlugIns&) override {
        std::printf("init %s\n", name_.AsUTF8().c_str());
        return KXErrorID::Success;
    }
    void Unload() override { std::printf("unload %s\n", name_.AsUTF8().c_str()); }
    using KXPlugIn::SetStatus;

private:
    // Becomes the first field of the GUID. Two plug-ins with the same number clash in one
    // application, which the registration scenario uses on purpose.
    uint32_t id_;
    std::vector<PlugInIdEx> dependencies_;
    KXString name_;
};

// Exists for the interface queries alone. Run returns at once and the exit request does nothing,
// as no test here starts it.
class Threaded : public KXThreadedRunPlugIn {
public:
    KXString GetName() const override { return u"Threaded"; }
    KXGuid GetId() const override { return Guid(7); }
    KXErrorID Run() override { return KXErrorID::Success; }

protected:
    void OnExitRequest() override {}
};

// Carries two members, created in the constructor so that they are present before the container is
// handed to an application. Their ids 21 and 22 differ from the container's own 20.
class Container : public KXPlugInContainer {
public:
    Container() {
        plugIns_.push_back(KXSmartPtr<KXPlugIn>(new Plain(21, {}, u"M1")));
        plugIns_.push_back(KXSmartPtr<KXPlugIn>(new Plain(22, {}, u"M2")));
    }
    KXString GetName() const override { return u"Container"; }
    KXGuid GetId() const override { return Guid(20); }
    void Unload() override { std::printf("unload Container\n"); }
};

}  // namespace

TEST(KXPlugIn, InterfaceIds) {
    const KXSmartPtr<KXPlugIn> plain(new Plain);
    const KXSmartPtr<KXPlugIn> threaded(new Threaded);
    const KXSmartPtr<KXPlugIn> container(new Container);
    struct Case {
        // A reference, so the smart pointers declared above must outlive the table.
        const KXSmartPtr<KXPlugIn>& plugIn;
        // Indexed by the interface id less 4. The threaded plug-in's row {true, true, false, true}
        // thus means that it answers to 4, 5 and 7 but not to 6.
        bool kinds[4];  // 4 to 7
    } cases[] = {
        {plain, {true, false, false, false}},
        {threaded, {true, true, false, true}},
        {container, {true, false, true, false}},
    };
    for (const Case& c : cases) {
        for (int id = 4; id <= 7; ++id) {
            EXPECT_EQ(c.plugIn->IsKindOf(id), c.kinds[id - 4]) << c.plugIn->GetName().AsUTF8() << " " << id;
            // The two queries must agree: the returned pointer is null exactly where IsKindOf says
            // no.
            EXPECT_EQ(c.plugIn->QueryInterface(id).IsNull(), !c.kinds[id - 4]);
        }
    }
    EXPECT_TRUE(threaded->IsRunningPlugIn());
    EXPECT_FALSE(plain->IsRunningPlugIn());
    EXPECT_TRUE(container->IsContainerPlugIn());
}

TEST(KXPlugIn, CopiesStartUncountedWithTheStatus) {
    Plain original;
    // Raises the count above zero, since otherwise a copy that wrongly took over the count would
    // also show 0. The object lives on the stack and is never released through its count.
    original.AddRef();
    original.SetStatus(KXPlugIn::Initialized);
    const Plain copy(original);
    EXPECT_EQ(copy.NbRef(), 0u);
    EXPECT_EQ(copy.GetStatus(), KXPlugIn::Initialized);
    EXPECT_EQ(copy.GetLibraryHandle(), nullptr);
    EXPECT_TRUE(KXPlugIn::PlugInIdEx(Guid(3)).name.IsNull());
}

TEST(KXLibPlugIn, Identity) {
    KXLibPlugIn lib;
    EXPECT_EQ(lib.GetName(), KXString(u"TessaroCore PlugIn"));
    EXPECT_EQ(lib.GetId().AsString(), u"b861c917-a414-11d3-9afe-0004ac9687ab");
}

// ---------------------------------------------------------------------------------------------
// The application, in child processes: it is the process's current application and handles its
// signals.

namespace {

// Puts a program name before the arguments, as in a real command line. Without KXTEST_ARGS the
// text is just "prog ".
KXString CommandLine() {
    const char* arguments = std::getenv("KXTEST_ARGS");
    KXString text;
    text.SetFromUTF8(std::string("prog ") + (arguments ? arguments : ""));
    return text;
}

// Call it before the application is created, so that the working directory is already the one
// under test. Without KXTEST_FOLDER the directory stays as it is. If the change fails, the child
// ends with code 3 rather than run in the wrong folder.
void EnterFolder() {
    if (const char* folder = std::getenv("KXTEST_FOLDER")) {
        if (chdir(folder) != 0) {
            std::exit(3);
        }
    }
}

std::string Plugins(const std::string& folder) {
    return std::string(CORE_TEST_PLUGINS) + "/" + folder;
}

// How often the text occurs in the output.
int Count(const std::string& out, const std::string& text) {
    int n = 0;
    // Moves on by one character after each hit, so overlapping occurrences count too: "aa" is
    // found twice in "aaa".
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        ++n;
    }
    return n;
}

// True when `first` occurs in the output, and before `second`.
bool Before(const std::string& out, const std::string& first, const std::string& second) {
    // Judges by the first occurrence of each text. Later repeats don't matter.
    const size_t a = out.find(first);
    const size_t b = out.find(second);
    return a != std::string::npos && b != std::string::npos && a < b;
}

class KXApplicationWithPlugInsTest : public TempFolderTest {
protected:
    // Runs a scenario in a child, by default with the test's temporary folder as its working
    // directory. TMPDIR points to that folder too.
    orvtest::ChildResult Run(const std::string& scenario, const std::string& arguments,
                             const std::string& folder = {}) {
        return orvtest::RunScenario(scenario, {"KXTEST_ARGS=" + arguments,
                                               "KXTEST_FOLDER=" + (folder.empty() ? root_.string() : folder),
                                               "TMPDIR=" + root_.string(), "-TMP", "-TEMP"});
    }
    // Copies a built plug-in into the temporary folder, under another name if one is given. A file
    // already there under that name makes copy_file throw.
    void CopyPlugIn(const std::string& folder, const std::string& file, const std::string& as = {}) {
        std::filesystem::copy_file(Plugins(folder) + "/" + file, root_ / (as.empty() ? file : as));
    }
};

}  // namespace

// Loads, runs until an exit request ends the threaded plug-in, then unloads and closes the libraries.
ORV_CHILD_SCENARIO(plugin_application) {
    EnterFolder();
    int result;
    // Written by the requesting thread and printed after the join. It tells a run that really
    // started from a wait that ran out.
    std::atomic<bool> running{false};
    {
        // The inner block destroys the application before the check further down whether the
        // library is still loaded.
        KXApplicationWithPlugIns app(CommandLine());
        // The termination request arrives once the threaded plug-in runs.
        std::thread requester([&app, &running] {
            // Polls until the plug-in with this id is running. If that never happens, the signal
            // is sent all the same, so LoadAndRun gets its exit request and the failure shows as
            // requesting=0.
            running = Eventually([&app] {
                const KXSmartPtr<KXPlugIn> beta = app.FindPlugIn(KXGuid{0x5EED0002u, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
                return !beta.IsNull() && beta->GetStatus() == KXPlugIn::Running;
            });
            kill(getpid(), SIGTERM);
        });
        result = app.LoadAndRun();
        // The thread uses the application by reference, so it has to end before the block does.
        // Destroying a thread that was not joined would also terminate the process.
        requester.join();
    }
    // Printed here: a line of another thread could fall into one of the console's.
    std::printf("result=%d\nrequesting=%d\n", result, running ? 1 : 0);
    // RTLD_NOLOAD returns a handle only for a library that is already in the process and loads
    // nothing itself. A null result therefore means that the application has closed it.
    void* stillLoaded = dlopen((std::string(std::getenv("KXTEST_FOLDER")) + "/alpha.dcx").c_str(),
                               RTLD_NOW | RTLD_NOLOAD);
    std::printf("closed=%d\n", stillLoaded ? 0 : 1);
    return 0;
}

TEST_F(KXApplicationWithPlugInsTest, LoadsOrdersRunsAndUnloadsPlugIns) {
    CopyPlugIn("app", "alpha.dcx");
    CopyPlugIn("app", "beta.dcx");
    // The dependent first: the order of initialisation comes from the dependencies.
    Put("dcx.lst", "# plug-ins\n; of the test\n\n \t \nalpha.dcx\n" + (root_ / "beta.dcx").string() + "\n");
    const auto result = Run("plugin_application", "-dcxpath:" + root_.string());
    const std::string& out = result.out;
    // The scenario prints "closed" last, so its presence shows that the child got to the end.
    // Without this check, the lookups below would throw after a crash instead of showing the
    // output and the signal.
    ASSERT_EQ(result.Values().count("closed"), 1u) << out << "\nsignal " << result.signal << " exit " << result.exitCode;
    EXPECT_EQ(result.Values().at("result"), "0") << out;
    EXPECT_EQ(result.Values().at("requesting"), "1");
    // Exactly two: the comment and blank lines of the list must not lead to load attempts.
    EXPECT_EQ(Count(out, "LoadLibrary on "), 2) << out;
    EXPECT_TRUE(Before(out, "init Beta", "init Alpha")) << out;
    EXPECT_NE(out.find("dependency-status Alpha 2"), std::string::npos) << out;
    EXPECT_NE(out.find("RUN> Running <Beta>...(threaded)"), std::string::npos) << out;
    EXPECT_TRUE(Before(out, "RUN> Running <Beta>", "RUN> Running <Alpha>")) << out;
    EXPECT_TRUE(Before(out, "exit-request Beta", "run-ends Beta")) << out;
    EXPECT_EQ(Count(out, ">>>> Quit signal received. Requesting exit to all plug-ins..."), 1) << out;
    // The reverse of the initialisation order. Alpha depends on Beta, so Beta must outlast it.
    EXPECT_TRUE(Before(out, "unload Alpha", "unload Beta")) << out;
    EXPECT_TRUE(Before(out, ">>>> Unloading <Alpha>...", ">>>> Unloading <Beta>...")) << out;
    EXPECT_TRUE(Before(out, "unload Beta", "Exiting application...")) << out;
    EXPECT_EQ(out.find("run-timed-out"), std::string::npos) << out;
    EXPECT_EQ(result.Values().at("closed"), "1");
}

ORV_CHILD_SCENARIO(plugin_load_and_run) {
    EnterFolder();
    // Declared outside the block so that it can be printed after the application is gone and its
    // unloading lines are written.
    int result;
    {
        KXApplicationWithPlugIns app(CommandLine());
        app.SetIsRunWithMenu(false);
        result = app.LoadAndRun();
    }
    std::printf("result=%d\n", result);
    return 0;
}

// Plug-in code never comes from the working directory, and a relative dcxpath is refused.
TEST_F(KXApplicationWithPlugInsTest, TheWorkingDirectoryIsNoSource) {
    // The copy lands in the folder that the child also uses as its working directory, so the
    // library is within reach and must still be ignored.
    CopyPlugIn("app", "beta.dcx");
    const auto nothing = Run("plugin_load_and_run", "");
    EXPECT_EQ(nothing.Values().at("result"), "1");
    EXPECT_NE(nothing.out.find("Couldn't find any DCX to load."), std::string::npos) << nothing.out;
    EXPECT_EQ(nothing.out.find("beta.dcx"), std::string::npos) << nothing.out;
    EXPECT_EQ(nothing.out.find("run Beta"), std::string::npos) << nothing.out;

    // The dot names the same folder, which does hold a library. The refusal thus comes from the
    // path being relative and not from an empty folder.
    const auto relative = Run("plugin_load_and_run", "-dcxpath:.");
    EXPECT_NE(relative.out.find("Plug-ins are loaded from absolute folders only, not from ."), std::string::npos)
        << relative.out;
    EXPECT_EQ(relative.out.find("LoadLibrary on"), std::string::npos) << relative.out;
}

TEST_F(KXApplicationWithPlugInsTest, ADependencyCycleIsRefusedByName) {
    const auto result = Run("plugin_load_and_run", "-dcxpath:" + Plugins("cycle"));
    // Refusing both plug-ins does not make the run itself fail.
    EXPECT_EQ(result.Values().at("result"), "0");
    EXPECT_EQ(Count(result.out, "LoadLibrary on "), 2) << result.out;
    // The chain starts and ends with the plug-in being refused, so each of the two gets a message
    // from its own point of view.
    EXPECT_NE(result.out.find("ERR> ***<Gamma> failed dependency checking: its dependencies form a cycle "
                              "<Gamma> -> <Delta> -> <Gamma> (NOT LOADED)."),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("ERR> ***<Delta> failed dependency checking: its dependencies form a cycle "
                              "<Delta> -> <Gamma> -> <Delta> (NOT LOADED)."),
              std::string::npos)
        << result.out;
    // The newline ties the search to the start of a line, where plug-ins print their own reports.
    // Both libraries were loaded, yet neither plug-in may be initialised or run.
    EXPECT_EQ(result.out.find("\ninit "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\nrun "), std::string::npos) << result.out;
}

// Two libraries of one file name in two folders are two libraries; listed in the configuration file.
TEST_F(KXApplicationWithPlugInsTest, ASameNamedLibraryElsewhereIsAnotherLibrary) {
    // One entry is a bare path and the other has "=1" behind it. Both forms must name a library.
    Put("prog.ini", "[PlugIns]\n" + Plugins("same-a") + "/same.dcx\n" + Plugins("same-b") + "/same.dcx=1\n");
    const auto result = Run("plugin_load_and_run", "-config:" + (root_ / "prog.ini").string() + " -dcxpath:/nowhere");
    EXPECT_EQ(result.Values().at("result"), "0");
    EXPECT_NE(result.out.find("init SameA"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("init SameB"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("run SameA"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("run SameB"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("ERR>"), std::string::npos) << result.out;
    // Both entries are full paths, so the folder given as dcxpath must not turn up in the output
    // at all.
    EXPECT_EQ(result.out.find("/nowhere"), std::string::npos) << result.out;
}

// Registration by the program: containers, GUIDs in use, missing dependencies.
ORV_CHILD_SCENARIO(plugin_registration) {
    EnterFolder();
    KXApplicationWithPlugIns app(CommandLine());
    app.LoadPlugIn(KXSmartPtr<KXPlugIn>(new Container));
    std::printf("registered=%u\n", app.GetLoadedPlugIns().size());
    // Id 21 already belongs to the container's member M1. The different name doesn't help, because
    // the id decides.
    const KXErrorID twice = app.LoadPlugIn(KXSmartPtr<KXPlugIn>(new Plain(21, {}, u"Again")));
    std::printf("twice=%d\n", static_cast<int>(twice));
    // No plug-in has id 99. This dependency carries a name, which the error message can show as
    // <C>.
    Plain* named = new Plain(30, {KXPlugIn::PlugInIdEx(Guid(99), u"C")}, u"A");
    app.LoadPlugIn(KXSmartPtr<KXPlugIn>(named));
    std::printf("named_status=%d\n", named->GetStatus());
    // The same missing id, this time without a name. The test looks for the refusal under the
    // plug-in's own name.
    app.LoadPlugIn(KXSmartPtr<KXPlugIn>(new Plain(31, {KXPlugIn::PlugInIdEx(Guid(99))}, u"B")));
    // The folder of a loaded library, else the program's own.
    const std::string coreFolder =
        orvwin::DirectoryOf(orvwin::ModulePathOf(reinterpret_cast<const void*>(&KXThread::Sleep)));
    // Changes the working directory of the whole process, one more reason to do this in a child.
    app.SetCWDAsDllPath(u"libTessaroCore.so");
    std::printf("cwd_core=%d\n", std::filesystem::current_path() == coreFolder ? 1 : 0);
    app.SetCWDAsDllPath(u"no-such-library.so");
    std::printf("cwd_program=%d\n",
                std::filesystem::current_path() == orvwin::DirectoryOf(orvwin::ExecutablePath()) ? 1 : 0);
    return 0;
}

TEST_F(KXApplicationWithPlugInsTest, RegistrationByTheProgram) {
    const auto result = Run("plugin_registration", "");
    const std::string& out = result.out;
    // The core's own plug-in, then the container's members in its place.
    EXPECT_EQ(result.Values().at("registered"), "3") << out;
    EXPECT_NE(out.find(">>>> Initializing <TessaroCore PlugIn>... Done."), std::string::npos) << out;
    EXPECT_TRUE(Before(out, ">>>> Initializing <M1>... Done.", ">>>> Initializing <M2>... Done.")) << out;
    // The container is unloaded only after its members have been initialised, and they live on
    // without it.
    EXPECT_TRUE(Before(out, "init M2", "unload Container")) << out;
    EXPECT_EQ(result.Values().at("twice"), "12");
    EXPECT_NE(out.find("ERR> ***<Again> ID's is used by another plugin or the plugin is already loaded in the "
                       "application."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ERR> ***<A> Can't find dependent <C>"), std::string::npos) << out;
    EXPECT_EQ(result.Values().at("named_status"), "0");
    EXPECT_EQ(result.Values().at("cwd_core"), "1");
    EXPECT_EQ(result.Values().at("cwd_program"), "1");
    EXPECT_NE(out.find("ERR> ***<B> failed dependency checking (NOT LOADED)."), std::string::npos) << out;
    // Plug-ins that never initialised are not unloaded.
    EXPECT_EQ(out.find("unload A\n"), std::string::npos) << out;
    // The newline closes the name. In the check for A above it keeps "unload A" from also matching
    // a line about the plug-in Again.
    EXPECT_NE(out.find("unload M1\n"), std::string::npos) << out;
}
