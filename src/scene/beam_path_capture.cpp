#include "scene/beam_path_capture.h"

namespace kelix {

// Outline capture from the host is not connected yet: mask and text beams
// render without a core along paths until it is.
void captureBeamPaths(const AePlugin&, CommandContext&, RenderSettings&) {}

} // namespace kelix
