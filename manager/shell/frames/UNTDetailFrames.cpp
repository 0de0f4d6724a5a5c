#include "UNTDetailFrames.h"

#include <map>

#include "DMConfig.h"
#include "FRMDetailHeader.h"

namespace {

std::map<int, DetailFrameFactory>& Factories() {
    static std::map<int, DetailFrameFactory> factories = [] {
        std::map<int, DetailFrameFactory> made;
        const DetailFrameFactory header = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            return new TDetailHeaderFRM(a.owner, a.config, a.kind, a.panel, a.host);
        };
        for (const int kind :
             {TConfigDM::kProfile, TConfigDM::kProfileGroup, TConfigDM::kGlobalScript, TConfigDM::kSpecificScript}) {
            made[kind] = header;
        }
        return made;
    }();
    return factories;
}

}  // namespace

void RegisterDetailFrame(int kind, DetailFrameFactory factory) {
    Factories()[kind] = std::move(factory);
}

TDetailMasterFRM* GetDetailFrame(const DetailFrameArgs& args) {
    const auto found = Factories().find(args.kind);
    return found == Factories().end() || !found->second ? nullptr : found->second(args);
}
