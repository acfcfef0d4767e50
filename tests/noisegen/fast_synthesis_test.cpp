#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "channel_edges.h"
#include "generator.h"
#include "noise.h"
#include "noise_state.h"
#include "synthesis.h"
#include "test_support.h"

using Bytes = std::vector<unsigned char>;

namespace {

constexpr size_t imageByteCount = size_t{imageWidth} * imageHeight * 3;
constexpr float infinity = std::numeric_limits<float>::infinity();

Bytes bytesOf(const Image& image) {
    return Bytes(image.pixels, image.pixels + imageByteCount);
}

// Names the first differing pixel instead of printing two whole images.
::testing::AssertionResult sameImage(const Bytes& fast, const Bytes& reference) {
    for (size_t i = 0; i < imageByteCount; ++i) {
        if (fast[i] != reference[i]) {
            const size_t pixel = i / 3;
            return ::testing::AssertionFailure()
                   << "column " << pixel % imageWidth << ", row " << pixel / imageWidth
                   << ", channel " << i % 3 << ": " << int{fast[i]} << " instead of "
                   << int{reference[i]};
        }
    }
    return ::testing::AssertionSuccess();
}

Bytes referenceBytes(const NoiseSettings& settings) {
    Image image(imageWidth, imageHeight);
    synthesizeNoiseImageReference(settings, image);
    return bytesOf(image);
}

Bytes fastBytes(const NoiseSettings& settings) {
    Image image(imageWidth, imageHeight);
    synthesizeNoiseImage(settings, image);
    return bytesOf(image);
}

// One Highway target of the synthesis: each case restricts the targets to it alone, so that
// the dispatch takes it, and checks that it did.
struct Target {
    int64_t bit;
};

void PrintTo(const Target& t, std::ostream* os) {
    *os << hwy::TargetName(t.bit);
}

// Every target this build compiled the synthesis for and this processor runs, from the
// widest down; printed once, so that a run's log says what it covered.
std::vector<Target> targetsOfThisMachine() {
    std::vector<Target> targets;
    const int64_t runnable = hwy::SupportedTargets() & synthesisTargets();
    for (int64_t rest = runnable; rest != 0; rest &= rest - 1) {
        targets.push_back(Target{rest & -rest});
    }
    std::string names;
    for (const Target& t : targets) {
        names += std::string(names.empty() ? "" : ", ") + hwy::TargetName(t.bit);
    }
    printf("Synthesis targets compiled and supported here: %s\n", names.c_str());
    return targets;
}

const std::vector<Target>& machineTargets() {
    static const std::vector<Target> targets = targetsOfThisMachine();
    return targets;
}

// Makes the dispatch take one target while it lives, and every supported one again after.
class OnlyTarget {
  public:
    explicit OnlyTarget(const Target& target) { hwy::SetSupportedTargetsForTest(target.bit); }
    ~OnlyTarget() { hwy::SetSupportedTargetsForTest(0); }
    OnlyTarget(const OnlyTarget&) = delete;
    OnlyTarget& operator=(const OnlyTarget&) = delete;
};

// Start-up of noisegen from a fresh generator: a direct build, left for the first sample to
// repeat.
void freshTablesBuiltOnce() {
    testsupport::resetNoiseState();
    buildNoiseTables();
}

// Where the sample points fall and how many octaves there are.
struct Sampling {
    const char* name;
    float period;
    int32_t octaveLimit;
    float tintR;
    float tintG;
    float tintB;
};

void PrintTo(const Sampling& s, std::ostream* os) {
    *os << s.name;
}

const Sampling samplings[] = {
    {"start", 100.0f, 16, 1.0f, 1.0f, 1.0f},
    {"one octave", 100.0f, 1, 1.0f, 1.0f, 1.0f},
    {"limit not a power of two", 100.0f, 100, 1.0f, 1.0f, 1.0f},
    {"thirty octaves", 100.0f, 1 << 29, 1.0f, 1.0f, 1.0f},
    {"thirty octaves, three tints", 100.0f, 1 << 29, 0.3f, 0.90000004f, 0.6f},
    {"limit past 2^29 acts as 2^29", 100.0f, std::numeric_limits<int32_t>::max(), 1.0f, 1.0f, 1.0f},
    {"no octave below limit 1", 100.0f, 0, 1.0f, 1.0f, 1.0f},
    {"negative limit", 100.0f, -8, 1.0f, 1.0f, 1.0f},
    {"tints", 100.0f, 16, 0.5f, 0.90000004f, lowestTint},
    {"red and green alike", 100.0f, 16, 0.7f, 0.7f, 0.2f},
    {"tints of 0 and -0", 100.0f, 16, 0.0f, -0.0f, 0.0f},
    {"tints at their floor", 100.0f, 1 << 10, lowestTint, lowestTint, lowestTint},
    // Channels whose products leave the 32-bit range, or are not numbers (no octave gives
    // 0 / 0), take the scalar conversion; with three tints as well as with one.
    {"tints past the 32-bit range", 100.0f, 16, 3e9f, -1e12f, 0.25f},
    {"no octave, three tints", 100.0f, 0, 0.5f, 0.90000004f, lowestTint},
    {"short period", 3.125f, 64, 1.0f, 0.7f, 1.0f},
    {"one pixel per cell", 1.0f, 16, 1.0f, 1.0f, 1.0f},
    {"cells narrower than a pixel", 0.37f, 8, 1.0f, 1.0f, 1.0f},
    {"odd period", 77.7f, 1 << 20, 1.0f, 1.0f, 1.0f},
    {"period 50, thirty octaves, last past the domain", 50.0f, 1 << 29, 1.0f, 1.0f, 1.0f},
    {"period 256", 256.0f, 1 << 12, 1.0f, 1.0f, 1.0f},
    {"long period", 12800.0f, 1 << 29, 1.0f, 1.0f, 1.0f},
    {"period past the float range of the keys", 100.0f * 0x1p100f, 1 << 29, 1.0f, 1.0f, 1.0f},
    // The 26th press of p from the start: the largest samples leave the domain.
    {"period after 26 halvings", 100.0f * 0x1p-26f, 16, 1.0f, 1.0f, 1.0f},
    {"tiny period, every sample but column and row 0 outside", 1e-30f, 16, 1.0f, 1.0f, 1.0f},
    {"period 0", 0.0f, 16, 1.0f, 1.0f, 1.0f},
    {"infinite period", infinity, 1 << 29, 1.0f, 1.0f, 1.0f},
    // Not reachable from the keys, but the settings record allows them.
    {"negative period", -100.0f, 1 << 29, 1.0f, 1.0f, 1.0f},
    {"negative period, samples below -4096", -0.05f, 16, 1.0f, 1.0f, 1.0f},
    {"NaN period", std::numeric_limits<float>::quiet_NaN(), 16, 1.0f, 1.0f, 1.0f},
};

struct Mode {
    const char* name;
    bool turbulenceMode;
    bool marbleMode;
};

void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

const Mode modes[] = {
    {"plain", false, false},
    {"turbulence", true, false},
    {"marble", false, true},
    {"marble with turbulence", true, true},
};

using SynthesisCase = std::tuple<Sampling, Mode, Target>;

std::string caseName(const ::testing::TestParamInfo<SynthesisCase>& info) {
    std::string name = std::string(hwy::TargetName(std::get<2>(info.param).bit)) + " " +
                       std::get<1>(info.param).name + " " + std::get<0>(info.param).name + " " +
                       std::to_string(info.index);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

class FastSynthesisTest : public ::testing::TestWithParam<SynthesisCase> {
  protected:
    void SetUp() override {
        freshTablesBuiltOnce();
        const Sampling& sampling = std::get<0>(GetParam());
        const Mode& mode = std::get<1>(GetParam());
        settings.period = sampling.period;
        settings.octaveLimit = sampling.octaveLimit;
        settings.tintR = sampling.tintR;
        settings.tintG = sampling.tintG;
        settings.tintB = sampling.tintB;
        settings.turbulenceMode = mode.turbulenceMode;
        settings.marbleMode = mode.marbleMode;
    }

    NoiseSettings settings;
    OnlyTarget target{std::get<2>(GetParam())};
};

TEST_P(FastSynthesisTest, SameBytesAsThePerPixelLoop) {
    // The tables of noisegen's run, built by the first sample of the first image.
    noise2D(0.0f, 0.0f);
    EXPECT_TRUE(sameImage(fastBytes(settings), referenceBytes(settings)));
    EXPECT_EQ(synthesisTarget(), std::get<2>(GetParam()).bit);
}

// The first image of the run builds the tables a second time before its first sample, and
// that holds for the fast path too, whatever the settings: same tables, same generator state,
// same bytes. With an octave limit below 1 nothing is sampled and nothing is built.
TEST_P(FastSynthesisTest, FirstImageBuildsTheTablesLikeTheFirstSample) {
    const Bytes reference = referenceBytes(settings);
    const NoiseTables referenceTables = noiseTables;
    const int32_t referenceFlag = needsInit;
    const uint32_t referenceState = randomState;

    freshTablesBuiltOnce();
    const Bytes fast = fastBytes(settings);
    EXPECT_EQ(needsInit, referenceFlag);
    EXPECT_EQ(randomState, referenceState);
    EXPECT_EQ(std::memcmp(&noiseTables, &referenceTables, sizeof noiseTables), 0);
    EXPECT_TRUE(sameImage(fast, reference));
    EXPECT_EQ(needsInit, settings.octaveLimit >= 1 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(AllModes, FastSynthesisTest,
                         ::testing::Combine(::testing::ValuesIn(samplings),
                                            ::testing::ValuesIn(modes),
                                            ::testing::ValuesIn(machineTargets())),
                         caseName);

// The start picture as noisegen saves it, on each target: the program's own steps (the
// set-up's table build, one generation, saveBMP) and the SHA-256 of the file, which must be
// the pinned one (tests/noisegen/default_bmp.sha256, read here as the other checks read it).
std::string firstWordOf(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return "";
    }
    return text.substr(start, text.find_first_of(" \t\r\n", start) - start);
}

std::string fileText(const char* path) {
    std::string text;
    if (FILE* file = fopen(path, "rb")) {
        char buffer[256];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, count);
        }
        fclose(file);
    }
    return text;
}

// sha256sum's digest of the file, or "" when it could not run.
std::string sha256Of(const std::string& path) {
    std::string output;
    if (FILE* pipe = popen(("sha256sum " + testsupport::shellQuoted(path)).c_str(), "r")) {
        char buffer[256];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, count);
        }
        if (pclose(pipe) != 0) {
            return "";
        }
    }
    return firstWordOf(output);
}

