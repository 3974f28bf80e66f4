#include "render/glow.h"

#include "crash/crash_guard.h"
#include "platform/portable_math.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace kelix {
namespace {

// The widest layer loses a faint floor everywhere and is rescaled so that 1
// still maps to 1: (a - 0.005) x 1 / 0.995.
constexpr float kWideLayerFloor = 0.005f;
constexpr float kWideLayerRescale = 1.0050251f;

// The tone curve's cubic P(a) = kToneCubic a^3 + kToneQuadratic a^2 +
// kToneLinear a + kToneFloor (evaluated in Horner form). It is convex: below
// a from about 0.0007 to 1, so a glow's faint skirts are dimmed more than its
// bright middle, and above a past 1, where hot centres climb faster than a.
// The slope at 0: a faint glow keeps about a third of its value.
constexpr float kToneLinear = 0.333714f;
// The bend: how far P sags below a under 1 and how steeply it rises past 1
// (slope about 2.15 at 1).
constexpr float kToneCubic = 0.48f;
// 1 - kToneCubic - kToneLinear, so that a layer at full strength stays there:
// P(1) = 1 + kToneFloor.
constexpr float kToneQuadratic = 0.186286f;
// P(0): layers 1 to 3 leave this faint floor over the whole frame (layer 0's
// kWideLayerFloor takes it below 0, where it is cut).
constexpr float kToneFloor = 0.000485714f;

// Rows of the planes start on cache lines when the width allows it.
constexpr std::size_t kPlaneAlignment = 64;

// The column pass works through blocks of columns of about this size, so
// that the filter finds a block in the core's L2 (and a region too short to
// filter is copied from the source a block at a time).
constexpr std::size_t kColumnBlockBytes = 256 * 1024;
constexpr int kMaxBlockColumns = 128;

// How many rows ahead the column pass asks for the lines it will load.
constexpr int kPrefetchRows = 8;

// A filter's region clipped to the frame.
GlowRegion clipped(const GlowRegion& r, int width, int height) {
    GlowRegion c;
    c.rowBegin = std::clamp(r.rowBegin, 0, height);
    c.rowEnd = std::clamp(r.rowEnd, c.rowBegin, height);
    c.columnBegin = std::clamp(r.columnBegin, 0, width);
    c.columnEnd = std::clamp(r.columnEnd, c.columnBegin, width);
    return c;
}

// What loading puts in the work planes at (x, y): the source, except on the
// frame's border rows and columns, which are 0 so that the glow fades out at
// the frame edge.
inline float loadedValue(const float* sourceRow, int x, int y, int width, int height) {
    return x == 0 || y == 0 || x == width - 1 || y == height - 1 ? 0.0f : sourceRow[x];
}

// Columns per loaded block, a multiple of the filter's group.
int columnBlock(int rows) {
    const std::size_t perColumn = static_cast<std::size_t>(std::max(rows, 1)) * sizeof(GlowPair);
    const int columns =
        static_cast<int>(std::min<std::size_t>(kColumnBlockBytes / perColumn, kMaxBlockColumns));
    return std::max(columns - columns % kGroupLines, kGroupLines);
}

// Asks for `bytes` at `p`, kPrefetchRows rows further down: the column pass
// steps a whole row at a time, a page or more, and the hardware does not
// fetch across pages by itself.
inline void prefetchAhead(const void* p, std::size_t rowBytes, std::size_t bytes) {
    const char* ahead = static_cast<const char*>(p) + kPrefetchRows * rowBytes;
    for (std::size_t b = 0; b < bytes; b += 64) {
        _mm_prefetch(ahead + b, _MM_HINT_T0);
    }
    _mm_prefetch(ahead + bytes - 1, _MM_HINT_T0);
}

// The column filter's input read straight from the glow source, as loading
// would have put it in the plane: element k of line j is the source at
// column x0 + j of row rowBegin + k, 0 on the frame's border, in both lanes.
struct SourceColumns {
    const float* first;    // column x0 of row rowBegin
    std::ptrdiff_t stride; // floats from one row to the next
    int rowBegin;
    int height;
    bool borderColumn[kGroupLines];
    std::size_t groupBytes; // the group's pairs of one row, in the plane
    GlowPair* planeFirst;   // the group's first pair, in the plane
    std::ptrdiff_t planeStride;

