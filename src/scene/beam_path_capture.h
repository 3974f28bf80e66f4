// Beam paths for the mask and text core types: the host's outlines at the
// frame's composition time, flattened and windowed into beam polylines.
#pragma once

#include "host/ae_plugin.h"
#include "scene/render_settings.h"

namespace kelix {

// Appends the beam polylines of the frame to `settings.beamPaths`, whose
// `coreSize`, `startOffset` and `endOffset` are already read. Called by
// readRenderSettings for every "Core Type" but "Kelix"; uses the plug-in's
// AEGP id and the smart-render context's host records.
void captureBeamPaths(const AePlugin& plugin, CommandContext& ctx, RenderSettings& settings);

} // namespace kelix