class StartPicture : public ::testing::TestWithParam<Target> {
  protected:
    OnlyTarget target{GetParam()};
};

TEST_P(StartPicture, SavedFileHasThePinnedSha256) {
    const std::string pin = firstWordOf(fileText(NOISEGEN_DEFAULT_BMP_PIN));
    ASSERT_EQ(pin.size(), 64u) << "no SHA-256 in " << NOISEGEN_DEFAULT_BMP_PIN;
    const std::string path = ::testing::TempDir() + "start_" + hwy::TargetName(GetParam().bit) +
                             "_" + std::to_string(getpid()) + ".bmp";
    freshTablesBuiltOnce();
    noiseSettings = NoiseSettings{};
    generateNoiseImage();
    ASSERT_EQ(synthesisTarget(), GetParam().bit);
    ASSERT_EQ(noiseImage.saveBMP(path.c_str()), 1);
    const std::string digest = sha256Of(path);
    std::remove(path.c_str());
    EXPECT_EQ(digest, pin);
}

INSTANTIATE_TEST_SUITE_P(EachTarget, StartPicture, ::testing::ValuesIn(machineTargets()),
                         [](const auto& info) { return hwy::TargetName(info.param.bit); });

// A marble column whose value (sin(phase) + 1) * 0.5, in double, lies within 2^-42 of the
// midpoint between two floats, so that only the loop's own sine tells which of the two it
// rounds to: the kernel's vector sine is not that sine, and such columns must take the loop's
// steps. With no octave every phase is the column's angle x / period; the periods from 100 up
// in steps of 1/128 are searched for one.
struct MarbleEdge {
    float period = 0.0f;
    uint32_t column = 0;
};

