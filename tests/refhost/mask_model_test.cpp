#include "refhost/mask_model.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace refhost {
namespace {

MaskShape triangle(double offset, bool closed = true) {
    return {{{0 + offset, 0, 1, 2, 3, 4},
             {10 + offset, 0, 0, 0, 0, 0},
             {5, 8 + offset, -1, -2, -3, -4}},
            closed};
}

TEST(MaskModel, ConstantShapeAtAnyTime) {
    Mask mask;
    mask.shape = triangle(0, false);
    for (const A_Time t : {A_Time{0, 1}, A_Time{-5, 30}, A_Time{100000, 24}}) {
        const MaskShape s = mask.evaluate(t);
        EXPECT_FALSE(s.closed);
        ASSERT_EQ(s.vertices.size(), 3u);
        EXPECT_EQ(s.vertices[2].outY, -4.0);
    }
}

TEST(MaskModel, KeyframesInterpolateEveryCoordinateAndHoldOutside) {
    Mask mask;
    mask.shape = triangle(999); // ignored once there are keyframes
    mask.keyframes = {{{20, 10}, triangle(20)}, {{0, 1}, triangle(0)}}; // out of order on purpose
    struct Case {
        A_Time time;
        double offset;
    };
    for (const Case c : {Case{{-1, 1}, 0}, Case{{0, 1}, 0}, Case{{15, 30}, 5}, Case{{3, 2}, 15},
                         Case{{2, 1}, 20}, Case{{9, 1}, 20}}) {
        SCOPED_TRACE(c.time.value);
        const MaskShape s = mask.evaluate(c.time);
        const MaskShape want = triangle(c.offset);
        ASSERT_EQ(s.vertices.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(s.vertices[i].x, want.vertices[i].x);
            EXPECT_DOUBLE_EQ(s.vertices[i].y, want.vertices[i].y);
            EXPECT_DOUBLE_EQ(s.vertices[i].inX, want.vertices[i].inX);
            EXPECT_DOUBLE_EQ(s.vertices[i].outY, want.vertices[i].outY);
        }
    }
    // Tangents move too, when the keyframes differ in them.
    mask.keyframes[0].shape.vertices[0].outX = 13;
    EXPECT_DOUBLE_EQ(mask.evaluate({1, 1}).vertices[0].outX, 8.0);
}

TEST(MaskModel, DifferentVertexCountsHoldUntilTheNextKeyframe) {
    Mask mask;
    MaskShape square{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true};
    mask.keyframes = {{{0, 1}, triangle(0)}, {{10, 1}, square}};
    EXPECT_EQ(mask.evaluate({9, 1}).vertices.size(), 3u);
    EXPECT_EQ(mask.evaluate({9, 1}).vertices[0].x, 0.0);
    EXPECT_EQ(mask.evaluate({10, 1}).vertices.size(), 4u);
    EXPECT_THROW(mask.evaluate({1, 0}), std::invalid_argument);
}

} // namespace
} // namespace refhost
