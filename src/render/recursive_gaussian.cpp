/*
 * Computes the coefficients and the boundary matrix of a recursive blur for two sigmas at once and
 * runs the filter over lines in place. The matrix is derived from the coefficients, so it has to
 * be rebuilt whenever they change, and the filters take both. filterLine handles one line with a
 * stride; filterLineGroup picks a kernel with a fixed line count and runs several lines in lock
 * step. Both overwrite a line with the forward result, then walk back over it.
 */
#include "render/recursive_gaussian.h"

#include <stdexcept>

namespace kelix {
namespace {

GlowPair pack(double lane0, double lane1) {
    return GlowPair{lane0, lane1};
}

// The line's own elements as the forward pass's input.
struct InPlace {
    std::ptrdiff_t lineStep;
    __m128d operator()(int, int j, const GlowPair* p) const { return loadPair(p + j * lineStep); }
    void ahead(int) const {}
};

template <int L>
void filterLines(GlowPair* base, std::ptrdiff_t lineStep, std::ptrdiff_t elementStep, int n,
                 const GaussianCoefficients& c, const BoundaryMatrix& m) {
    filterLinesFrom<L>(base, lineStep, elementStep, n, c, m, InPlace{lineStep});
}

} // namespace

GaussianCoefficients fastGaussianCoefficients(double sigmaA, double sigmaB) {
    // The negated comparisons also reject NaN, which a plain "sigma < kMinSigma" would let
    // through.
    if (!(sigmaA >= kMinSigma) || !(sigmaB >= kMinSigma)) {
        throw std::invalid_argument("Fast Gaussian cannot handle sigma < 0.5.");
    }
    struct Lane {
        double a1, a2, a3, steadyFactor, gain;
    };
    auto lane = [](double sigma) {
        const double q = sigma < 3.556 ? 0.0561 * (sigma * sigma) + 0.5784 * sigma - 0.2568
                                       : 0.9804 * (sigma - 3.556) + 2.5091;
        // Poles 1.1668 and 1.10783 +- 1.40586i; 3.2037296485 = |1.10783 + 1.40586i|^2.
        const double d = ((2.0 * q) * 1.10783 + q * q + 3.2037296485) * (1.1668 + q);
        Lane l;
        l.a1 = (6.76492 * q + 3.0 * (q * q) + 5.7889617365) * q / d;
        l.a2 = -(3.0 * q + 3.38246) * (q * q) / d;
        l.a3 = (q * q * q) / d;
        l.steadyFactor = 1.0 / (1.0 - l.a1 - l.a2 - l.a3);
        // 3.7381117538698003 = 1.1668 x 3.2037296485, so b equals 1 - a1 - a2 - a3.
        const double b = 3.7381117538698003 / d;
        // Each pass amplifies a constant by 1 / b, so b squared undoes both.
        l.gain = b * b;
        return l;
    };
    const Lane a = lane(sigmaA);
    const Lane b = lane(sigmaB);
    return GaussianCoefficients{pack(a.steadyFactor, b.steadyFactor), pack(a.a1, b.a1),
                                pack(a.a2, b.a2), pack(a.a3, b.a3), pack(a.gain, b.gain)};
}

BoundaryMatrix boundaryMatrix(const GaussianCoefficients& c) {
    auto lane = [](double sf, double a1, double a2, double a3) {
        // The factor sf is folded into every entry, so dotRow needs no further scaling.
        const double k = sf / ((1.0 + a1 - a2 + a3) * (1.0 + a2 + (a1 - a3) * a3));
        return std::array<double, 9>{
            k * (1.0 - a1 * a3 - a3 * a3 - a2),
            k * (a3 + a1) * (a2 + a3 * a1),
            k * a3 * (a1 + a3 * a2),
            k * (a1 + a3 * a2),
            -k * (a2 - 1.0) * (a2 + a3 * a1),
            -k * a3 * (a3 * a1 + a3 * a3 + a2 - 1.0),
            k * (a3 * a1 + a2 + a1 * a1 - a2 * a2),
            k * (a1 * a2 + a3 * (a2 * a2) - a1 * (a3 * a3) - a3 * a3 * a3 - a3 * a2 + a3),
            k * a3 * (a1 + a3 * a2),
        };
    };
    const auto l0 = lane(c.steadyFactor.lane0, c.a1.lane0, c.a2.lane0, c.a3.lane0);
    const auto l1 = lane(c.steadyFactor.lane1, c.a1.lane1, c.a2.lane1, c.a3.lane1);
    BoundaryMatrix m;
    for (int i = 0; i < 9; ++i) {
        m.m[i] = pack(l0[i], l1[i]);
    }
    return m;
}

void filterLine(GlowPair* first, std::ptrdiff_t stride, GlowPair* end,
                const GaussianCoefficients& c, const BoundaryMatrix& m) {
    if (stride <= 0 || end <= first) {
        return;
    }
    // Counts the elements from the span: offsets 0, 4 and 8 give end - first = 9, and (9 - 1) / 4
    // + 1 = 3.
    const std::ptrdiff_t n = (end - first - 1) / stride + 1;
    if (n < 3) {
        return;
    }
    const __m128d a1 = loadPair(&c.a1);
    const __m128d a2 = loadPair(&c.a2);
    const __m128d a3 = loadPair(&c.a3);
    const __m128d sf = loadPair(&c.steadyFactor);
    const __m128d gain = loadPair(&c.gain);
    GlowPair* last = first + (n - 1) * stride;
    // Read before the forward pass overwrites it; the backward start needs the original value.
    const __m128d lastInput = loadPair(last);

    // The history is what the recursion would have settled at had the first value gone on forever
    // before the line.
    __m128d y1 = _mm_mul_pd(sf, loadPair(first));
    __m128d y2 = y1;
    __m128d y3 = y1;
    for (GlowPair* p = first;; p += stride) {
        const __m128d y = recurse(loadPair(p), a1, a2, a3, y1, y2, y3);
        storePair(p, y);
        y3 = y2;
        y2 = y1;
        y1 = y;
        if (p == last) {
            break;
        }
    }

    // u and v are the settled outputs of the forward and the backward pass for the last input. The
    // matrix acts on deviations from u, so on a constant line these vanish and the start is just
    // v.
    const __m128d u = _mm_mul_pd(sf, lastInput);
    const __m128d v = _mm_mul_pd(sf, u);
    const __m128d c0 = _mm_sub_pd(y1, u);
    const __m128d c1 = _mm_sub_pd(y2, u);
    const __m128d c2 = _mm_sub_pd(y3, u);
    __m128d z1 = dotRow(m, 0, c0, c1, c2, v);
    __m128d z2 = dotRow(m, 1, c0, c1, c2, v);
    __m128d z3 = dotRow(m, 2, c0, c1, c2, v);
    storePair(last, _mm_mul_pd(z1, gain));
    for (GlowPair* p = last; p != first;) {
        p -= stride;
        const __m128d z = recurse(loadPair(p), a1, a2, a3, z1, z2, z3);
        // Only the stored value gets the gain; the recursion carries on with the unscaled z.
        storePair(p, _mm_mul_pd(z, gain));
        z3 = z2;
        z2 = z1;
        z1 = z;
    }
}

void filterLineGroup(GlowPair* base, std::ptrdiff_t lineStep, int lines, std::ptrdiff_t elementStep,
                     int n, const GaussianCoefficients& c, const BoundaryMatrix& m) {
    using Kernel = void (*)(GlowPair*, std::ptrdiff_t, std::ptrdiff_t, int,
                            const GaussianCoefficients&, const BoundaryMatrix&);
    // Indexed by line count; the null entry 0 is kept from being called by the range check below.
    static constexpr Kernel kernels[kGroupLines + 1] = {
        nullptr,        filterLines<1>, filterLines<2>, filterLines<3>, filterLines<4>,
        filterLines<5>, filterLines<6>, filterLines<7>, filterLines<8>};
    if (lines > 0 && lines <= kGroupLines) {
        kernels[lines](base, lineStep, elementStep, n, c, m);
    }
}

} // namespace kelix