MarbleEdge marbleEdge() {
    for (int i = 0; i < (1 << 15); ++i) {
        const float period = 100.0f + static_cast<float>(i) / 128.0f;
        for (uint32_t x = 0; x < imageWidth; ++x) {
            const double v = (std::sin(x / static_cast<double>(period)) + 1.0) * 0.5;
            const float rounded = static_cast<float>(v);
            if (static_cast<double>(rounded) == v) {
                continue;
            }
            const float other = std::nextafter(rounded, v > rounded ? 2.0f : -2.0f);
            const double midpoint = (static_cast<double>(rounded) + other) / 2.0;
            if (std::fabs(v - midpoint) < 0x1p-42) {
                return MarbleEdge{period, x};
            }
        }
    }
    return MarbleEdge{};
}

class MarbleAtTheRoundingEdge : public ::testing::TestWithParam<Target> {
  protected:
    OnlyTarget target{GetParam()};
};

// A tint of 2^20 carries the last bit of every value into its bytes.
TEST_P(MarbleAtTheRoundingEdge, SameBytesAsThePerPixelLoop) {
    static const MarbleEdge edge = marbleEdge();
    ASSERT_NE(edge.period, 0.0f) << "no column near a rounding edge";
    freshTablesBuiltOnce();
    for (const int32_t octaveLimit : {0, 16}) {
        NoiseSettings settings;
        settings.marbleMode = true;
        settings.period = edge.period;
        settings.octaveLimit = octaveLimit;
        settings.tintR = settings.tintG = settings.tintB = 0x1p20f;
        EXPECT_TRUE(sameImage(fastBytes(settings), referenceBytes(settings)))
            << "period " << edge.period << ", column " << edge.column << ", octave limit "
            << octaveLimit;
    }
}

