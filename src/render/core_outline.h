// Outlines of the beam's bright core. The core is drawn as filled polygons,
// not as a distance field: its edge is exactly the outline built here, and
// its softness comes from area sampling (core_rasterizer.h) and later blurs.
//
// Coordinates are pixels of the output frame at the render resolution, x to
// the right, y downwards. The result is owned by the returned vector.
#pragma once

#include "parallel/worker_pool.h"
#include "render/types/geometry.h"
#include "scene/render_settings.h"

#include <vector>

namespace kelix {

// The two radii of one elliptic end cap, in render-resolution pixels.
struct CapRadii {
    float across = 0.0f; // perpendicular to the beam: the half-width at that end
    float along = 0.0f;  // along the beam: how far the cap reaches past the end point
};

// One closed outline (the last point joins the first).
struct CorePolygon {
    // true: fill by the non-zero winding rule; false: on each sub-scanline fill
    // everything between the leftmost and the rightmost crossing.
    bool nonZeroFill = false;
    // Weight in the opacity plane; 1 unless per-path flicker is on, never negative.
    float opacity = 1.0f;
    std::vector<Vec2> points;
};

struct CoreCapRadii {
    CapRadii start;
    CapRadii end;
};

// The cap radii of the frame: the sizes are percentages of the core size, the
// roundness values percentages of the half-width; scaled by 1 / divisor.
CoreCapRadii coreCapRadii(const RenderSettings& settings, float downsampleDivisorX);

// Vertices of one cap: about one per pixel of its larger radius, at least 4,
// at most kMaxCapVertices.
int capVertexCount(const CapRadii& radii);

// The controls cannot make a radius above 800 pixels; beyond this the count
// stops growing, which keeps absurd radii (or NaN, which counts as 0) from
// overflowing the conversion or the memory of a swept outline.
inline constexpr int kMaxCapVertices = 4096;

// The core outlines of one frame.
// - Two-point beam (settings.beamPaths empty): the capsule between the start
//   and end offsets of each motion sample; with several samples, one outline
//   swept over all of them (sweepHull). Filled by the outer-extent rule.
// - Mask or text beam: one ribbon with elliptic end caps per path of at least
//   two points, filled by the non-zero rule; with "Mask Randomization" each
//   path gets its own flicker opacity from one random state seeded per call,
//   so the same settings and time give the same opacities.
// Path sizes and roundness values are full-resolution pixels and are scaled
// by 1 / downsampleDivisorX here; point positions are used as they are.
// `frameHeight` is the height of the planes the outlines are drawn into; it
// bounds the rows a swept outline is traced over (see sweepHull).
std::vector<CorePolygon> buildCorePolygons(const RenderSettings& settings, float downsampleDivisorX,
                                           float time, const CapRadii& startRadii,
                                           const CapRadii& endRadii, int frameHeight,
                                           WorkerPool& pool = WorkerPool::instance());

// One outline around several capsules of the same layout (startCapVertices +
// endCapVertices + 4 points each, one after the other): the quads joining the
// caps of consecutive capsules and the capsules themselves are traced row by
// row, and each integer row y with a crossing gives its leftmost and
// rightmost crossing. The result is the left points top to bottom, then the
// right points bottom to top: a resolution of one pixel row.
//
// Only the rows -1 .. frameHeight are traced, so the cost follows the rows
// inside the frame, not the outline's extent outside it. The part above (and
// likewise below) is reduced to two points outside the frame: its smallest
// left crossing at its first row and its largest right crossing at its last
// row. The outline inside the frame and the bounding box of the points are
// then exactly those of the full trace (for rows within +-2^24, where row
// numbers are exact in float).
std::vector<Vec2> sweepHull(const std::vector<Vec2>& capsules, int startCapVertices,
                            int endCapVertices, int frameHeight,
                            WorkerPool& pool = WorkerPool::instance());

} // namespace kelix
