#include "render/composite.h"

#include "platform/portable_math.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kelix {
namespace {

constexpr float kOneOver360 = 0.0027777778f; // degrees to turns
constexpr float kOneThird = 0.33333334f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The per-pixel code runs on four pixels at once, one SSE register per
// channel (Quad): lookups, saturation, gamma, the blend and the stores are
// the same operations on each lane as on one pixel. One pixel at a time, the
// dependency chain of a lookup leaves the core idle. 1080p "Black", 15
// workers: 9.2 ms one pixel at a time in arrays, 1.9 ms four at a time.
using Vec = __m128;

struct Quad {
    Vec c[4]; // alpha, red, green, blue of four pixels
};

// NaN gives 0 too.
inline Vec positive(Vec v) {
    return _mm_and_ps(_mm_cmpgt_ps(v, _mm_setzero_ps()), v);
}

// Four ARGB pixels to a Quad and back.
inline Quad planar(Vec p0, Vec p1, Vec p2, Vec p3) {
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    return {{p0, p1, p2, p3}};
}
inline void interleaved(Quad q, Vec (&px)[4]) {
    _MM_TRANSPOSE4_PS(q.c[0], q.c[1], q.c[2], q.c[3]);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        px[i] = q.c[i];
    }
}

template <PixelDepth D>
using Channel = typename PixelFormat<D>::Channel;

inline bool inside(const ImageView& view, int x, int y) {
    return view.data != nullptr && x >= 0 && y >= 0 && x < view.width && y < view.height;
}

// Float input channels that are NaN or infinite as 0 (see finiteInput in
// composite.h); finite ones pass bit for bit.
inline Vec finiteLanes(Vec v) {
    // |v| < infinity fails for infinities and for NaN.
    const Vec magnitude = _mm_and_ps(v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_and_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(kInfinity)), v);
}

// The pixel at (x, y) of a view of depth D; transparent black outside it.
template <PixelDepth D>
inline Vec readPixel(const ImageView& view, int x, int y) {
    if (!inside(view, x, y)) {
        return _mm_setzero_ps();
    }
    const Channel<D>* p = view.row<const Channel<D>>(y) + 4 * static_cast<std::ptrdiff_t>(x);
    if constexpr (D == PixelDepth::Float) {
        return finiteLanes(_mm_loadu_ps(p));
    } else {
        const Vec v = _mm_setr_ps(static_cast<float>(p[0]), static_cast<float>(p[1]),
                                  static_cast<float>(p[2]), static_cast<float>(p[3]));
        return _mm_mul_ps(v, _mm_set1_ps(PixelFormat<D>::unit));
    }
}

template <PixelDepth D>
float readAlpha(const ImageView& view, int x, int y) {
    if (!inside(view, x, y)) {
        return 0.0f;
    }
    return finiteInput(
        PixelFormat<D>::toFloat(view.row<const Channel<D>>(y)[4 * static_cast<std::ptrdiff_t>(x)]));
}

// The depth's store conversion (see PixelFormat) of `count` (1..4) pixels.
template <PixelDepth D>
[[gnu::always_inline]] inline void storePixels(Channel<D>* p, const Quad& q, int count) {
    Vec px[4];
    interleaved(q, px);
    if constexpr (D == PixelDepth::Float) {
#pragma GCC unroll 4
        for (int i = 0; i < count; ++i) {
            _mm_storeu_ps(p + 4 * i, px[i]);
        }
    } else {
        const Vec scale = _mm_set1_ps(PixelFormat<D>::scale);
        __m128i v[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            v[i] = _mm_cvttps_epi32(_mm_min_ps(positive(_mm_mul_ps(px[i], scale)), scale));
        }
        __m128i packed[2];
        if constexpr (D == PixelDepth::Bits8) {
            packed[0] = _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
        } else {
            // 0..32768 does not fit a signed 16-bit pack: shift it down by
            // 32768, pack, and flip the top bit back.
            const __m128i bias = _mm_set1_epi32(32768);
            const __m128i flip = _mm_set1_epi16(-32768);
#pragma GCC unroll 4
            for (int h = 0; h < 2; ++h) {
                packed[h] = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(v[2 * h], bias),
                                                          _mm_sub_epi32(v[2 * h + 1], bias)),
                                          flip);
            }
        }
        constexpr int perRegister = 16 / (4 * sizeof(Channel<D>)); // pixels
        if (count == 4) {
#pragma GCC unroll 4
            for (int h = 0; h < 4 / perRegister; ++h) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 4 * perRegister * h), packed[h]);
            }
        } else {
            alignas(16) Channel<D> out[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(out), packed[0]);
            if constexpr (perRegister == 2) {
                _mm_store_si128(reinterpret_cast<__m128i*>(out + 8), packed[1]);
            }
            std::memcpy(p, out, static_cast<std::size_t>(count) * 4 * sizeof(Channel<D>));
        }
    }
}

