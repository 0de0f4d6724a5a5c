#include "UNTDetailFrames.h"

#include <map>

#include "DMConfig.h"
#include "FRMAllProperties.h"
#include "FRMDetailHeader.h"
#include "FRMProfile.h"
#include "FRMProfileGroup.h"
#include "FRMSysParam.h"
#include "FRMUserParam.h"

namespace {

// Node kinds: a system parameter, and the objects under "All Properties" (type, instance, type
// couple, instance couple).
constexpr int kSystemParameter = 11;
constexpr int kFirstPropertiesKind = 16;
constexpr int kLastPropertiesKind = 19;

std::map<int, DetailFrameFactory>& Factories() {
    static std::map<int, DetailFrameFactory> factories = [] {
        std::map<int, DetailFrameFactory> made;
        const DetailFrameFactory header = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            return new TDetailHeaderFRM(a.owner, a.config, a.kind, a.panel, a.host);
        };
        for (const int kind :
             {TConfigDM::kGlobalScript, TConfigDM::kSpecificScript}) {
            made[kind] = header;
        }
        made[TConfigDM::kProfile] = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            return new TProfileFRM(a.owner, a.config, a.kind, a.panel, a.host);
        };
        made[TConfigDM::kProfileGroup] = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            return new TProfileGroupFRM(a.owner, a.config, a.kind, a.panel, a.host);
        };
        made[kSystemParameter] = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            return new TSysParamFRM(a.owner, a.config, a.kind, a.panel, a.host);
        };
        made[TConfigDM::kUserParameter] = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            return new TUserParamFRM(a.owner, a.config, a.kind, a.panel, a.host);
        };
        for (int kind = kFirstPropertiesKind; kind <= kLastPropertiesKind; ++kind) {
            made[kind] = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
                return new TAllPropertiesFRM(a.owner, a.config, a.kind, a.panel, a.host);
            };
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
