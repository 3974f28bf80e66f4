#include "render/scan_edges.h"

#include <algorithm>
#include <cmath>

namespace kelix {

std::vector<ScanEdge> buildScanEdges(const std::vector<Vec2>& points, float scale) {
    std::vector<ScanEdge> edges;
    const std::size_t n = points.size();
    edges.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vec2& a = points[i];
        const Vec2& b = points[i == 0 ? n - 1 : i - 1];
        ScanEdge e;
        e.x0 = a.x * scale;
        e.y0 = a.y * scale;
        e.x1 = b.x * scale;
        e.y1 = b.y * scale;
        if (!std::isfinite(e.x0) || !std::isfinite(e.y0) || !std::isfinite(e.x1) ||
            !std::isfinite(e.y1)) {
            continue;
        }
        e.yMin = std::min(e.y0, e.y1);
        e.yMax = std::max(e.y0, e.y1);
        edges.push_back(e);
    }
    std::sort(edges.begin(), edges.end(),
              [](const ScanEdge& l, const ScanEdge& r) { return l.yMin < r.yMin; });
    return edges;
}

} // namespace kelix
