// The glow's blur: a third-order recursive Gaussian, two sizes at a time.
//
// Young and van Vliet's recursion ("Recursive implementation of the Gaussian
// filter", Signal Processing 44, 1995): a forward pass
// y[n] = x[n] + a1 y[n-1] + a2 y[n-2] + a3 y[n-3], the same recursion run
// backwards over y, and one gain for both. The coefficients come from the
// poles of Young, van Vliet and van Ginkel ("Recursive Gabor filtering", IEEE
// Transactions on Signal Processing 50, 2002) through their q(sigma) fit. The
// backward pass starts from the values of Triggs and Sdika ("Boundary
// conditions for Young-van Vliet recursive filtering", IEEE Transactions on
// Signal Processing 54, 2006), as if the line went on with its last value.
//
// Everything is double precision: the recursion's feedback loses several
// digits in single precision at large sigmas. A GlowPair holds one value of
// each size and every operation acts on both lanes with the same
// instructions. The filter is normalised: a constant line stays constant and
// an impulse keeps its sum. Its cost does not depend on sigma.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstddef>

namespace kelix {

// Two float64 lanes processed together (one SSE2 register).
struct alignas(16) GlowPair {
    double lane0;
    double lane1;
};
static_assert(sizeof(GlowPair) == 16);

inline __m128d loadPair(const GlowPair* p) {
    return _mm_load_pd(&p->lane0);
}
inline void storePair(GlowPair* p, __m128d v) {
    _mm_store_pd(&p->lane0, v);
}

// Sigmas below this make the recursive approximation unstable; the glow
// floors its sigmas here.
constexpr double kMinSigma = 0.5;

// Coefficients of y[n] = x[n] + a1 y[n-1] + a2 y[n-2] + a3 y[n-3] for both lanes.
struct GaussianCoefficients {
    GlowPair steadyFactor; // 1 / (1 - a1 - a2 - a3): one pass's response to a constant 1
    GlowPair a1;
    GlowPair a2;
    GlowPair a3;
    GlowPair gain; // (1 - a1 - a2 - a3)^2, applied once after both passes
};

// 3 x 3 matrix, row-major, that turns the last three forward values into the
// backward pass's initial values.
struct BoundaryMatrix {
    std::array<GlowPair, 9> m;
};

// Lane 0 from sigmaA, lane 1 from sigmaB. Throws std::invalid_argument
// ("Fast Gaussian cannot handle sigma < 0.5.") when either is below
// kMinSigma or NaN.
GaussianCoefficients fastGaussianCoefficients(double sigmaA, double sigmaB);

BoundaryMatrix boundaryMatrix(const GaussianCoefficients& c);

// Filters the line first, first + stride, ..., last in place, where `end` is
// one past the last element (last + 1) and stride > 0: stride 1 for a row,
// the width for a column. Lines of fewer than three elements are left as they
// are, and nothing outside the line is touched.
void filterLine(GlowPair* first, std::ptrdiff_t stride, GlowPair* end,
                const GaussianCoefficients& c, const BoundaryMatrix& m);

// The per-lane arithmetic of every filter path. The blocked passes must give
// the bits of filterLine, so all of them go through these two functions.
inline __m128d recurse(__m128d x, __m128d a1, __m128d a2, __m128d a3, __m128d y1, __m128d y2,
                       __m128d y3) {
    __m128d y = _mm_add_pd(x, _mm_mul_pd(a1, y1));
    y = _mm_add_pd(y, _mm_mul_pd(a2, y2));
    return _mm_add_pd(y, _mm_mul_pd(a3, y3));
}

inline __m128d dotRow(const BoundaryMatrix& m, int row, __m128d c0, __m128d c1, __m128d c2,
                      __m128d v) {
    __m128d z = _mm_add_pd(_mm_mul_pd(loadPair(&m.m[3 * row]), c0),
                           _mm_mul_pd(loadPair(&m.m[3 * row + 1]), c1));
    z = _mm_add_pd(z, _mm_mul_pd(loadPair(&m.m[3 * row + 2]), c2));
    return _mm_add_pd(z, v);
}

// Filters L lines in lock step, as filterLine does one. Element k of line j
// is base[j * lineStep + k * elementStep]; every line has n >= 3 elements.
// The L recursions are independent, so they hide each other's latency (one
// step is a chain of a multiply and three adds).
//
// The forward pass takes its input from input(k, j, p), element k of line j,
// where p is element k of line 0 (input.ahead(k) is called before step k),
// and writes its result over the line; the backward pass then runs in place. Reading the input
// elsewhere than from the line itself spares a pass that would first copy it there: the filter only
// needs the line's input in the forward pass.
template <int L, typename Input>
[[gnu::always_inline]] inline void
filterLinesFrom(GlowPair* base, std::ptrdiff_t lineStep, std::ptrdiff_t elementStep, int n,
                const GaussianCoefficients& c, const BoundaryMatrix& m, const Input& input) {
    const __m128d a1 = loadPair(&c.a1);
    const __m128d a2 = loadPair(&c.a2);
    const __m128d a3 = loadPair(&c.a3);
    const __m128d sf = loadPair(&c.steadyFactor);
    const __m128d gain = loadPair(&c.gain);

    __m128d y1[L], y2[L], y3[L], lastInput[L];
    const std::ptrdiff_t lastOffset = static_cast<std::ptrdiff_t>(n - 1) * elementStep;
#pragma GCC unroll 8
    for (int j = 0; j < L; ++j) {
        lastInput[j] = input(n - 1, j, base + lastOffset);
        // The line continues before its start with its first value.
        y1[j] = y2[j] = y3[j] = _mm_mul_pd(sf, input(0, j, base));
    }
    // One step of the forward pass: the newest value goes where the oldest
    // was. Three steps bring the roles of y1, y2, y3 back, so the main loop
    // takes three at a time and never moves the state between registers.
    using State = __m128d[L];
    auto forward = [&](int k, GlowPair* at, State& newest, State& middle, State& oldest)
        __attribute__((always_inline)) {
        input.ahead(k);
#pragma GCC unroll 8
        for (int j = 0; j < L; ++j) {
            oldest[j] = recurse(input(k, j, at), a1, a2, a3, newest[j], middle[j], oldest[j]);
            storePair(at + j * lineStep, oldest[j]);
        }
    };
    auto rotate =
        [](State & newest, State & middle, State & oldest) __attribute__((always_inline)) {
#pragma GCC unroll 8
        for (int j = 0; j < L; ++j) {
            const __m128d t = oldest[j];
            oldest[j] = middle[j];
            middle[j] = newest[j];
            newest[j] = t;
        }
    };
    GlowPair* row = base;
    int k = 0;
    for (; k + 3 <= n; k += 3) {
        forward(k, row, y1, y2, y3);
        forward(k + 1, row + elementStep, y3, y1, y2);
        forward(k + 2, row + 2 * elementStep, y2, y3, y1);
        row += 3 * elementStep;
    }
    for (; k < n; ++k, row += elementStep) {
        forward(k, row, y1, y2, y3);
        rotate(y1, y2, y3);
    }
    // y1, y2, y3 now hold y[n-1], y[n-2], y[n-3]; from here on they are
    // z[k+1], z[k+2], z[k+3] of the backward pass.
    row = base + lastOffset;
#pragma GCC unroll 8
    for (int j = 0; j < L; ++j) {
        const __m128d u = _mm_mul_pd(sf, lastInput[j]);
        const __m128d v = _mm_mul_pd(sf, u);
        const __m128d c0 = _mm_sub_pd(y1[j], u);
        const __m128d c1 = _mm_sub_pd(y2[j], u);
        const __m128d c2 = _mm_sub_pd(y3[j], u);
        const __m128d zLast = dotRow(m, 0, c0, c1, c2, v);
        y2[j] = dotRow(m, 1, c0, c1, c2, v);
        y3[j] = dotRow(m, 2, c0, c1, c2, v);
        y1[j] = zLast;
        storePair(row + j * lineStep, _mm_mul_pd(zLast, gain));
    }
    auto backward = [&](GlowPair * at, State & newest, State & middle, State & oldest)
        __attribute__((always_inline)) {
#pragma GCC unroll 8
        for (int j = 0; j < L; ++j) {
            oldest[j] =
                recurse(loadPair(at + j * lineStep), a1, a2, a3, newest[j], middle[j], oldest[j]);
            storePair(at + j * lineStep, _mm_mul_pd(oldest[j], gain));
        }
    };
    k = n - 2;
    for (; k >= 2; k -= 3) {
        backward(row - elementStep, y1, y2, y3);
        backward(row - 2 * elementStep, y3, y1, y2);
        backward(row - 3 * elementStep, y2, y3, y1);
        row -= 3 * elementStep;
    }
    for (; k >= 0; --k) {
        row -= elementStep;
        backward(row, y1, y2, y3);
        rotate(y1, y2, y3);
    }
}

// Lines filtered together: with fewer the recursion's latency shows, with
// more the state spills further out of the 16 SSE registers. One worker, the
// row pass of the default glow at 1080p: 6 lines 4.3-5.0 ms, 8 lines 3.7-5.2
// ms (median 4.5 and 3.9); the whole stage 19.6-23.9 and 18.6-26.0 ms (median
// 21.5 and 20.4), over eight alternating runs on a loaded machine.
constexpr int kGroupLines = 8;

// Filters `lines` (1 .. kGroupLines; others are ignored) lines in lock step,
// each with the bits filterLine gives it. Element k of line j is
// base[j * lineStep + k * elementStep]; every line has n >= 3 elements.
void filterLineGroup(GlowPair* base, std::ptrdiff_t lineStep, int lines, std::ptrdiff_t elementStep,
                     int n, const GaussianCoefficients& c, const BoundaryMatrix& m);

} // namespace kelix
