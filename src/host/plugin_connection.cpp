#include "host/ae_plugin.h"

namespace kelix {

AePluginConnection::AePluginConnection() : hueRamps(kHueRampData.begin(), kHueRampData.end()) {}

// The operations below are filled in by the subsystems that own them:
// parameter declaration, control state, presets, output bounds and rendering.
void AePluginConnection::paramsSetup(CommandContext&) {}
void AePluginConnection::updateParamsUI(CommandContext&) {}
void AePluginConnection::userChangedParam(CommandContext&) {}
void AePluginConnection::smartRender(CommandContext&, RenderTarget&) {}
void AePluginConnection::smartPreRender(CommandContext&, PF_CheckoutResult&) {}

} // namespace kelix
