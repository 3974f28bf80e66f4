// Geometry shared by scene capture and the core builder. Coordinates are
// pixels of the output frame, x to the right, y downwards.
#pragma once

#include <vector>

namespace kelix {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
};

// One point of a mask or text beam. x, y are pixels of the current
// (possibly downsampled) resolution; `size` (half-width) and `roundness`
// (cap length) are in full-resolution pixels: the core builder scales them.
struct BeamPathPoint {
    float x = 0.0f;
    float y = 0.0f;
    float size = 0.0f;
    float roundness = 0.0f;
};

using BeamPath = std::vector<BeamPathPoint>;

} // namespace kelix
