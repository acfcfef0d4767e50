// The bands of the pool: as many as the allowed cores give, at most maxSynthesisBands, and in a
// fresh process under an affinity mask one thread for each, with the plain loop's bytes.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "cores.h"
#include "synthesis.h"
#include "synthesis_cases.h"

using namespace synthesistest;

namespace {

struct CoreCase {
    uint32_t affinity;
    uint32_t quota;
    uint32_t cores;
    uint32_t bands;
};

TEST(AllowedCores, AffinityWithinQuotaThenAtMostMaxBands) {
    const CoreCase cases[] = {
        {1, 0, 1, 1},  {1, 4, 1, 1},   {3, 0, 3, 3}, {3, 2, 2, 2},  {15, 0, 15, 8},
        {15, 1, 1, 1}, {2, 200, 2, 2}, {0, 0, 1, 1}, {64, 9, 9, 8}, {8, 8, 8, 8},
    };
    for (const CoreCase& c : cases) {
        const uint32_t cores = coresWithinQuota(c.affinity, c.quota);
        EXPECT_EQ(cores, c.cores) << c.affinity << " in the mask, quota " << c.quota;
        EXPECT_EQ(synthesisBandsFor(cores), c.bands) << cores << " cores";
    }
    EXPECT_EQ(synthesisBandsFor(0), 1u);
    EXPECT_GE(allowedCores(), 1u);
}

// The pool of a fresh process started under an affinity mask of n CPUs, as
// tests/tools/synthesis_bands reports it.
struct PoolReport {
    unsigned bands = 0;
    unsigned threads = 0;
    unsigned allowed = 0;
    int same = -1;
};

// The first n CPUs this test may run on, or an empty set when it has fewer.
bool firstCpus(unsigned n, cpu_set_t& set) {
    cpu_set_t own;
    CPU_ZERO(&own);
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof own, &own) != 0) {
        return false;
    }
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &set);
            ++taken;
        }
    }
    return taken == n;
}

::testing::AssertionResult runProbe(const cpu_set_t& set, PoolReport& report) {
    int out[2];
    if (pipe(out) != 0) {
        return ::testing::AssertionFailure() << "no pipe";
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only system calls between fork and exec: the test process may have threads.
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            _exit(126);
        }
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(SYNTHESIS_BANDS_PATH, SYNTHESIS_BANDS_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    if (child < 0) {
        close(out[0]);
        return ::testing::AssertionFailure() << "no fork";
    }
    std::string text;
    char buffer[256];
    ssize_t count = 0;
    while ((count = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(count));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return ::testing::AssertionFailure() << "synthesis_bands ended with status " << status;
    }
    if (sscanf(text.c_str(), "bands %u threads %u allowed %u same %d", &report.bands,
               &report.threads, &report.allowed, &report.same) != 4) {
        return ::testing::AssertionFailure() << "unexpected report: " << text;
    }
    return ::testing::AssertionSuccess();
}

class PoolUnderAffinity : public ::testing::TestWithParam<unsigned> {};

// One allowed core: the calling thread makes every image, and no thread is started. More:
// one band per allowed core, never more, unless a CPU quota on this machine allows fewer.
// Whatever the count, the bytes are the plain loop's.
TEST_P(PoolUnderAffinity, BandsFollowTheMask) {
    const unsigned n = GetParam();
    cpu_set_t set;
    if (!firstCpus(n, set)) {
        GTEST_SKIP() << "this test runs on fewer than " << n << " CPUs";
    }
    PoolReport report;
    ASSERT_TRUE(runProbe(set, report));
    EXPECT_EQ(report.same, 1);
    EXPECT_GE(report.bands, 1u);
    EXPECT_LE(report.bands, n);
    EXPECT_LE(report.allowed, n);
    // The probe runs no thread of its own: its threads are the caller and the pool's workers.
    EXPECT_EQ(report.threads, report.bands);
    if (n == 1) {
        EXPECT_EQ(report.threads, 1u);
    }
    const uint32_t quota = cgroupQuotaCores(fileText("/proc/self/cgroup"), "/sys/fs/cgroup");
    if (quota == 0 || quota >= n) {
        EXPECT_EQ(report.bands, n < maxSynthesisBands ? n : maxSynthesisBands);
        EXPECT_EQ(report.allowed, n);
    }
}

INSTANTIATE_TEST_SUITE_P(Cpus, PoolUnderAffinity, ::testing::Values(1u, 2u, 3u, 9u),
                         [](const auto& info) { return std::to_string(info.param) + "_cpus"; });

}  // namespace
