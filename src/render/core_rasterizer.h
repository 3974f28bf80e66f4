// Exact area coverage of one core outline on a grid of sub-samples.
//
// Units: outline points are pixels of the planes (x right, y down). Inside,
// every point is multiplied by subSamples: sub-sample units, where pixel
// (px, py) holds sub-sample columns subSamples*px .. subSamples*px + S - 1
// and sub-scanlines subSamples*py .. (the same). A sub-scanline lies at its
// integer ordinate (no half-pixel offset) and an edge crosses it when
// y0 < y <= y1 or y1 < y <= y0, so a vertex exactly on it counts once.
//
// Coverage of a pixel = the number of its subSamples^2 sub-samples inside the
// spans of the outline, times sampleWeight. It is added to what the planes
// hold; nothing outside the planes is read or written, and the cost follows
// the rows of the outline inside the planes, not its extent outside them.
#pragma once

#include "parallel/worker_pool.h"
#include "render/types/geometry.h"
#include "render/types/image.h"

#include <cstdint>
#include <vector>

namespace kelix {

struct PolygonRasterParams {
    std::int32_t subSamples = 16;     // per pixel in x and in y, 1 .. kMaxSubSamples
    float sampleWeight = 0.00390625f; // weight of one sub-sample: 1 / subSamples^2
    float rowWeight = 0.0625f;        // a pixel's full width on one sub-scanline: 1 / subSamples
    const std::vector<Vec2>* points = nullptr; // the outline, closed implicitly; read only
    float opacity = 1.0f;
};

// More sub-samples than this would make the per-row crossing lists pointless.
inline constexpr std::int32_t kMaxSubSamples = 256;
// Sub-sample coordinates (subSamples x plane side) must be exact in float.
inline constexpr std::int32_t kMaxSubSampleSpan = 1 << 24;

// Adds the outline's coverage x opacity to opacityPlane (clamped at 0 after
// each addition; a NaN sum also becomes 0) and its plain coverage to
// coveragePlane (not clamped: overlapping outlines add up past 1).
//
// nonZeroFill: fill by the non-zero winding rule (a self-overlapping outline
// is covered once); otherwise fill each sub-scanline from its leftmost to its
// rightmost crossing (the outline's row-wise outer extent). Each span is
// widened to the outline's extent over the whole sub-scanline height, and
// always covers at least one sub-sample column, so hairlines stay visible.
//
// The planes should be two distinct planes of the same size; when their
// sizes differ only the common part is drawn. Outlines with fewer than 3
// points draw nothing; edges with NaN or infinite coordinates are ignored.
// Throws std::invalid_argument when subSamples is outside 1 .. kMaxSubSamples
// or subSamples x a plane side exceeds kMaxSubSampleSpan.
//
// Rows are cut into bands of whole pixel rows on the pool; the result does
// not depend on the number of workers.
void rasterizeCorePolygon(const PolygonRasterParams& params, FloatPlane& opacityPlane,
                          FloatPlane& coveragePlane, bool nonZeroFill,
                          WorkerPool& pool = WorkerPool::instance());

} // namespace kelix
