#include "render/box_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace kelix {
namespace {

// Beyond one entry outside the table every corner of the interpolation reads
// the same (clamped or zero) entries, so positions are clamped there first:
// the value is unchanged and the conversion to an index stays in range for
// huge or NaN positions (NaN counts as before the table).
float clampPosition(float v, float upper) {
    if (!(v >= -1.0f)) {
        return -1.0f;
    }
    return v > upper ? upper : v;
}

// S(x, y) = sum of A(i, j) over i <= x, j <= y, built on the calling thread.
void buildSummedArea(const float* a, float* s, std::int32_t w, std::int32_t h) {
    for (std::int32_t y = 0; y < h; ++y) {
        const float* in = a + static_cast<std::ptrdiff_t>(y) * w;
        float* out = s + static_cast<std::ptrdiff_t>(y) * w;
        float run = in[0];
        if (y == 0) {
            out[0] = run;
            for (std::int32_t x = 1; x < w; ++x) {
                run = run + in[x];
                out[x] = run;
            }
            continue;
        }
        const float* above = out - w;
        out[0] = run + above[0];
        for (std::int32_t x = 1; x < w; ++x) {
            run = run + in[x];
            out[x] = run + above[x];
        }
    }
}

float sanitizedSize(float size) {
    return size > 0.0f ? size : 0.0f;
}

} // namespace

float sampleSummedArea(const float* summedArea, std::int32_t width, std::int32_t height, float x,
                       float y) {
    x = clampPosition(x, static_cast<float>(width));
    y = clampPosition(y, static_cast<float>(height));
    const float floorX = std::floor(x);
    const float floorY = std::floor(y);
    const std::int32_t ix = static_cast<std::int32_t>(floorX);
    const std::int32_t iy = static_cast<std::int32_t>(floorY);
    const float fx = x - floorX;
    const float fy = y - floorY;
    auto at = [&](std::int32_t i, std::int32_t j) -> float {
        if (i < 0 || j < 0) {
            return 0.0f;
        }
        return summedArea[static_cast<std::ptrdiff_t>(std::min(j, height - 1)) * width +
                          std::min(i, width - 1)];
    };
    const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * fx;
    const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * fx;
    return top + (bottom - top) * fy;
}

bool boxFilterRows(ThreadWorkData& job) {
    BoxFilterWorkData& d = static_cast<BoxFilterWorkData&>(job);
    const float hx = (d.sizeX + 1.0f) * 0.5f;
    const float hy = (d.sizeY + 1.0f) * 0.5f;
    const float w = static_cast<float>(d.width);
    const float h = static_cast<float>(d.height);
    const float* s = d.summedArea;
    for (std::int32_t r = d.begin; r < d.end; ++r) {
        const float yc = static_cast<float>(r) - 0.5f;
        const float spanY = std::min(yc + 1.0f + hy, h) - std::max(yc + 1.0f - hy, 0.0f);
        float* out = d.destination + static_cast<std::ptrdiff_t>(r) * d.width;
        for (std::int32_t c = 0; c < d.width; ++c) {
            const float xc = static_cast<float>(c) - 0.5f;
            const float sum = sampleSummedArea(s, d.width, d.height, xc + hx, yc + hy) +
                              sampleSummedArea(s, d.width, d.height, xc - hx, yc - hy) -
                              sampleSummedArea(s, d.width, d.height, xc - hx, yc + hy) -
                              sampleSummedArea(s, d.width, d.height, xc + hx, yc - hy);
            const float area =
                (std::min(xc + 1.0f + hx, w) - std::max(xc + 1.0f - hx, 0.0f)) * spanY;
            out[c] = std::min(std::max(sum, 0.0f) / area, 1.0f);
        }
    }
    return true;
}

void boxBlurTwice(FloatPlane& destination, const FloatPlane& source, float sizeX, float sizeY,
                  int left, int top, int right, int bottom, WorkerPool& pool) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min({right, destination.width, source.width});
    bottom = std::min({bottom, destination.height, source.height});
    if (right <= left || bottom <= top) {
        return;
    }
    const std::int32_t w = right - left;
    const std::int32_t h = bottom - top;
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // operator new[] aligns to 16 bytes on this platform.
    const std::unique_ptr<float[]> values(new float[n]());
    const std::unique_ptr<float[]> table(new float[n]());

    for (std::int32_t y = 0; y < h; ++y) {
        std::memcpy(values.get() + static_cast<std::ptrdiff_t>(y) * w,
                    source.row<const float>(top + y) + left, sizeof(float) * w);
    }

    BoxFilterWorkData prototype;
    prototype.destination = values.get();
    prototype.summedArea = table.get();
    prototype.width = w;
    prototype.height = h;
    prototype.sizeX = sanitizedSize(sizeX);
    prototype.sizeY = sanitizedSize(sizeY);
    for (int pass = 0; pass < 2; ++pass) {
        buildSummedArea(values.get(), table.get(), w, h);
        if (pool.workerCount() > 0) {
            parallelForWithRecord(pool, boxFilterRows, prototype, h);
        } else {
            // A pool without threads would post nothing and skip the filter.
            BoxFilterWorkData whole = prototype;
            whole.begin = 0;
            whole.end = h;
            boxFilterRows(whole);
        }
    }

    for (std::int32_t y = 0; y < h; ++y) {
        std::memcpy(destination.row<float>(top + y) + left,
                    values.get() + static_cast<std::ptrdiff_t>(y) * w, sizeof(float) * w);
    }
}

} // namespace kelix