    [[gnu::always_inline]] __m128d operator()(int k, int j, const GlowPair*) const {
        const int y = rowBegin + k;
        const float v = borderColumn[j] || y == 0 || y == height - 1 ? 0.0f : first[k * stride + j];
        return _mm_set1_pd(v);
    }
    // The pass steps a whole row at a time, a page or more, and the hardware
    // does not fetch across pages by itself.
    [[gnu::always_inline]] void ahead(int k) const {
        _mm_prefetch(reinterpret_cast<const char*>(first + (k + kPrefetchRows) * stride),
                     _MM_HINT_T0);
        const char* p =
            reinterpret_cast<const char*>(planeFirst + (k + kPrefetchRows) * planeStride);
        _mm_prefetch(p, _MM_HINT_T0);
        _mm_prefetch(p + groupBytes - 1, _MM_HINT_T0);
    }
};

// Filters `lines` columns from x of one plane over the region's rows (k of n
// from rowBegin), taking the forward pass's input from the source.
template <int L>
void filterColumnsFromSource(GlowPair* top, const float* sourceTop, int x, int width, int height,
                             int rowBegin, int n, const GlowFilter& f) {
    SourceColumns in{sourceTop + x,        width,   rowBegin, height, {},
                     L * sizeof(GlowPair), top + x, width};
    for (int j = 0; j < L; ++j) {
        in.borderColumn[j] = x + j == 0 || x + j == width - 1;
    }
    filterLinesFrom<L>(top + x, 1, width, n, f.coefficients, f.matrix, in);
}

void filterColumnGroupFromSource(GlowPair* top, const float* sourceTop, int x, int lines, int width,
                                 int height, int rowBegin, int n, const GlowFilter& f) {
    using Kernel = void (*)(GlowPair*, const float*, int, int, int, int, int, const GlowFilter&);
    static constexpr Kernel kernels[kGroupLines + 1] = {nullptr,
                                                        filterColumnsFromSource<1>,
                                                        filterColumnsFromSource<2>,
                                                        filterColumnsFromSource<3>,
                                                        filterColumnsFromSource<4>,
                                                        filterColumnsFromSource<5>,
                                                        filterColumnsFromSource<6>,
                                                        filterColumnsFromSource<7>,
                                                        filterColumnsFromSource<8>};
    kernels[lines](top, sourceTop, x, width, height, rowBegin, n, f);
}

// Filters columns [x0, x1) of one plane over the region's rows, kGroupLines
// columns at a time, in place. With `source`, the filter reads its input from
// the glow source (as loadGlowSource would have put it in the plane) instead
// of from the plane.
void filterColumns(GlowPair* plane, int width, int height, const GlowFilter& f, int x0, int x1,
                   const FloatPlane* source) {
    const int rowBegin = f.region.rowBegin;
    const int rows = f.region.rowEnd - rowBegin;
    // Too short to filter; still loaded from a source, since the combination
    // reads the region from the plane.
    const bool filtered = rows >= 3;
    if (rows <= 0 || x1 <= x0 || (!filtered && source == nullptr)) {
        return;
    }
    const std::ptrdiff_t stride = width; // pairs from one row to the next
    GlowPair* top = plane + rowBegin * stride;
    if (filtered && source != nullptr) {
        for (int x = x0; x < x1; x += kGroupLines) {
            filterColumnGroupFromSource(top, source->rowPtr(rowBegin), x,
                                        std::min(kGroupLines, x1 - x), width, height, rowBegin,
                                        rows, f);
        }
        return;
    }
    const int block = columnBlock(rows);
    for (int xb = x0; xb < x1; xb += block) {
        const int xe = std::min(xb + block, x1);
        if (source != nullptr) {
            for (int r = 0; r < rows; ++r) {
                const int y = rowBegin + r;
                const float* src = source->rowPtr(y);
                GlowPair* row = top + r * stride;
                if (r + kPrefetchRows < rows) {
                    prefetchAhead(src + xb, width * sizeof(float), (xe - xb) * sizeof(float));
                    prefetchAhead(row + xb, width * sizeof(GlowPair), (xe - xb) * sizeof(GlowPair));
                }
                for (int x = xb; x < xe; ++x) {
                    storePair(row + x, _mm_set1_pd(loadedValue(src, x, y, width, height)));
                }
            }
        }
        for (int x = xb; x < xe && filtered; x += kGroupLines) {
            filterLineGroup(top + x, 1, std::min(kGroupLines, xe - x), stride, rows, f.coefficients,
                            f.matrix);
        }
    }
}

// Filters rows [y0, y1) of one plane that lie in the region, over its columns.
void filterRows(GlowPair* plane, int width, const GlowFilter& f, int y0, int y1) {
    const int columns = f.region.columnEnd - f.region.columnBegin;
    if (columns < 3) {
        return;
    }
    const int begin = std::max(y0, f.region.rowBegin);
    const int end = std::min(y1, f.region.rowEnd);
    for (int y = begin; y < end; y += kGroupLines) {
        GlowPair* row = plane + static_cast<std::ptrdiff_t>(y) * width + f.region.columnBegin;
        filterLineGroup(row, width, std::min(kGroupLines, end - y), 1, columns, f.coefficients,
                        f.matrix);
    }
}

// The column pass over both planes as one loop: index i < columns of pair A
// is plane 0's column, the rest plane 1's, so that the work spreads evenly
// over the jobs however different the two regions are.
void columnLoop(GlowWorkPlanes& planes, int width, int height,
                const std::array<GlowFilter, 2>& filter, const FloatPlane* source,
                WorkerPool& pool) {
    const int columnsA = filter[0].region.columnEnd - filter[0].region.columnBegin;
    const int columnsB = filter[1].region.columnEnd - filter[1].region.columnBegin;
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            const int endA = std::min(band.end, columnsA);
            const int beginB = std::max(band.begin, columnsA);
            const int a0 = filter[0].region.columnBegin;
            const int b0 = filter[1].region.columnBegin - columnsA;
            filterColumns(planes.plane[0].get(), width, height, filter[0], a0 + band.begin,
                          a0 + endA, source);
            filterColumns(planes.plane[1].get(), width, height, filter[1], b0 + beginB,
                          b0 + band.end, source);
            return true;
        },
        columnsA + columnsB);
}

