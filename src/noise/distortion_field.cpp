#include "noise/distortion_field.h"

#include "noise/noise_primitives.h"
#include "noise/ridged_noise.h"
#include "platform/portable_math.h"
#include "render/types/numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <optional>
#include <vector>

namespace kelix {
namespace {

// Random offsets move each noise field to its own region of noise space.
constexpr float kOffsetSpan = 1000.0f;
constexpr float kOffsetCentre = 500.0f;
// The smear takes six samples spaced windSpeed x motionBlur x 3 pixels apart.
constexpr int kSmearSamples = 6;
constexpr float kSmearSpacing = 3.0f;

// No default fill: the grid is made unfilled, and only the cells that the
// apply pass reads are computed.
struct Displacement {
    float dx;
    float dy;
};

// Noise coordinates below this stay finite through every generator (the
// ridged one wraps them; the warp of "Fluid" adds at most kSmokeLimit).
constexpr float kCoordinateLimit = 1e30f;

// The rectangle [left, right) x [top, bottom) of a plane.
struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

// Exact floor for the clamped coordinates (|v| well inside int range):
// truncation, one less for negative non-integers. Baseline SSE2 has no
// rounding instruction, and std::floor as a call dominated the apply pass.
inline int floorToInt(float v) {
    const int t = static_cast<int>(v);
    return t - (v < static_cast<float>(t) ? 1 : 0);
}

// One axis of a bilinear read: the two clamped indices and the fraction.
struct AxisTap {
    int i0, i1;
    float f;
};

inline AxisTap axisTap(float v, int size) {
    // Edge-clamped reads lose nothing to [-1, size] (NaN to -1), and the floor's int stays defined.
    v = clampNanLow(v, -1.0f, static_cast<float>(size));
    const int i = floorToInt(v);
    return {std::clamp(i, 0, size - 1), std::clamp(i + 1, 0, size - 1), v - static_cast<float>(i)};
}

inline float lerp2(float v00, float v10, float v01, float v11, float fx, float fy) {
    return ((1.0f - fx) * v00 + fx * v10) * (1.0f - fy) + ((1.0f - fx) * v01 + fx * v11) * fy;
}

inline float samplePlane(const FloatPlane& plane, float x, float y) {
    const AxisTap tx = axisTap(x, plane.width);
    const AxisTap ty = axisTap(y, plane.height);
    const float* r0 = plane.rowPtr(ty.i0);
    const float* r1 = plane.rowPtr(ty.i1);
    return lerp2(r0[tx.i0], r0[tx.i1], r1[tx.i0], r1[tx.i1], tx.f, ty.f);
}

inline Displacement sampleGrid(const Displacement* grid, int w2, const AxisTap& tx,
                               const AxisTap& ty) {
    const Displacement& a = grid[static_cast<std::size_t>(ty.i0) * w2 + tx.i0];
    const Displacement& b = grid[static_cast<std::size_t>(ty.i0) * w2 + tx.i1];
    const Displacement& c = grid[static_cast<std::size_t>(ty.i1) * w2 + tx.i0];
    const Displacement& d = grid[static_cast<std::size_t>(ty.i1) * w2 + tx.i1];
    return {lerp2(a.dx, b.dx, c.dx, d.dx, tx.f, ty.f), lerp2(a.dy, b.dy, c.dy, d.dy, tx.f, ty.f)};
}

// Four lanes of axisTap and lerp2, lane by lane the same operations in the
// same order (SSE2 single-precision arithmetic rounds as the scalar code).
struct AxisTaps4 {
    __m128i i0, i1;
    __m128 f;
};

// `i` clamped to [0, top], lane by lane.
inline __m128i clampIndex4(__m128i i, __m128i top) {
    i = _mm_andnot_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), i);
    const __m128i over = _mm_cmpgt_epi32(i, top);
    return _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, i));
}

