// The host objects behind the handles of the mask and text suites.
#pragma once

#include "refhost/mask_model.h"
#include "refhost/text_outlines.h"

#include <vector>

namespace refhost {

struct PathObject {
    enum class Kind { Mask, MaskStream, MaskOutline, TextOutlines };
    Kind kind = Kind::Mask;
    int maskIndex = -1;          // Mask, MaskStream: which mask of the effect layer
    MaskShape shape;             // MaskOutline: the mask's outline at the asked time
    std::vector<TextPath> paths; // TextOutlines: one closed path per glyph contour
};

} // namespace refhost
