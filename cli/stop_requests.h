// Stopping a render from outside: Ctrl-C, a terminal that hangs up, a farm
// that cancels a job. The first request asks the render to stop after the
// frames being written; a second one stops it at once. The images being
// written are then only their temporary files, which are removed, and the
// process exits with the status given.
//
// POSIX: SIGINT, SIGTERM and SIGHUP. Windows: the console's Ctrl-C and
// Ctrl-Break; a console that closes (or a logoff or shutdown) stops at once,
// since Windows ends the process moments after telling it.
#pragma once

#include <string>

namespace kelix::cli {

void installStopHandlers(int exitStatusAtOnce);

// The first request's name ("SIGINT", "Ctrl-C", ...), or nullptr while none
// has come.
const char* stopRequested();

// While a file is written, a stop at once removes its temporary name. Several
// may be watched at once, from any threads (up to kTemporaryFileSlots; one
// beyond them goes unwatched). Once a stop at once has begun, a new watch
// waits for the process to end rather than let a file be made.
inline constexpr int kTemporaryFileSlots = 8;
class TemporaryFileWatch {
  public:
    explicit TemporaryFileWatch(const std::string& path);
    ~TemporaryFileWatch();
    TemporaryFileWatch(const TemporaryFileWatch&) = delete;
    TemporaryFileWatch& operator=(const TemporaryFileWatch&) = delete;

  private:
    int slot_ = -1;
};

} // namespace kelix::cli
