// Masks of the reference host's effect layer: Bezier outlines in layer
// pixels, open or closed, constant or keyframed in composition time.
#pragma once

#include "hostapi/ae_effect.h"

#include <vector>

namespace refhost {

// A vertex with tangents RELATIVE to it, as the host serves mask vertices:
// the segment leaving it has control points (x + outX, y + outY) and
// (x' + inX', y' + inY') of the next vertex.
struct MaskVertex {
    double x = 0.0;
    double y = 0.0;
    double inX = 0.0;
    double inY = 0.0;
    double outX = 0.0;
    double outY = 0.0;
};

// The first vertex is not repeated: a closed shape of V vertices has V
// segments (the last one back to vertex 0), an open one V - 1.
struct MaskShape {
    std::vector<MaskVertex> vertices;
    bool closed = true;
};

struct MaskKeyframe {
    A_Time time{0, 1}; // composition time
    MaskShape shape;
};

struct Mask {
    MaskShape shape;                     // the value when there are no keyframes
    std::vector<MaskKeyframe> keyframes; // any order; when present they rule

    // The outline at a composition time. Before the first keyframe and after
    // the last one their shapes hold. Between two keyframes of the same vertex
    // count every coordinate is interpolated linearly (the open state is the
    // earlier one's); otherwise the earlier shape holds until the later
    // keyframe. Of keyframes at the same time, the later in the array wins.
    // A time scale of 0 (here or in a keyframe) throws std::invalid_argument.
    MaskShape evaluate(A_Time compTime) const;
};

} // namespace refhost
