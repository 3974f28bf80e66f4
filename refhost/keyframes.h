// Finding the keyframes around a time, shared by every animated value of the
// reference host (control streams, mask outlines).
#pragma once

#include "hostapi/ae_effect.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace refhost {

// Throws std::invalid_argument for a time scale of 0 (no time is meant by it).
inline void requireTimeScale(A_Time t) {
    if (t.scale == 0) {
        throw std::invalid_argument("time with a time scale of 0");
    }
}

// Exact comparison of value / scale fractions: both products fit in 64 bits.
inline int compareTimes(A_Time a, A_Time b) {
    const std::int64_t left = std::int64_t{a.value} * b.scale;
    const std::int64_t right = std::int64_t{b.value} * a.scale;
    return left < right ? -1 : left > right ? 1 : 0;
}

// The keyframes on either side of a time and how far it lies between them.
template <typename Key>
struct KeySpan {
    const Key* before = nullptr; // latest at or before the time (later in the array wins ties)
    const Key* after = nullptr;  // earliest after it
    // 0 at `before`, towards 1 at `after`; 0 when either is missing. Formed
    // from exact integer differences, so a time a quarter of the way between
    // two keyframes gives exactly 0.25.
    double fraction = 0.0;
};

// `Key` has an A_Time member `time`; keys may come in any order. Throws
// std::invalid_argument when `t` or a key has a time scale of 0.
template <typename Key>
KeySpan<Key> keySpanAt(const std::vector<Key>& keys, A_Time t) {
    requireTimeScale(t);
    KeySpan<Key> span;
    for (const Key& k : keys) {
        requireTimeScale(k.time);
        if (compareTimes(k.time, t) <= 0) {
            if (span.before == nullptr || compareTimes(k.time, span.before->time) >= 0) {
                span.before = &k;
            }
        } else if (span.after == nullptr || compareTimes(k.time, span.after->time) < 0) {
            span.after = &k;
        }
    }
    if (span.before != nullptr && span.after != nullptr) {
        const A_Time b = span.before->time, a = span.after->time;
        // (t - b) / (a - b) over the common denominator of all three scales.
        using Wide = __int128;
        const Wide num = (Wide{t.value} * b.scale - Wide{b.value} * t.scale) * a.scale;
        const Wide den = (Wide{a.value} * b.scale - Wide{b.value} * a.scale) * t.scale;
        span.fraction = static_cast<double>(num) / static_cast<double>(den);
    }
    return span;
}

inline double mix(double a, double b, double f) {
    return a + (b - a) * f;
}

} // namespace refhost
