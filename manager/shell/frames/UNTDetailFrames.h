// The frames the configurator docks, by node kind: a table of factories that the editors fill.
//
//   RegisterDetailFrame(TConfigDM::kProfile, [](const DetailFrameArgs& a) {
//       return new TProfileFRM(a.owner, a.config, a.kind, a.panel, a.host);
//   });
//   TDetailMasterFRM* frame = GetDetailFrame({configurator, config, kind, panel, host});
//
// - Type couples (4), profiles (6) and profile groups (8) dock their editors, component types (1) and
//   instances (2) theirs, system parameters (11), user parameters (13) and the objects under "All
//   Properties" (16 to 19) the parameter and property frames, global and specific scripts the script editor
//   (TScriptGlobalDetailFRM). A kind without a frame docks nothing (nullptr) and the window shows its
//   title alone.
// - A later registration of a kind replaces the one before. Window thread only.
#pragma once

#include <functional>

#include "FRMDetailMaster.h"

struct DetailFrameArgs {
    QWidget* owner;
    TConfigDM& config;
    int kind;
    QWidget* panel;
    TDetailHost* host;
};

using DetailFrameFactory = std::function<TDetailMasterFRM*(const DetailFrameArgs&)>;

void RegisterDetailFrame(int kind, DetailFrameFactory factory);
TDetailMasterFRM* GetDetailFrame(const DetailFrameArgs& args);
