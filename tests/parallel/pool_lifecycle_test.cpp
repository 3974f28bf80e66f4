// Pool start-up and shutdown, each scenario in a fresh process (see
// probe/pool_probe_main.cpp) so that a hang at unload or exit is caught by a
// deadline here instead of stalling the suite.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

struct ProbeRun {
    bool finished = false; // false: killed at the deadline
    int status = 0;
    std::string output;
};

// Runs the probe program with `scenario`, optionally on a restricted CPU set.
ProbeRun runProbe(const char* scenario, const cpu_set_t* cpus = nullptr) {
    constexpr auto kDeadline = std::chrono::seconds(60);
    ProbeRun run;
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (cpus != nullptr && sched_setaffinity(0, sizeof(*cpus), cpus) != 0) {
            _exit(126);
        }
        execl(KELIX_POOL_PROBE, KELIX_POOL_PROBE, scenario, KELIX_POOL_PROBE_MODULE,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    bool eof = false;
    while (!run.finished && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        poll(&p, 1, 20);
        char buffer[256];
        ssize_t n;
        while (!eof && (n = read(out[0], buffer, sizeof buffer)) != -1) {
            if (n == 0) {
                eof = true;
            }
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
        run.finished = waitpid(pid, &run.status, WNOHANG) == pid;
    }
    if (!run.finished) {
        kill(pid, SIGKILL);
        waitpid(pid, &run.status, 0);
    }
    close(out[0]);
    return run;
}

void expectCleanExit(const ProbeRun& run, const std::string& expectedOutput) {
    ASSERT_TRUE(run.finished) << "hung, killed at the deadline; output so far: " << run.output;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "status " << run.status << ", output: " << run.output;
    EXPECT_EQ(run.output, expectedOutput);
}

TEST(PoolLifecycle, UnloadingTheModuleWakesAndJoinsIdleWorkers) {
    expectCleanExit(runProbe("unload"), "OK\n");
}

TEST(PoolLifecycle, ProcessExitsCleanlyWithThePoolRunning) {
    for (const char* scenario : {"module-exit", "static-exit"}) {
        SCOPED_TRACE(scenario);
        expectCleanExit(runProbe(scenario), "OK\n");
    }
}

TEST(PoolLifecycle, OneWorkerPerCpuOfTheAffinityMask) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
    expectCleanExit(runProbe("workers"), std::to_string(CPU_COUNT(&mine)) + "\n");
    EXPECT_EQ(kelix::platform::processorCount(), CPU_COUNT(&mine));

    // Like `taskset -c` with the first two (or the only) CPUs we may use.
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    }
    expectCleanExit(runProbe("workers", &some), std::to_string(CPU_COUNT(&some)) + "\n");
}

TEST(PoolLifecycle, FailedThreadStartThrowsAndTheNextCallTriesAgain) {
    const ProbeRun run = runProbe("retry");
    if (run.output.rfind("SKIP", 0) == 0) {
        GTEST_SKIP() << run.output;
    }
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
    expectCleanExit(run, "OK " + std::to_string(CPU_COUNT(&mine)) + "\n");
}

} // namespace
