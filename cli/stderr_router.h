// While frames render, the plug-in writes to standard error: its version
// banner, one " Video processing time: " line per frame, and, if it ever
// faults, the crash message. The router takes standard error over with a pipe
// so these never garble the progress line: timing lines are counted and
// dropped, the banner is dropped, anything else (a crash message) is passed on
// whole, above the progress line.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace kelix::cli {

class StderrRouter {
  public:
    StderrRouter();
    ~StderrRouter(); // gives standard error back, passing on what is pending
    StderrRouter(const StderrRouter&) = delete;
    StderrRouter& operator=(const StderrRouter&) = delete;

    // Writes our own text to the real standard error.
    void write(const std::string& text);
    // The progress line: redrawn in place on a terminal, never written otherwise.
    void progress(const std::string& line);
    void clearProgress();
    bool terminal() const { return terminal_; }
    int timingLines() const { return timingLines_.load(); }

  private:
    void pump();
    void handleLine(std::string line);

    int realFd_ = -1;
    int pipeRead_ = -1;
    bool terminal_ = false;
    std::mutex mutex_;
    std::string progressLine_;
    std::atomic<int> timingLines_{0};
    std::thread reader_;
};

} // namespace kelix::cli
