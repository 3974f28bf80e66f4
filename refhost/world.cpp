#include "refhost/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace refhost {

void World::allocate(int width, int height, int bitDepth, int rowPadBytes) {
    if (bitDepth != 8 && bitDepth != 16 && bitDepth != 32) {
        throw std::invalid_argument("bit depth must be 8, 16 or 32");
    }
    if (width < 0 || height < 0) {
        throw std::invalid_argument("negative world size");
    }
    bitDepth_ = bitDepth;
    const int bytesPerChannel = bitDepth / 8;
    const int rowBytes = width * 4 * bytesPerChannel + rowPadBytes;
    storage_.assign(static_cast<std::size_t>(rowBytes) * height + 1, 0);
    world_ = PF_EffectWorld{};
    world_.data = storage_.data();
    world_.rowbytes = rowBytes;
    world_.width = width;
    world_.height = height;
    world_.extent_hint = {0, 0, width, height};
    world_.pix_aspect_ratio = {1, 1};
}

bool World::ensure(int width, int height, int bitDepth) {
    if (!storage_.empty() && width == world_.width && height == world_.height &&
        bitDepth == bitDepth_) {
        return false;
    }
    allocate(width, height, bitDepth);
    return true;
}

void World::swap(World& other) noexcept {
    std::swap(world_, other.world_);
    storage_.swap(other.storage_);
    std::swap(bitDepth_, other.bitDepth_);
}

double World::raw(int x, int y, int c) const {
    const std::uint8_t* row = storage_.data() + static_cast<std::size_t>(y) * world_.rowbytes;
    switch (bitDepth_) {
    case 8:
        return row[x * 4 + c];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + (x * 4 + c) * 2, 2);
        return v;
    }
    default: {
        float v;
        std::memcpy(&v, row + (x * 4 + c) * 4, 4);
        return v;
    }
    }
}

float World::normalised(int x, int y, int c) const {
    const double v = raw(x, y, c);
    switch (bitDepth_) {
    case 8:
        return static_cast<float>(v / 255.0);
    case 16:
        return static_cast<float>(v / 32768.0);
    default:
        return static_cast<float>(v);
    }
}

void World::setNormalised(int x, int y, int c, float v) {
    std::uint8_t* row = storage_.data() + static_cast<std::size_t>(y) * world_.rowbytes;
    switch (bitDepth_) {
    case 8:
        row[x * 4 + c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        break;
    case 16: {
        const auto w =
            static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 32768.0f));
        std::memcpy(row + (x * 4 + c) * 2, &w, 2);
        break;
    }
    default:
        std::memcpy(row + (x * 4 + c) * 4, &v, 4);
        break;
    }
}

void World::fillNormalised(const std::array<float, 4>& argb) {
    if (world_.width <= 0 || world_.height <= 0) {
        return;
    }
    // Convert the colour once, then copy that pixel along each row.
    for (int c = 0; c < 4; ++c) {
        setNormalised(0, 0, c, argb[c]);
    }
    const std::size_t pixelBytes = std::size_t(bitDepth_ / 8) * 4;
    std::uint8_t* first = storage_.data();
    for (int y = 0; y < world_.height; ++y) {
        std::uint8_t* row = first + static_cast<std::size_t>(y) * world_.rowbytes;
        for (int x = (y == 0 ? 1 : 0); x < world_.width; ++x) {
            std::memcpy(row + x * pixelBytes, first, pixelBytes);
        }
    }
}

void World::fillSentinel() {
    for (int y = 0; y < world_.height; ++y) {
        std::uint8_t* row = storage_.data() + static_cast<std::size_t>(y) * world_.rowbytes;
        for (int i = 0; i < world_.width * 4; ++i) {
            if (bitDepth_ == 8) {
                row[i] = 0xCD;
            } else if (bitDepth_ == 16) {
                const std::uint16_t s = 0xFFFF;
                std::memcpy(row + i * 2, &s, 2);
            } else {
                const float s = std::numeric_limits<float>::quiet_NaN();
                std::memcpy(row + i * 4, &s, 4);
            }
        }
    }
}

bool World::isSentinel(int x, int y, int c) const {
    const double v = raw(x, y, c);
    switch (bitDepth_) {
    case 8:
        return v == 0xCD;
    case 16:
        return v == 0xFFFF;
    default:
        return std::isnan(v);
    }
}

} // namespace refhost
