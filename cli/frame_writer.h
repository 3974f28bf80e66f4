// Writing a sequence's files while the next frames render. The render thread
// hands each finished frame over (its world traded for a spare one, so no
// pixels are copied); a writer thread of our own encodes the frames one after
// another, in frame order, spreading each over a few threads of its own, and
// renames each into place before it starts the next. So the files there are
// always whole and always the first frames of the list, whatever stops the
// run. The frames in its hands are bounded (the caller says how many), and
// so is the memory.
#pragma once

#include "cli/output.h"
#include "refhost/image_io.h"
#include "refhost/world.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelix::cli {

// Threads that run a refhost::ParallelFor's tasks, the caller's thread
// among them. One loop runs at a time (callers take turns). On Linux the
// threads run at a lower priority than the module's, so that the frame being
// rendered, whose time is that of its slowest band, is not held up by them.
class OutputThreads {
  public:
    explicit OutputThreads(int threads);
    ~OutputThreads();
    OutputThreads(const OutputThreads&) = delete;
    OutputThreads& operator=(const OutputThreads&) = delete;

    void run(int count, const std::function<void(int)>& task);
    refhost::ParallelFor parallelFor() {
        return [this](int count, const std::function<void(int)>& task) {
            run(count, task);
        };
    }

  private:
    void work(std::unique_lock<std::mutex>& lock);
    void stop();

    std::mutex turn_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const std::function<void(int)>* task_ = nullptr;
    int count_ = 0;
    int next_ = 0;
    int done_ = 0;
    std::exception_ptr error_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// A frame to write: the output world taken from the host, or the composed
// image when the effect's output is not the composition as it is.
struct FrameToWrite {
    std::size_t index = 0; // in the frame list
    int frame = 0;
    bool fromWorld = false;
    refhost::World world;
    refhost::Image image;
    std::chrono::steady_clock::time_point started;
    double effectSeconds = 0.0;
};

// A frame whose file is in place.
struct WrittenFrame {
    std::size_t index = 0;
    int frame = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point written;
    double effectSeconds = 0.0;
};

class FrameWriter {
  public:
    FrameWriter(FrameOutput& out, std::array<int, 2> frameRate, std::array<int, 2> pixelAspect,
                int maxInFlight);
    // Waits for the frame being written and drops those not yet started.
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Queues a frame, first waiting while as many as allowed are in flight.
    void submit(FrameToWrite frame);
    // A world back from a written frame, to render the next into (empty
    // when none is spare yet).
    refhost::World spareWorld();

    // The frames written since the last call, in order. `all`: waits until
    // every frame handed over is written or the writing failed.
    std::vector<WrittenFrame> takeWritten(bool all);
    // Why a frame could not be written ("cannot write ..."), once one failed;
    // no later frame is written then.
    std::optional<std::string> failure();

  private:
    void loop();

    FrameOutput& out_;
    const std::array<int, 2> frameRate_;
    const std::array<int, 2> pixelAspect_;
    const std::size_t maxInFlight_;
    OutputThreads threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FrameToWrite> queue_;
    bool busy_ = false; // the writer thread holds a frame
    std::vector<WrittenFrame> written_;
    std::vector<refhost::World> spare_;
    std::optional<std::string> failure_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace kelix::cli
