// A plug-in library for the tests of the plug-in application, built in several variants: its name,
// its id, the id and name of the plug-in it depends on, and whether it runs on a thread of its own
// come from the build. Every event is printed as "<event> <name>".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "KXApplicationWithPlugIns.h"

namespace {

KXGuid TestGuid(uint32_t n) {
    return KXGuid{0x5EED0000u + n, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
}

KXString Text(const char* text) {
    KXString result;
    result.SetFromUTF8(text);
    return result;
}

void Note(const char* event, const char* detail = "") {
    std::printf("%s %s%s\n", event, PLUGIN_NAME, detail);
    std::fflush(stdout);
}

#if PLUGIN_THREADED
using Base = KXThreadedRunPlugIn;
#else
using Base = KXRunPlugIn;
#endif

class TestPlugIn final : public Base {
public:
    KXString GetName() const override { return Text(PLUGIN_NAME); }
    KXGuid GetId() const override { return TestGuid(PLUGIN_ID); }
    std::vector<PlugInIdEx> GetDependentV() const override {
        if (PLUGIN_DEPENDS == 0) {
            return {};
        }
        return {PlugInIdEx(TestGuid(PLUGIN_DEPENDS), Text(PLUGIN_DEPENDS_NAME))};
    }
    KXErrorID Init(const KXApplicationWithPlugIns& application) override {
        if (PLUGIN_DEPENDS != 0) {
            const KXSmartPtr<KXPlugIn> dependency = application.FindPlugIn(TestGuid(PLUGIN_DEPENDS));
            std::printf("dependency-status %s %d\n", PLUGIN_NAME, dependency.IsNull() ? -1 : dependency->GetStatus());
        }
        Note("init");
        return KXErrorID::Success;
    }
    void Unload() override { Note("unload"); }
    KXErrorID Run() override {
        Note("run");
#if PLUGIN_THREADED
        std::unique_lock hold(lock_);
        if (!changed_.wait_for(hold, std::chrono::seconds(30), [this] { return exit_; })) {
            Note("run-timed-out");
        }
        Note("run-ends");
#endif
        return KXErrorID::Success;
    }

#if PLUGIN_THREADED
protected:
    void OnExitRequest() override {
        Note("exit-request");
        {
            std::lock_guard hold(lock_);
            exit_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool exit_ = false;
#endif
};

}  // namespace

extern "C" __attribute__((visibility("default"))) KXPlugIn* GetPlugInObject() {
    return new TestPlugIn;
}