// Ramp colours of four intensities.
[[gnu::always_inline]] inline Quad lookup(const GlowColorRamp& ramp, Vec intensity) {
    const int n = static_cast<int>(ramp.size());
    const Vec pos = _mm_mul_ps(positive(intensity), _mm_set1_ps(static_cast<float>(n)));
    // N, not N - 1: 1 lands on the last entry. Clamped as floats, so that
    // huge intensities never convert out of range.
    const __m128i idx = _mm_cvttps_epi32(_mm_min_ps(pos, _mm_set1_ps(static_cast<float>(n - 1))));
    const Vec f = _mm_min_ps(_mm_sub_ps(pos, _mm_cvtepi32_ps(idx)), _mm_set1_ps(1.0f));
    alignas(16) std::int32_t i[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), idx);
    auto entry = [&](int k) {
        return _mm_loadu_ps(ramp[static_cast<std::size_t>(k)].data());
    };
    const Quad lo = planar(entry(i[0]), entry(i[1]), entry(i[2]), entry(i[3]));
    const Quad hi = planar(entry(std::min(i[0] + 1, n - 1)), entry(std::min(i[1] + 1, n - 1)),
                           entry(std::min(i[2] + 1, n - 1)), entry(std::min(i[3] + 1, n - 1)));
    const Vec g = _mm_sub_ps(_mm_set1_ps(1.0f), f);
    Quad out;
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
        out.c[c] = positive(_mm_add_ps(_mm_mul_ps(g, lo.c[c]), _mm_mul_ps(f, hi.c[c])));
    }
    return out;
}

[[gnu::always_inline]] inline void saturateGamma(Quad& q, float saturation, float gamma) {
    if (saturation != 1.0f) {
        const Vec mean =
            _mm_mul_ps(_mm_add_ps(_mm_add_ps(q.c[1], q.c[2]), q.c[3]), _mm_set1_ps(kOneThird));
        const Vec grey = _mm_mul_ps(mean, _mm_set1_ps(1.0f - saturation));
        const Vec s = _mm_set1_ps(saturation);
#pragma GCC unroll 4
        for (int c = 1; c < 4; ++c) {
            q.c[c] = positive(_mm_add_ps(_mm_mul_ps(s, q.c[c]), grey));
        }
    }
    if (gamma != 1.0f) { // powf(v, 1) is v exactly
#pragma GCC unroll 4
        for (int c = 1; c < 4; ++c) {
            alignas(16) float v[4];
            _mm_store_ps(v, q.c[c]);
            portable::powfInPlace4(v, gamma);
            q.c[c] = _mm_load_ps(v);
        }
    }
}

// The colour of the last four intensities a band looked up: most of a frame
// lies outside the glow, where every pixel has the same intensity, and the
// lookup with saturation and gamma is a pure function of the intensities'
// bits, so a repeat takes the colour it gave before.
struct ShadeMemo {
    __m128i key = _mm_setzero_si128();
    Quad colour{};
    bool valid = false;
};

[[gnu::always_inline]] inline Quad shade(const GlowColorRamp& ramp, Vec intensity, float saturation,
                                         float gamma, ShadeMemo& memo) {
    const __m128i key = _mm_castps_si128(intensity);
    if (memo.valid && _mm_movemask_epi8(_mm_cmpeq_epi32(key, memo.key)) == 0xffff) {
        return memo.colour;
    }
    Quad q = lookup(ramp, intensity);
    saturateGamma(q, saturation, gamma);
    memo.key = key;
    memo.colour = q;
    memo.valid = true;
    return q;
}

inline void addOver(Quad& beam, const Quad& input) {
    const Vec ai = input.c[0];
    const Vec alpha = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), ai), beam.c[0]), ai);
    const Vec some = _mm_cmpneq_ps(alpha, _mm_setzero_ps()); // 0 where both alphas are 0
