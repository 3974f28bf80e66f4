// The per-frame record the smart-render wrapper fills for the renderer: the
// input layer's pixels, the output world to fill, the horizontal downsample
// divisor and the pixel depth.
#pragma once

#include "render/types/image.h"

#include <cstdint>

namespace kelix {

struct RenderTarget {
    ImageView input;
    ImageView output;
    float downsampleDivisorX = 1.0f;  // 1 at full resolution, 2 at half
    std::uint8_t bytesPerChannel = 1; // 1, 2 or 4
};

} // namespace kelix
