#include "render/box_blur.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <limits>
#include <vector>

namespace kelix {
namespace {

FloatPlane filled(int w, int h, float v) {
    FloatPlane p(w, h);
    for (std::size_t i = 0; i < p.pixelCount(); ++i) {
        p.pixels()[i] = v;
    }
    return p;
}

double sumOf(const FloatPlane& p) {
    double s = 0.0;
    for (std::size_t i = 0; i < p.pixelCount(); ++i) {
        s += p.pixels()[i];
    }
    return s;
}

// Size 0 averages each pixel with itself: only the clamp to 0..1 shows.
TEST(BoxBlur, SizeZeroOnlyClamps) {
    const float values[] = {0.25f, 1.5f, -0.5f, 0.75f, 0.0f, 1.0f, 3.0f, 0.125f, -2.0f};
    FloatPlane src(3, 3);
    std::memcpy(src.pixels(), values, sizeof(values));
    FloatPlane dst(3, 3);
    boxBlurTwice(dst, src, 0.0f, 0.0f, 0, 0, 3, 3);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(dst.pixels()[i], std::min(std::max(values[i], 0.0f), 1.0f)) << i;
    }
}

// One lit pixel: each pass spreads it over the box, so two passes give the
// separable tent of the two boxes' convolution.
TEST(BoxBlur, ImpulseBecomesATent) {
    struct Case {
        const char* name;
        float sizeX, sizeY;
        std::vector<float> tentX, tentY; // from the centre outwards
    };
    const Case cases[] = {
        {"box 4", 4.0f, 4.0f, {5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}},
        {"box 4 across only", 4.0f, 0.0f, {5, 4, 3, 2, 1}, {25}},
        // A box of 2 pixels covers its neighbours by half: (1 2 1) twice.
        {"fractional box 1", 1.0f, 1.0f, {6, 4, 1}, {6, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FloatPlane p(21, 21);
        p.at(10, 10) = 1.0f;
        boxBlurTwice(p, p, c.sizeX, c.sizeY, 0, 0, 21, 21);
        double normX = 0, normY = 0;
        for (std::size_t i = 0; i < c.tentX.size(); ++i) {
            normX += (i ? 2 : 1) * c.tentX[i];
        }
        for (std::size_t i = 0; i < c.tentY.size(); ++i) {
            normY += (i ? 2 : 1) * c.tentY[i];
        }
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 21; ++x) {
                const std::size_t dx = std::abs(x - 10);
                const std::size_t dy = std::abs(y - 10);
                const double expected = dx < c.tentX.size() && dy < c.tentY.size()
                                            ? c.tentX[dx] / normX * c.tentY[dy] / normY
                                            : 0.0;
                EXPECT_NEAR(p.at(x, y), expected, 1e-6) << x << "," << y;
            }
        }
        EXPECT_NEAR(sumOf(p), 1.0, 1e-5);
    }
    FloatPlane p(21, 21);
    p.at(10, 10) = 1.0f;
    boxBlurTwice(p, p, 4.0f, 4.0f, 0, 0, 21, 21);
    EXPECT_NEAR(p.at(10, 10), 0.04f, 1e-7f);
}

// Regression: with a float table the sums of a full frame reach about 1.4
// million, and a constant 0.7 came back anywhere from 0.66 to 0.74.
TEST(BoxBlur, FullFrameConstantStaysConstant) {
    FloatPlane p = filled(1920, 1080, 0.7f);
    boxBlurTwice(p, p, 4.0f, 4.0f, 0, 0, 1920, 1080);
    float worst = 0.0f;
    for (std::size_t i = 0; i < p.pixelCount(); ++i) {
        worst = std::max(worst, std::fabs(p.pixels()[i] - 0.7f));
    }
    EXPECT_LT(worst, 1e-6f);
}

// Outside the rectangle nothing is read (the surrounding 1s do not leak in)
// or written, and the average near the border uses only the inside.
TEST(BoxBlur, ConstantRectangleStaysConstantToItsBorder) {
    FloatPlane p = filled(40, 30, 1.0f);
    for (int y = 5; y < 25; ++y) {
        for (int x = 8; x < 30; ++x) {
            p.at(x, y) = 0.7f;
        }
    }
    for (float size : {4.0f, 7.5f, 25.0f, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(size);
        FloatPlane q = filled(40, 30, 1.0f);
        std::memcpy(q.pixels(), p.pixels(), sizeof(float) * p.pixelCount());
        boxBlurTwice(q, q, size, size * 0.5f, 8, 5, 30, 25);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                const bool inside = x >= 8 && x < 30 && y >= 5 && y < 25;
                if (inside) {
                    EXPECT_NEAR(q.at(x, y), 0.7f, 1e-6f) << x << "," << y;
                } else {
                    EXPECT_EQ(q.at(x, y), 1.0f) << x << "," << y;
                }
            }
        }
    }
}

