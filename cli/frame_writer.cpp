#include "cli/frame_writer.h"

#include "cli/stop_requests.h"

#include <algorithm>
#include <utility>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kelix::cli {

OutputThreads::OutputThreads(int threads) {
    try {
        for (int i = 0; i < threads; ++i) {
            threads_.emplace_back([this] {
#if defined(__linux__)
                // The lowest priority, a nice value of this thread's own (Linux
                // keeps one per thread): the module's workers come first.
                const auto self = static_cast<id_t>(::syscall(SYS_gettid));
                ::setpriority(PRIO_PROCESS, self, 19);
#endif
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    wake_.wait(lock, [&] { return stop_ || (task_ != nullptr && next_ < count_); });
                    if (stop_) {
                        return;
                    }
                    work(lock);
                }
            });
        }
    } catch (...) {
        stop(); // a thread that could not start: end those that did
        throw;
    }
}

OutputThreads::~OutputThreads() {
    stop();
}

void OutputThreads::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
    threads_.clear();
}

void OutputThreads::work(std::unique_lock<std::mutex>& lock) {
    while (task_ != nullptr && next_ < count_) {
        const int i = next_++;
        const std::function<void(int)>& task = *task_;
        lock.unlock();
        std::exception_ptr error;
        try {
            task(i);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !error_) {
            error_ = error;
        }
        if (++done_ == count_) {
            finished_.notify_all();
        }
    }
}

void OutputThreads::run(int count, const std::function<void(int)>& task) {
    if (count <= 0) {
        return;
    }
    const std::lock_guard<std::mutex> turn(turn_);
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    done_ = 0;
    error_ = nullptr;
    wake_.notify_all();
    work(lock);
    finished_.wait(lock, [&] { return done_ == count_; });
    task_ = nullptr;
    if (error_) {
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

namespace {

// The writer's helpers: as many as there are processors besides the
// writer's own thread (they wait at a lower priority while the module works).
int helperThreads() {
    return refhost::usableProcessors() - 1;
}

} // namespace

FrameWriter::FrameWriter(FrameOutput& out, std::array<int, 2> frameRate,
                         std::array<int, 2> pixelAspect, int maxInFlight)
    : out_(out), frameRate_(frameRate), pixelAspect_(pixelAspect),
      maxInFlight_(static_cast<std::size_t>(std::max(1, maxInFlight))), threads_(helperThreads()),
      thread_([this] { loop(); }) {}

FrameWriter::~FrameWriter() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void FrameWriter::submit(FrameToWrite frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
        return failure_.has_value() || queue_.size() + (busy_ ? 1 : 0) < maxInFlight_;
    });
    if (failure_) {
        return; // nothing more is written
    }
    queue_.push_back(std::move(frame));
    changed_.notify_all();
}

refhost::World FrameWriter::spareWorld() {
    const std::lock_guard<std::mutex> lock(mutex_);
    refhost::World world;
    if (!spare_.empty()) {
        world.swap(spare_.back());
        spare_.pop_back();
    }
    return world;
}

std::vector<WrittenFrame> FrameWriter::takeWritten(bool all) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (all) {
        changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }
    return std::exchange(written_, {});
}

std::optional<std::string> FrameWriter::failure() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void FrameWriter::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) {
            return;
        }
        FrameToWrite frame = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        std::optional<std::string> error;
        const std::string path = out_.pathOf(frame.frame);
        try {
            // A name of its own for each frame: the frames after it may be
            // in flight in the same folder.
            refhost::WriteSetup setup;
            setup.temporary = refhost::temporaryPathFor(path, frame.index);
            setup.parallel = threads_.parallelFor();
            const TemporaryFileWatch watch(setup.temporary);
            if (frame.fromWorld) {
                out_.write(frame.world, frame.frame, frameRate_, pixelAspect_, setup);
            } else {
                out_.write(std::move(frame.image), frame.frame, frameRate_, pixelAspect_, setup);
            }
        } catch (const refhost::ImageIoError& e) {
            error = e.what();
        } catch (const std::exception& e) {
            error = "cannot write " + path + ": " + e.what();
        }
        const auto now = std::chrono::steady_clock::now();
        lock.lock();
        busy_ = false;
        if (error) {
            failure_ = error;
            queue_.clear(); // later frames are not written after one that failed
        } else {
            written_.push_back({frame.index, frame.frame, frame.started, now, frame.effectSeconds});
            if (frame.fromWorld) {
                spare_.push_back(std::move(frame.world));
            }
        }
        changed_.notify_all();
    }
}

} // namespace kelix::cli
