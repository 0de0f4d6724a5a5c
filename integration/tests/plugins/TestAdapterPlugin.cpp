// The test plug-ins: one source, built once per plug-in with its own PLUGIN_TAG. Loading leaves a
// mark, and so does each call of DllNewAdapter. With PLUGIN_MAKES_NOTHING the export returns null.
//
// AdapterName has the same name in every plug-in built from here: each must call its own.
#include "PluginMarks.h"
#include "engine/ORVAdapter.h"

#ifndef PLUGIN_TAG
#error PLUGIN_TAG names the plug-in
#endif

const char16_t* AdapterName() {
    return u"" PLUGIN_TAG;
}

namespace orvtestplugin {
namespace {

class TestAdapter : public ORVAdapter {
public:
    TestAdapter() : ORVAdapter(AdapterName()) {}
};

__attribute__((constructor)) void Loaded() {
    Mark("load", PLUGIN_TAG);
}

}  // namespace
}  // namespace orvtestplugin

ORV_PLUGIN_EXPORT ORVAdapter* DllNewAdapter() {
    orvtestplugin::Mark("new", PLUGIN_TAG);
#ifdef PLUGIN_MAKES_NOTHING
    return nullptr;
#else
    return new orvtestplugin::TestAdapter();
#endif
}
