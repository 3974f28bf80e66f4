// The contact sheet of the built-in presets: every preset rendered on the
// same beam, side by side, each under its name, in one image.
#pragma once

#include "cli/render_job.h"
#include "refhost/image_io.h"

#include <functional>

namespace kelix::cli {

struct PresetSheetLayout {
    int columns = 6;
    int downsample = 4; // each cell is the default 1920 x 1080 frame at this downsample
    int labelHeight = 34;
};

// Renders the sheet. `progress(i, n)` is told after each preset. Throws
// FrameError when a preset fails to render.
refhost::Image renderPresetSheet(const PresetSheetLayout& layout,
                                 const std::function<void(int, int)>& progress = {});

} // namespace kelix::cli