TEST(BoxBlur, InPlaceEqualsSeparatePlanes) {
    FloatPlane src(64, 48);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            src.at(x, y) = static_cast<float>((x * 7 + y * 13) % 17) / 12.0f;
        }
    }
    FloatPlane separate(64, 48);
    boxBlurTwice(separate, src, 3.3f, 5.0f, 4, 2, 60, 45);
    FloatPlane inPlace(64, 48);
    std::memcpy(inPlace.pixels(), src.pixels(), sizeof(float) * src.pixelCount());
    boxBlurTwice(inPlace, inPlace, 3.3f, 5.0f, 4, 2, 60, 45);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool inside = x >= 4 && x < 60 && y >= 2 && y < 45;
            ASSERT_EQ(inPlace.at(x, y), inside ? separate.at(x, y) : src.at(x, y)) << x << "," << y;
        }
    }
    // The same with one worker, several, and none.
    for (int workers : {0, 1, 5}) {
        WorkerPool pool(workers);
        FloatPlane other(64, 48);
        boxBlurTwice(other, src, 3.3f, 5.0f, 4, 2, 60, 45, pool);
        EXPECT_EQ(std::memcmp(other.pixels(), separate.pixels(), sizeof(float) * 64 * 48), 0)
            << workers;
    }
}

// A filter pass reads the table through the same bilinear lookup that
// sampleSummedArea gives, at the box's four corners.
TEST(BoxBlur, FilterPassReadsTheTableAtTheBoxCorners) {
    const int w = 37, h = 23;
    std::vector<double> table(w * h);
    double run = 0.0;
    for (int i = 0; i < w * h; ++i) {
        run += ((i * 37) % 11) * 0.1;
        table[i] = run;
    }
    for (float size : {0.0f, 1.0f, 2.7f, 9.0f, 60.0f}) {
        SCOPED_TRACE(size);
        std::vector<float> out(w * h);
        BoxFilterWorkData job;
        job.begin = 3;
        job.end = 20;
        job.destination = out.data();
        job.summedArea = table.data();
        job.width = w;
        job.height = h;
        job.sizeX = size;
        job.sizeY = size * 0.5f;
        EXPECT_TRUE(boxFilterRows(job));
        const float hx = (job.sizeX + 1.0f) * 0.5f;
        const float hy = (job.sizeY + 1.0f) * 0.5f;
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                if (r < job.begin || r >= job.end) {
                    ASSERT_EQ(out[r * w + c], 0.0f);
                    continue;
                }
                const float xc = c - 0.5f;
                const float yc = r - 0.5f;
                auto at = [&](float x, float y) {
                    return sampleSummedArea(table.data(), w, h, x, y);
                };
                const float sum = static_cast<float>(at(xc + hx, yc + hy) + at(xc - hx, yc - hy) -
                                                     at(xc - hx, yc + hy) - at(xc + hx, yc - hy));
                const float area =
                    (std::min(xc + 1.0f + hx, float(w)) - std::max(xc + 1.0f - hx, 0.0f)) *
                    (std::min(yc + 1.0f + hy, float(h)) - std::max(yc + 1.0f - hy, 0.0f));
                ASSERT_EQ(out[r * w + c], std::min(std::max(sum, 0.0f) / area, 1.0f))
                    << c << "," << r;
            }
        }
    }
}

// Rectangles that are empty, inverted or reach outside the planes, and sizes
// that are negative or NaN: nothing outside the planes is touched.
TEST(BoxBlur, OddRectanglesAndSizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int left, top, right, bottom;
        float size;
    };
    const Case cases[] = {
        {5, 5, 5, 9, 4.0f},           {6, 6, 2, 2, 4.0f},
        {-100, -100, 100, 100, 4.0f}, {-2147483647, 0, 2147483647, 8, 2.0f},
        {0, 0, 8, 8, -3.0f},          {0, 0, 8, 8, nan},
    };
    for (const Case& c : cases) {
        FloatPlane src = filled(8, 8, 0.5f);
        FloatPlane dst(8, 6);
        boxBlurTwice(dst, src, c.size, c.size, c.left, c.top, c.right, c.bottom);
        for (std::size_t i = 0; i < dst.pixelCount(); ++i) {
            const float v = dst.pixels()[i];
            EXPECT_TRUE(v == 0.0f || v == 0.5f) << i << " " << v;
        }
    }
    // Positions far outside the table read zero before it and the last entry after it.
    const double table[] = {1, 2, 3, 4};
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(sampleSummedArea(table, 2, 2, -1e30f, 0.0f), 0.0f);
    EXPECT_EQ(sampleSummedArea(table, 2, 2, nan, 1.0f), 0.0f);
    EXPECT_EQ(sampleSummedArea(table, 2, 2, 1e30f, inf), 4.0f);
    EXPECT_EQ(sampleSummedArea(table, 2, 2, 0.5f, 0.5f), 2.5f);
    EXPECT_EQ(sampleSummedArea(table, 2, 2, -0.5f, 1.0f), 1.5f);
}

} // namespace
} // namespace kelix

namespace kelix {
namespace {

// Large rectangles build the summed-area table on the pool, small ones on the
// calling thread; both add in the same order.
TEST(BoxBlur, TableOnThePoolEqualsTheSerialOne) {
    FloatPlane src(700, 500);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < src.pixelCount(); ++i) {
        x = x * 1664525u + 1013904223u;
        src.pixels()[i] = static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
    }
    FloatPlane serial(700, 500), pooled(700, 500);
    WorkerPool none(0);
    boxBlurTwice(serial, src, 6.5f, 3.0f, 0, 0, 700, 500, none);
    boxBlurTwice(pooled, src, 6.5f, 3.0f, 0, 0, 700, 500);
    EXPECT_EQ(std::memcmp(serial.pixels(), pooled.pixels(), sizeof(float) * src.pixelCount()), 0);
}

} // namespace
} // namespace kelix