// The per-frame constants of the combination, as four-wide vectors.
struct CombineConstants {
    __m128 intensity[4];
    __m128 mix[4];
    __m128 brightness;
    float gamma;
};

CombineConstants combineConstants(const std::array<float, 4>& intensity,
                                  const RenderSettings& settings) {
    CombineConstants k;
    for (int i = 0; i < 4; ++i) {
        k.intensity[i] = _mm_set1_ps(intensity[i]);
        k.mix[i] = _mm_set1_ps(settings.toneCurveMix[i]);
    }
    k.brightness = _mm_set1_ps(settings.brightness);
    k.gamma = settings.glowPreGamma;
    return k;
}

inline __m128 positive(__m128 v) {
    return _mm_and_ps(_mm_cmpgt_ps(v, _mm_setzero_ps()), v);
}

inline __m128 preGamma(__m128 base, float gamma) {
    alignas(16) float v[4];
    _mm_store_ps(v, base);
    portable::powfInPlace4(v, gamma);
    return _mm_load_ps(v);
}

// Tone curve: a blend, by `mix`, between the layer value and the cubic P.
inline __m128 toneCurve(__m128 a, __m128 mix) {
    __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(kToneCubic), a), _mm_set1_ps(kToneQuadratic));
    p = _mm_add_ps(_mm_mul_ps(p, a), _mm_set1_ps(kToneLinear));
    p = _mm_add_ps(_mm_mul_ps(p, a), _mm_set1_ps(kToneFloor));
    return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(p, a), mix), a);
}

