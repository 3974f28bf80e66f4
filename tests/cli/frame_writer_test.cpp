// The threads a sequence's files are written on.
#include "cli/frame_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace kelix::cli {
namespace {

// Every task runs once, whatever the number of helpers (none: the caller
// alone), loop after loop; a task's exception comes out of run() once every
// task has ended, and the threads serve the next loop.
TEST(OutputThreads, RunEachTaskOnceAndPassOnAFailure) {
    for (int helpers : {0, 3}) {
        SCOPED_TRACE(helpers);
        OutputThreads threads(helpers);
        for (int round = 0; round < 50; ++round) {
            std::vector<std::atomic<int>> runs(37);
            threads.run(37, [&](int i) { ++runs[static_cast<std::size_t>(i)]; });
            for (const auto& r : runs) {
                ASSERT_EQ(r.load(), 1) << "round " << round;
            }
        }
        std::atomic<int> ran{0};
        EXPECT_THROW(threads.run(20,
                                 [&](int i) {
                                     ++ran;
                                     if (i == 5) {
                                         throw std::runtime_error("a task failed");
                                     }
                                 }),
                     std::runtime_error);
        EXPECT_EQ(ran.load(), 20);
        int after = 0;
        threads.run(1, [&](int) { ++after; });
        EXPECT_EQ(after, 1);
    }
}

} // namespace
} // namespace kelix::cli
