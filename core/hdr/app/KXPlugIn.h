// Plug-ins: the units of work of a plug-in application (KXApplicationWithPlugIns). The application
// loads them, orders them by the dependencies each declares, initialises them, runs those that have a
// run step, asks them to end and unloads them.
//
//   KXPlugIn             identity (GUID), name, status, dependencies, usage, Init, Unload;
//   KXRunPlugIn          with a run step, executed on the application's thread;
//   KXThreadedRunPlugIn  with a run step on a thread of its own, ended by OnExitRequest;
//   KXPlugInContainer    a bundle that the application registers member by member;
//   KXLibPlugIn          the core library's own plug-in, registered first by every application.
//
// A plug-in author provides GetName, GetId and Init (run and container plug-ins have Init already),
// Run for run plug-ins and OnExitRequest for threaded ones; GetDependentV, GetUsageInfo, Unload and
// RequestExit when needed. Plug-ins are counted: the application's lists hold one reference each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "KXApplication.h"
#include "KXError.h"
#include "KXGuid.h"
#include "KXObject.h"
#include "KXRefCount.h"
#include "KXSmartPtr.h"
#include "KXString.h"
#include "KXVector.h"

class KXApplicationWithPlugIns;
class KXThread;

class KXPlugIn : public KXObjectI {
public:
    enum Status { Created = 0, InitFailed = 1, Initialized = 2, Running = 3, Finished = 4 };

    // How one plug-in names another it needs: by GUID; the name only serves the message that
    // reports the dependency missing.
    struct PlugInIdEx {
        PlugInIdEx(const KXGuid& guid) : id(guid) {}
        PlugInIdEx(const KXGuid& guid, const KXString& plugInName) : id(guid), name(plugInName) {}

        KXGuid id;
        KXString name;
    };

    uint32_t AddRef() const override { return ++count_; }
    uint32_t Release() const override;
    uint32_t NbRef() const noexcept { return count_; }
    int GetIUID() const override { return KXIUID::PlugIn; }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override;

    Status GetStatus() const noexcept { return status_.load(); }
    // The library the application loaded the plug-in from; null for plug-ins the program made.
    void* GetLibraryHandle() const noexcept { return libraryHandle_; }

    virtual KXString GetName() const = 0;
    virtual KXGuid GetId() const = 0;
    virtual bool IsRunningPlugIn() const { return false; }
    virtual bool IsContainerPlugIn() const { return false; }
    // The plug-in's own command-line options.
    virtual KXUsageInfo GetUsageInfo() const { return {}; }
    // The plug-ins that must be initialised before this one.
    virtual std::vector<PlugInIdEx> GetDependentV() const { return {}; }
    // An error keeps the plug-in from running.
    virtual KXErrorID Init(const KXApplicationWithPlugIns& application) = 0;
    virtual void Unload() {}

protected:
    KXPlugIn() = default;
    // A copy starts uncounted and carries the status and the library.
    KXPlugIn(const KXPlugIn& other) noexcept : KXObjectI(other), status_(other.GetStatus()), libraryHandle_(other.libraryHandle_) {}
    KXPlugIn& operator=(const KXPlugIn& other) noexcept {
        status_ = other.GetStatus();
        libraryHandle_ = other.libraryHandle_;
        return *this;
    }

    // The program is asked to end; `wait` until the plug-in's work has stopped.
    virtual void RequestExit(bool) {}
    void SetStatus(Status status) noexcept { status_ = status; }

private:
    friend class KXApplicationWithPlugIns;

    KXSafeCounter count_;
    std::atomic<Status> status_{Created};
    void* libraryHandle_ = nullptr;
};

class KXRunPlugIn : public KXPlugIn {
public:
    int GetIUID() const override { return KXIUID::RunPlugIn; }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override;
    bool IsRunningPlugIn() const override { return true; }
    KXErrorID Init(const KXApplicationWithPlugIns&) override { return KXErrorID::Success; }
    // The run step; the application does not look at its result.
    virtual KXErrorID Run() = 0;

protected:
    KXRunPlugIn() = default;
    KXRunPlugIn(const KXRunPlugIn&) = default;
    KXRunPlugIn& operator=(const KXRunPlugIn&) = default;
};

class KXThreadedRunPlugIn : public KXRunPlugIn {
public:
    int GetIUID() const override { return KXIUID::ThreadedRunPlugIn; }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override;
    // True exactly while Run executes on the plug-in's thread.
    bool IsRunning() const;

protected:
    KXThreadedRunPlugIn();
    ~KXThreadedRunPlugIn() override;

    // Called on the thread that asks the plug-in to end, while Run executes on the plug-in's own:
    // must make Run return soon, and be safe against it.
    virtual void OnExitRequest() = 0;

private:
    friend class KXApplicationWithPlugIns;
    class ThreadBody;

    // Calls OnExitRequest when Run executes; with `wait`, returns once Run has returned.
    void RequestExit(bool wait) override;
    // The body of the plug-in's thread.
    void RunInThread();
    // Starts the thread and returns once it has begun its run step (or already finished it).
    void StartThread();
    // Waits until Run has returned; `milliseconds` at most. True when it has (or never ran).
    bool WaitUntilFinished(uint32_t milliseconds) const;
    // Waits for the thread itself to end.
    void JoinThread();

    KXSmartPtr<KXThread> thread_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool running_ = false;
    bool started_ = false;
};

class KXPlugInContainer : public KXPlugIn {
public:
    using PlugInList = KXSmartPtrVector<KXSmartPtr<KXPlugIn>>;

    int GetIUID() const override { return KXIUID::PlugInContainer; }
    KXSmartPtr<KXObjectI> QueryInterface(int id) const override;
    bool IsContainerPlugIn() const override { return true; }
    const PlugInList& GetPlugInList() const noexcept { return plugIns_; }

protected:
    KXPlugInContainer() = default;
    KXPlugInContainer(const KXPlugInContainer&) = default;
    KXPlugInContainer& operator=(const KXPlugInContainer&) = default;

    // The members, registered in this order in the container's place.
    PlugInList plugIns_;

private:
    KXErrorID Init(const KXApplicationWithPlugIns&) override { return KXErrorID::Success; }
};

class KXLibPlugIn : public KXPlugIn {
public:
    static constexpr KXGuid kId{0xB861C917, 0xA414, 0x11D3, {0x9A, 0xFE, 0x00, 0x04, 0xAC, 0x96, 0x87, 0xAB}};

    KXLibPlugIn() = default;
    KXString GetName() const override { return u"TessaroCore PlugIn"; }
    KXGuid GetId() const override { return kId; }
    KXErrorID Init(const KXApplicationWithPlugIns&) override { return KXErrorID::Success; }
};