// Four pixels: the four layer values (as float32), the core coverage; gives
// the outer and the core glow.
// WithGamma false: the pre-gamma is 1, and powf(b, 1) is b exactly.
template <bool WithGamma>
inline void combineFour(const __m128 (&layer)[4], __m128 core, const CombineConstants& k,
                        __m128& outer, __m128& coreGlow) {
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 a[4];
    a[0] =
        _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(layer[0], k.intensity[0]), _mm_set1_ps(kWideLayerFloor)),
                   _mm_set1_ps(kWideLayerRescale));
#pragma GCC unroll 4
    for (int i = 1; i < 4; ++i) {
        a[i] = _mm_mul_ps(layer[i], k.intensity[i]);
    }
    __m128 c[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        // A negative base (the filter rings slightly below 0) with a
        // non-integer gamma is NaN; positive() below turns it into 0.
        const __m128 g = WithGamma ? preGamma(a[i], k.gamma) : a[i];
        c[i] = _mm_mul_ps(toneCurve(g, k.mix[i]), k.brightness);
    }
    // Screen of layers 0, 1 and 2; no upper clamp.
    const __m128 o =
        _mm_add_ps(_mm_mul_ps(positive(c[0]), positive(_mm_sub_ps(one, c[1]))), positive(c[1]));
    outer = _mm_add_ps(_mm_mul_ps(positive(_mm_sub_ps(one, c[2])), o), positive(c[2]));
    const __m128 kc = _mm_min_ps(positive(c[3]), one);
    coreGlow = _mm_add_ps(_mm_mul_ps(kc, _mm_sub_ps(one, core)), core);
}

// Four pixels' lane 0 and lane 1 as float32.
inline void lanesAsFloat(const GlowPair* q, __m128& lane0, __m128& lane1) {
    const __m128 ab = _mm_movelh_ps(_mm_cvtpd_ps(loadPair(q)), _mm_cvtpd_ps(loadPair(q + 1)));
    const __m128 cd = _mm_movelh_ps(_mm_cvtpd_ps(loadPair(q + 2)), _mm_cvtpd_ps(loadPair(q + 3)));
    lane0 = _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0));
    lane1 = _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1));
}

// Where the layers of one row come from. Inside [begin, end) of plane p the
// filtered work plane; outside it (renderGlow's work planes hold nothing
// there) the glow source as loading would have put it, which the filter
// leaves unchanged. Without a source the whole row comes from the planes.
struct RowSources {
    const GlowPair* plane[2];
    int begin[2];
    int end[2];
    const float* source; // null: the planes everywhere
    int y;
};

inline float layerValue(const RowSources& s, int p, int lane, int x, int width, int height) {
    if (s.source == nullptr || (x >= s.begin[p] && x < s.end[p])) {
        const GlowPair& q = s.plane[p][x];
        return static_cast<float>(lane == 0 ? q.lane0 : q.lane1);
    }
    // Loading stores the float as a double in both lanes; back to float it
    // is the same value.
    return loadedValue(s.source, x, s.y, width, height);
}

// The result of the last four pixels combined from the source alone (outside
// both regions): there all four layers are the source, so the result is a
// pure function of the source's and the core's bits, and most such pixels
// repeat the ones before them (no beam, no core).
struct CombineMemo {
    __m128i source = _mm_setzero_si128();
    __m128i core = _mm_setzero_si128();
    __m128 outer = _mm_setzero_ps();
    __m128 coreGlow = _mm_setzero_ps();
    bool valid = false;
};

inline bool sameBits(__m128 a, __m128i b) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a), b)) == 0xffff;
}