#pragma GCC unroll 4
    for (int c = 1; c < 4; ++c) {
        const Vec sum = _mm_add_ps(_mm_mul_ps(beam.c[0], beam.c[c]), _mm_mul_ps(ai, input.c[c]));
        beam.c[c] = _mm_and_ps(some, _mm_div_ps(sum, alpha));
    }
    beam.c[0] = alpha;
}

template <PixelDepth D>
inline Quad readPixels(const ImageView& view, int x, int y) {
    return planar(readPixel<D>(view, x, y), readPixel<D>(view, x + 1, y),
                  readPixel<D>(view, x + 2, y), readPixel<D>(view, x + 3, y));
}

// Four floats of a plane row from x on; beyond the row's end, 0.
inline Vec readFour(const float* row, int x, int width) {
    if (x + 4 <= width) {
        return _mm_loadu_ps(row + x);
    }
    alignas(16) float v[4] = {};
#pragma GCC unroll 4
    for (int i = 0; x + i < width; ++i) {
        v[i] = row[x + i];
    }
    return _mm_load_ps(v);
}

void requireSize(const FloatPlane& plane, const ImageView& output) {
    if (plane.width != output.width || plane.height != output.height) {
        throw std::invalid_argument("composite: plane and output differ in size");
    }
}

} // namespace

GlowColorRamp buildGlowColorRamp(const std::vector<HueRamp>& hueRamps,
                                 const std::array<float, 4>& glowColor, float alphaBoost,
                                 CompositeMode compositeMode) {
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
        if (compositeMode == CompositeMode::kBlack) {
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

namespace {

// One pixel through the four-pixel code, in lane 0.
Quad single(const Argb& c) {
    return planar(_mm_loadu_ps(c.data()), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps());
}
Argb first(const Quad& q) {
    return {_mm_cvtss_f32(q.c[0]), _mm_cvtss_f32(q.c[1]), _mm_cvtss_f32(q.c[2]),
            _mm_cvtss_f32(q.c[3])};
}

} // namespace

Argb lookupRamp(const GlowColorRamp& ramp, float intensity) {
    return first(lookup(ramp, _mm_set1_ps(intensity)));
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
    Quad q = single(color);
    saturateGamma(q, saturation, gamma);
    return first(q);
}

Argb addOverInput(const Argb& beam, const Argb& input) {
    Quad q = single(beam);
    addOver(q, single(input));
    return first(q);
}

namespace {

// Rows [y0, y1) of the output, four pixels at a time: pixels(x, y, memo)
// gives the colours of pixels x .. x + 3 of row y (those past the row's end
// are computed and dropped).
template <PixelDepth D, typename PixelFunction>
[[gnu::always_inline]] inline void writeRows(const ImageView& output, int y0, int y1,
                                             const PixelFunction& pixels) {
    ShadeMemo memo;
    for (int y = y0; y < y1; ++y) {
        Channel<D>* out = output.row<Channel<D>>(y);
        for (int x = 0; x < output.width; x += 4) {
            storePixels<D>(out + 4 * static_cast<std::ptrdiff_t>(x), pixels(x, y, memo),
                           std::min(4, output.width - x));
        }
    }
}

// Every output pixel, rows in parallel.
template <PixelDepth D, typename PixelFunction>
void writeEveryPixel(const ImageView& output, WorkerPool& pool, const PixelFunction& pixels) {
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            writeRows<D>(output, band.begin, band.end, pixels);
            return true;
        },
        output.height);
}

// The composite of compositeWithGlow on rows [y0, y1).
template <PixelDepth D>
void glowRows(const GlowColorRamp& ramp, const FloatPlane& outerGlowPlane,
              const FloatPlane& coreGlowPlane, const FloatPlane& distortedCorePlane,
              const FloatPlane& coreCoveragePlane, const ImageView& input, const ImageView& output,
              const RenderSettings& settings, const DistortionSettings& coreDistortion, int y0,
              int y1) {
    const bool distorted = coreDistortion.amount > 0.0f;
    // A distorted core replaces the glow-and-core plane; "Blend on Top" lays
    // the plain coverage back over it.
    const FloatPlane& corePlane = distorted ? distortedCorePlane : coreGlowPlane;
    const bool onTop = distorted && settings.blendOnTop;
    const Vec br = _mm_set1_ps(settings.brightness);
    const Vec one = _mm_set1_ps(1.0f);
    const int width = output.width;
    writeRows<D>(
        output, y0, y1, [&](int x, int y, ShadeMemo& memo) __attribute__((always_inline)) {
            Vec g = readFour(outerGlowPlane.rowPtr(y), x, width);
            if (settings.maskGlow) {
                alignas(16) float m[4] = {};
                for (int i = 0; i < 4 && x + i < width; ++i) {
                    m[i] = maskValue<D>(input, settings, x + i, y);
                }
                g = _mm_mul_ps(g, _mm_load_ps(m));
            }
            const Vec c = _mm_mul_ps(readFour(corePlane.rowPtr(y), x, width), br);
            const Vec top = onTop ? _mm_mul_ps(readFour(coreCoveragePlane.rowPtr(y), x, width), br)
                                  : _mm_setzero_ps();
            // Glow under the core, then the undistorted core screened over it.
            const Vec under = _mm_add_ps(_mm_mul_ps(positive(_mm_sub_ps(one, c)), g), c);
            const Vec i = _mm_add_ps(_mm_mul_ps(under, positive(_mm_sub_ps(one, top))), top);
            Quad q = shade(ramp, i, settings.saturation, settings.gamma, memo);
            if (settings.compositeMode == CompositeMode::kAdd) {
                addOver(q, readPixels<D>(input, x, y));
            }
            return q;
        });
}

} // namespace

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
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            glowRows<D>(ramp, outerGlowPlane, coreGlowPlane, distortedCorePlane, coreCoveragePlane,
                        input, output, settings, coreDistortion, band.begin, band.end);
            return true;
        },
        output.height);
}