inline AxisTaps4 axisTap4(__m128 v, int size) {
    const __m128 lo = _mm_set1_ps(-1.0f);
    const __m128 hi = _mm_set1_ps(static_cast<float>(size));
    const __m128 inside = _mm_cmple_ps(v, hi);
    __m128 c = _mm_or_ps(_mm_and_ps(inside, v), _mm_andnot_ps(inside, hi));
    const __m128 above = _mm_cmpge_ps(v, lo); // false for NaN, as in clampNanLow
    c = _mm_or_ps(_mm_and_ps(above, c), _mm_andnot_ps(above, lo));
    const __m128i t = _mm_cvttps_epi32(c);
    // floorToInt: one less where truncation went up.
    const __m128i i = _mm_add_epi32(t, _mm_castps_si128(_mm_cmplt_ps(c, _mm_cvtepi32_ps(t))));
    const __m128i top = _mm_set1_epi32(size - 1);
    return {clampIndex4(i, top), clampIndex4(_mm_add_epi32(i, _mm_set1_epi32(1)), top),
            _mm_sub_ps(c, _mm_cvtepi32_ps(i))};
}

inline __m128 lerp2x4(__m128 v00, __m128 v10, __m128 v01, __m128 v11, __m128 fx, __m128 fy) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 gx = _mm_sub_ps(one, fx);
    const __m128 top = _mm_add_ps(_mm_mul_ps(gx, v00), _mm_mul_ps(fx, v10));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(gx, v01), _mm_mul_ps(fx, v11));
    return _mm_add_ps(_mm_mul_ps(top, _mm_sub_ps(one, fy)), _mm_mul_ps(bottom, fy));
}

// The grid columns one smear sample reads, column by column: each tap's
// parts in arrays of their own, so that four neighbouring columns load as
// vectors.
struct ColumnTaps {
    std::vector<std::int32_t> i0, i1;
    std::vector<float> f;
    AxisTap at(std::size_t x) const { return {i0[x], i1[x], f[x]}; }
};

// Two floats from `p` in the low half.
inline __m128 loadPair(const float* p) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The pairs (q[0], q[1]) of four lanes as the vectors of their first and of
// their second floats.
inline void transposePairs(__m128 q0, __m128 q1, __m128 q2, __m128 q3, __m128& first,
                           __m128& second) {
    const __m128 t01 = _mm_movelh_ps(q0, q1);
    const __m128 t23 = _mm_movelh_ps(q2, q3);
    first = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0));
    second = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1));
}

// True when every lane's second index is its first plus one: the two taps
// are neighbours in memory and load together.
inline bool neighbours(__m128i i0, __m128i i1) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_add_epi32(i0, _mm_set1_epi32(1)), i1)) == 0xffff;
}

// The displacements (dx of both taps, dy of both taps) of four lanes' grid
// reads in one grid row; `adjacent` says that each lane's second column is
// its first plus one. The vectors are built in registers: scalar stores read
// back as a vector would stall on store forwarding.
inline void gridTaps4(const Displacement* gridRow, const std::int32_t* i0, const std::int32_t* i1,
                      bool adjacent, __m128& dx0, __m128& dy0, __m128& dx1, __m128& dy1) {
    const float* g = reinterpret_cast<const float*>(gridRow);
    if (adjacent) {
        dx0 = _mm_loadu_ps(g + 2 * static_cast<std::ptrdiff_t>(i0[0]));
        dy0 = _mm_loadu_ps(g + 2 * static_cast<std::ptrdiff_t>(i0[1]));
        dx1 = _mm_loadu_ps(g + 2 * static_cast<std::ptrdiff_t>(i0[2]));
        dy1 = _mm_loadu_ps(g + 2 * static_cast<std::ptrdiff_t>(i0[3]));
        // Rows (dx, dy, dx', dy') of the four lanes become the four vectors.
        _MM_TRANSPOSE4_PS(dx0, dy0, dx1, dy1);
        return;
    }
    auto cell = [g](std::int32_t i) {
        return loadPair(g + 2 * static_cast<std::ptrdiff_t>(i));
    };
    transposePairs(cell(i0[0]), cell(i0[1]), cell(i0[2]), cell(i0[3]), dx0, dy0);
    transposePairs(cell(i1[0]), cell(i1[1]), cell(i1[2]), cell(i1[3]), dx1, dy1);
}

