// The guard driven directly: faults of every kind inside a region are
// reported once and recovered; everything that is not ours goes to the
// handler that was there before.
#include "crash/crash_guard.h"

#include "crash_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

using crashtest::ScratchHome;

struct FaultCase {
    const char* name;
    void (*fault)();
    int signal;
};

const FaultCase kFaults[] = {
    {"null pointer read", crashtest::readNullPointer, SIGSEGV},
    {"write through a pointer to nowhere", crashtest::writeProtectedPage, SIGSEGV},
    {"integer division by zero", [] { crashtest::divideByZero(7); }, SIGFPE},
    {"illegal instruction", crashtest::executeIllegalInstruction, SIGILL},
    {"read past the end of a file mapping", crashtest::readTruncatedMapping, SIGBUS},
    {"stack overflow", [] { crashtest::overflowStack(0); }, SIGSEGV},
};

// Each case runs on a thread of its own that has never entered a region,
// as a host thread would: the guard must give it an alternate stack.
TEST(CrashGuard, EachKindOfFaultIsReportedOnceAndTheNextRegionRuns) {
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.name);
        ScratchHome home;
        struct Outcome {
            const FaultCase* c;
            bool faulted = true, next = false;
        } outcome{&c};
        ::testing::internal::CaptureStderr();
        crashtest::runOnSmallStackThread(
            [](void* p) {
                auto* o = static_cast<Outcome*>(p);
                o->faulted = !kelix::runGuarded(o->c->fault);
                o->next = kelix::runGuarded([] {});
            },
            &outcome);
        const auto messages =
            crashtest::crashMessageFiles(::testing::internal::GetCapturedStderr());

        EXPECT_TRUE(outcome.faulted);
        EXPECT_TRUE(outcome.next);
        const auto dumps = home.dumps();
        ASSERT_EQ(dumps.size(), 1u);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], dumps[0].string());
        const crashtest::DumpFile dump = crashtest::readDump(dumps[0]);
        EXPECT_EQ(dump.signal, static_cast<std::uint32_t>(c.signal));
    }
}

// A host thread may come with an alternate stack of its own that is too
// small for the report: the guard uses a larger one instead.
TEST(CrashGuard, AThreadWhoseAlternateStackIsTooSmallStillSurvivesAStackOverflow) {
    ScratchHome home;
    struct Outcome {
        bool faulted = false, next = false;
        std::size_t stackDuringRegion = 0;
    } outcome;
    ::testing::internal::CaptureStderr();
    crashtest::runOnSmallStackThread(
        [](void* p) {
            auto* o = static_cast<Outcome*>(p);
            constexpr std::size_t kSmall = 8192;
            void* small =
                mmap(nullptr, kSmall, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            stack_t hosts{};
            hosts.ss_sp = small;
            hosts.ss_size = kSmall;
            sigaltstack(&hosts, nullptr);
            o->faulted = !kelix::runGuarded([] { crashtest::overflowStack(0); });
            o->next = kelix::runGuarded([] {});
            stack_t current{};
            sigaltstack(nullptr, &current);
            o->stackDuringRegion = current.ss_size;
        },
        &outcome);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.faulted);
    EXPECT_TRUE(outcome.next);
    EXPECT_GT(outcome.stackDuringRegion, 8192u);
    EXPECT_EQ(home.dumps().size(), 1u);
}

TEST(CrashGuard, AFaultLeavesOnlyTheInnermostRegion) {
    ScratchHome home;
    ::testing::internal::CaptureStderr();
    bool innerFinished = true, afterInner = false;
    const bool outerFinished = kelix::runGuarded([&] {
        innerFinished = kelix::runGuarded(crashtest::readNullPointer);
        afterInner = true;
    });
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(innerFinished);
    EXPECT_TRUE(afterInner);
    EXPECT_TRUE(outerFinished);
}

TEST(CrashGuard, TwoThreadsFaultingAtOnceWriteTwoFiles) {
    ScratchHome home;
    ::testing::internal::CaptureStderr();
    std::atomic<int> ready{0};
    auto body = [](void* p) {
        auto* count = static_cast<std::atomic<int>*>(p);
        count->fetch_add(1);
        while (count->load() < 2) {
        }
        kelix::runGuarded(crashtest::readNullPointer);
    };
    std::thread first([&] { crashtest::runOnSmallStackThread(body, &ready); });
    crashtest::runOnSmallStackThread(body, &ready);
    first.join();
    const auto messages = crashtest::crashMessageFiles(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(home.dumps().size(), 2u);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0], messages[1]);
}

struct PreviousHandlerTest : ::testing::Test {
    crashtest::PreviousHandler previous;
    static int calls() { return crashtest::PreviousHandler::calls(); }
    static bool escapedToPrevious(const std::function<void()>& body) {
        return crashtest::PreviousHandler::escapedToPrevious(body);
    }
};

TEST_F(PreviousHandlerTest, TakesFaultsOutsideAnyRegion) {
    ScratchHome home;
    EXPECT_TRUE(escapedToPrevious(crashtest::readNullPointer));
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(crashtest::PreviousHandler::lastSignal(), SIGSEGV);
    EXPECT_TRUE(home.dumps().empty());
}

TEST_F(PreviousHandlerTest, TakesSignalsSentInsideARegion) {
    ScratchHome home;
    struct Sent {
        const char* how;
        int code;
    };
    // kill, sigqueue and tgkill, each aimed at this thread.
    for (const Sent& s :
         {Sent{"kill", SI_USER}, Sent{"sigqueue", SI_QUEUE}, Sent{"tgkill", SI_TKILL}}) {
        SCOPED_TRACE(s.how);
        crashtest::PreviousHandler::resetCalls();
        bool finished = false;
        const bool returned = kelix::runGuarded([&] {
            siginfo_t info{};
            info.si_signo = SIGSEGV;
            info.si_code = s.code;
            info.si_pid = getpid();
            syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), SIGSEGV, &info);
            finished = true;
        });
        EXPECT_TRUE(returned);
        EXPECT_TRUE(finished);
        EXPECT_EQ(calls(), 1);
        EXPECT_EQ(crashtest::PreviousHandler::lastCode(), s.code);
    }
    EXPECT_TRUE(home.dumps().empty());
}

TEST_F(PreviousHandlerTest, TakesAFaultWhileTheReportIsWrittenAndTheGuardStillWorksAfter) {
    ScratchHome home;
    // The report reads the environment first; an environment block that
    // points nowhere makes the report itself fault.
    char** const goodEnvironment = environ;
    ::testing::internal::CaptureStderr();
    const bool escaped = escapedToPrevious([] {
        kelix::runGuarded([] {
            environ = reinterpret_cast<char**>(crashtest::protectedPage());
            crashtest::readNullPointer();
        });
    });
    environ = goodEnvironment;
    EXPECT_TRUE(escaped);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(crashtest::PreviousHandler::lastSignal(), SIGSEGV);

    crashtest::PreviousHandler::resetCalls();
    EXPECT_FALSE(kelix::runGuarded(crashtest::readNullPointer));
    const auto messages = crashtest::crashMessageFiles(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(calls(), 0);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(home.dumps().size(), 1u);
}

TEST_F(PreviousHandlerTest, AnExceptionThroughARegionClosesIt) {
    EXPECT_THROW(kelix::runGuarded([] { throw std::runtime_error("passes through"); }),
                 std::runtime_error);
    // Had the region stayed open, this fault would jump into its dead frame.
    EXPECT_TRUE(escapedToPrevious(crashtest::readNullPointer));
    EXPECT_EQ(calls(), 1);
}

} // namespace
