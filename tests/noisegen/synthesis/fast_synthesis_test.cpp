// The kernel as a whole against the plain loop: every mode and a table of settings on every
// target, the tables built as the first sample builds them, the start picture's pinned file,
// and figures of the documented behaviour.

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>

#include "channel_edges.h"
#include "generator.h"
#include "noise.h"
#include "noise_state.h"
#include "synthesis.h"
#include "synthesis_cases.h"
#include "test_support.h"

using namespace synthesistest;

namespace {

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
