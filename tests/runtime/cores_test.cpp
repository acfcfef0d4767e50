#include "cores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The CPU quota from the text of cpu.max (and of cgroup v1's two files, joined): rounded up,
// at least one core, 0 for no quota or for text that is not a quota.
struct QuotaText {
    const char* text;
    uint32_t cores;
};

TEST(CpuMaxCores, QuotaOverPeriodRoundedUp) {
    const QuotaText cases[] = {
        {"max 100000\n", 0},
        {"max", 0},
        {"100000 100000\n", 1},
        {"150000 100000\n", 2},
        {"200000 100000", 2},
        {"200001 100000", 3},
        {"50000 100000\n", 1},
        {"1000 100000\n", 1},
        {"300000 50000\n", 6},
        {"-1 100000", 0},
        {"-1\n 100000\n", 0},
        {"300000\n 100000\n", 3},
        {"100000 0", 0},
        {"100000", 0},
        {"", 0},
        {"twelve 100000", 0},
        {"100000 100000 7", 0},
        {"99999999999999999999999 100000", 0},
        {"18446744073709551615 1", 65536},
    };
    for (const QuotaText& c : cases) {
        EXPECT_EQ(cpuMaxCores(c.text), c.cores) << '"' << c.text << '"';
    }
}

// A small cgroup tree of the test's own: files written where the case names them, under a
// fresh mount root.
class CgroupTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root = ::testing::TempDir() + "cgroups_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        made.push_back(root);
    }
    void TearDown() override {
        for (auto file = written.rbegin(); file != written.rend(); ++file) {
            std::remove(file->c_str());
        }
        for (auto dir = made.rbegin(); dir != made.rend(); ++dir) {
            rmdir(dir->c_str());
        }
    }

    // Writes text to root + path, making the folders on the way.
    void write(const std::string& path, const char* text) {
        for (size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            const std::string dir = root + path.substr(0, slash);
            if (mkdir(dir.c_str(), 0700) == 0) {
                made.push_back(dir);
            }
        }
        const std::string file = root + path;
        FILE* f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr) << file;
        fputs(text, f);
        fclose(f);
        written.push_back(file);
    }

    std::string root;
    std::vector<std::string> made;
    std::vector<std::string> written;
};

TEST_F(CgroupTree, NoFilesNoQuota) {
    EXPECT_EQ(cgroupQuotaCores("0::/user.slice/session-1.scope\n", root), 0u);
    EXPECT_EQ(cgroupQuotaCores("", root), 0u);
}

TEST_F(CgroupTree, OwnQuota) {
    write("/app/cpu.max", "250000 100000\n");
    EXPECT_EQ(cgroupQuotaCores("0::/app\n", root), 3u);
}

// A quota on a parent holds for the cgroups below it, whichever is tighter.
TEST_F(CgroupTree, TightestOnTheWayToTheRoot) {
    write("/a/cpu.max", "200000 100000\n");
    write("/a/b/cpu.max", "max 100000\n");
    write("/a/b/c/cpu.max", "400000 100000\n");
    EXPECT_EQ(cgroupQuotaCores("0::/a/b/c\n", root), 2u);
    write("/a/b/c/d/cpu.max", "50000 100000\n");
    EXPECT_EQ(cgroupQuotaCores("0::/a/b/c/d\n", root), 1u);
}

// In a container the process's cgroup is the namespace's root, "/": its cpu.max lies at the
// mount root itself.
TEST_F(CgroupTree, ContainerRoot) {
    write("/cpu.max", "150000 100000\n");
    EXPECT_EQ(cgroupQuotaCores("0::/\n", root), 2u);
}

TEST_F(CgroupTree, VersionOneCpuController) {
    write("/cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n");
    write("/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
    write("/cpu,cpuacct/free/cpu.cfs_quota_us", "-1\n");
    write("/cpu,cpuacct/free/cpu.cfs_period_us", "100000\n");
    // The memory controller's line and the v2 line of a hybrid system say nothing of the CPU.
    EXPECT_EQ(cgroupQuotaCores("4:memory:/job\n3:cpu,cpuacct:/job\n0::/\n", root), 3u);
    EXPECT_EQ(cgroupQuotaCores("3:cpu,cpuacct:/free\n", root), 0u);
    EXPECT_EQ(cgroupQuotaCores("3:cpuacct,cpu:/job\n", root), 0u) << "another folder's name";
}

TEST_F(CgroupTree, BothVersionsTheTighterWins) {
    write("/cpu/job/cpu.cfs_quota_us", "300000\n");
    write("/cpu/job/cpu.cfs_period_us", "100000\n");
    write("/job/cpu.max", "120000 100000\n");
    EXPECT_EQ(cgroupQuotaCores("1:cpu:/job\n0::/job\n", root), 2u);
}

TEST_F(CgroupTree, LinesNotUnderstoodAreLeftOut) {
    write("/app/cpu.max", "250000 100000\n");
    EXPECT_EQ(cgroupQuotaCores("garbage\n0:\n0::\n0::relative\n0::/app", root), 3u);
}

}  // namespace
