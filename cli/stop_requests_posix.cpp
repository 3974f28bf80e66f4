// Stop requests as POSIX signals: SIGINT, SIGTERM and SIGHUP.
#include "cli/stop_requests.h"

#include "cli/temporary_files.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace kelix::cli {
namespace {

volatile std::sig_atomic_t gRequest = 0; // the first signal's number
volatile std::sig_atomic_t gExitStatus = 1;

extern "C" void onStopSignal(int sig) {
    if (gRequest == 0) {
        gRequest = sig;
        return;
    }
    // Files are written on other threads, which run on while this handler
    // does: no new watch starts from here on, and a file made just after the
    // first sweep (its watch begun just before) is caught by the second.
    temporary_files::stoppingAtOnce = true;
    temporary_files::removeAll(::unlink);
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    temporary_files::removeAll(::unlink);
    const char message[] = "kelix-render: stopped at once by a second interrupt\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(gExitStatus);
}

// A module that aborts takes the process down while earlier frames may still
// be on their way to disk: their temporary files go with it, then the abort
// goes on as it would have.
extern "C" void onAbort(int sig) {
    temporary_files::stoppingAtOnce = true;
    temporary_files::removeAll(::unlink);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void installStopHandlers(int exitStatusAtOnce) {
    gExitStatus = exitStatusAtOnce;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
    struct sigaction abortAction {};
    abortAction.sa_handler = onAbort;
    sigemptyset(&abortAction.sa_mask);
    sigaction(SIGABRT, &abortAction, nullptr);
    // A reader of -o - that goes away is a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
}

const char* stopRequested() {
    switch (gRequest) {
    case 0:
        return nullptr;
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

TemporaryFileWatch::TemporaryFileWatch(const std::string& path) {
    while (temporary_files::stoppingAtOnce.load()) {
        ::pause(); // the handler ends the process
    }
    slot_ = temporary_files::watch(path);
}

TemporaryFileWatch::~TemporaryFileWatch() {
    temporary_files::unwatch(slot_);
}

} // namespace kelix::cli
