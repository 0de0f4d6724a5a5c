/*
 * Loads plug-ins from shared libraries, initialises them in the order of their dependencies, runs
 * them and takes them down again. LoadAndRun picks the source of the plug-ins,
 * LoadPlugInsFromDirectory first registers everything found and then initialises it, and Run
 * starts the runnable ones and waits for those with threads. The lists of registered and runnable
 * plug-ins are shared by these steps under one lock, which is taken again by nested calls.
 * GetPlugInHier supplies the order, forwards for starting and backwards for stopping. Libraries
 * are closed last, since the plug-in objects need their code until they are destroyed.
 */
#include "KXApplicationWithPlugIns.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "KXDirectory.h"
#include "KXMessageSource.h"
#include "KXPath.h"
#include "KXThread.h"
#include "WinModulePath.h"

namespace {

// Passed as both folder and extension, this asks GetDLLPlugInsFromDirectory to take the plug-ins
// from the configuration file instead of a folder.
constexpr char16_t kFromConfigFile[] = u"[FromConfigFile]";
constexpr char16_t kPlugInsSection[] = u"PlugIns";
constexpr char kEntryPoint[] = "GetPlugInObject";
// These ids must match the core string table in KXMessageSource.cpp: 12 and 13 take one name, 14
// takes two.
constexpr int32_t kGuidInUse = 12;
constexpr int32_t kDependencyFailed = 13;
constexpr int32_t kDependentMissing = 14;

KXString FromUTF8(const std::string& text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

// Taken from the executable's real location, so it doesn't change with the working directory.
KXString ProgramFolder() {
    return FromUTF8(orvwin::DirectoryOf(orvwin::ExecutablePath()));
}

// Configuration and list files may be written with Windows separators.
KXString WithSlashes(const KXString& path) {
    KXString result;
    for (uint32_t i = 0; i < path.Length(); ++i) {
        result += path.c_str()[i] == u'\\' ? u'/' : path.c_str()[i];
    }
    return result;
}

// A relative path lies in `base`, whatever the working directory.
KXString InFolder(const KXString& base, const KXString& path) {
    // With a base of /opt/app, "sub\a.dcx" becomes /opt/app/sub/a.dcx. The separators have to be
    // turned first, or the path would not be split into folder and name.
    const KXString slashed = WithSlashes(path);
    return KXPath(slashed).IsAbsolute() ? slashed : KXPath(base, slashed).GetCompletePath();
}

// The order of the parameters matters: the first fills %0 in the message and the second %1.
KXErrorID ErrorWithNames(int32_t code, const KXString& first, const KXString* second = nullptr) {
    KXErrorWithArgs* error = new KXErrorWithArgs(glbKXCOREMsgSourceP, code, KXErrorI::Error);
    error->AddParam(first);
    if (second) {
        error->AddParam(*second);
    }
    return KXErrorID(error);
}

// Shared by the whole process, so the quit message appears once, however often and by whichever
// application an exit is requested.
std::atomic<bool> glbQuitAnnounced{false};

// Very little is allowed inside a signal handler, so this just sets the flag;
// WaitForThreadedPlugIns polls it on an ordinary thread and does the real work.
void OnInterrupt(int) {
    KXApplication::glbExitRequested_ = true;
}

// Interrupts and termination requests become the process's exit request while the plug-ins run.
class ExitRequestSignals {
public:
    ExitRequestSignals() {
        // Zeroed, so sa_flags lacks SA_RESTART: a blocking system call that the signal interrupts
        // may return with EINTR instead of carrying on.
        struct sigaction request {};
        request.sa_handler = OnInterrupt;
        sigemptyset(&request.sa_mask);
        sigaction(SIGINT, &request, &savedInterrupt_);
        sigaction(SIGTERM, &request, &savedTerminate_);
    }
    // Puts back the handlers that were there before, also when an exception leaves Run.
    ~ExitRequestSignals() {
        sigaction(SIGINT, &savedInterrupt_, nullptr);
        sigaction(SIGTERM, &savedTerminate_, nullptr);
    }
    // A copy would restore the saved handlers a second time, at the wrong moment.
    ExitRequestSignals(const ExitRequestSignals&) = delete;
    ExitRequestSignals& operator=(const ExitRequestSignals&) = delete;

private:
    struct sigaction savedInterrupt_ {};
    struct sigaction savedTerminate_ {};
};

// Null for a plug-in that doesn't run in a thread of its own. The argument itself must not be
// null.
KXThreadedRunPlugIn* AsThreaded(KXPlugIn* plugIn) {
    return plugIn->IsKindOf(KXIUID::ThreadedRunPlugIn) ? dynamic_cast<KXThreadedRunPlugIn*>(plugIn) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

KXApplicationWithPlugIns::KXApplicationWithPlugIns(int argc, const char16_t* const* argv,
                                                   KXLogSubscriberI* subscriber)
    : KXApplication(argc, argv, subscriber) {
    Ctor();
}

KXApplicationWithPlugIns::KXApplicationWithPlugIns(const KXString& commandLine, KXLogSubscriberI* subscriber)
    : KXApplication(commandLine, subscriber) {
    Ctor();
}

void KXApplicationWithPlugIns::Ctor() {
    mainMenu_ = std::make_unique<KXUnitTest>(GetAppName(false, false).AsUTF8().c_str(), false);
    runWithMenu_ = true;
    // The library plug-in is the first entry of every application's list, which is why LoadAndRun
    // reads a size of 1 as "nothing loaded yet".
    AddPlugIn(KXSmartPtr<KXPlugIn>(new KXLibPlugIn), true);
}

// The steps build on each other: ask all plug-ins to end, join their threads, unload them, drop
// the references and only then close the libraries.
KXApplicationWithPlugIns::~KXApplicationWithPlugIns() {
    RequestExit(true);
    std::wostream& out = GetCout();
    PlugInList order = GetPlugInHier(loaded_);
    // All threads are joined before the first unload, because a plug-in that is still running may
    // be using another one.
    for (KXSmartPtr<KXPlugIn>* p = order.begin(); p != order.end(); ++p) {
        if (KXThreadedRunPlugIn* threaded = AsThreaded(*p)) {
            threaded->JoinThread();
        }
    }
    // Backwards, so that a plug-in goes before those it depends on: if B needs A, the order is A,
    // B and B is unloaded first.
    for (KXSmartPtr<KXPlugIn>* p = order.end(); p != order.begin();) {
        KXPlugIn& plugIn = **--p;
        // Created means that Init was not called, so there is nothing to undo. A plug-in whose
        // Init failed is still unloaded.
        if (plugIn.GetStatus() != KXPlugIn::Created) {
            out << u">>>> Unloading <" << plugIn.GetName() << u">..." << std::endl;
            plugIn.Unload();
        }
    }
    // The local list holds references too. If it were left to the end of the function, the last
    // release could run a plug-in's destructor after its library was closed.
    order.clear();
    loaded_.clear();
    run_.clear();
    mainMenu_.reset();
    out << u"Exiting application..." << std::endl;
    // Every plug-in object is gone: their code may go too.
    for (auto library = libraries_.rbegin(); library != libraries_.rend(); ++library) {
        dlclose(library->handle);
    }
}

KXApplicationWithPlugIns* KXApplicationWithPlugIns::GetApp() {
    // Only the topmost application is looked at: a plain one on top of the stack gives null, even
    // with a plug-in application below it. The static cast rests on IsAppWithPlugIn telling the
    // truth.
    KXApplication* app = KXApplication::GetApp();
    return app && app->IsAppWithPlugIn() ? static_cast<KXApplicationWithPlugIns*>(app) : nullptr;
}

KXUsageInfo KXApplicationWithPlugIns::GetUsageInfo() const {
    KXUsageInfo info = KXApplication::GetUsageInfo();
    info.AddCmdLineArgDesc(
        "dcxpath:{directory}",
        "Specify to load the plug-ins (.DCX) from a specific directory. This option can be used more than once "
        "to specify several directories. If you have a listfile named DCX.LST in the directory specified, then "
        "the .DCX listed in this file will be loaded. If you want to use a different listfile name (rather than "
        "DCX.LST), you can specify it at then end of the directory statement (ex: d:\\VornSCS\\mydcx.lst).",
        false);
    return info;
}

// ---------------------------------------------------------------------------------------------
// Registration

void KXApplicationWithPlugIns::Report(const KXErrorID& error) {
    GetCout() << u"ERR> ***" << error.AsString() << std::endl;
}

// Null means not registered. The status is not looked at, so a plug-in that isn't initialised yet
// is found as well.
KXSmartPtr<KXPlugIn> KXApplicationWithPlugIns::FindPlugIn(const KXGuid& id) const {
    std::lock_guard hold(lock_);
    for (const KXSmartPtr<KXPlugIn>* p = loaded_.begin(); p != loaded_.end(); ++p) {
        if ((*p)->GetId() == id) {
            return *p;
        }
    }
    return nullptr;
}

// Also serves a plug-in that is already registered: AddPlugIn then skips the registration and goes
// on to Init.
KXErrorID KXApplicationWithPlugIns::LoadPlugIn(const KXSmartPtr<KXPlugIn>& plugIn) {
    return AddPlugIn(plugIn, true);
}

KXErrorID KXApplicationWithPlugIns::AddPlugIn(const KXSmartPtr<KXPlugIn>& plugIn, bool initialise) {
    // AddPlugIn calls itself, FindPlugIn and CheckDependents, which take the same lock, so this
    // must stay a recursive mutex.
    std::lock_guard hold(lock_);
    if (plugIn.IsNull()) {
        return KXErrorID(new KXErrorString(u"No plug-in."));
    }
    // A container is just a wrapping: its members are added one by one, up to the first that
    // fails, and it never enters the list itself. It is unloaded after the loop because the loop
    // reads the member list through a reference.
    if (plugIn->IsContainerPlugIn()) {
        KXErrorID result;
        if (auto* container = dynamic_cast<KXPlugInContainer*>(plugIn.GetPtr())) {
            const KXPlugInContainer::PlugInList& members = container->GetPlugInList();
            for (const KXSmartPtr<KXPlugIn>* m = members.begin(); m != members.end() && result.Good(); ++m) {
                result = AddPlugIn(*m, initialise);
            }
            container->Unload();
        }
        return result;
    }
    std::wostream& out = GetCout();
    if (std::find(loaded_.begin(), loaded_.end(), plugIn) == loaded_.end()) {
        // The same object may come twice, but a different object with an id already in use is
        // refused.
        if (!FindPlugIn(plugIn->GetId()).IsNull()) {
            const KXErrorID error = ErrorWithNames(kGuidInUse, plugIn->GetName());
            Report(error);
            return error;
        }
        // Registered before the dependency check, since DependencyCycle recognises a cycle by
        // finding this plug-in again through the list.
        loaded_.push_back(plugIn);
        if (plugIn->IsRunningPlugIn()) {
            run_.push_back(plugIn);
        }
        AddCustomUsageInfo(plugIn->GetUsageInfo());
    }
    // Initialised once only.
    if (!initialise || plugIn->GetStatus() != KXPlugIn::Created) {
        return KXErrorID::Success;
    }
    // On failure the status stays Created, so the plug-in can be tried again once its dependencies
    // are there.
    KXErrorID result = CheckDependents(plugIn, true);
    if (result.Bad()) {
        return result;
    }
    const bool isLibrary = plugIn->GetId() == KXLibPlugIn::kId;
    if (!isLibrary) {
        out << u">>>> Initializing <" << plugIn->GetName() << u">..." << std::flush;
    }
    // Runs with the lock held: Init may look up other plug-ins from this thread, while other
    // threads wait until it returns.
    result = plugIn->Init(*this);
    if (result.Bad()) {
        plugIn->SetStatus(KXPlugIn::InitFailed);
        out << u"Failed." << std::endl;
    } else {
        plugIn->SetStatus(KXPlugIn::Initialized);
        if (isLibrary) {
            out << u">>>> Initializing <" << plugIn->GetName() << u">... Done." << std::endl;
        } else {
            out << u" Done." << std::endl;
        }
    }
    return result;
}

// Returns a path that starts and ends with the plug-in, or nothing. If A needs B and B needs A,
// checking A gives A, B, A. A cycle that doesn't pass through this plug-in is not reported; it
// shows up when its own members are checked.
std::vector<const KXPlugIn*> KXApplicationWithPlugIns::DependencyCycle(const KXPlugIn& plugIn) const {
    // Depth first from the plug-in, each registered plug-in entered once.
    std::vector<const KXPlugIn*> path{&plugIn};
    std::set<const KXPlugIn*> entered{&plugIn};
    // Runs in step with `path`: entry i holds the dependencies of path[i] still to be visited. The
    // two must be pushed and popped together.
    std::vector<std::vector<KXPlugIn::PlugInIdEx>> pending{plugIn.GetDependentV()};
    while (!pending.empty()) {
        if (pending.back().empty()) {
            pending.pop_back();
            path.pop_back();
            continue;
        }
        const KXGuid id = pending.back().back().id;
        pending.back().pop_back();
        const KXSmartPtr<KXPlugIn> next = FindPlugIn(id);
        // An unregistered dependency can't close a cycle; CheckDependents deals with it.
        if (next.IsNull()) {
            continue;
        }
        if (next.GetPtr() == &plugIn) {
            path.push_back(&plugIn);
            return path;
        }
        // Entering a plug-in once is what makes the search end when there are cycles elsewhere.
        if (entered.insert(next.GetPtr()).second) {
            path.push_back(next.GetPtr());
            pending.push_back(next->GetDependentV());
        }
    }
    return {};
}

// Cycles are looked for first. Their members can never all be initialised before one another, so
// the plain check would blame a single dependency and hide the real cause.
KXErrorID KXApplicationWithPlugIns::CheckDependents(const KXSmartPtrToConst<KXPlugIn>& plugIn, bool report) {
    std::lock_guard hold(lock_);
    KXErrorID error;
    const std::vector<const KXPlugIn*> cycle = DependencyCycle(*plugIn);
    if (!cycle.empty()) {
        KXString names;
        for (const KXPlugIn* member : cycle) {
            // Builds a chain such as "<A> -> <B> -> <A>".
            names += (names.IsNull() ? u"<" : u" -> <") + member->GetName() + u">";
        }
        error = KXErrorID(new KXErrorString(u"<" + plugIn->GetName() +
                                            u"> failed dependency checking: its dependencies form a cycle " +
                                            names + u" (NOT LOADED)."));
    } else {
        for (const KXPlugIn::PlugInIdEx& dependency : plugIn->GetDependentV()) {
            const KXSmartPtr<KXPlugIn> found = FindPlugIn(dependency.id);
            // Being registered is not enough, the dependency must have got through Init. The test
            // leans on the order of the status values, so a new status has to be placed with this
            // in mind.
            if (!found.IsNull() && found->GetStatus() >= KXPlugIn::Initialized) {
                continue;
            }
            // Without a name for the dependency, the message can name just the plug-in that needs
            // it. The first unmet dependency ends the check.
            error = dependency.name.IsNull()
                        ? ErrorWithNames(kDependencyFailed, plugIn->GetName())
                        : ErrorWithNames(kDependentMissing, plugIn->GetName(), &dependency.name);
            break;
        }
    }
    if (error.Bad() && report) {
        Report(error);
    }
    return error;
}

// Sorts the list so that dependencies come first. With A needing nothing, B needing A, and C
// needing both, the levels are 2, 3 and 4. Dependencies outside the list don't raise a level.
KXApplicationWithPlugIns::PlugInList KXApplicationWithPlugIns::GetPlugInHier(const PlugInList& list) const {
    std::lock_guard hold(lock_);
    std::set<const KXPlugIn*> inList;
    for (const KXSmartPtr<KXPlugIn>* p = list.begin(); p != list.end(); ++p) {
        inList.insert(p->GetPtr());
    }
    // A plug-in's level is one more than the highest level of the plug-ins of the list it depends on;
    // a dependency back into a plug-in whose level is being found (a cycle) does not count.
    std::map<const KXPlugIn*, int> levels;
    std::set<const KXPlugIn*> finding;
    // A lambda can't name itself, so it is handed itself as the first argument in order to
    // recurse.
    const auto levelOf = [&](const auto& self, const KXPlugIn* plugIn) -> int {
        if (const auto known = levels.find(plugIn); known != levels.end()) {
            return known->second;
        }
        // Already being worked out further up, so this is a cycle. The 0 becomes 1 in the caller
        // and loses against the starting level of 2: for A and B needing each other, starting from
        // A gives B level 2 and A level 3.
        if (!finding.insert(plugIn).second) {
            return 0;
        }
        int level = 2;
        for (const KXPlugIn::PlugInIdEx& dependency : plugIn->GetDependentV()) {
            const KXSmartPtr<KXPlugIn> found = FindPlugIn(dependency.id);
            if (!found.IsNull() && inList.count(found.GetPtr())) {
                level = std::max(level, self(self, found.GetPtr()) + 1);
            }
        }
        finding.erase(plugIn);
        levels[plugIn] = level;
        return level;
    };
    std::vector<std::pair<int, KXPlugIn*>> ordered;
    for (const KXSmartPtr<KXPlugIn>* p = list.begin(); p != list.end(); ++p) {
        ordered.emplace_back(levelOf(levelOf, p->GetPtr()), p->GetPtr());
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        // Plug-ins of equal level are ordered by address, through std::less because a plain < on
        // unrelated pointers has no guaranteed order. Their sequence is therefore not the order of
        // registration and may differ from run to run.
        return a.first != b.first ? a.first < b.first : std::less<const KXPlugIn*>()(a.second, b.second);
    });
    PlugInList result;
    for (const auto& [level, plugIn] : ordered) {
        result.push_back(KXSmartPtr<KXPlugIn>(plugIn));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Libraries

KXErrorID KXApplicationWithPlugIns::LoadPlugIn(const char16_t* path, const char* entryPoint) {
    std::wostream& out = GetCout();
    char resolved[PATH_MAX];
    // Resolves links and relative parts to one absolute name, and fails when the file doesn't
    // exist.
    if (!realpath(KXString(path).AsUTF8().c_str(), resolved)) {
        const KXErrorID error(new KXWinLastError());
        out << u"LoadLibrary fails on " << path << u": " << error.AsString() << std::endl;
        return error;
    }
    // The same file, wherever it was loaded from; another file of the same name is another library.
    void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // The attempt with RTLD_NOLOAD succeeds just for a library already in the process, and then
    // adds a reference of its own. With RTLD_NOW, unresolved functions make the load fail here
    // instead of at their first call.
    if (!handle) {
        handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    }
    if (!handle) {
        const KXErrorID error(new KXErrorString(FromUTF8(dlerror())));
        out << u"LoadLibrary fails on " << path << u": " << error.AsString() << std::endl;
        return error;
    }
    // Each failure below gives back only the reference this call took: a library loaded before
    // stays loaded.
    using GetPlugInObject = KXPlugIn* (*)();
    const auto entry = reinterpret_cast<GetPlugInObject>(dlsym(handle, entryPoint));
    // A library without the entry point is reported but counts as success, so a caller that stops
    // on errors goes on to the next file.
    if (!entry) {
        out << u"LoadPlugIn failed on " << path << u": Cannot locate \"" << entryPoint << u"\" entry point"
            << std::endl;
        dlclose(handle);
        return KXErrorID::Success;
    }
    KXSmartPtr<KXPlugIn> plugIn(entry());
    KXErrorID result = plugIn.IsNull() ? KXErrorID(new KXErrorString(u"No plug-in.")) : AddPlugIn(plugIn, false);
    if (result.Bad()) {
        out << u"LoaPlugIn failed on " << path << u": AddPlugIn failed" << std::endl;
        // The object's code lies in the library, so the reference has to go before the library
        // does.
        plugIn.Clear();
        dlclose(handle);
        return result;
    }
    plugIn->libraryHandle_ = handle;
    std::lock_guard hold(lock_);
    // Hands the reference taken above to the list; from now on the destructor gives it back.
    libraries_.push_back(Library{FromUTF8(resolved), handle});
    return result;
}

// The result tells whether the file could be opened, not whether it named anything: a list of
// comments gives true and adds no paths.
bool KXApplicationWithPlugIns::ReadListFile(const KXString& listFile, const KXString& base,
                                            std::vector<KXString>& paths) {
    std::ifstream in(listFile.AsUTF8());
    if (!in) {
        return false;
    }
    GetCout() << u"Retrieving plug-ins from " << listFile << u"..." << std::endl;
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a Windows line end in place, and it would become part of the
        // file name.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        // The comment mark counts in the first column. Other lines are taken whole, leading blanks
        // included.
        if (line.empty() || line[0] == '#' || line[0] == ';' ||
            line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        paths.push_back(InFolder(base, FromUTF8(line)));
    }
    return true;
}

// First collects the paths, from the configuration file, a list file or a folder, and then loads
// them one after another. Nothing is initialised here.
KXErrorID KXApplicationWithPlugIns::GetDLLPlugInsFromDirectory(const char16_t* folder, const char16_t* extension,
                                                               const char* entryPoint, bool stopOnError) {
    std::wostream& out = GetCout();
    std::vector<KXString> paths;
    const KXString source = WithSlashes(KXString(folder));
    if (source == kFromConfigFile && KXString(extension) == kFromConfigFile) {
        const KXSmartPtr<KXConfigFile> config = GetConfigFile();
        if (config.IsNull()) {
            return KXErrorID::Success;
        }
        out << u"Retrieving plug-ins from " << config->GetFileName() << u"..." << std::endl;
        const KXString base = ProgramFolder();
        const auto section = config->FindSection(kPlugInsSection);
        if (section != config->GetSectionsEnd()) {
            for (auto line = section->GetLinesBegin(); line != section->GetLinesEnd(); ++line) {
                // The path is the line's key; a value after it plays no part.
                paths.push_back(InFolder(base, line->GetKey()));
            }
        }
    } else {
        // A relative folder would depend on the working directory, and with it the code that gets
        // loaded.
        if (!KXPath(source).IsAbsolute()) {
            const KXErrorID error(new KXErrorString(u"Plug-ins are loaded from absolute folders only, not from " +
                                                    source + u"."));
            Report(error);
            return error;
        }
        KXString listFile;
        KXString base;
        // An existing folder is searched for its dcx.lst; anything else is taken as the list file
        // itself. So /opt/dcx reads /opt/dcx/dcx.lst, while /opt/my.lst is read directly, with its
        // entries relative to /opt.
        if (KXDirectory::IsPathExists(source)) {
            base = source;
            listFile = KXPath(source, u"dcx.lst").GetCompletePath();
        } else {
            listFile = source;
            base = KXPath(source).GetDirectory();
        }
        // A folder without a dcx.lst is normal, so the message is kept for a list file that the
        // caller named.
        if (!ReadListFile(listFile, base, paths) && listFile == source) {
            out << u"The plug-ins list file " << listFile << u" does not exist." << std::endl;
        }
        // The folder is scanned when the list gave no paths, whether it was empty or could not be
        // read. A list with even one entry replaces the scan.
        if (paths.empty() && KXDirectory::IsPathExists(base)) {
            const KXString pattern = KXString(u"*") + extension;
            out << u"Retrieving plug-ins from " << KXPath(base, pattern).GetCompletePath() << u"..." << std::endl;
            KXDirectory directory;
            if (directory.Open(base, false)) {
                for (const KXString& name : directory.GetFileNames(pattern.c_str())) {
                    paths.push_back(KXPath(base, name).GetCompletePath());
                }
            } else {
                out << u"Invalid directory: " << base << u"." << std::endl;
            }
        }
    }
    // With stopOnError this ends up as the first failure, otherwise as the outcome of the last
    // path.
    KXErrorID result;
    for (const KXString& path : paths) {
        if (stopOnError && result.Bad()) {
            break;
        }
        out << u"LoadLibrary on " << path << u"..." << std::endl;
        result = LoadPlugIn(path.c_str(), entryPoint);
    }
    return result;
}

KXErrorID KXApplicationWithPlugIns::LoadPlugInsFromDirectory(const char16_t* folder, const char16_t* extension,
                                                             const char* entryPoint, bool stopOnError) {
    // A copy of the list, to tell the plug-ins this call registers from the earlier ones, which
    // are left alone.
    const PlugInList before = loaded_;
    KXErrorID result = GetDLLPlugInsFromDirectory(folder, extension, entryPoint, stopOnError);
    if (stopOnError && result.Bad()) {
        return result;
    }
    // Sorted after all files are registered, so a plug-in may depend on one whose file came later.
    const PlugInList order = GetPlugInHier(loaded_);
    for (const KXSmartPtr<KXPlugIn>* p = order.begin(); p != order.end(); ++p) {
        if (std::find(before.begin(), before.end(), *p) != before.end()) {
            continue;
        }
        // When one fails, those that need it fail their own dependency check in turn.
        result = LoadPlugIn(*p);
        if (stopOnError && result.Bad()) {
            return result;
        }
    }
    return KXErrorID::Success;
}

// Makes the folder of a loaded module the working directory of the whole process, or the program's
// folder when no module has that name.
KXApplicationWithPlugIns& KXApplicationWithPlugIns::SetCWDAsDllPath(const char16_t* moduleName) {
    struct Search {
        std::string name;
        std::string folder;
    } search{KXString(moduleName).AsUTF8(), {}};
    // The lambda captures nothing, because a C function needs a plain function pointer; its state
    // travels through the data pointer. Returning 1 ends the walk at the first match.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            const size_t slash = path.rfind('/');
            // The file name must match in full: "liba.so" finds /opt/x/liba.so but not liba.so.1.
            // Entries without a slash are skipped, as they give no folder.
            if (slash != std::string::npos && path.compare(slash + 1, std::string::npos, search->name) == 0) {
                search->folder = path.substr(0, slash);
                return 1;
            }
            return 0;
        },
        &search);
    const std::string folder = search.folder.empty() ? ProgramFolder().AsUTF8() : search.folder;
    if (chdir(folder.c_str()) != 0) {
        GetCout() << u"Invalid directory: " << FromUTF8(folder) << u"." << std::endl;
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Running

int KXApplicationWithPlugIns::LoadAndRun() {
    try {
        const KXSmartPtr<KXConfigFile> config = GetConfigFile();
        const KXString dcxPath = GetCmdLine().GetArg(u"dcxpath", u"");
        // The sources are tried in this order and the first that applies is used: with a PlugIns
        // section in the configuration file, dcxpath has no effect.
        if (!config.IsNull() && config->IsSectionPresent(kPlugInsSection)) {
            LoadPlugInsFromDirectory(kFromConfigFile, kFromConfigFile, kEntryPoint, false);
        } else if (!dcxPath.IsNull()) {
            LoadPlugInsFromDirectory(dcxPath.c_str(), u".dcx", kEntryPoint, false);
        } else if (loaded_.size() <= 1) {
            LoadPlugInsFromDirectory(ProgramFolder().c_str(), u".dcx", kEntryPoint, false);
            if (loaded_.size() <= 1) {
                GetCout() << u"Couldn't find any DCX to load." << std::endl;
                return 1;
            }
        }
        Run();
        return 0;
    } catch (...) {
        return 2;
    }
}

int KXApplicationWithPlugIns::Run() {
    // Lives until Run returns, so the signals are redirected during the menu as well.
    const ExitRequestSignals signals;
    std::wostream& out = GetCout();
    const PlugInList order = GetPlugInHier(run_);
    for (const KXSmartPtr<KXPlugIn>* p = order.begin(); p != order.end(); ++p) {
        KXPlugIn& plugIn = **p;
        // Leaves out the plug-ins that failed and those that have already run, so a second call
        // doesn't run them again.
        if (plugIn.GetStatus() != KXPlugIn::Initialized) {
            continue;
        }
        out << u"RUN> Running <" << plugIn.GetName() << u">..." << std::flush;
        // A threaded plug-in is started and the loop moves on, while a plain one holds up those
        // behind it until its Run returns.
        if (KXThreadedRunPlugIn* threaded = AsThreaded(&plugIn)) {
            out << u"(threaded)" << std::endl;
            threaded->StartThread();
        } else if (auto* runPlugIn = dynamic_cast<KXRunPlugIn*>(&plugIn)) {
            out << std::endl;
            plugIn.SetStatus(KXPlugIn::Running);
            runPlugIn->Run();
            plugIn.SetStatus(KXPlugIn::Finished);
        }
    }
    WaitForThreadedPlugIns(order);
    // The menu comes up after all threaded plug-ins have ended, and just when a test case has been
    // registered.
    if (runWithMenu_ && !mainMenu_->GetLastTestCase().IsNull()) {
        mainMenu_->DisplayMenuAndExecuteUserChoice(mainMenu_->GetTestCases(), nullptr);
    }
    return 1;
}

// Returns once a whole round finds no started plug-in still running. An exit request doesn't end
// the loop by itself; it is passed on, and the plug-ins are then waited for as before.
void KXApplicationWithPlugIns::WaitForThreadedPlugIns(const PlugInList& runList) {
    // The exit request is a flag that a signal sets: it is looked at between short waits.
    constexpr uint32_t kSlice = 100;
    for (;;) {
        bool anyRunning = false;
        for (const KXSmartPtr<KXPlugIn>* p = runList.begin(); p != runList.end(); ++p) {
            KXThreadedRunPlugIn* threaded = AsThreaded(*p);
            // Statuses up to Initialized mean that the thread was not started, and waiting for it
            // would be pointless. Each unfinished plug-in takes up to one slice, so with three of
            // them the exit flag is looked at after at most three slices.
            if (threaded && (*p)->GetStatus() > KXPlugIn::Initialized && !threaded->WaitUntilFinished(kSlice)) {
                anyRunning = true;
            }
        }
        if (IsExitRequested()) {
            // Repeated in every round while the request stands, so a plug-in's RequestExit must
            // tolerate being called many times. False keeps it from blocking this loop.
            RequestExit(false);
        }
        if (!anyRunning) {
            return;
        }
    }
}

void KXApplicationWithPlugIns::RequestExit(bool wait) {
    const PlugInList order = GetPlugInHier(loaded_);
    // exchange returns the former value, so exactly one caller sees false and prints, even with
    // several threads.
    if (!glbQuitAnnounced.exchange(true)) {
        GetCout() << u">>>> Quit signal received. Requesting exit to all plug-ins..." << std::endl;
    }
    // Outside the lock: a plug-in that ends may still look up the others.
    for (const KXSmartPtr<KXPlugIn>* p = order.end(); p != order.begin();) {
        (*--p)->RequestExit(wait);
    }
}
