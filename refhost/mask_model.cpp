#include "refhost/mask_model.h"

#include <cstdint>
#include <stdexcept>

namespace refhost {
namespace {

void requireScale(A_Time t) {
    if (t.scale == 0) {
        throw std::invalid_argument("mask time with a time scale of 0");
    }
}

// Exact comparison of value / scale fractions: both products fit in 64 bits.
int compare(A_Time a, A_Time b) {
    const std::int64_t left = std::int64_t{a.value} * b.scale;
    const std::int64_t right = std::int64_t{b.value} * a.scale;
    return left < right ? -1 : left > right ? 1 : 0;
}

double seconds(A_Time t) {
    return static_cast<double>(t.value) / t.scale;
}

double mix(double a, double b, double f) {
    return a + (b - a) * f;
}

} // namespace

MaskShape Mask::evaluate(A_Time compTime) const {
    requireScale(compTime);
    if (keyframes.empty()) {
        return shape;
    }
    const MaskKeyframe* before = nullptr; // latest at or before compTime
    const MaskKeyframe* after = nullptr;  // earliest after compTime
    for (const MaskKeyframe& k : keyframes) {
        requireScale(k.time);
        if (compare(k.time, compTime) <= 0) {
            if (before == nullptr || compare(k.time, before->time) >= 0) {
                before = &k;
            }
        } else if (after == nullptr || compare(k.time, after->time) < 0) {
            after = &k;
        }
    }
    if (before == nullptr) {
        return after->shape;
    }
    if (after == nullptr || before->shape.vertices.size() != after->shape.vertices.size()) {
        return before->shape;
    }
    const double f = (seconds(compTime) - seconds(before->time)) /
                     (seconds(after->time) - seconds(before->time));
    MaskShape out = before->shape;
    for (std::size_t i = 0; i < out.vertices.size(); ++i) {
        MaskVertex& v = out.vertices[i];
        const MaskVertex& w = after->shape.vertices[i];
        v = {mix(v.x, w.x, f),     mix(v.y, w.y, f),       mix(v.inX, w.inX, f),
             mix(v.inY, w.inY, f), mix(v.outX, w.outX, f), mix(v.outY, w.outY, f)};
    }
    return out;
}

} // namespace refhost
