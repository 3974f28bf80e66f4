// The portable maths: the C standard's special values, the correctly rounded
// result away from them, and the same bits on every system (the Windows
// build runs this file too, under wine).
#include "platform/portable_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

namespace pm = kelix::portable;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Same value, zeros told apart by sign, any NaN equal to any NaN.
bool same(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    return a == b && std::signbit(a) == std::signbit(b);
}

TEST(PortableMath, SpecialValuesFollowTheCStandard) {
    struct Pair {
        float a, b;
    };
    const Pair powCases[] = {
        {kNaN, 0.0f},   {1.0f, kNaN},         {kNaN, 2.0f},   {2.0f, kNaN},  {0.0f, -3.0f},
        {-0.0f, -3.0f}, {-0.0f, -2.0f},       {0.0f, 3.0f},   {-0.0f, 3.0f}, {-0.0f, 2.5f},
        {-1.0f, kInf},  {-1.0f, -kInf},       {0.5f, -kInf},  {2.0f, -kInf}, {0.5f, kInf},
        {2.0f, kInf},   {-kInf, -3.0f},       {-kInf, -2.0f}, {-kInf, 3.0f}, {-kInf, 2.0f},
        {kInf, -1.0f},  {kInf, 0.5f},         {-2.0f, 0.5f},  {-2.0f, 3.0f}, {-2.0f, 2.0f},
        {-2.0f, -3.0f}, {-3.0f, 16777216.0f}, {0.0f, 0.0f},   {1.0f, kInf},  {-8.0f, 1.0f / 3.0f},
    };
    for (const Pair& c : powCases) {
        EXPECT_TRUE(same(pm::powf(c.a, c.b), std::pow(c.a, c.b)))
            << "powf(" << c.a << ", " << c.b << ") = " << pm::powf(c.a, c.b);
    }
    const Pair atanCases[] = {
        {0.0f, 1.0f},   {-0.0f, 1.0f},  {0.0f, -1.0f},  {-0.0f, -1.0f}, {0.0f, 0.0f},
        {-0.0f, -0.0f}, {0.0f, -0.0f},  {1.0f, 0.0f},   {-1.0f, -0.0f}, {kInf, kInf},
        {kInf, -kInf},  {-kInf, kInf},  {-kInf, -kInf}, {kInf, 3.0f},   {3.0f, kInf},
        {3.0f, -kInf},  {-3.0f, -kInf}, {kNaN, 1.0f},   {1.0f, kNaN},
    };
    for (const Pair& c : atanCases) {
        EXPECT_TRUE(same(pm::atan2f(c.a, c.b), std::atan2(c.a, c.b)))
            << "atan2f(" << c.a << ", " << c.b << ") = " << pm::atan2f(c.a, c.b);
    }
    for (float x : {0.0f, -0.0f, kInf, -kInf, kNaN}) {
        EXPECT_TRUE(same(pm::sinf(x), std::sin(x))) << x;
        EXPECT_TRUE(same(pm::cosf(x), std::cos(x))) << x;
    }
    for (float x : {0.0f, -0.0f, -1.0f, kInf, -kInf, kNaN, 1.0f, 8.0f, 0.25f}) {
        EXPECT_TRUE(same(pm::log2f(x), std::log2(x))) << x;
    }
}

// A reproducible stream of floats across the ranges the renderer uses.
struct Draws {
    std::uint32_t state = 12345;
    float next(float low, float high) {
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * float(state >> 8) / 16777216.0f;
    }
};

TEST(PortableMath, ResultsAreTheDoubleResultRounded) {
    // Rounding the double function's result gives the correctly rounded
    // float but for the rarest cases; at this sample size, always.
    Draws d;
    int wrong[5] = {};
    for (int i = 0; i < 200000; ++i) {
        const float x = d.next(0.0f, 1.5f), y = d.next(0.1f, 5.0f);
        wrong[0] += pm::powf(x, y) != float(std::pow(double(x), double(y)));
        const float a = d.next(-700.0f, 700.0f);
        wrong[1] += pm::sinf(a) != float(std::sin(double(a)));
        wrong[2] += pm::cosf(a) != float(std::cos(double(a)));
        const float u = d.next(-1000.0f, 1000.0f), v = d.next(-1000.0f, 1000.0f);
        wrong[3] += pm::atan2f(u, v) != float(std::atan2(double(u), double(v)));
        const float l = d.next(1e-30f, 64.0f);
        wrong[4] += pm::log2f(l) != float(std::log2(double(l)));
    }
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(wrong[f], 0) << "function " << f << " (pow, sin, cos, atan2, log2)";
    }
}

