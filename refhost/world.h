// A pixel world owned by the reference host: ARGB at 8 bits (0..255),
// 16 bits (0..32768) or float per channel, with padded rows so that an effect
// that assumes rowbytes == width x pixel size is caught.
#pragma once

#include "hostapi/ae_effect.h"

#include <array>
#include <cstdint>
#include <vector>

namespace refhost {

class World {
  public:
    // Rows are padded by `rowPadBytes` beyond the pixels.
    void allocate(int width, int height, int bitDepth, int rowPadBytes = 16);
    // Allocates only when the size or depth differ from the world's (the
    // pixels are then zero); otherwise leaves the pixels as they are.
    // Returns true when it allocated.
    bool ensure(int width, int height, int bitDepth);
    // Trades pixels, size and depth with `other`, without copying: a host
    // hands a finished frame on and renders the next into another buffer.
    void swap(World& other) noexcept;

    PF_EffectWorld* pf() { return &world_; }
    const PF_EffectWorld* pf() const { return &world_; }
    int width() const { return world_.width; }
    int height() const { return world_.height; }
    int bitDepth() const { return bitDepth_; }
    bool empty() const { return storage_.empty(); }

    // Channel c (0 alpha, 1 red, 2 green, 3 blue) as stored, and normalised
    // to 0..1 (float values as they are).
    double raw(int x, int y, int c) const;
    float normalised(int x, int y, int c) const;
    // The stored bytes of row y (ARGB per pixel, 1, 2 or 4 bytes a channel).
    const std::uint8_t* row(int y) const {
        return storage_.data() + static_cast<std::size_t>(y) * world_.rowbytes;
    }
    void setNormalised(int x, int y, int c, float v); // rounded and clamped for integers
    void fillNormalised(const std::array<float, 4>& argb);
    // Sentinel: 0xFFFF at 16 bits (above the 32768 maximum), NaN at float,
    // 0xCD at 8 bits (where no value is impossible).
    void fillSentinel();
    bool isSentinel(int x, int y, int c) const;

  private:
    PF_EffectWorld world_{};
    std::vector<std::uint8_t> storage_;
    int bitDepth_ = 8;
};

} // namespace refhost
