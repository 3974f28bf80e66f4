#include "refhost/mask_model.h"

#include "refhost/keyframes.h"

namespace refhost {

MaskShape Mask::evaluate(A_Time compTime) const {
    const KeySpan<MaskKeyframe> span = keySpanAt(keyframes, compTime);
    if (keyframes.empty()) {
        return shape;
    }
    if (span.before == nullptr) {
        return span.after->shape;
    }
    if (span.after == nullptr ||
        span.before->shape.vertices.size() != span.after->shape.vertices.size()) {
        return span.before->shape;
    }
    const double f = span.fraction;
    MaskShape out = span.before->shape;
    for (std::size_t i = 0; i < out.vertices.size(); ++i) {
        MaskVertex& v = out.vertices[i];
        const MaskVertex& w = span.after->shape.vertices[i];
        v = {mix(v.x, w.x, f),     mix(v.y, w.y, f),       mix(v.inX, w.inX, f),
             mix(v.inY, w.inY, f), mix(v.outX, w.outX, f), mix(v.outY, w.outY, f)};
    }
    return out;
}

} // namespace refhost