TEST(PortableMath, TheSameBitsOnEverySystem) {
    // FNV-1a over the bits of many results; the Linux and the Windows build
    // must both arrive at this value.
    Draws d;
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](float r) {
        std::uint32_t bits;
        std::memcpy(&bits, &r, sizeof bits);
        for (int k = 0; k < 4; ++k) {
            hash = (hash ^ ((bits >> (8 * k)) & 0xff)) * 1099511628211ull;
        }
    };
    for (int i = 0; i < 100000; ++i) {
        mix(pm::powf(d.next(0.0f, 4.0f), d.next(-8.0f, 8.0f)));
        mix(pm::sinf(d.next(-1e4f, 1e4f)));
        mix(pm::cosf(d.next(-1e4f, 1e4f)));
        mix(pm::atan2f(d.next(-1.0f, 1.0f), d.next(-1.0f, 1.0f)));
        mix(pm::log2f(d.next(0.0f, 1e6f)));
    }
    EXPECT_EQ(hash, 12093164846687392362ull);
}

// Four powers in place have the bits of four powf calls: every kind of base
// beside the usual ones in one call (so that lanes computed together and
// lanes computed alone meet), every kind of exponent, repeated values (which
// share a result; zeros of either sign and NaNs are told apart by their bits,
// so -0 next to +0 still gets its own odd power), and a sweep of ordinary
// values.
TEST(PortableMath, FourPowersInPlaceAreFourPowers) {
    const float kMax = std::numeric_limits<float>::max();
    const float kTiny = std::numeric_limits<float>::denorm_min();
    const float bases[] = {0.3f,
                           0.7f,
                           1.0f,
                           std::nextafter(1.0f, 0.0f),
                           std::nextafter(1.0f, 2.0f),
                           2.0f,
                           1e-38f,
                           kTiny,
                           1e-30f,
                           3e38f,
                           kMax,
                           0.0f,
                           -0.0f,
                           -2.0f,
                           -0.5f,
                           -kMax,
                           kInf,
                           -kInf,
                           kNaN,
                           -kNaN,
                           65504.0f,
                           16777216.0f};
    const float exponents[] = {3.0f,  1.15f,  1.2f,   0.5f,   -1.0f,   2.2f,    1.0f, -0.0f, 0.0f,
                               1e30f, -1e30f, 1e-30f, 127.0f, -150.0f, 0.4545f, kInf, -kInf, kNaN};
    const int n = static_cast<int>(std::size(bases));
    auto check = [](const float(&row)[4], float y) {
        float v[4] = {row[0], row[1], row[2], row[3]};
        pm::powfInPlace4(v, y);
        for (int i = 0; i < 4; ++i) {
            const float expected = pm::powf(row[i], y);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(v[i]), std::bit_cast<std::uint32_t>(expected))
                << "lane " << i << ": " << row[i] << "^" << y << " gave " << v[i] << ", not "
                << expected;
        }
    };
    for (float y : exponents) {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                check({bases[i], 0.25f, bases[j], bases[(i + j) % n]}, y);
            }
            check({bases[i], bases[i], bases[i], 0.9f}, y);
        }
        check({0.0f, -0.0f, -0.0f, 0.0f}, y);
        check({kNaN, kNaN, 1.0f, 1.0f}, y);
    }
    Draws d;
    for (int k = 0; k < 20000; ++k) {
        const float y = d.next(-8.0f, 8.0f);
        check({d.next(0.0f, 4.0f), d.next(0.0f, 1.0f), d.next(0.0f, 100.0f), d.next(0.0f, 1e-3f)},
              y);
    }
}

} // namespace
