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

// 0..255 per channel.
template <>
struct PixelFormat<PixelDepth::Bits8> {
    using Channel = std::uint8_t;
    static constexpr float unit = 1.0f / 255.0f; // what mask stages multiply alpha values by
    static constexpr float scale = 255.0f;
    static constexpr Channel opaque = 255;

    static float toFloat(Channel c) { return static_cast<float>(c) * unit; }
    // trunc(min(v x 255, 255)). Negative values and NaN store 0: the output
    // holds only 0..255, and converting them would be undefined.
    static Channel fromFloat(float v) {
        float s = v * scale;
        if (!(s > 0.0f)) {
            return 0;
        }
        return static_cast<Channel>(s < scale ? s : scale);
    }
};

// 0..32768 per channel (not 65535).
template <>
struct PixelFormat<PixelDepth::Bits16> {
    using Channel = std::uint16_t;
    static constexpr float unit = 1.0f / 32768.0f;
    static constexpr float scale = 32768.0f;
    static constexpr Channel opaque = 32768;

    static float toFloat(Channel c) { return static_cast<float>(c) * unit; }
    static Channel fromFloat(float v) {
        float s = v * scale;
        if (!(s > 0.0f)) {
            return 0;
        }
        return static_cast<Channel>(s < scale ? s : scale);
    }
};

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
