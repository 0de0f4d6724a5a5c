// A console application that hosts plug-ins (KXPlugIn.h). LoadAndRun finds plug-in libraries, takes
// one plug-in from each through its exported "GetPlugInObject" (no arguments, returning a KXPlugIn*
// that hands no reference over), registers them, initialises them in the order of their dependencies,
// runs those with a run step, waits for those that run on threads of their own while passing Ctrl+C
// and SIGTERM on as exit requests, and finally offers the unit-test menu. Destroying the application
// asks every plug-in to end, waits for them, unloads them in reverse dependency order and closes the
// libraries in the reverse order of loading: no reference to a plug-in may outlive the application.
//
// Where libraries come from, the first source that applies:
//   - the section [PlugIns] of the configuration file: its keys, relative to the program's folder;
//   - the option dcxpath:{absolute folder or list file}: the folder's list file "dcx.lst" or the
//     given list file, else every "*.dcx" file of the folder;
//   - the program's own folder, as for dcxpath, when no plug-in is registered yet.
// Plug-in code is never taken from the working directory, and nothing changes the search path: a
// relative dcxpath is refused. List files: one library a line, "#" or ";" starts a comment, blank
// lines are skipped, relative names lie in the list file's folder.
//
// A library is "already loaded" when the same file (its resolved path) is loaded; a library of the
// same name in another folder is another library. Plug-ins that depend on each other in a cycle are
// refused with an error naming them.
#pragma once

#include <memory>
#include <vector>

#include "KXApplication.h"
#include "KXPlugIn.h"
#include "KXUnitTest.h"

class KXApplicationWithPlugIns : public KXApplication {
public:
    using PlugInList = KXSmartPtrVector<KXSmartPtr<KXPlugIn>>;

    KXApplicationWithPlugIns(int argc, const char16_t* const* argv, KXLogSubscriberI* subscriber = nullptr);
    explicit KXApplicationWithPlugIns(const KXString& commandLine, KXLogSubscriberI* subscriber = nullptr);
    ~KXApplicationWithPlugIns() override;

    KXUsageInfo GetUsageInfo() const override;
    // Asks every plug-in to end, those that others depend on last; with `wait` until they have.
    void RequestExit(bool wait) override;
    bool IsAppWithPlugIn() const override { return true; }

    // Registers and initialises a plug-in the program made.
    virtual KXErrorID LoadPlugIn(const KXSmartPtr<KXPlugIn>& plugIn);
    // Registers the plug-in of one library, without initialising it.
    virtual KXErrorID LoadPlugIn(const char16_t* path, const char* entryPoint);
    // Runs the initialised run plug-ins in dependency order and waits for the threaded ones; 1.
    virtual int Run();

    // 0 after Run, 1 when no plug-in library was found, 2 when an exception left loading or running.
    int LoadAndRun();
    // Registers the plug-ins of the libraries of a folder or list file, then initialises the new ones
    // in dependency order. Without `stopOnError` the result is always success.
    KXErrorID LoadPlugInsFromDirectory(const char16_t* folder, const char16_t* extension, const char* entryPoint,
                                       bool stopOnError);

    // The first registered plug-in with that GUID, or null.
    KXSmartPtr<KXPlugIn> FindPlugIn(const KXGuid& id) const;
    const PlugInList& GetLoadedPlugIns() const noexcept { return loaded_; }
    KXUnitTest& GetMainMenu() noexcept { return *mainMenu_; }
    bool IsRunWithMenu() const noexcept { return runWithMenu_; }
    void SetIsRunWithMenu(bool runWithMenu) noexcept { runWithMenu_ = runWithMenu; }
    // Makes the folder of the loaded library of that file name the working directory; the program's
    // own folder when no such library is loaded.
    KXApplicationWithPlugIns& SetCWDAsDllPath(const char16_t* moduleName);

    static KXApplicationWithPlugIns* GetApp();

protected:
    // Registers (a container: its members) and, when asked, checks the dependencies and initialises.
    virtual KXErrorID AddPlugIn(const KXSmartPtr<KXPlugIn>& plugIn, bool initialise);
    // An error when a dependency is not registered and initialised, or depends back on the plug-in.
    virtual KXErrorID CheckDependents(const KXSmartPtrToConst<KXPlugIn>& plugIn, bool report);
    // Gathers the library paths of a source and loads each.
    virtual KXErrorID GetDLLPlugInsFromDirectory(const char16_t* folder, const char16_t* extension,
                                                 const char* entryPoint, bool stopOnError);
    // The same plug-ins, each after those of the list it depends on; otherwise in address order.
    PlugInList GetPlugInHier(const PlugInList& list) const;

private:
    struct Library {
        KXString path;
        void* handle;
    };

    void Ctor();
    // Prints "ERR> ***" and the error's text.
    void Report(const KXErrorID& error);
    // The plug-ins from `plugIn` through its dependencies back to it, or empty.
    std::vector<const KXPlugIn*> DependencyCycle(const KXPlugIn& plugIn) const;
    // Every library path of the list file, relative ones in `base`; false when it does not open.
    bool ReadListFile(const KXString& listFile, const KXString& base, std::vector<KXString>& paths);
    // Waits for the threaded run plug-ins, passing exit requests on.
    void WaitForThreadedPlugIns(const PlugInList& runList);

    PlugInList loaded_;
    PlugInList run_;
    mutable KXCriticalSection lock_;
    std::unique_ptr<KXUnitTest> mainMenu_;
    bool runWithMenu_ = true;
    // In loading order; closed in the reverse order when the application ends.
    std::vector<Library> libraries_;
};