// y width + x lane by lane: the index of pixel (x, y) of a plane, which is
// below 2^31, so the low halves of the 64-bit products are enough.
inline __m128i pixelIndex4(__m128i y, __m128i x, int width) {
    const __m128i w = _mm_set1_epi32(width);
    const __m128i even = _mm_mul_epu32(y, w);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(y, 32), w);
    const __m128i rows = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    return _mm_add_epi32(rows, x);
}

// The displaced read of four pixels at (x..x+3, y) for one smear sample:
// sampleGrid at the given taps, then samplePlane, lane by lane.
inline __m128 displacedRead4(const FloatPlane& source, const Displacement* grid, int w2,
                             const std::int32_t* ci0, const std::int32_t* ci1, const float* cf,
                             const AxisTap& row, __m128 fx, __m128 fy, float amount) {
    const bool adjacentColumns = neighbours(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ci0)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(ci1)));
    __m128 adx, ady, bdx, bdy, cdx, cdy, ddx, ddy;
    gridTaps4(grid + static_cast<std::size_t>(row.i0) * w2, ci0, ci1, adjacentColumns, adx, ady,
              bdx, bdy);
    gridTaps4(grid + static_cast<std::size_t>(row.i1) * w2, ci0, ci1, adjacentColumns, cdx, cdy,
              ddx, ddy);
    const __m128 gfx = _mm_loadu_ps(cf);
    const __m128 gfy = _mm_set1_ps(row.f);
    const __m128 dx = lerp2x4(adx, bdx, cdx, ddx, gfx, gfy);
    const __m128 dy = lerp2x4(ady, bdy, cdy, ddy, gfx, gfy);
    const __m128 k = _mm_set1_ps(amount);
    const AxisTaps4 tx = axisTap4(_mm_add_ps(fx, _mm_mul_ps(k, dx)), source.width);
    const AxisTaps4 ty = axisTap4(_mm_add_ps(fy, _mm_mul_ps(k, dy)), source.height);
    const float* pixels = source.pixels();
    alignas(16) std::int32_t top[4], bottom[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(top), pixelIndex4(ty.i0, tx.i0, source.width));
    _mm_store_si128(reinterpret_cast<__m128i*>(bottom), pixelIndex4(ty.i1, tx.i0, source.width));
    __m128 v00, v10, v01, v11;
    if (neighbours(tx.i0, tx.i1)) {
        transposePairs(loadPair(pixels + top[0]), loadPair(pixels + top[1]),
                       loadPair(pixels + top[2]), loadPair(pixels + top[3]), v00, v10);
        transposePairs(loadPair(pixels + bottom[0]), loadPair(pixels + bottom[1]),
                       loadPair(pixels + bottom[2]), loadPair(pixels + bottom[3]), v01, v11);
    } else {
        alignas(16) std::int32_t topRight[4], bottomRight[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(topRight),
                        pixelIndex4(ty.i0, tx.i1, source.width));
        _mm_store_si128(reinterpret_cast<__m128i*>(bottomRight),
                        pixelIndex4(ty.i1, tx.i1, source.width));
        auto gather = [pixels](const std::int32_t(&i)[4]) {
            return _mm_setr_ps(pixels[i[0]], pixels[i[1]], pixels[i[2]], pixels[i[3]]);
        };
        v00 = gather(top);
        v10 = gather(topRight);
        v01 = gather(bottom);
        v11 = gather(bottomRight);
    }
    return lerp2x4(v00, v10, v01, v11, tx.f, ty.f);
}

// The source unchanged, for destinations too small to hold a grid cell.
void copySourceClamped(const FloatPlane& source, FloatPlane& destination) {
    for (int y = 0; y < destination.height; ++y) {
        float* out = destination.rowPtr(y);
        if (source.width <= 0 || source.height <= 0) {
            std::fill(out, out + destination.width, 0.0f);
            continue;
        }
        const float* in = source.rowPtr(std::min(y, source.height - 1));
        for (int x = 0; x < destination.width; ++x) {
            out[x] = in[std::min(x, source.width - 1)];
        }
    }
}

