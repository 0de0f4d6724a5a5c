// A library that a test plug-in lists as its dependency, or one that looks like a plug-in but does
// not export DllNewAdapter: its load and unload leave their marks.
#include "PluginMarks.h"

namespace {

__attribute__((constructor)) void Loaded() {
    orvtestplugin::Mark("load", PLUGIN_TAG);
}

__attribute__((destructor)) void Unloaded() {
    orvtestplugin::Mark("unload", PLUGIN_TAG);
}

}  // namespace
