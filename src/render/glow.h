// The four-layer glow: four Gaussian blurs of the glow source, shaped by a
// tone curve and stacked with a screen into two planes.
//
// The blur is the recursive Gaussian of render/recursive_gaussian.h, run
// separably (columns, then rows) over the two work planes. Two sizes share
// one run: plane 0 carries layers 0 and 1 in its two lanes, plane 1 layers 2
// and 3.
//
// Where the inputs are made, all per frame:
// - sigmas: FrameValues::sigma, frameValues() in render/render_driver.cpp:
//   RenderSettings::glowSize over the downsample divisor. glowSize itself is
//   readGlowLayers() in scene/render_settings_reader.cpp ("Glow Spread",
//   "Glow Size Multiplier", "Glow 1..4 Size", "Halo Size").
// - intensities: FrameValues::intensity, frameValues(): the gain times
//   RenderSettings::glowIntensity, which readGlowLayers() derives from
//   "Enable Glow", "Glow Intensity" and its multiplier, "Glow Bias",
//   "Glow 1..4 Intensity" and "Halo Intensity".
// - gain: FrameValues::gain, frameValues(): the whole-beam flicker, and for
//   thick cores at reduced resolution a boost for the glow the smaller frame
//   loses. It reaches the glow only inside the intensities.
// - rectangles: step 4 of renderBeam() in render/render_driver.cpp: the core
//   polygons' bounds grown by kGlowReachSigmas x sigma + kGlowReachPixels,
//   clipped to the frame and truncated to insets.
// - glowPreGamma, toneCurveMix (readGlowLayers()) and brightness
//   (readRenderSettings()) come in the RenderSettings.
//
// Units: sigmas and rectangles are pixels of the current resolution.
#pragma once

#include "parallel/worker_pool.h"
#include "render/pixel_depth.h"
#include "render/recursive_gaussian.h"
#include "render/types/image.h"
#include "scene/render_settings.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace kelix {

// A glow layer's rectangle as insets from the frame edges, in pixels.
struct GlowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// What the driver hands the glow for one frame.
struct GlowLayers {
    std::array<float, 4> sigma{};     // unfloored; the filter uses max(sigma, kMinSigma)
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
// (thread-safe) and freed when the library unloads. Whoever prepares or
// fills them holds glowWorkPlanesMutex() for as long as it uses them
// (renderGlow does): the render mutex belongs to one effect instance, and
// several instances may render in one process.
GlowWorkPlanes& glowWorkPlanes(PixelDepth depth);
std::mutex& glowWorkPlanesMutex();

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

// Called by renderGlow's last loop, on the job's thread, as soon as rows
// [y0, y1) of both output planes are final: a later stage that needs only
// those rows of them runs there while they are still in cache. It writes only
// its own rows, and must not throw or start a loop.
using GlowRowsDone = std::function<void(int y0, int y1)>;

// The whole stage on the depth's process-wide work planes: prepare, load,
// filter columns then rows, combine, with the results of running those steps
// one by one. It fuses them into two loops (the column filter reading the
// source itself, the combination with the row pass) and moves only the
// regions through the work planes, which outside them are left as they were.
// The caller allocates the two output planes, which must not be the input
// planes; all four must have the same size (the output frame's),
// std::invalid_argument otherwise.
// With `rowsDone`, each band's rows are handed to it as they are finished.
void renderGlow(PixelDepth depth, const FloatPlane& coreOpacityPlane,
                const FloatPlane& coreCoveragePlane, const GlowLayers& layers,
                const RenderSettings& settings, FloatPlane& outerGlowPlane,
                FloatPlane& coreGlowPlane, WorkerPool& pool = WorkerPool::instance(),
                const GlowRowsDone* rowsDone = nullptr);

} // namespace kelix