// The smallest rectangle outside which every pixel of `plane` is +0 (as
// bits: -0 and NaN count as varying). Empty when the whole plane is +0.
Area varyingArea(const FloatPlane& plane, WorkerPool& pool) {
    const int bands = std::max(pool.bandsFor(plane.height), 1);
    std::vector<Area> found(static_cast<std::size_t>(bands));
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            Area a{plane.width, plane.height, 0, 0};
            for (int y = band.begin; y < band.end; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(plane.rowPtr(y));
                int x = 0;
                while (x < plane.width && row[x] == 0u) {
                    ++x;
                }
                if (x == plane.width) {
                    continue;
                }
                int last = plane.width - 1;
                while (row[last] == 0u) {
                    --last;
                }
                a.left = std::min(a.left, x);
                a.right = std::max(a.right, last + 1);
                a.top = std::min(a.top, y);
                a.bottom = y + 1;
            }
            found[static_cast<std::size_t>(band.index)] = a;
            return true;
        },
        plane.height);
    Area all{plane.width, plane.height, 0, 0};
    for (const Area& a : found) {
        if (!a.empty()) {
            all.left = std::min(all.left, a.left);
            all.top = std::min(all.top, a.top);
            all.right = std::max(all.right, a.right);
            all.bottom = std::max(all.bottom, a.bottom);
        }
    }
    return all;
}

void fillRows(FloatPlane& plane, int top, int bottom, int left, int right, WorkerPool& pool) {
    if (bottom <= top || right <= left) {
        return;
    }
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            for (int y = top + band.begin; y < top + band.end; ++y) {
                std::fill(plane.rowPtr(y) + left, plane.rowPtr(y) + right, 0.0f);
            }
            return true;
        },
        bottom - top);
}

} // namespace

float biasNoise(float n, float bias, bool invert) {
    if (bias != 1.0f) {
        const float sign = n >= 0.0f ? 1.0f : -1.0f;
        n = sign * portable::powf(std::fabs(n), bias);
    }
    return invert ? -n : n;
}

namespace {

// biasNoise of four values, the powers taken together.
void biasNoise4(float (&n)[4], float bias, bool invert) {
    if (bias != 1.0f) {
        float magnitude[4];
        for (int l = 0; l < 4; ++l) {
            magnitude[l] = std::fabs(n[l]);
        }
        portable::powfInPlace4(magnitude, bias);
        for (int l = 0; l < 4; ++l) {
            const float sign = n[l] >= 0.0f ? 1.0f : -1.0f;
            n[l] = sign * magnitude[l];
        }
    }
    if (invert) {
        for (float& v : n) {
            v = -v;
        }
    }
}

} // namespace

