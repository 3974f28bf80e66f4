// Single-precision maths that gives the same bits on every system.
//
// The C libraries round powf, sinf, cosf, atan2f and log2f differently
// (glibc's atan2f is off by one unit in the last place for about one
// argument in six, mingw-w64's functions are the double ones rounded), so a
// frame that goes through them would differ between the Linux and the
// Windows build. These are our own: each evaluates in double precision with
// nothing but IEEE additions, multiplications, divisions and square roots,
// and rounds once to float. The result is the correctly rounded value but
// for the rarest of ties, and it is the same on every system built with
// -ffp-contract=off. Special values (NaN, infinities, signed zeros, negative
// bases) follow the C standard's rules for the float functions.
#pragma once

#include <cstdint>

namespace kelix::portable {

float powf(float x, float y);
float sinf(float x);
float cosf(float x);
float atan2f(float y, float x);
float log2f(float x);

// powf(v[i], y) for four neighbouring values, in place, with exactly the
// bits of four powf calls. The usual lanes (a positive finite base other
// than 1, a finite non-zero exponent) take powf's arithmetic two at a time in
// SSE2 double precision, the same operations in the same order; the others
// go through powf, and there a value with the bits of the one before it takes
// that one's result (flat areas repeat a value, and powf depends on nothing
// but the bits of its arguments).
void powfInPlace4(float (&v)[4], float y);

} // namespace kelix::portable
