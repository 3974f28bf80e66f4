#include "cli/colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kelix::cli {

double srgbToLinear(double encoded) {
    const double x = std::fabs(encoded);
    const double linear = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    return std::copysign(linear, encoded);
}

double linearToSrgb(double linear) {
    const double x = std::fabs(linear);
    const double encoded = x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    return std::copysign(encoded, linear);
}

namespace {

// Values beyond float range (light many million times white) stay the
// largest float rather than converting out of range.
float toFloat(double v) {
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(v, -limit, limit));
}

// Samples [from, to) of the image's floats.
template <typename Curve>
void applyToColour(refhost::Image& image, Curve curve, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i += 4) {
        for (std::size_t c = 1; c < 4; ++c) {
            const float v = image.argb[i + c];
            if (std::isfinite(v)) {
                image.argb[i + c] = toFloat(curve(static_cast<double>(v)));
            }
        }
    }
}

template <typename Curve>
void applyToColour(refhost::Image& image, Curve curve) {
    applyToColour(image, curve, 0, image.argb.size());
}

} // namespace

void decodeSrgb(refhost::Image& image) {
    applyToColour(image, srgbToLinear);
}

void decodeSrgb(refhost::Image& image, const refhost::ParallelFor& parallel) {
    if (!parallel) {
        decodeSrgb(image);
        return;
    }
    // Blocks of 16 rows; each sample goes through the same curve either way.
    const std::size_t row = static_cast<std::size_t>(std::max(image.width, 0)) * 4;
    const std::size_t block = row * 16;
    if (block == 0) {
        return;
    }
    const std::size_t size = image.argb.size();
    parallel(static_cast<int>((size + block - 1) / block), [&](int b) {
        const std::size_t from = static_cast<std::size_t>(b) * block;
        applyToColour(image, srgbToLinear, from, std::min(size, from + block));
    });
}

void encodeSrgb(refhost::Image& image) {
    applyToColour(image, linearToSrgb);
}

bool isExrFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    unsigned char magic[4] = {};
    const bool exr = std::fread(magic, 1, 4, f) == 4 && magic[0] == 0x76 && magic[1] == 0x2f &&
                     magic[2] == 0x31 && magic[3] == 0x01;
    std::fclose(f);
    return exr;
}

} // namespace kelix::cli
