// A plug-in as adapters are built: hidden visibility, loaded with RTLD_LOCAL. Its hook records the
// events it sees in the status and throws a status on the end of a transaction.
#include "hooks/ORVUserExit.h"

namespace {

class PluginHook : public ORVConnectionUE {
public:
    explicit PluginHook(int32_t priority) : priority_(priority) {}
    int32_t GetPriority() const override { return priority_; }
    void OnBeforeStartTransaction(ORVStatus& status, ORVConnection*, ORVTransaction*) override {
        status.Add(ORVStatus(ORV::Warning, 4242));
    }
    void OnBeforeEndTransaction(ORVStatus&, ORVTransaction*, bool) override {
        ORVErrorText(__FILE__, __LINE__, u"thrown by the plug-in").Throw();
    }

private:
    int32_t priority_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) ORVUserExit* OrvTestHookCreate(int32_t priority) {
    return new PluginHook(priority);
}

extern "C" __attribute__((visibility("default"))) void OrvTestHookDestroy(ORVUserExit* hook) {
    delete hook;
}