INSTANTIATE_TEST_SUITE_P(EachTarget, MarbleAtTheRoundingEdge, ::testing::ValuesIn(machineTargets()),
                         [](const auto& info) { return hwy::TargetName(info.param.bit); });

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

// Octave values below 2^-97 divided by the frequency can fall among the subnormal floats,
// where the float product is rounded; the fast path then adds them in double as the loop
// does. noisegen's unit gradients are not known to give such values, so these tables give
// every lattice point the same tiny gradient. Only turbulence mode with a tint of 2^127
// carries the last bits of such a sum into a byte; plain mode maps it to 0.5 first.
struct TinyGradient {
    const char* name;
    float x;
    float y;
};

void PrintTo(const TinyGradient& g, std::ostream* os) {
    *os << g.name;
}

class TinyOctaveValues : public ::testing::TestWithParam<std::tuple<TinyGradient, Target>> {
  protected:
    void SetUp() override {
        const TinyGradient& gradient = std::get<0>(GetParam());
        for (int32_t i = 0; i < noiseTableLength; ++i) {
            noiseTables.perm[i] = i % latticeSize;
            noiseTables.grad2[i] = Gradient2{gradient.x, gradient.y};
        }
        needsInit = 0;
    }
    void TearDown() override { testsupport::resetNoiseState(); }

    OnlyTarget target{std::get<1>(GetParam())};
};

TEST_P(TinyOctaveValues, AddUpAsInThePerPixelLoop) {
    for (const bool turbulence : {true, false}) {
        NoiseSettings settings;
        settings.turbulenceMode = turbulence;
        settings.tintR = settings.tintG = settings.tintB = 0x1p127f;
        EXPECT_TRUE(sameImage(fastBytes(settings), referenceBytes(settings)))
            << (turbulence ? "turbulence" : "plain");
    }
}

const TinyGradient tinyGradients[] = {
    {"diagonal", 0x1p-122f, 0x1p-122f},
    {"two_three", 0x2p-123f, 0x3p-123f},
    {"minus_one_three", -0x1p-125f, 0x3p-125f},
};

INSTANTIATE_TEST_SUITE_P(Gradients, TinyOctaveValues,
                         ::testing::Combine(::testing::ValuesIn(tinyGradients),
                                            ::testing::ValuesIn(machineTargets())),
                         [](const auto& info) {
                             return std::string(hwy::TargetName(std::get<1>(info.param).bit)) +
                                    "_" + std::get<0>(info.param).name;
                         });

// The store of a row alone, on values at the edges of setPixel's rule (channel_edges.h); the
// rows around it are left as they were.
}  // namespace