template <bool WithGamma>
void combineRow(const RowSources& s, const float* core, float* outer, float* coreGlow, int width,
                int height, const CombineConstants& k, CombineMemo& memo) {
    const bool innerRow = s.source != nullptr && s.y > 0 && s.y < height - 1;
    for (int x = 0; x < width; x += 4) {
        if (innerRow && x > 0 && x + 4 < width && (x + 4 <= s.begin[0] || x >= s.end[0]) &&
            (x + 4 <= s.begin[1] || x >= s.end[1])) {
            const __m128 v = _mm_loadu_ps(s.source + x);
            const __m128 c = _mm_loadu_ps(core + x);
            if (!memo.valid || !sameBits(v, memo.source) || !sameBits(c, memo.core)) {
                const __m128 layer[4] = {v, v, v, v};
                combineFour<WithGamma>(layer, c, k, memo.outer, memo.coreGlow);
                memo.source = _mm_castps_si128(v);
                memo.core = _mm_castps_si128(c);
                memo.valid = true;
            }
            _mm_storeu_ps(outer + x, memo.outer);
            _mm_storeu_ps(coreGlow + x, memo.coreGlow);
            continue;
        }
        __m128 layer[4];
        for (int p = 0; p < 2; ++p) {
            const bool whole = x + 4 <= width;
            if (whole && (s.source == nullptr || (x >= s.begin[p] && x + 4 <= s.end[p]))) {
                lanesAsFloat(s.plane[p] + x, layer[2 * p], layer[2 * p + 1]);
            } else if (whole && (x + 4 <= s.begin[p] || x >= s.end[p]) && x > 0 && x + 4 < width &&
                       s.y > 0 && s.y < height - 1) {
                // Away from the frame border the loaded value is the source.
                layer[2 * p] = layer[2 * p + 1] = _mm_loadu_ps(s.source + x);
            } else {
                alignas(16) float l0[4] = {}, l1[4] = {};
                for (int i = 0; i < 4 && x + i < width; ++i) {
                    l0[i] = layerValue(s, p, 0, x + i, width, height);
                    l1[i] = layerValue(s, p, 1, x + i, width, height);
                }
                layer[2 * p] = _mm_load_ps(l0);
                layer[2 * p + 1] = _mm_load_ps(l1);
            }
        }
        __m128 o, g;
        if (x + 4 <= width) {
            combineFour<WithGamma>(layer, _mm_loadu_ps(core + x), k, o, g);
            _mm_storeu_ps(outer + x, o);
            _mm_storeu_ps(coreGlow + x, g);
        } else {
            // The last few pixels of a row go through the same arithmetic on copies.
            alignas(16) float c[4] = {}, to[4], tg[4];
            for (int i = 0; x + i < width; ++i) {
                c[i] = core[x + i];
            }
            combineFour<WithGamma>(layer, _mm_load_ps(c), k, o, g);
            _mm_store_ps(to, o);
            _mm_store_ps(tg, g);
            for (int i = 0; x + i < width; ++i) {
                outer[x + i] = to[i];
                coreGlow[x + i] = tg[i];
            }
        }
    }
}

// Combines rows [y0, y1). With `source`, pixels outside each plane's filter
// region are taken from the source (see RowSources).
void combineRows(const GlowWorkPlanes& planes, const std::array<GlowFilter, 2>* filter,
                 const FloatPlane* source, const FloatPlane& coreCoveragePlane,
                 const CombineConstants& k, FloatPlane& outerGlowPlane, FloatPlane& coreGlowPlane,
                 int y0, int y1) {
    const int width = outerGlowPlane.width;
    const int height = outerGlowPlane.height;
    CombineMemo memo;
    for (int y = y0; y < y1; ++y) {
        RowSources s;
        s.y = y;
        s.source = source != nullptr ? source->rowPtr(y) : nullptr;
        for (int p = 0; p < 2; ++p) {
            s.plane[p] = planes.plane[p].get() + static_cast<std::ptrdiff_t>(y) * width;
            s.begin[p] = s.end[p] = 0;
            if (filter != nullptr) {
                const GlowRegion& r = (*filter)[p].region;
                if (y >= r.rowBegin && y < r.rowEnd) {
                    s.begin[p] = r.columnBegin;
                    s.end[p] = r.columnEnd;
                }
            }
        }
        if (k.gamma == 1.0f) {
            combineRow<false>(s, coreCoveragePlane.rowPtr(y), outerGlowPlane.rowPtr(y),
                              coreGlowPlane.rowPtr(y), width, height, k, memo);
        } else {
            combineRow<true>(s, coreCoveragePlane.rowPtr(y), outerGlowPlane.rowPtr(y),
                             coreGlowPlane.rowPtr(y), width, height, k, memo);
        }
    }
}

