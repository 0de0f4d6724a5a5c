/*
 * Chooses and builds the editor frame for a node kind. One table maps kinds to factories; it is
 * filled with the standard editors on first use, RegisterDetailFrame changes entries in it, and
 * GetDetailFrame looks up a kind and calls its factory with the caller's arguments. A null result
 * means that nothing is docked, whether the kind has no factory or the factory itself declined.
 */
#include "UNTDetailFrames.h"

#include <map>

#include "DMConfig.h"
#include "FRMAllProperties.h"
#include "FRMCompType.h"
#include "FRMCompTypeCouple.h"
#include "FRMCompTypeInst.h"
#include "FRMProfile.h"
#include "FRMProfileGroup.h"
#include "FRMScriptGlobalDetail.h"
#include "FRMSysParam.h"
#include "FRMUserParam.h"
#include "UNTImportExport.h"
#include "UNTLanguage.h"
#include "UserPrompt.h"

namespace {

// Node kinds: a system parameter, and the objects under "All Properties" (type, instance, type
// couple, instance couple).
constexpr int kSystemParameter = 11;
constexpr int kFirstPropertiesKind = 16;
constexpr int kLastPropertiesKind = 19;
// "ORVServer connection is unavailable. ..."
constexpr int32_t kServerUnavailable = 2183;

// Asked for anew at each frame, so the name used is that of the configuration's connection at that
// moment. The result may be null, which the instance factory tests.
TAdapterManager* WindowAdapters(const DetailFrameArgs& a) {
    orvado::Connection connection = a.config.Connection();
    return AdapterManagerOf(a.owner, RemoteServerName(connection));
}

std::map<int, DetailFrameFactory>& Factories() {
    // A function-local static is built at the first call, so a registration made during another
    // file's static initialization still finds the table filled, and replaces a standard entry
    // instead of being overwritten by it.
    static std::map<int, DetailFrameFactory> factories = [] {
        std::map<int, DetailFrameFactory> made;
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
        made[TConfigDM::kCompTypeCouple] = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            return new TCompTypeCoupleFRM(a.owner, a.config, a.kind, a.panel, a.host);
        };
        // A type without the library's adapters offers none; an instance cannot be shown.
        made[TConfigDM::kCompType] = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            return new TCompTypeFRM(a.owner, a.config, a.kind, a.panel, a.host, WindowAdapters(a));
        };
        made[TConfigDM::kCompInstance] = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            TAdapterManager* adapters = WindowAdapters(a);
            // Tested before the frame is built: without a working manager the user gets a message
            // and the caller a null frame, just as for a kind that has none.
            if (adapters == nullptr || adapters->GetManager() == nullptr) {
                UserPrompt::error(GetLanguageString(kServerUnavailable));
                return nullptr;
            }
            return new TCompTypeInstFRM(a.owner, a.config, a.kind, a.panel, a.host, adapters);
        };
        // One factory serves kinds 16 to 19, both ends included; the frame learns which it is from
        // a.kind, so the loop variable need not be captured.
        for (int kind = kFirstPropertiesKind; kind <= kLastPropertiesKind; ++kind) {
            made[kind] = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
                return new TAllPropertiesFRM(a.owner, a.config, a.kind, a.panel, a.host);
            };
        }
        const DetailFrameFactory script = [](const DetailFrameArgs& a) -> TDetailMasterFRM* {
            return new TScriptGlobalDetailFRM(a.owner, a.config, a.kind, a.panel, a.host);
        };
        made[TConfigDM::kGlobalScript] = script;
        made[TConfigDM::kSpecificScript] = script;
        return made;
    }();
    return factories;
}

}  // namespace

void RegisterDetailFrame(int kind, DetailFrameFactory factory) {
    // Adds the kind if it is new. An empty factory is stored as well and makes GetDetailFrame
    // answer nullptr for that kind, which is a way to switch a frame off.
    Factories()[kind] = std::move(factory);
}

TDetailMasterFRM* GetDetailFrame(const DetailFrameArgs& args) {
    const auto found = Factories().find(args.kind);
    // The end test comes first because the iterator may not be dereferenced there; the second test
    // avoids calling an empty std::function, which would throw.
    return found == Factories().end() || !found->second ? nullptr : found->second(args);
}