// Beside ChannelTints, in the global namespace, for gtest to find.
void PrintTo(const ChannelTints& t, std::ostream* os) {
    *os << t.name;
}

namespace {

class StoredRow : public ::testing::TestWithParam<std::tuple<ChannelTints, Target>> {
  protected:
    OnlyTarget target{std::get<1>(GetParam())};
};

TEST_P(StoredRow, SameBytesAsSetPixel) {
    const ChannelTints& tints = std::get<0>(GetParam());
    NoiseSettings settings;
    settings.tintR = tints.r;
    settings.tintG = tints.g;
    settings.tintB = tints.b;
    const std::vector<float> values = channelEdgeRow();
    Image stored(imageWidth, imageHeight);
    Image expected(imageWidth, imageHeight);
    memset(stored.pixels, 0xA5, imageByteCount);
    memset(expected.pixels, 0xA5, imageByteCount);
    const uint32_t y = 7;
    storeSynthesisRow(settings, values.data(), y, stored);
    for (uint32_t x = 0; x < imageWidth; ++x) {
        expected.setPixel(x, y, values[x] * tints.r, values[x] * tints.g, values[x] * tints.b);
    }
    EXPECT_TRUE(sameImage(bytesOf(stored), bytesOf(expected)));
    EXPECT_EQ(synthesisTarget(), std::get<1>(GetParam()).bit);
}

INSTANTIATE_TEST_SUITE_P(EdgeValues, StoredRow,
                         ::testing::Combine(::testing::ValuesIn(channelEdgeTints),
                                            ::testing::ValuesIn(machineTargets())),
                         [](const auto& info) {
                             std::string name =
                                 std::string(hwy::TargetName(std::get<1>(info.param).bit)) + "_" +
                                 std::get<0>(info.param).name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// generateNoiseImage is the synthesis on the program's own settings and image.
TEST(GenerateNoiseImage, FillsNoiseImageFromNoiseSettings) {
    freshTablesBuiltOnce();
    NoiseSettings settings;
    settings.marbleMode = true;
    settings.period = 77.7f;
    settings.tintG = 0.5f;
    const Bytes reference = referenceBytes(settings);
    std::memset(noiseImage.pixels, 0x5A, imageByteCount);
    noiseSettings = settings;
    generateNoiseImage();
    noiseSettings = NoiseSettings{};
    EXPECT_TRUE(sameImage(bytesOf(noiseImage), reference));
}

// Figures of the documented behaviour, not of either implementation: at the start settings
// noisegen's tables have perm[0] = 254 and the pixel at column 0, row 0 samples only (0, 0),
// where the noise is 0, so it stores v = 0.5 (byte 127) in plain and marble mode and 0 in
// turbulence mode.
TEST(FastSynthesisFigures, StartImageCornerAndTables) {
    freshTablesBuiltOnce();
    NoiseSettings settings;
    Image image(imageWidth, imageHeight);
    synthesizeNoiseImage(settings, image);
    EXPECT_EQ(noiseTables.perm[0], 254);
    EXPECT_EQ(noiseTables.perm[7], 183);
    EXPECT_EQ(image.pixels[0], 127);
    settings.turbulenceMode = true;
    synthesizeNoiseImage(settings, image);
    EXPECT_EQ(image.pixels[0], 0);
    settings.turbulenceMode = false;
    settings.marbleMode = true;
    synthesizeNoiseImage(settings, image);
    EXPECT_EQ(image.pixels[0], 127);
}

// With the period at infinity every sample is (0, 0): a uniform image of v = 0.5 in plain
// mode, 0 in turbulence mode.
TEST(FastSynthesisFigures, InfinitePeriodIsUniform) {
    freshTablesBuiltOnce();
    NoiseSettings settings;
    settings.period = infinity;
    settings.octaveLimit = 1 << 29;
    Image image(imageWidth, imageHeight);
    synthesizeNoiseImage(settings, image);
    EXPECT_EQ(bytesOf(image), Bytes(imageByteCount, 127));
    settings.turbulenceMode = true;
    synthesizeNoiseImage(settings, image);
    EXPECT_EQ(bytesOf(image), Bytes(imageByteCount, 0));
}

}  // namespace
