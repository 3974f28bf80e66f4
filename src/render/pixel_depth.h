// The three pixel depths of a frame and how one channel is read and written at
// each. Host pixels are four channels in the order alpha, red, green, blue.
// The renderer is one algorithm over float planes; only these conversions
// differ between the depths.
#pragma once

#include <cstdint>

namespace kelix {

enum class PixelDepth : std::uint8_t { Bits8, Bits16, Float };

template <PixelDepth D>
struct PixelFormat;

// Integer channels 0..Max. Conversions: value x (1 / Max) in,
// trunc(min(v x Max, Max)) out, with negative values and NaN stored as 0:
// the output holds only 0..Max, and converting them would be undefined.
template <typename C, int Max>
struct IntegerPixelFormat {
    using Channel = C;
    static constexpr float scale = static_cast<float>(Max);
    static constexpr float unit = 1.0f / scale; // what mask stages multiply alpha values by
    static constexpr Channel opaque = Max;

    static float toFloat(Channel c) { return static_cast<float>(c) * unit; }
    static Channel fromFloat(float v) {
        const float s = v * scale;
        if (!(s > 0.0f)) {
            return 0;
        }
        return static_cast<Channel>(s < scale ? s : scale);
    }
};

template <>
struct PixelFormat<PixelDepth::Bits8> : IntegerPixelFormat<std::uint8_t, 255> {};

// 0..32768, not 65535.
template <>
struct PixelFormat<PixelDepth::Bits16> : IntegerPixelFormat<std::uint16_t, 32768> {};

// Nominally 0..1, unclamped.
template <>
struct PixelFormat<PixelDepth::Float> {
    using Channel = float;
    static constexpr float unit = 1.0f;
    static constexpr Channel opaque = 1.0f;

    static float toFloat(Channel c) { return c; }
    static Channel fromFloat(float v) { return v; }
};

} // namespace kelix
