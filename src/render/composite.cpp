#include "render/composite.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kelix {
namespace {

constexpr std::uint8_t kTransparent = 1;
constexpr std::uint8_t kBlack = 2;
constexpr std::uint8_t kAdd = 3;

constexpr float kOneOver360 = 0.0027777778f; // degrees to turns
constexpr float kOneThird = 0.33333334f;

inline float positive(float v) {
    return v > 0.0f ? v : 0.0f;
} // NaN gives 0 too

template <PixelDepth D>
using Channel = typename PixelFormat<D>::Channel;

// The pixel at (x, y) of a view of depth D; transparent black outside it.
template <PixelDepth D>
Argb readPixel(const ImageView& view, int x, int y) {
    if (view.data == nullptr || x < 0 || y < 0 || x >= view.width || y >= view.height) {
        return {0.0f, 0.0f, 0.0f, 0.0f};
    }
    const Channel<D>* p = view.row<const Channel<D>>(y) + 4 * static_cast<std::ptrdiff_t>(x);
    return {PixelFormat<D>::toFloat(p[0]), PixelFormat<D>::toFloat(p[1]),
            PixelFormat<D>::toFloat(p[2]), PixelFormat<D>::toFloat(p[3])};
}

template <PixelDepth D>
float readAlpha(const ImageView& view, int x, int y) {
    if (view.data == nullptr || x < 0 || y < 0 || x >= view.width || y >= view.height) {
        return 0.0f;
    }
    return PixelFormat<D>::toFloat(
        view.row<const Channel<D>>(y)[4 * static_cast<std::ptrdiff_t>(x)]);
}

template <PixelDepth D>
void storePixel(Channel<D>* p, const Argb& c) {
    for (int i = 0; i < 4; ++i) {
        p[i] = PixelFormat<D>::fromFloat(c[i]);
    }
}

void requireSize(const FloatPlane& plane, const ImageView& output) {
    if (plane.width != output.width || plane.height != output.height) {
        throw std::invalid_argument("composite: plane and output differ in size");
    }
}

} // namespace

GlowColorRamp buildGlowColorRamp(const std::vector<HueRamp>& hueRamps,
                                 const std::array<float, 4>& glowColor, float alphaBoost,
                                 std::uint8_t compositeMode) {
    if (hueRamps.size() != kHueRampCount) {
        throw std::invalid_argument("buildGlowColorRamp: six hue ramps expected");
    }
    const float r = glowColor[0];
    const float g = glowColor[1];
    const float b = glowColor[2];
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    float hue = 0.0f;
    float chroma = 0.0f;
    if (max != min) {
        const float d = max - min;
        float h;
        if (r == min) {
            h = 3.0f - (g - b) / d;
        } else if (g == min) {
            h = 5.0f - (b - r) / d;
        } else {
            h = 1.0f - (r - g) / d;
        }
        hue = std::fmod(h * 60.0f, 360.0f); // pure red comes out as 360 before this
        chroma = ((max - min) / max) * max;
    }

    constexpr int n = kHueRampCount;
    constexpr float sector = 360.0f / n; // degrees between neighbouring hue ramps
    const int idx0 = static_cast<int>(static_cast<float>(n) * hue * kOneOver360) % n;
    const int idx1 = (idx0 + 1) % n;
    const float frac = (hue - std::trunc(hue / sector) * sector) / sector;
    const HueRamp& ramp0 = hueRamps[static_cast<std::size_t>(idx0)];
    const HueRamp& ramp1 = hueRamps[static_cast<std::size_t>(idx1)];

    // -1 / (boost / 2 + 0.001) - 0.002: about -1000 at boost 0, where the
    // alpha curve below is nearly the identity.
    const float k = -1.0f / (alphaBoost * 0.5f + 0.001f) - 0.002f;
    GlowColorRamp ramp(kGlowRampSize);
    for (int i = 0; i < kGlowRampSize; ++i) {
        const float t = static_cast<float>(i) * (1.0f / (kGlowRampSize - 1)) * (1.0f - chroma);
        Argb e;
        for (int c = 0; c < 4; ++c) {
            e[c] = ((1.0f - frac) * ramp0[i][c] + frac * ramp1[i][c]) * chroma + t;
        }
        if (compositeMode == kBlack) {
            e[0] = 1.0f;
        } else {
            const float m = std::max({e[1], e[2], e[3]});
            if (m > 0.0f) {
                for (float& v : e) {
                    v /= m;
                }
                e[0] = m * k / (k - std::fabs(m) + 1.0f);
            } else {
                e[0] = 0.0f;
            }
        }
        ramp[static_cast<std::size_t>(i)] = e;
    }
    return ramp;
}

Argb lookupRamp(const GlowColorRamp& ramp, float intensity) {
    const int n = static_cast<int>(ramp.size());
    const float i = intensity > 0.0f ? intensity : 0.0f;
    const float pos = i * static_cast<float>(n); // N, not N - 1: 1 lands on the last entry
    // Compared as floats so that huge intensities never convert out of range.
    const int idx = pos < static_cast<float>(n - 1) ? static_cast<int>(pos) : n - 1;
    const float f = std::min(pos - static_cast<float>(idx), 1.0f);
    const Argb& lo = ramp[static_cast<std::size_t>(idx)];
    const Argb& hi = ramp[static_cast<std::size_t>(std::min(idx + 1, n - 1))];
    Argb out;
    for (int c = 0; c < 4; ++c) {
        out[c] = positive((1.0f - f) * lo[c] + f * hi[c]);
    }
    return out;
}

