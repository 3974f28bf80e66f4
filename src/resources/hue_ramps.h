// The six built-in hue ramps: 6 x 256 entries of (alpha, red, green, blue)
// float32, for the hues 0 (red), 60 (yellow), 120 (green), 180 (cyan),
// 240 (blue) and 300 (magenta) degrees, in that order.
//
// Each ramp maps a luminance to a colour of its hue whose BT.601 luma
// (0.299 R + 0.587 G + 0.114 B) is that luminance. Ramp entry i, t = i / 256,
// blends black -> knee colour K (luma Y) while t <= Y, then K -> white.
// Entry 0 is black; entry 255 is just below white. Alpha is always 1.
#pragma once

#include <array>

namespace kelix {

inline constexpr int kHueRampCount = 6;
inline constexpr int kHueRampSize = 256;

using HueRampEntry = std::array<float, 4>; // alpha, red, green, blue
using HueRamp = std::array<HueRampEntry, kHueRampSize>;

// Constant data, computed at compile time from the knee colours.
extern const std::array<HueRamp, kHueRampCount> kHueRampData;

struct HueKnee {
    double red, green, blue, luma;
};
// The knee colour of each ramp and its luma.
inline constexpr std::array<HueKnee, kHueRampCount> kHueKnees{{
    {1.0, 0.167361, 0.167361, 0.41632},
    {1.0, 1.0, 0.0, 0.886},
    {0.0, 1.0, 0.0, 0.587},
    {0.0, 1.0, 1.0, 0.701},
    {0.278499, 0.278499, 1.0, 0.36075},
    {1.0, 0.080037, 1.0, 0.459982},
}};

} // namespace kelix
