// Operating-system services the effect needs, behind one small interface.
// The effect was designed against Windows services; each function here is the
// POSIX substitute for one of them.
#pragma once

#include <cstdint>

namespace kelix::platform {

// Number of logical processors this process may run on: the CPUs of its
// affinity mask, so `taskset -c 0-3` limits the worker pool to four threads.
// Never 0 in practice; 0 only when the system cannot tell.
int processorCount();

// Monotonic clock in nanoseconds (CLOCK_MONOTONIC); only differences mean anything.
std::int64_t monotonicNanoseconds();

// The debugger output channel: the text is written to standard error as is
// (the caller supplies the line feed). Safe to call from any thread.
void debuggerOutput(const char* text);

} // namespace kelix::platform
