// "AEGP Utility Suite" 10 and "PF AE App Suite" 6.
#include "refhost/host.h"
#include "refhost/suites.h"

namespace refhost {
namespace {

SPErr registerWithAegp(AEGP_GlobalRefcon, const A_char* name, AEGP_PluginID* id) {
    Host* host = Host::current();
    if (host == nullptr || id == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *id = host->registerPlugin(name);
    return kSPNoError;
}

SPErr isRenderEngine(PF_Boolean* engine) {
    Host* host = Host::current();
    if (host == nullptr || engine == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *engine = host->renderEngine ? 1 : 0;
    return kSPNoError;
}

const AEGP_UtilitySuite10 kUtilitySuite{registerWithAegp};
const PFAppSuite6 kAppSuite{isRenderEngine};

} // namespace

void installAppSuites(Host& host) {
    host.suites().add(kAEGPUtilitySuite, 10, &kUtilitySuite);
    host.suites().add(kPFAppSuite, 6, &kAppSuite);
}

void installSuites(Host& host) {
    installAppSuites(host);
    installEffectSuites(host);
    installLayerSuites(host);
    installPathSuites(host);
}

} // namespace refhost
