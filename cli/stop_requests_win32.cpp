// Stop requests as the Windows console sends them. The handler runs on a
// thread of its own, so it may do what a POSIX signal handler may not.
#include "cli/stop_requests.h"

#include "cli/temporary_files.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelix::cli {
namespace {

std::atomic<DWORD> gRequest{0}; // the first event, plus one
int gExitStatus = 1;

BOOL WINAPI onConsoleEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    DWORD none = 0;
    if (interrupt && gRequest.compare_exchange_strong(none, event + 1)) {
        return TRUE; // stop after the frames being written
    }
    if (gRequest.load() == 0) {
        gRequest = event + 1;
    }
    // Files are written on other threads, which run on meanwhile: no new
    // watch starts from here on, and a file made just after the first sweep
    // is caught by the second.
    temporary_files::stoppingAtOnce = true;
    temporary_files::removeAll(std::remove);
    Sleep(20);
    temporary_files::removeAll(std::remove);
    const char* message = interrupt ? "kelix-render: stopped at once by a second interrupt\n"
                                    : "kelix-render: stopped at once: the console is closing\n";
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::_Exit(gExitStatus);
}

// A module that aborts takes the process down while earlier frames may still
// be on their way to disk: their temporary files go with it, then the abort
// goes on as it would have.
extern "C" void onAbort(int sig) {
    temporary_files::stoppingAtOnce = true;
    temporary_files::removeAll(std::remove);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

} // namespace

void installStopHandlers(int exitStatusAtOnce) {
    gExitStatus = exitStatusAtOnce;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    std::signal(SIGABRT, onAbort);
}

const char* stopRequested() {
    switch (gRequest.load()) {
    case 0:
        return nullptr;
    case CTRL_C_EVENT + 1:
        return "Ctrl-C";
    case CTRL_BREAK_EVENT + 1:
        return "Ctrl-Break";
    default:
        return "the console closing";
    }
}

TemporaryFileWatch::TemporaryFileWatch(const std::string& path) {
    while (temporary_files::stoppingAtOnce.load()) {
        Sleep(1000); // the handler ends the process
    }
    slot_ = temporary_files::watch(path);
}

TemporaryFileWatch::~TemporaryFileWatch() {
    temporary_files::unwatch(slot_);
}

} // namespace kelix::cli
