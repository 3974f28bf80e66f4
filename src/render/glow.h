// The four-layer glow: four Gaussian blurs of the glow source, shaped by a
// tone curve and stacked with a screen into two planes.
//
// The blur is a third-order recursive Gaussian (Young and van Vliet) in double
// precision, with the backward-pass boundary of Triggs and Sdika, run
// separably (columns, then rows). Two sizes share one run: a GlowPair holds
// one value of each size, and every operation acts on both lanes with the
// same instructions. Work plane 0 carries layers 0 and 1, plane 1 layers 2
// and 3.
//
// Units: sigmas and rectangles are pixels of the current resolution. The
// filter is normalised: a constant line stays constant (the line is taken to
// continue with its first and last values), and an impulse keeps its sum.
#pragma once

#include "parallel/worker_pool.h"
#include "render/pixel_depth.h"
#include "render/types/image.h"
#include "scene/render_settings.h"

#include <array>
#include <cstddef>
#include <memory>

namespace kelix {

// Two float64 lanes processed together (one SSE2 register).
struct alignas(16) GlowPair {
    double lane0;
    double lane1;
};
static_assert(sizeof(GlowPair) == 16);

// Coefficients of y[n] = x[n] + a1 y[n-1] + a2 y[n-2] + a3 y[n-3] for both lanes.
struct GaussianCoefficients {
    GlowPair steadyFactor; // 1 / (1 - a1 - a2 - a3): one pass's response to a constant 1
    GlowPair a1;
    GlowPair a2;
    GlowPair a3;
    GlowPair gain; // (1 - a1 - a2 - a3)^2, applied once after both passes
};

// 3 x 3 matrix, row-major, that turns the last three forward values into the
// backward pass's initial values.
struct BoundaryMatrix {
    std::array<GlowPair, 9> m;
};

// Lane 0 from sigmaA, lane 1 from sigmaB. Throws std::invalid_argument
// ("Fast Gaussian cannot handle sigma < 0.5.") when either is below 0.5 or NaN.
GaussianCoefficients fastGaussianCoefficients(double sigmaA, double sigmaB);

BoundaryMatrix boundaryMatrix(const GaussianCoefficients& c);

// Filters the line first, first + stride, ..., last in place, where `end` is
// one past the last element (last + 1) and stride > 0: stride 1 for a row,
// the width for a column. Lines of fewer than three elements are left as they
// are, and nothing outside the line is touched.
void filterLine(GlowPair* first, std::ptrdiff_t stride, GlowPair* end,
                const GaussianCoefficients& c, const BoundaryMatrix& m);

// A glow layer's rectangle as insets from the frame edges, in pixels.
struct GlowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// What the driver hands the glow for one frame.
struct GlowLayers {
    std::array<float, 4> sigma{};     // unfloored; the filter uses max(sigma, 0.5)
    std::array<float, 4> intensity{}; // layer intensities I0..I3
    std::array<GlowRect, 4> rect{};
};

// A pair's filter region: rows [rowBegin, rowEnd), columns [columnBegin, columnEnd).
struct GlowRegion {
    int rowBegin = 0;
    int rowEnd = 0;
    int columnBegin = 0;
    int columnEnd = 0;
};

// The union of two layers' rectangles as the larger of the two (both grow
// around the same beam bounds), clipped to the width x height frame.
GlowRegion glowPairRegion(const GlowRect& a, const GlowRect& b, int width, int height);

// Everything one work plane's filter run needs.
struct GlowFilter {
    GaussianCoefficients coefficients;
    BoundaryMatrix matrix;
    GlowRegion region;
};

// The pair of work planes: width x height GlowPairs each, row-major, 64-byte
// aligned. `pixelCount` is the width x height they were made for.
struct GlowWorkPlanes {
    struct Free {
        void operator()(GlowPair* p) const;
    };
    std::array<std::unique_ptr<GlowPair[], Free>, 2> plane;
    std::size_t pixelCount = 0;
};

// Makes both planes width x height and zero-filled unless they already hold
// that many pixels (then their content is left as it is).
void prepareGlowWorkPlanes(GlowWorkPlanes& planes, int width, int height);

// The process-wide planes of one depth, created empty on first use
// (thread-safe) and freed when the library unloads. Not locked: callers
// serialise frames (the driver holds the render mutex).
GlowWorkPlanes& glowWorkPlanes(PixelDepth depth);

// Both planes get (v, v) with v = source(x, y), except the frame's border
// rows and columns, which become 0 so that the glow fades at the frame edge.
// The source must be width x height.
void loadGlowSource(const FloatPlane& source, GlowWorkPlanes& planes, int width, int height,
                    WorkerPool& pool = WorkerPool::instance());

// Only each pair's region is filtered: columns of plane p inside filter[p]'s
// region over its rows, then its rows over its columns. Outside the region a
// plane keeps what loading put there, so the glow source must be 0 outside
// the rectangles (the driver's rectangles hold the beam with a margin).
// Regions are clipped to the frame; jobs own whole columns, then whole rows.
void glowColumnPass(GlowWorkPlanes& planes, int width, int height,
                    const std::array<GlowFilter, 2>& filter,
                    WorkerPool& pool = WorkerPool::instance());

void glowRowPass(GlowWorkPlanes& planes, int width, int height,
                 const std::array<GlowFilter, 2>& filter,
                 WorkerPool& pool = WorkerPool::instance());

// Tone curve and screen stack of the four filtered layers. Writes every pixel
// of outerGlowPlane (layers 0..2 screened; not clamped above) and of
// coreGlowPlane (layer 3, clamped to 0..1, under the core). All planes are
// width x height.
void combineGlowLayers(const GlowWorkPlanes& planes, const FloatPlane& coreCoveragePlane,
                       const std::array<float, 4>& intensity, const RenderSettings& settings,
                       FloatPlane& outerGlowPlane, FloatPlane& coreGlowPlane,
                       WorkerPool& pool = WorkerPool::instance());

// The whole stage on the depth's process-wide work planes: prepare, load,
// filter columns then rows, combine, with the results of running those steps
// one by one. It fuses them into two loops (load with the column pass, the
// combination with the row pass) and moves only the regions through the work
// planes, which outside them are left as they were. The caller allocates
// the two output planes, which must not be the input planes; all four must
// have the same size (the output frame's), std::invalid_argument otherwise.
void renderGlow(PixelDepth depth, const FloatPlane& coreOpacityPlane,
                const FloatPlane& coreCoveragePlane, const GlowLayers& layers,
                const RenderSettings& settings, FloatPlane& outerGlowPlane,
                FloatPlane& coreGlowPlane, WorkerPool& pool = WorkerPool::instance());

} // namespace kelix
