// Edge table and row walk shared by the swept-hull tracer and the core
// rasterizer. Both scan a closed outline with horizontal lines at integer
// ordinates (pixel rows for the hull, sub-scanlines for the rasterizer) and
// use the same half-open crossing rule, so that a vertex lying exactly on a
// line is counted once.
#pragma once

#include "render/types/geometry.h"

#include <cstddef>
#include <vector>

namespace kelix {

// One edge of a closed outline, from (x0, y0) to (x1, y1), in the units of
// the scan (points multiplied by the scale given to buildScanEdges).
struct ScanEdge {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float yMin = 0.0f;
    float yMax = 0.0f;
};

// Edge i joins point i to point i-1; edge 0 joins point 0 to the last point.
// Coordinates are multiplied by `scale`. Edges with a NaN or infinite
// coordinate are left out: they cannot be intersected, and their keys would
// break the ordering. Sorted by yMin ascending (unstable: equal keys in
// whatever order std::sort leaves them, which is the same on every run).
std::vector<ScanEdge> buildScanEdges(const std::vector<Vec2>& points, float scale);

// Abscissa where the edge meets the line at y.
inline float crossingX(const ScanEdge& e, float y) {
    return (y - e.y0) / (e.y1 - e.y0) * (e.x1 - e.x0) + e.x0;
}

// Calls onCrossing(edgeIndex, edge, downward) for every edge that crosses the
// line at y: y0 < y <= y1 (downward) or y1 < y <= y0. Edges are visited in
// table order from `start`, which the caller keeps between lines of
// increasing y: edges that end above a line can never cross a later one, so
// `start` moves past the leading run of them.
template <typename OnCrossing>
void forEachCrossing(const std::vector<ScanEdge>& edges, float y, std::size_t& start,
                     OnCrossing&& onCrossing) {
    bool leadingRun = true;
    for (std::size_t i = start; i < edges.size(); ++i) {
        const ScanEdge& e = edges[i];
        if (e.yMax < y) {
            if (leadingRun) {
                start = i + 1;
            }
            continue;
        }
        if (e.yMin > y) {
            break;
        }
        leadingRun = false;
        if (e.y0 < y && y <= e.y1) {
            onCrossing(i, e, true);
        } else if (e.y1 < y && y <= e.y0) {
            onCrossing(i, e, false);
        }
    }
}

} // namespace kelix