template <PixelDepth D>
float maskValue(const ImageView& input, const RenderSettings& settings, int x, int y) {
    float a = readAlpha<D>(input, x, y);
    const ImageView& text = settings.textAlpha;
    if (text.data != nullptr) {
        // Outside the text layer there is no text, so nothing shows.
        a = a * readAlpha<D>(text, x - text.originX, y - text.originY);
    }
    if (settings.invertMasks) {
        a = 1.0f - a;
    }
    return a;
}

Argb saturateAndGamma(Argb color, float saturation, float gamma) {
    if (saturation != 1.0f) {
        const float mean = (color[1] + color[2] + color[3]) * kOneThird;
        for (int c = 1; c < 4; ++c) {
            color[c] = positive(saturation * color[c] + mean * (1.0f - saturation));
        }
    }
    if (gamma != 1.0f) { // powf(v, 1) is v exactly
        for (int c = 1; c < 4; ++c) {
            color[c] = std::pow(color[c], gamma);
        }
    }
    return color;
}

Argb addOverInput(const Argb& beam, const Argb& input) {
    const float ai = input[0];
    const float alpha = (1.0f - ai) * beam[0] + ai;
    Argb out;
    out[0] = alpha;
    for (int c = 1; c < 4; ++c) {
        out[c] = alpha == 0.0f ? 0.0f : (beam[0] * beam[c] + ai * input[c]) / alpha;
    }
    return out;
}

template <PixelDepth D>
void compositeWithGlow(const GlowColorRamp& ramp, const FloatPlane& outerGlowPlane,
                       const FloatPlane& coreGlowPlane, const FloatPlane& distortedCorePlane,
                       const FloatPlane& coreCoveragePlane, const ImageView& input,
                       const ImageView& output, const RenderSettings& settings,
                       const DistortionSettings& coreDistortion, WorkerPool& pool) {
    for (const FloatPlane* p :
         {&outerGlowPlane, &coreGlowPlane, &distortedCorePlane, &coreCoveragePlane}) {
        requireSize(*p, output);
    }
    const bool distorted = coreDistortion.amount > 0.0f;
    // The distorted core comes from the glow-and-core plane; the plain
    // coverage is what "Blend on Top" lays back over it.
    const FloatPlane& corePlane = distorted ? distortedCorePlane : coreGlowPlane;
    const bool onTop = distorted && settings.blendOnTop;
    const float br = settings.brightness;
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            for (int y = band.begin; y < band.end; ++y) {
                const float* outer = outerGlowPlane.rowPtr(y);
                const float* core = corePlane.rowPtr(y);
                const float* coverage = coreCoveragePlane.rowPtr(y);
                Channel<D>* out = output.row<Channel<D>>(y);
                for (int x = 0; x < output.width; ++x) {
                    float g = outer[x];
                    if (settings.maskGlow) {
                        g = g * maskValue<D>(input, settings, x, y);
                    }
                    const float c = core[x] * br;
                    const float top = onTop ? coverage[x] : 0.0f;
                    const float i =
                        (positive(1.0f - c) * g + c) * positive(1.0f - top * br) + top * br;
                    Argb px =
                        saturateAndGamma(lookupRamp(ramp, i), settings.saturation, settings.gamma);
                    if (settings.compositeMode == kAdd) {
                        px = addOverInput(px, readPixel<D>(input, x, y));
                    }
                    storePixel<D>(out + 4 * static_cast<std::ptrdiff_t>(x), px);
                }
            }
            return true;
        },
        output.height);
}

template <PixelDepth D>
void compositeCoreOnly(const GlowColorRamp& ramp, const FloatPlane& coreCoveragePlane,
                       const ImageView& input, const ImageView& output,
                       const RenderSettings& settings, WorkerPool& pool) {
    requireSize(coreCoveragePlane, output);
    const float br = settings.brightness;
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            for (int y = band.begin; y < band.end; ++y) {
                const float* coverage = coreCoveragePlane.rowPtr(y);
                Channel<D>* out = output.row<Channel<D>>(y);
                for (int x = 0; x < output.width; ++x) {
                    Argb px = saturateAndGamma(lookupRamp(ramp, br * coverage[x]),
                                               settings.saturation, settings.gamma);
                    switch (settings.compositeMode) {
                    case kAdd:
                        px = addOverInput(px, readPixel<D>(input, x, y));
                        break;
                    case kTransparent:
                        px = {px[0], 1.0f, 1.0f, 1.0f}; // white; the ramp's alpha carries the shape
                        break;
                    case kBlack:
                        px[0] = 1.0f;
                        break;
                    default:
                        break;
                    }
                    storePixel<D>(out + 4 * static_cast<std::ptrdiff_t>(x), px);
                }
            }
            return true;
        },
        output.height);
}

#define KELIX_COMPOSITE_INSTANTIATE(D)                                                             \
    template float maskValue<D>(const ImageView&, const RenderSettings&, int, int);                \
    template void compositeWithGlow<D>(const GlowColorRamp&, const FloatPlane&, const FloatPlane&, \
                                       const FloatPlane&, const FloatPlane&, const ImageView&,     \
                                       const ImageView&, const RenderSettings&,                    \
                                       const DistortionSettings&, WorkerPool&);                    \
    template void compositeCoreOnly<D>(const GlowColorRamp&, const FloatPlane&, const ImageView&,  \
                                       const ImageView&, const RenderSettings&, WorkerPool&);

KELIX_COMPOSITE_INSTANTIATE(PixelDepth::Bits8)
KELIX_COMPOSITE_INSTANTIATE(PixelDepth::Bits16)
KELIX_COMPOSITE_INSTANTIATE(PixelDepth::Float)
#undef KELIX_COMPOSITE_INSTANTIATE

} // namespace kelix