std::array<GlowFilter, 2> glowFilters(const GlowLayers& layers, int width, int height) {
    std::array<GlowFilter, 2> filter;
    for (int p = 0; p < 2; ++p) {
        // The rectangles use the unfloored sigma; the filter needs at least
        // kMinSigma (NaN takes it too). The float widens to double exactly.
        auto floored = [&](int i) {
            const double s = layers.sigma[i];
            return s > kMinSigma ? s : kMinSigma;
        };
        filter[p].coefficients = fastGaussianCoefficients(floored(2 * p), floored(2 * p + 1));
        filter[p].matrix = boundaryMatrix(filter[p].coefficients);
        filter[p].region =
            glowPairRegion(layers.rect[2 * p], layers.rect[2 * p + 1], width, height);
    }
    return filter;
}

} // namespace

GlowRegion glowPairRegion(const GlowRect& a, const GlowRect& b, int width, int height) {
    auto clampTo = [](long long v, int lo, int hi) {
        return static_cast<int>(std::clamp<long long>(v, lo, hi));
    };
    GlowRegion r;
    r.rowBegin = clampTo(std::min(a.top, b.top), 0, height);
    r.rowEnd = clampTo(static_cast<long long>(r.rowBegin) + height -
                           std::min<long long>(static_cast<long long>(a.top) + a.bottom,
                                               static_cast<long long>(b.top) + b.bottom),
                       r.rowBegin, height);
    r.columnBegin = clampTo(std::min(a.left, b.left), 0, width);
    r.columnEnd = clampTo(static_cast<long long>(r.columnBegin) + width -
                              std::min<long long>(static_cast<long long>(a.left) + a.right,
                                                  static_cast<long long>(b.left) + b.right),
                          r.columnBegin, width);
    return r;
}

void GlowWorkPlanes::Free::operator()(GlowPair* p) const {
    ::operator delete[](p, std::align_val_t{kPlaneAlignment});
}

void prepareGlowWorkPlanes(GlowWorkPlanes& planes, int width, int height) {
    const std::size_t count = static_cast<std::size_t>(std::max(width, 0)) *
                              static_cast<std::size_t>(std::max(height, 0));
    if (count == planes.pixelCount && (count == 0 || planes.plane[0])) {
        return;
    }
    // Free the old pair first so that a size change never holds both, and
    // leave the record empty (not stale) if the allocation throws.
    planes.pixelCount = 0;
    for (auto& p : planes.plane) {
        p.reset();
    }
    for (auto& p : planes.plane) {
        void* raw = ::operator new[](count * sizeof(GlowPair), std::align_val_t{kPlaneAlignment});
        std::memset(raw, 0, count * sizeof(GlowPair));
        p.reset(static_cast<GlowPair*>(raw));
    }
    planes.pixelCount = count;
}

GlowWorkPlanes& glowWorkPlanes(PixelDepth depth) {
    static std::array<GlowWorkPlanes, 3> perDepth; // thread-safe first initialisation
    return perDepth[static_cast<std::size_t>(depth)];
}

std::mutex& glowWorkPlanesMutex() {
    static std::mutex mutex;
    return mutex;
}

void loadGlowSource(const FloatPlane& source, GlowWorkPlanes& planes, int width, int height,
                    WorkerPool& pool) {
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            for (int y = band.begin; y < band.end; ++y) {
                GlowPair* row0 = planes.plane[0].get() + static_cast<std::ptrdiff_t>(y) * width;
                GlowPair* row1 = planes.plane[1].get() + static_cast<std::ptrdiff_t>(y) * width;
                const float* src = source.rowPtr(y);
                for (int x = 0; x < width; ++x) {
                    const __m128d v = _mm_set1_pd(loadedValue(src, x, y, width, height));
                    storePair(row0 + x, v);
                    storePair(row1 + x, v);
                }
            }
            return true;
        },
        height);
}

