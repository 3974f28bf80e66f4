// The temporary files a stop at once removes, shared by both platforms' stop
// handlers. Fixed slots, so that a handler (a POSIX signal handler may not
// allocate) only reads them: a slot's path is written while its state is
// Filling and read only once it is Set; the atomics are lock-free, which
// makes them safe in a signal handler.
#pragma once

#include "cli/stop_requests.h"

#include <atomic>
#include <cstring>
#include <string>

namespace kelix::cli::temporary_files {

enum State : int { Free, Filling, Set };
struct Slot {
    std::atomic<int> state{Free};
    char path[32768];
};
inline Slot slots[kTemporaryFileSlots];
// Set by a stop at once: from then on no new watch may begin.
inline std::atomic<bool> stoppingAtOnce{false};

// `remove(path)` for each watched file.
template <class Remove>
void removeAll(Remove remove) {
    for (Slot& s : slots) {
        if (s.state.load() == Set) {
            remove(s.path);
        }
    }
}

// The slot now holding `path`, or -1 when none is free (or it is too long).
inline int watch(const std::string& path) {
    if (path.empty() || path.size() >= sizeof slots[0].path) {
        return -1;
    }
    for (int i = 0; i < kTemporaryFileSlots; ++i) {
        int expected = Free;
        if (slots[i].state.compare_exchange_strong(expected, Filling)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state = Set;
            return i;
        }
    }
    return -1;
}

inline void unwatch(int slot) {
    if (slot >= 0) {
        slots[slot].state = Free;
    }
}

} // namespace kelix::cli::temporary_files
