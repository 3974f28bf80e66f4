// The suites that reach the effect's layer and its composition: "AEGP Layer
// Suite" 11 and 12 and "AEGP Comp Suite" 11 and 19.
//
// A layer handle is the address of the host's EffectLayer (what
// AEGP_GetEffectLayer hands out), a composition handle that of its
// Composition; any other handle is refused. Other layers of the composition
// (text layers, by id) are not reachable through these suites yet: those
// functions answer with an error.
#include "refhost/host.h"
#include "refhost/suites.h"

namespace refhost {
namespace {

// What an unserved or misused AEGP call answers.
constexpr SPErr kAegpError = PF_Err_BAD_CALLBACK_PARAM;

bool isEffectLayer(Host* host, AEGP_LayerH layer) {
    return host != nullptr && layer == reinterpret_cast<AEGP_LayerH>(&host->layer);
}

bool isComposition(Host* host, AEGP_CompH comp) {
    return host != nullptr && comp == reinterpret_cast<AEGP_CompH>(&host->comp);
}

SPErr getLayerParentComp(AEGP_LayerH layer, AEGP_CompH* comp) {
    Host* host = Host::current();
    if (!isEffectLayer(host, layer) || comp == nullptr) {
        return kAegpError;
    }
    *comp = reinterpret_cast<AEGP_CompH>(&host->comp);
    return kSPNoError;
}

SPErr getLayerFlags(AEGP_LayerH layer, AEGP_LayerFlags* flags) {
    Host* host = Host::current();
    if (!isEffectLayer(host, layer) || flags == nullptr) {
        return kAegpError;
    }
    *flags = host->layer.motionBlur ? AEGP_LayerFlag_MOTION_BLUR : 0;
    return kSPNoError;
}

SPErr getLayerFromLayerID(AEGP_CompH, AEGP_LayerIDVal, AEGP_LayerH* layer) {
    if (layer != nullptr) {
        *layer = nullptr;
    }
    return kAegpError;
}

SPErr getLayerObjectType(AEGP_LayerH, AEGP_ObjectType* type) {
    if (type != nullptr) {
        *type = AEGP_ObjectType_NONE;
    }
    return kAegpError;
}

SPErr getLayerSourceItem(AEGP_LayerH, AEGP_ItemH* item) {
    if (item != nullptr) {
        *item = nullptr;
    }
    return kAegpError;
}

SPErr getItemFromComp(AEGP_CompH, AEGP_ItemH* item) {
    if (item != nullptr) {
        *item = nullptr;
    }
    return kAegpError;
}

SPErr getCompFlags(AEGP_CompH comp, AEGP_CompFlags* flags) {
    Host* host = Host::current();
    if (!isComposition(host, comp) || flags == nullptr) {
        return kAegpError;
    }
    *flags = host->comp.motionBlur ? AEGP_CompFlag_ENABLE_MOTION_BLUR : 0;
    return kSPNoError;
}

// Separate tables per version, so that a test can withhold one version.
const AEGP_LayerSuite11 kLayerSuite11{getLayerParentComp, getLayerFlags, getLayerFromLayerID,
                                      getLayerObjectType, getLayerSourceItem};
const AEGP_LayerSuite12 kLayerSuite12{getLayerParentComp, getLayerFlags, getLayerFromLayerID,
                                      getLayerObjectType, getLayerSourceItem};
const AEGP_CompSuite11 kCompSuite11{getItemFromComp, getCompFlags};
const AEGP_CompSuite19 kCompSuite19{getItemFromComp, getCompFlags};

} // namespace

void installLayerSuites(Host& host) {
    host.suites().add(kAEGPLayerSuite, 11, &kLayerSuite11);
    host.suites().add(kAEGPLayerSuite, 12, &kLayerSuite12);
    host.suites().add(kAEGPCompSuite, 11, &kCompSuite11);
    host.suites().add(kAEGPCompSuite, 19, &kCompSuite19);
}

} // namespace refhost