void glowColumnPass(GlowWorkPlanes& planes, int width, int height,
                    const std::array<GlowFilter, 2>& filter, WorkerPool& pool) {
    std::array<GlowFilter, 2> f = filter;
    for (GlowFilter& g : f) {
        g.region = clipped(g.region, width, height);
    }
    columnLoop(planes, width, height, f, nullptr, pool);
}

void glowRowPass(GlowWorkPlanes& planes, int width, int height,
                 const std::array<GlowFilter, 2>& filter, WorkerPool& pool) {
    std::array<GlowFilter, 2> f = filter;
    for (GlowFilter& g : f) {
        g.region = clipped(g.region, width, height);
    }
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            for (int p = 0; p < 2; ++p) {
                filterRows(planes.plane[p].get(), width, f[p], band.begin, band.end);
            }
            return true;
        },
        height);
}

void combineGlowLayers(const GlowWorkPlanes& planes, const FloatPlane& coreCoveragePlane,
                       const std::array<float, 4>& intensity, const RenderSettings& settings,
                       FloatPlane& outerGlowPlane, FloatPlane& coreGlowPlane, WorkerPool& pool) {
    const CombineConstants k = combineConstants(intensity, settings);
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            combineRows(planes, nullptr, nullptr, coreCoveragePlane, k, outerGlowPlane,
                        coreGlowPlane, band.begin, band.end);
            return true;
        },
        outerGlowPlane.height);
}

void renderGlow(PixelDepth depth, const FloatPlane& coreOpacityPlane,
                const FloatPlane& coreCoveragePlane, const GlowLayers& layers,
                const RenderSettings& settings, FloatPlane& outerGlowPlane,
                FloatPlane& coreGlowPlane, WorkerPool& pool, const GlowRowsDone* rowsDone) {
    const int width = outerGlowPlane.width;
    const int height = outerGlowPlane.height;
    for (const FloatPlane* p :
         {&coreOpacityPlane, &coreCoveragePlane, static_cast<const FloatPlane*>(&coreGlowPlane)}) {
        if (p->width != width || p->height != height) {
            throw std::invalid_argument("renderGlow: planes differ in size");
        }
    }
    // The work planes belong to the process, not to one effect instance: two
    // instances (each with its own render mutex) rendering on two threads
    // would otherwise resize and fill them under each other. Released also
    // when a fault abandons the frame.
    RegionLock<std::mutex> planesLock(glowWorkPlanesMutex());
    GlowWorkPlanes& planes = glowWorkPlanes(depth);
    prepareGlowWorkPlanes(planes, width, height);
    if (planes.pixelCount == 0) {
        return;
    }
    const std::array<GlowFilter, 2> filter = glowFilters(layers, width, height);
    const CombineConstants k = combineConstants(layers.intensity, settings);

    // loadGlowSource, glowColumnPass, glowRowPass and combineGlowLayers,
    // fused into two loops with the same arithmetic: each column block is read
    // from the source just before it is filtered, each group of rows is
    // combined right after it is filtered, and nothing outside the regions
    // goes through the work planes (there the layers are the source itself).
    columnLoop(planes, width, height, filter, &coreOpacityPlane, pool);
    parallelFor(
        pool,
        [&](ThreadWorkData& band) {
            for (int y = band.begin; y < band.end; y += kGroupLines) {
                const int y1 = std::min(y + kGroupLines, band.end);
                for (int p = 0; p < 2; ++p) {
                    filterRows(planes.plane[p].get(), width, filter[p], y, y1);
                }
                combineRows(planes, &filter, &coreOpacityPlane, coreCoveragePlane, k,
                            outerGlowPlane, coreGlowPlane, y, y1);
                if (rowsDone != nullptr) {
                    (*rowsDone)(y, y1);
                }
            }
            return true;
        },
        height);
}

} // namespace kelix