void distortPlane(const FloatPlane& source, FloatPlane& destination, float divisor,
                  const DistortionSettings& s, float time, WorkerPool& pool, DistortArea area) {
    const int width = destination.width;
    const int height = destination.height;
    const int w2 = width / 2;
    const int h2 = height / 2;
    if (w2 < 1 || h2 < 1 || source.width <= 0 || source.height <= 0) {
        if (&source != &destination) {
            copySourceClamped(source, destination);
        }
        return;
    }

    // Set-up.
    const float z = s.noiseSpeed * time;
    const float a = s.windDirection + kHalfPi;
    const float sa = portable::sinf(a);
    const float ca = portable::cosf(a);
    const float invScale = 1.0f / s.noiseScale;
    const float d = time * s.windSpeed * (invScale * 100.0f);
    float windX = d * ca;
    float windY = d * sa;
    if (s.lockToBeam) {
        windX = windX - invScale * s.anchorX;
        windY = windY - invScale * s.anchorY;
    }
    std::uint32_t state = seedRandom(static_cast<std::uint32_t>(s.randomSeed));
    float r[6];
    for (float& v : r) {
        v = nextUniform(state);
    }
    const NoisePoint off1{kOffsetSpan * r[2] - kOffsetCentre, kOffsetSpan * r[1] - kOffsetCentre,
                          kOffsetSpan * r[0] - kOffsetCentre};
    const NoisePoint off2{kOffsetSpan * r[5] - kOffsetCentre, kOffsetSpan * r[4] - kOffsetCentre,
                          kOffsetSpan * r[3] - kOffsetCentre};
    // The noise-space point of grid position (gx, gy) (twice the cell index)
    // for one of the two fields.
    auto noisePoint = [&](float gx, float gy, const NoisePoint& offset) {
        float px = gx / s.noiseScale + windX;
        float py = gy / s.noiseScale + windY;
        if (s.lockToBeam) {
            const float rx = px * sa - py * ca;
            const float ry = px * ca + py * sa;
            px = rx;
            py = ry;
        }
        px = px * s.aspectRatio;
        return NoisePoint{px + offset.x, py + offset.y, z + offset.z};
    };
    const float amountEff =
        s.compositeMode == DistortionComposite::kMultiply ? s.amount * divisor : s.amount;
    const int samples = (s.windSpeed != 0.0f && s.motionBlur != 0.0f) ? kSmearSamples : 1;

    // The smear offsets depend only on the sample.
    const float smearStep = s.windSpeed * s.motionBlur;
    float smearX[kSmearSamples];
    float smearY[kSmearSamples];
    for (int k = 0; k < samples; ++k) {
        const float t = smearStep * (static_cast<float>(k) * kSmearSpacing);
        smearX[k] = t * ca;
        smearY[k] = t * sa;
    }

    // Where a plane is +0 far from anything else, so is its distortion: a
    // pixel whose every read lands on +0 gets +0. With the noise bounded, a
    // displaced read lands within amount x bound of its pixel, and a scaled
    // pixel keeps a +0; so only the pixels within that reach of the
    // rectangle where the source varies need the field and the apply pass.
    // Everything else gets +0, exactly what the full pass would give.
    Area work{0, 0, width, height};
    std::optional<Area> varying;
    // `a` grown by `reach` pixels on every side, within the frame.
    auto grown = [&](const Area& a, float reach) -> Area {
        if (a.empty()) {
            return {};
        }
        // A reach past the frame's size covers all of it; past an int it
        // would not convert.
        const float frame = static_cast<float>(width) + static_cast<float>(height);
        const int margin = reach < frame ? static_cast<int>(std::ceil(reach)) : width + height;
        return {std::max(a.left - margin, 0), std::max(a.top - margin, 0),
                std::min(a.right + margin, width), std::min(a.bottom + margin, height)};
    };
    if (area == DistortArea::kWhereSourceVaries && source.width == width &&
        source.height == height) {
        const float reach = [&]() -> float {
            // No bound without a positive bias, or with noise coordinates
            // that could overflow (they are affine in the grid position, so
            // the grid's corners bound them).
            if (!(s.noiseBias > 0.0f) || !std::isfinite(amountEff)) {
                return -1.0f;
            }
            for (float gy : {0.0f, static_cast<float>(2 * (h2 - 1))}) {
                for (float gx : {0.0f, static_cast<float>(2 * (w2 - 1))}) {
                    const NoisePoint p1 = noisePoint(gx, gy, off1);
                    const NoisePoint p2 = noisePoint(gx, gy, off2);
                    for (float c : {p1.x, p1.y, p1.z, p2.x, p2.y, p2.z}) {
                        if (!(std::fabs(c) < kCoordinateLimit)) {
                            return -1.0f;
                        }
                    }
                }
            }
            const float noise =
                s.distortionType == DistortionType::kSmoke ? kOctaveNoiseLimit : kRidgedLimit;
            // |n|^bias grows with |n| for a positive bias; 1% covers its rounding.
            const float biased = s.noiseBias == 1.0f ? noise : portable::powf(noise, s.noiseBias);
            const float displacement = std::fabs(amountEff) * biased * 1.01f;
            if (!(displacement < kCoordinateLimit)) {
                return -1.0f;
            }
            if (s.compositeMode != DistortionComposite::kDisplace) {
                return 0.0f; // a scaled pixel reads only itself
            }
            // Two pixels more: the bilinear read's second tap, and rounding
            // of the read position.
            return displacement + 2.0f;
        }();
        if (reach >= 0.0f) {
            varying = varyingArea(source, pool);
            work = grown(*varying, reach);
        }
    }
    // The rest of the destination is +0 (in place it already is).
    auto clearOutside = [&](const Area& a) {
        if (&source != &destination) {
            fillRows(destination, 0, a.top, 0, width, pool);
            fillRows(destination, a.bottom, height, 0, width, pool);
            fillRows(destination, a.top, a.bottom, 0, a.left, pool);
            fillRows(destination, a.top, a.bottom, a.right, width, pool);
        }
    };
    if (work.empty()) {
        clearOutside(work);
        return;
    }

    // The grid cells the apply pass reads for the pixels of `work`: reads are
    // monotonic in the pixel position, so the corners' taps bound them.
    int cellLeft = w2, cellRight = 0, cellTop = h2, cellBottom = 0;
    for (int k = 0; k < samples; ++k) {
        cellLeft =
            std::min(cellLeft, axisTap((smearX[k] + static_cast<float>(work.left)) * 0.5f, w2).i0);
        cellRight = std::max(
            cellRight, axisTap((smearX[k] + static_cast<float>(work.right - 1)) * 0.5f, w2).i1 + 1);
        cellTop =
            std::min(cellTop, axisTap((smearY[k] + static_cast<float>(work.top)) * 0.5f, h2).i0);
        cellBottom =
            std::max(cellBottom,
                     axisTap((smearY[k] + static_cast<float>(work.bottom - 1)) * 0.5f, h2).i1 + 1);
    }
    const std::unique_ptr<Displacement[]> gridCells(
        new Displacement[static_cast<std::size_t>(w2) * h2]);
    Displacement* const grid = gridCells.get();

    // Grid pass: the noise, at half resolution in each direction. Each band
    // notes its largest |value| (NaN if any value is NaN).
    std::vector<float> largest(
        static_cast<std::size_t>(std::max(pool.bandsFor(cellBottom - cellTop), 1)), 0.0f);
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            float most = 0.0f;
            std::optional<RidgedGenerator> ridged;
            if (s.distortionType != DistortionType::kSmoke) {
                ridged.emplace(static_cast<std::uint32_t>(s.randomSeed), s.noiseComplexity);
            }
            // One cell's field from its two biased noise values.
            auto store = [&](Displacement& cell, float dx, float dy) {
                cell = {dx, dy};
                for (float v : {dx, dy}) {
                    if (!(std::fabs(v) <= most)) {
                        most = std::fabs(v);
                    }
                }
            };
            for (int j = cellTop + band.begin; j < cellTop + band.end; ++j) {
                Displacement* row = grid + static_cast<std::size_t>(j) * w2;
                const float gy = static_cast<float>(j + j);
                int i = cellLeft;
                // Four neighbouring cells at a time: the four-lane noise
                // gives each lane the bits of the single-point call below.
                for (; i + 4 <= cellRight; i += 4) {
                    NoisePoints4 q1, q2;
                    for (int l = 0; l < 4; ++l) {
                        const float gx = static_cast<float>((i + l) + (i + l));
                        const NoisePoint p1 = noisePoint(gx, gy, off1);
                        const NoisePoint p2 = noisePoint(gx, gy, off2);
                        q1.x[l] = p1.x;
                        q1.y[l] = p1.y;
                        q1.z[l] = p1.z;
                        q2.x[l] = p2.x;
                        q2.y[l] = p2.y;
                        q2.z[l] = p2.z;
                    }
                    float nx[4];
                    float ny[4];
                    if (s.distortionType == DistortionType::kSmoke) {
                        octaveNoise4(q1, s.noiseComplexity, nx);
                        octaveNoise4(q2, s.noiseComplexity, ny);
                    } else if (s.distortionType == DistortionType::kFluid) {
                        float g[4];
                        float h[4];
                        octaveNoise4(q1, s.noiseComplexity, g);
                        octaveNoise4(q2, s.noiseComplexity, h);
                        for (int l = 0; l < 4; ++l) {
                            q1.x[l] = q1.x[l] + g[l];
                            q1.y[l] = q1.y[l] + h[l];
                            q2.x[l] = q2.x[l] + g[l];
                            q2.y[l] = q2.y[l] + h[l];
                        }
                        ridged->ridged4(q1, nx);
                        ridged->ridged4(q2, ny);
                    } else {
                        ridged->ridged4(q1, nx);
                        ridged->ridged4(q2, ny);
                    }
                    biasNoise4(nx, s.noiseBias, s.invert);
                    biasNoise4(ny, s.noiseBias, s.invert);
                    for (int l = 0; l < 4; ++l) {
                        store(row[i + l], nx[l], ny[l]);
                    }
                }
                for (; i < cellRight; ++i) {
                    const float gx = static_cast<float>(i + i);
                    const NoisePoint p1 = noisePoint(gx, gy, off1);
                    const NoisePoint p2 = noisePoint(gx, gy, off2);
                    float nx;
                    float ny;
                    if (s.distortionType == DistortionType::kSmoke) {
                        nx = octaveNoise(p1, s.noiseComplexity);
                        ny = octaveNoise(p2, s.noiseComplexity);
                    } else if (s.distortionType == DistortionType::kFluid) {
                        // Both points are warped by the same pair of smoke values.
                        const float g = octaveNoise(p1, s.noiseComplexity);
                        const float h = octaveNoise(p2, s.noiseComplexity);
                        nx = ridged->ridged(p1.x + g, p1.y + h, p1.z);
                        ny = ridged->ridged(p2.x + g, p2.y + h, p2.z);
                    } else {
                        nx = ridged->ridged(p1.x, p1.y, p1.z);
                        ny = ridged->ridged(p2.x, p2.y, p2.z);
                    }
                    store(row[i], biasNoise(nx, s.noiseBias, s.invert),
                          biasNoise(ny, s.noiseBias, s.invert));
                }
            }
            largest[static_cast<std::size_t>(band.index)] = most;
            return true;
        },
        cellBottom - cellTop);

    // The field now known on every cell that the pixels of `work` read, its
    // largest value bounds their displacement more tightly than the noise's
    // limit: only the pixels within that reach of the varying rectangle can
    // read anything but +0.
    if (varying && s.compositeMode == DistortionComposite::kDisplace) {
        float most = 0.0f;
        for (float v : largest) {
            if (!(v <= most)) {
                most = v;
            }
        }
        const float displacement = std::fabs(amountEff) * most * 1.01f;
        if (displacement < kCoordinateLimit) {
            const Area tight = grown(*varying, displacement + 2.0f);
            work = {std::max(work.left, tight.left), std::max(work.top, tight.top),
                    std::min(work.right, tight.right), std::min(work.bottom, tight.bottom)};
        }
    }
    clearOutside(work);
    if (work.empty()) {
        return;
    }

    // Apply pass: displace or scale every pixel of `work`. In place, results
    // go to a scratch copy of `work` first, as the pass reads around them.
    // Each sample's grid row depends only on the row, so it is worked out
    // once per row (the same arithmetic, in the same order).
    const int workWidth = work.right - work.left;
    const bool inPlace = &source == &destination;
    std::unique_ptr<float[]> scratch;
    if (inPlace) {
        scratch.reset(new float[static_cast<std::size_t>(workWidth) * (work.bottom - work.top)]);
    }
    // Row y of the output, from column work.left on.
    auto outputRow = [&](int y) {
        return inPlace ? scratch.get() + static_cast<std::ptrdiff_t>(y - work.top) * workWidth
                       : destination.rowPtr(y) + work.left;
    };
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            AxisTap gridRow[kSmearSamples];
            // Each sample's grid column depends only on the column: worked
            // out once per band, sample by sample.
            std::vector<ColumnTaps> gridColumns(static_cast<std::size_t>(samples));
            for (int k = 0; k < samples; ++k) {
                ColumnTaps& taps = gridColumns[static_cast<std::size_t>(k)];
                taps.i0.resize(static_cast<std::size_t>(workWidth));
                taps.i1.resize(static_cast<std::size_t>(workWidth));
                taps.f.resize(static_cast<std::size_t>(workWidth));
                for (int x = work.left; x < work.right; ++x) {
                    const AxisTap t = axisTap((smearX[k] + static_cast<float>(x)) * 0.5f, w2);
                    const auto c = static_cast<std::size_t>(x - work.left);
                    taps.i0[c] = t.i0;
                    taps.i1[c] = t.i1;
                    taps.f[c] = t.f;
                }
            }
            for (int y = work.top + band.begin; y < work.top + band.end; ++y) {
                float* out = outputRow(y);
                const float fy = static_cast<float>(y);
                for (int k = 0; k < samples; ++k) {
                    gridRow[k] = axisTap((smearY[k] + fy) * 0.5f, h2);
                }
                const float* direct = source.rowPtr(std::min(y, source.height - 1));
                int x = work.left;
                if (s.compositeMode == DistortionComposite::kDisplace) {
                    // Four pixels at a time; each pixel sums its samples in
                    // the same order as the loop below.
                    const __m128 fy4 = _mm_set1_ps(fy);
                    const __m128 count = _mm_set1_ps(static_cast<float>(samples));
                    for (; x + 4 <= work.right; x += 4) {
                        const __m128 fx4 = _mm_cvtepi32_ps(
                            _mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3)));
                        __m128 acc = _mm_setzero_ps();
                        for (int k = 0; k < samples; ++k) {
                            const ColumnTaps& taps = gridColumns[static_cast<std::size_t>(k)];
                            const auto c = static_cast<std::size_t>(x - work.left);
                            acc = _mm_add_ps(acc, displacedRead4(source, grid, w2, &taps.i0[c],
                                                                 &taps.i1[c], &taps.f[c],
                                                                 gridRow[k], fx4, fy4, amountEff));
                        }
                        _mm_storeu_ps(out + (x - work.left), _mm_div_ps(acc, count));
                    }
                }
                for (; x < work.right; ++x) {
                    const float fx = static_cast<float>(x);
                    float acc = 0.0f;
                    for (int k = 0; k < samples; ++k) {
                        const Displacement g =
                            sampleGrid(grid, w2,
                                       gridColumns[static_cast<std::size_t>(k)].at(
                                           static_cast<std::size_t>(x - work.left)),
                                       gridRow[k]);
                        float v;
                        if (s.compositeMode == DistortionComposite::kDisplace) {
                            v = samplePlane(source, fx + amountEff * g.dx, fy + amountEff * g.dy);
                        } else {
                            const float here = direct[std::min(x, source.width - 1)];
                            v = std::max(1.0f - (0.5f - (g.dy + g.dx) * 0.25f) * amountEff * 0.01f,
                                         0.0f) *
                                std::min(here, 1.0f);
                        }
                        acc = acc + v;
                    }
                    out[x - work.left] = acc / static_cast<float>(samples);
                }
            }
            return true;
        },
        work.bottom - work.top);

    if (inPlace) {
        parallelFor(
            pool,
            [&](ThreadWorkData& band) {
                for (int y = work.top + band.begin; y < work.top + band.end; ++y) {
                    std::memcpy(destination.rowPtr(y) + work.left, outputRow(y),
                                sizeof(float) * static_cast<std::size_t>(workWidth));
                }
                return true;
            },
            work.bottom - work.top);
    }
}

} // namespace kelix