template <PixelDepth D>
void compositeWithGlowRows(const GlowColorRamp& ramp, const FloatPlane& outerGlowPlane,
                           const FloatPlane& coreGlowPlane, const FloatPlane& coreCoveragePlane,
                           const ImageView& input, const ImageView& output,
                           const RenderSettings& settings, int y0, int y1) {
    glowRows<D>(ramp, outerGlowPlane, coreGlowPlane, coreGlowPlane, coreCoveragePlane, input,
                output, settings, DistortionSettings{}, y0, y1);
}

template <PixelDepth D>
void compositeCoreOnly(const GlowColorRamp& ramp, const FloatPlane& coreCoveragePlane,
                       const ImageView& input, const ImageView& output,
                       const RenderSettings& settings, WorkerPool& pool) {
    requireSize(coreCoveragePlane, output);
    const Vec br = _mm_set1_ps(settings.brightness);
    const int width = output.width;
    writeEveryPixel<D>(
        output, pool, [&](int x, int y, ShadeMemo& memo) __attribute__((always_inline)) {
            Quad q = shade(ramp, _mm_mul_ps(br, readFour(coreCoveragePlane.rowPtr(y), x, width)),
                           settings.saturation, settings.gamma, memo);
            switch (settings.compositeMode) {
            case CompositeMode::kAdd:
                addOver(q, readPixels<D>(input, x, y));
                break;
            case CompositeMode::kTransparent:
                // White; the ramp's alpha carries the shape.
                q.c[1] = q.c[2] = q.c[3] = _mm_set1_ps(1.0f);
                break;
            case CompositeMode::kBlack:
                q.c[0] = _mm_set1_ps(1.0f);
                break;
            default:
                break;
            }
            return q;
        });
}

#define KELIX_COMPOSITE_INSTANTIATE(D)                                                             \
    template float maskValue<D>(const ImageView&, const RenderSettings&, int, int);                \
    template void compositeWithGlow<D>(const GlowColorRamp&, const FloatPlane&, const FloatPlane&, \
                                       const FloatPlane&, const FloatPlane&, const ImageView&,     \
                                       const ImageView&, const RenderSettings&,                    \
                                       const DistortionSettings&, WorkerPool&);                    \
    template void compositeWithGlowRows<D>(const GlowColorRamp&, const FloatPlane&,                \
                                           const FloatPlane&, const FloatPlane&, const ImageView&, \
                                           const ImageView&, const RenderSettings&, int, int);     \
    template void compositeCoreOnly<D>(const GlowColorRamp&, const FloatPlane&, const ImageView&,  \
                                       const ImageView&, const RenderSettings&, WorkerPool&);

KELIX_COMPOSITE_INSTANTIATE(PixelDepth::Bits8)
KELIX_COMPOSITE_INSTANTIATE(PixelDepth::Bits16)
KELIX_COMPOSITE_INSTANTIATE(PixelDepth::Float)
#undef KELIX_COMPOSITE_INSTANTIATE

} // namespace kelix
