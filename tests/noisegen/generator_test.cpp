/*
 * Tests the path from a key press to the picture: applyNoiseKey changes a NoiseSettings,
 * generateNoiseImage turns the global noiseSettings into the bytes of the global noiseImage, and
 * handleNoiseKey joins the two steps, or saves the picture on 's'. Settings, image and noise
 * tables are shared globals, so the GeneratorTest fixture runs the program's set-up before a test
 * and restores the start settings after it. A test that changes the settings directly must call
 * generateNoiseImage before it reads bytes. Expected bytes come from evaluating the noise again,
 * from inputs where the noise is 0, or from an earlier copy of the image.
 */
#include "generator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "bmp_bytes.h"
#include "noise.h"
#include "noise_state.h"
#include "test_support.h"

using testsupport::BmpHeader;
using testsupport::Bytes;
using testsupport::captureStdout;
using testsupport::readFile;
using testsupport::ScratchDir;

namespace {

// The braces widen imageWidth first, so the product is formed in size_t. For 256 x 256 pixels it
// is 196608.
constexpr size_t imageByteCount = size_t{imageWidth} * imageHeight * 3;

// Returns a copy, so a picture taken before a key press can still be compared after noiseImage has
// been written again.
Bytes imageBytes() {
    return Bytes(noiseImage.pixels, noiseImage.pixels + imageByteCount);
}

// Names the first differing byte instead of printing two whole images.
::testing::AssertionResult sameBytes(const Bytes& actual, const Bytes& expected) {
    // The sizes must match before the loop runs, because it indexes expected by the length of
    // actual.
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure()
               << "sizes " << actual.size() << " and " << expected.size();
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            // Streamed as unsigned char the two bytes would print as characters; as int they print
            // as numbers.
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int{actual[i]} << ", not " << int{expected[i]};
        }
    }
    return ::testing::AssertionSuccess();
}

// Pixels lie row by row with red, green and blue side by side: channel 1 of pixel (2, 1) is byte
// (1 * 256 + 2) * 3 + 1 = 775.
unsigned char byteAt(uint32_t x, uint32_t y, int channel) {
    return noiseImage.pixels[(y * imageWidth + x) * 3 + static_cast<uint32_t>(channel)];
}

// Compares without tolerance, so an expected tint has to come from the same float arithmetic as
// the key's. The period is compared by its bits, which makes a NaN equal to itself and 0 different
// from -0.
bool sameSettings(const NoiseSettings& a, const NoiseSettings& b) {
    return std::memcmp(&a.period, &b.period, sizeof a.period) == 0 &&
           a.octaveLimit == b.octaveLimit && a.tintR == b.tintR && a.tintG == b.tintG &&
           a.tintB == b.tintB && a.turbulenceMode == b.turbulenceMode &&
           a.marbleMode == b.marbleMode;
}

// noisegen as it is once its set-up has run: start settings, tables built twice.
class GeneratorTest : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::runNoisegenSetUp(); }
    // Only the settings go back here. Image and tables stay as the test left them, so a test that
    // reads them needs the SetUp above.
    void TearDown() override { noiseSettings = NoiseSettings{}; }
};

TEST(NoiseSettingsTest, StartValues) {
    const NoiseSettings start;
    EXPECT_EQ(start.period, 100.0f);
    EXPECT_EQ(start.octaveLimit, 16);
    EXPECT_EQ(start.tintR, 1.0f);
    EXPECT_EQ(start.tintG, 1.0f);
    EXPECT_EQ(start.tintB, 1.0f);
    EXPECT_FALSE(start.turbulenceMode);
    EXPECT_FALSE(start.marbleMode);
}

TEST_F(GeneratorTest, SetUpUsesTheSecondTables) {
    // The first noise evaluation builds the tables again and clears this flag. 254 is the first
    // entry after that second build from a fresh generator.
    EXPECT_EQ(needsInit, 0);
    EXPECT_EQ(noiseTables.perm[0], 254);
}

TEST_F(GeneratorTest, StartImageIsNotUniform) {
    const Bytes bytes = imageBytes();
    // The extremes start at the opposite ends of the range, so the first pixel already replaces
    // them. Red alone is enough, since the other channels are asserted equal to it.
    unsigned char lowest = 255;
    unsigned char highest = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        lowest = std::min(lowest, bytes[i]);
        highest = std::max(highest, bytes[i]);
        // Grey: all three tints are 1.
        ASSERT_EQ(bytes[i], bytes[i + 1]);
        ASSERT_EQ(bytes[i], bytes[i + 2]);
    }
    // The bounds lie on either side of 127, the byte for zero noise. No single grey can meet both.
    EXPECT_LT(lowest, 100);
    EXPECT_GT(highest, 150);
}

// With an octave sum of 0, plain mode gives (0 + 1) * 0.5 = 0.5, while turbulence keeps the 0.
// Marble passes the sum through a sine, and sin 0 is again moved to 0.5, so marble with turbulence
// stores 127 and not 0.
struct CornerCase {
    const char* name;
    bool turbulence;
    bool marble;
    unsigned char expected;  // v = 0.5 stores 127, v = 0 stores 0
};

// GoogleTest finds this overload through the namespace of its argument and uses it to print a
// case; otherwise the report would show the raw bytes of the struct.
void PrintTo(const CornerCase& c, std::ostream* os) {
    *os << c.name;
}

class CornerPixel : public GeneratorTest, public ::testing::WithParamInterface<CornerCase> {};

// Every octave samples (0, 0), where the noise is 0, whatever the period and limit.
TEST_P(CornerPixel, DependsOnlyOnTheMode) {
    const CornerCase c = GetParam();
    const float periods[] = {100.0f, 3.0f, 0.5f, 1e6f};
    const int32_t limits[] = {1, 16, 1024};
    for (float period : periods) {
        for (int32_t limit : limits) {
            noiseSettings.turbulenceMode = c.turbulence;
            noiseSettings.marbleMode = c.marble;
            noiseSettings.period = period;
            noiseSettings.octaveLimit = limit;
            generateNoiseImage();
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_EQ(byteAt(0, 0, channel), c.expected)
                    << "period " << period << ", limit " << limit;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CornerPixel,
                         ::testing::Values(CornerCase{"plain", false, false, 127},
                                           CornerCase{"marble", false, true, 127},
                                           CornerCase{"turbulence", true, false, 0},
                                           CornerCase{"marbleTurbulence", true, true, 127}),
                         [](const auto& info) { return std::string(info.param.name); });

// One octave at the start period: the octave sum is the noise at the pixel's sample point.
float singleOctaveSum(uint32_t x, uint32_t y) {
    const double inverse = 1.0 / 100.0;
    return static_cast<float>(
        noise2D(static_cast<float>(x * inverse), static_cast<float>(y * inverse)));
}

// The sign chooses between the two marble forms, sin(angle - sum) and sin(angle + sum). The sine's
// range of -1 to 1 is then moved to 0 to 1: angle 0 with sum 0 gives 0.5, stored as 127.
unsigned char marbleByte(uint32_t x, float octaveSum, int sign) {
    const double angle = x / 100.0;
    return channelToByte(static_cast<float>((std::sin(angle + sign * octaveSum) + 1.0) * 0.5));
}

// The form depends on the sign of the angle's cosine, which changes at pi / 2, about 1.5708.
// Column 157 has the angle 1.57 and column 158 has 1.58. A limit of 1 leaves one octave, which
// singleOctaveSum can recompute.
TEST_F(GeneratorTest, MarbleBandsChangeFormBetweenColumns157And158) {
    noiseSettings.marbleMode = true;
    noiseSettings.octaveLimit = 1;
    generateNoiseImage();
    ASSERT_GE(std::cos(157 / 100.0), 0.0);
    ASSERT_LT(std::cos(158 / 100.0), 0.0);
    // The two forms differ by cos(angle) * sin(sum) before the conversion to a byte. So close to
    // pi / 2 that is small: the cosine is about 0.0008 in column 157 and -0.019 in column 159. A
    // byte may therefore hide the wrong form, and this count proves that enough of the 1024
    // checked pixels can tell them apart.
    int telling = 0;  // rows where the two forms store different bytes
    for (uint32_t y = 0; y < imageHeight; ++y) {
        for (uint32_t x : {156u, 157u, 158u, 159u}) {
            const float sum = singleOctaveSum(x, y);
            const unsigned char minus = marbleByte(x, sum, -1);
            const unsigned char plus = marbleByte(x, sum, +1);
            telling += minus != plus;
            EXPECT_EQ(byteAt(x, y, 0), x <= 157 ? minus : plus) << "column " << x << ", row " << y;
        }
    }
    EXPECT_GT(telling, 500);
}

// Walks each tint down to its bottom value and back. The eleven values are 1, nine steps below it
// and the bottom one. Every pass must end at exactly 1, because the next pass expects the two
// channels it leaves alone to be equal.
TEST_F(GeneratorTest, TintTakesOnlyElevenValues) {
    float* tints[] = {&noiseSettings.tintR, &noiseSettings.tintG, &noiseSettings.tintB};
    const unsigned char raise[] = {'r', 'g', 'b'};
    const unsigned char lower[] = {'R', 'G', 'B'};
    for (int c = 0; c < 3; ++c) {
        float& tint = *tints[c];
        applyNoiseKey(noiseSettings, raise[c]);
        EXPECT_EQ(tint, 1.0f) << "1 is not below 1";
        for (int step = 1; step <= 9; ++step) {
            applyNoiseKey(noiseSettings, lower[c]);
            EXPECT_NEAR(tint, 1.0 - step * 0.1, 1e-6) << "step " << step;
        }
        // The tenth step takes 0.1 from about 0.1, and the rounding of the earlier steps leaves
        // the result just below 0. A tint is lowered only while it is above 0, so this is the last
        // value.
        applyNoiseKey(noiseSettings, lower[c]);
        EXPECT_EQ(tint, -7.450580596923828e-08f);
        applyNoiseKey(noiseSettings, lower[c]);
        EXPECT_EQ(tint, -7.450580596923828e-08f) << "the bottom value is not above 0";

        // At the bottom the channel stores 0 everywhere, without wrapping to 255.
        generateNoiseImage();
        // Samples 52 rows by 86 columns instead of the whole image.
        for (uint32_t y = 0; y < imageHeight; y += 5) {
            for (uint32_t x = 0; x < imageWidth; x += 3) {
                ASSERT_EQ(byteAt(x, y, c), 0) << x << ", " << y;
                // The other two tints are both 1 here, so unequal bytes would mean that the key
                // had reached a second channel.
                ASSERT_EQ(byteAt(x, y, (c + 1) % 3), byteAt(x, y, (c + 2) % 3));
            }
        }

        // Ten raises undo the ten lowerings that took effect; the eleventh was refused. The sum
        // has to return to exactly 1, or the next raise would go past it.
        for (int step = 0; step < 10; ++step) {
            applyNoiseKey(noiseSettings, raise[c]);
        }
        EXPECT_EQ(tint, 1.0f);
        applyNoiseKey(noiseSettings, raise[c]);
        EXPECT_EQ(tint, 1.0f);
    }
}

// Both states are complete settings, so a key that also altered a second field would fail. The
// name becomes part of the test's name and must be unique, made of letters, digits or underscores.
struct KeyCase {
    const char* name;
    unsigned char key;
    NoiseSettings before;
    NoiseSettings after;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// Applies one edit to fresh start settings and returns the result. The parameter is a plain
// function pointer, so a lambda passed here cannot capture anything.
NoiseSettings with(void (*change)(NoiseSettings&)) {
    NoiseSettings s;
    change(s);
    return s;
}

class KeyCommand : public ::testing::TestWithParam<KeyCase> {};

// Works on a local copy, so neither the global settings nor the image is involved and no fixture
// is needed.
TEST_P(KeyCommand, ChangesOneSetting) {
    const KeyCase c = GetParam();
    NoiseSettings settings = c.before;
    applyNoiseKey(settings, c.key);
    EXPECT_TRUE(sameSettings(settings, c.after)) << "key " << c.key;
}

const NoiseSettings startSettings;

// Upper case does not mean the same direction for every key: 'R', 'G', 'B' and 'O' lower their
// value, but 'P' doubles the period. The octave limit halves or doubles between 1 and 1 << 29 and
// stays put at either end. Half of infinity is still infinity. 's' leaves the settings alone here,
// since saving belongs to handleNoiseKey.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyCommand,
    ::testing::Values(
        KeyCase{"turbulenceOn", '1', startSettings,
                with([](NoiseSettings& s) { s.turbulenceMode = true; })},
        KeyCase{"turbulenceOff", '1', with([](NoiseSettings& s) { s.turbulenceMode = true; }),
                startSettings},
        KeyCase{"marbleOn", '2', startSettings,
                with([](NoiseSettings& s) { s.marbleMode = true; })},
        KeyCase{"marbleOff", '2', with([](NoiseSettings& s) { s.marbleMode = true; }),
                startSettings},
        KeyCase{"lowerRed", 'R', startSettings,
                with([](NoiseSettings& s) { s.tintR = 1.0f - 0.1f; })},
        KeyCase{"lowerGreen", 'G', startSettings,
                with([](NoiseSettings& s) { s.tintG = 1.0f - 0.1f; })},
        KeyCase{"lowerBlue", 'B', startSettings,
                with([](NoiseSettings& s) { s.tintB = 1.0f - 0.1f; })},
        KeyCase{"raiseRed", 'r', with([](NoiseSettings& s) { s.tintR = 0.5f; }),
                with([](NoiseSettings& s) { s.tintR = 0.5f + 0.1f; })},
        KeyCase{"raiseGreen", 'g', with([](NoiseSettings& s) { s.tintG = 0.5f; }),
                with([](NoiseSettings& s) { s.tintG = 0.5f + 0.1f; })},
        KeyCase{"raiseBlue", 'b', with([](NoiseSettings& s) { s.tintB = 0.5f; }),
                with([](NoiseSettings& s) { s.tintB = 0.5f + 0.1f; })},
        KeyCase{"raiseRedAtOne", 'r', startSettings, startSettings},
        KeyCase{"lowerBlueAtZero", 'B', with([](NoiseSettings& s) { s.tintB = 0.0f; }),
                with([](NoiseSettings& s) { s.tintB = 0.0f; })},
        KeyCase{"moreOctaves", 'o', startSettings,
                with([](NoiseSettings& s) { s.octaveLimit = 32; })},
        KeyCase{"fewerOctaves", 'O', startSettings,
                with([](NoiseSettings& s) { s.octaveLimit = 8; })},
        KeyCase{"fewerOctavesAtOne", 'O', with([](NoiseSettings& s) { s.octaveLimit = 1; }),
                with([](NoiseSettings& s) { s.octaveLimit = 1; })},
        KeyCase{"moreOctavesFromOne", 'o', with([](NoiseSettings& s) { s.octaveLimit = 1; }),
                with([](NoiseSettings& s) { s.octaveLimit = 2; })},
        KeyCase{"moreOctavesAtTheLimit", 'o',
                with([](NoiseSettings& s) { s.octaveLimit = 1 << 29; }),
                with([](NoiseSettings& s) { s.octaveLimit = 1 << 29; })},
        KeyCase{"longerPeriod", 'P', startSettings,
                with([](NoiseSettings& s) { s.period = 200.0f; })},
        KeyCase{"shorterPeriod", 'p', startSettings,
                with([](NoiseSettings& s) { s.period = 50.0f; })},
        KeyCase{"shorterInfinitePeriod", 'p',
                with([](NoiseSettings& s) { s.period = std::numeric_limits<float>::infinity(); }),
                with([](NoiseSettings& s) { s.period = std::numeric_limits<float>::infinity(); })},
        KeyCase{"save", 's', startSettings, startSettings},
        KeyCase{"capitalS", 'S', startSettings, startSettings},
        KeyCase{"x", 'x', startSettings, startSettings},
        KeyCase{"three", '3', startSettings, startSettings},
        KeyCase{"space", ' ', startSettings, startSettings},
        KeyCase{"escape", 27, startSettings, startSettings},
        KeyCase{"high", 200, startSettings, startSettings}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GeneratorTest, KeysThatChangeNothingRegenerateTheSameImage) {
    const Bytes start = imageBytes();
    // The raising keys belong in this list because the tints already stand at 1.
    for (unsigned char key : {'x', 'r', 'g', 'b', 'S', '0'}) {
        // Spoil the image so that only a regeneration can bring it back.
        std::memset(noiseImage.pixels, 0xAB, imageByteCount);
        handleNoiseKey(key);
        EXPECT_TRUE(sameSettings(noiseSettings, NoiseSettings{})) << key;
        EXPECT_TRUE(sameBytes(imageBytes(), start)) << "key " << key;
    }
    // Four presses halve the limit from 16 to 8, 4, 2 and 1. The fifth, below, is refused and must
    // give the same picture.
    handleNoiseKey('O');
    handleNoiseKey('O');
    handleNoiseKey('O');
    handleNoiseKey('O');
    const Bytes oneOctave = imageBytes();
    EXPECT_FALSE(sameBytes(oneOctave, start));
    handleNoiseKey('O');
    EXPECT_EQ(noiseSettings.octaveLimit, 1);
    EXPECT_TRUE(sameBytes(imageBytes(), oneOctave));
}

TEST_F(GeneratorTest, EachCommandChangesTheImage) {
    const Bytes start = imageBytes();
    // 'r', 'g' and 'b' are left out: from the start settings they change nothing.
    for (unsigned char key : {'1', '2', 'R', 'G', 'B', 'o', 'O', 'p', 'P'}) {
        // Without this reset the keys would add up, and a key without effect could pass on the
        // change made by an earlier one.
        noiseSettings = NoiseSettings{};
        handleNoiseKey(key);
        EXPECT_FALSE(sameBytes(imageBytes(), start)) << "key " << key;
    }
}

// The program saves under a relative name, so the test has to work inside a directory of its own.
class InScratchDir : public GeneratorTest {
  protected:
    void SetUp() override {
        GeneratorTest::SetUp();
        // The old directory must be stored before the move, because TearDown returns to it.
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        // Members are destroyed after TearDown, so the process has left the scratch directory by
        // the time dir_ goes away.
        ASSERT_EQ(chdir(saved_), 0);
        GeneratorTest::TearDown();
    }
    ScratchDir dir_;
    char saved_[4096] = {};
};

TEST_F(InScratchDir, SaveWritesTheImageOnScreenAsNoiseBmp) {
    // Turbulence makes the picture differ from the start image, so a file holding the start image
    // would not pass.
    handleNoiseKey('1');
    const Bytes shown = imageBytes();
    const std::string printed = captureStdout([] { handleNoiseKey('s'); });
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(sameBytes(imageBytes(), shown));

    const Bytes file = readFile(dir_.file("Noise.bmp"));
    // The header takes 54 bytes and the pixels 256 * 256 * 3 = 196608. A row of 768 bytes is
    // already a multiple of 4, so BMP adds no padding and one running offset is enough below.
    ASSERT_EQ(file.size(), 196662u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 54), BmpHeader(imageWidth, imageHeight).bytes());
    for (size_t i = 0; i < imageByteCount; i += 3) {
        // BMP stores blue first, so the outer two bytes of a pixel change places. The rows keep
        // their order in memory.
        ASSERT_EQ(file[54 + i], shown[i + 2]) << i;
        ASSERT_EQ(file[54 + i + 1], shown[i + 1]) << i;
        ASSERT_EQ(file[54 + i + 2], shown[i]) << i;
    }
}

TEST_F(InScratchDir, FailedSavePrintsOneLineAndChangesNothing) {
    // A directory of that name cannot be opened as a file for writing, whatever rights the user
    // has.
    ASSERT_EQ(mkdir("Noise.bmp", 0755), 0);
    handleNoiseKey('2');
    const Bytes shown = imageBytes();
    const NoiseSettings before = noiseSettings;
    const std::string printed = captureStdout([] { handleNoiseKey('s'); });
    EXPECT_EQ(printed, "Could not open file for writing : Noise.bmp\n");
    EXPECT_TRUE(sameSettings(noiseSettings, before));
    EXPECT_TRUE(sameBytes(imageBytes(), shown));
}

// The press counts reach the end of each range: 'o' meets its limit after 25 presses, 'p' arrives
// at period 0 on press 157 and 'P' at infinity on press 122.
struct SequenceCase {
    const char* name;
    unsigned char key;
    int presses;
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.presses << " x " << c.key;
}

class ExtremeSequence : public GeneratorTest, public ::testing::WithParamInterface<SequenceCase> {};

// Every press regenerates the whole image, as in the program; the sequences end, and what they
// end with is the image that the final settings give afresh.
TEST_P(ExtremeSequence, FinishesAndStaysDeterministic) {
    const SequenceCase c = GetParam();
    for (int i = 0; i < c.presses; ++i) {
        handleNoiseKey(c.key);
    }
    const Bytes last = imageBytes();
    const NoiseSettings reached = noiseSettings;
    // Generating again from unchanged settings shows that no state carries over between images.
    // The replay below then shows that the settings depend on the keys alone, not on the images
    // made in between.
    generateNoiseImage();
    EXPECT_TRUE(sameBytes(imageBytes(), last));

    noiseSettings = NoiseSettings{};
    for (int i = 0; i < c.presses; ++i) {
        applyNoiseKey(noiseSettings, c.key);
    }
    EXPECT_TRUE(sameSettings(noiseSettings, reached));
    generateNoiseImage();
    EXPECT_TRUE(sameBytes(imageBytes(), last));
}

INSTANTIATE_TEST_SUITE_P(Keys, ExtremeSequence,
                         ::testing::Values(SequenceCase{"moreOctaves", 'o', 26},
                                           SequenceCase{"shorterPeriod", 'p', 160},
                                           SequenceCase{"longerPeriod", 'P', 122}),
                         [](const auto& info) { return std::string(info.param.name); });

// 16 is 2^4, so 25 doublings give 2^29, and a further press must leave it there.
TEST(OctaveLimit, StopsDoublingAt2To29) {
    NoiseSettings settings;
    for (int press = 1; press <= 25; ++press) {
        applyNoiseKey(settings, 'o');
        EXPECT_EQ(settings.octaveLimit, 16 << press) << "press " << press;
    }
    EXPECT_EQ(settings.octaveLimit, 1 << 29);
    applyNoiseKey(settings, 'o');
    EXPECT_EQ(settings.octaveLimit, 1 << 29);
}

TEST(Period, HalvesToZeroOnThe157thPressAndDoublesToInfinityOnThe122nd) {
    NoiseSettings settings;
    for (int press = 1; press <= 156; ++press) {
        applyNoiseKey(settings, 'p');
    }
    EXPECT_GT(settings.period, 0.0f);
    applyNoiseKey(settings, 'p');
    EXPECT_EQ(settings.period, 0.0f);

    settings = NoiseSettings{};
    for (int press = 1; press <= 121; ++press) {
        applyNoiseKey(settings, 'P');
    }
    EXPECT_TRUE(std::isfinite(settings.period));
    applyNoiseKey(settings, 'P');
    EXPECT_EQ(settings.period, std::numeric_limits<float>::infinity());
    // Infinity is a dead end: halving does not lead back to a finite period.
    applyNoiseKey(settings, 'p');
    EXPECT_EQ(settings.period, std::numeric_limits<float>::infinity());
}

struct UniformCase {
    const char* name;
    float period;
    bool turbulence;
    bool marble;
    unsigned char expected;
};

void PrintTo(const UniformCase& c, std::ostream* os) {
    *os << c.name;
}

// At an infinite period the pixels all sample (0, 0), where the noise is 0. At period 0 the
// coordinates are infinite or not a number, and noise2D returns 0 for those too. Plain and
// turbulence therefore store the same bytes as in the corner pixel.
class UniformImage : public GeneratorTest, public ::testing::WithParamInterface<UniformCase> {};

TEST_P(UniformImage, AtAPeriodOutsideTheNoise) {
    const UniformCase c = GetParam();
    noiseSettings.period = c.period;
    noiseSettings.turbulenceMode = c.turbulence;
    noiseSettings.marbleMode = c.marble;
    generateNoiseImage();
    EXPECT_TRUE(sameBytes(imageBytes(), Bytes(imageByteCount, c.expected)));
}

constexpr float infinity = std::numeric_limits<float>::infinity();

// At period 0 the marble angle x / 0 is not a number, and a channel that is not a number
// stores 0.
INSTANTIATE_TEST_SUITE_P(
    Periods, UniformImage,
    ::testing::Values(UniformCase{"infinitePlain", infinity, false, false, 127},
                      UniformCase{"infiniteMarble", infinity, false, true, 127},
                      UniformCase{"infiniteTurbulence", infinity, true, false, 0},
                      UniformCase{"zeroPlain", 0.0f, false, false, 127},
                      UniformCase{"zeroTurbulence", 0.0f, true, false, 0},
                      UniformCase{"zeroMarble", 0.0f, false, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckNoiseImage, AcceptsOnlyAFullSizeImage) {
    std::string printed;
    // Starts at a value that is neither answer, so the first check cannot pass unless the call has
    // set it.
    int result = -1;
    printed = captureStdout([&] { result = checkNoiseImage(noiseImage); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(printed, "");

    const Image empty;
    printed = captureStdout([&] { result = checkNoiseImage(empty); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, "Could not allocate the 256 x 256 noise image\n");

    // Half the width is refused like an empty image, and the message names the size wanted, not
    // the size passed.
    const Image half(128, 256);
    printed = captureStdout([&] { result = checkNoiseImage(half); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(printed, "Could not allocate the 256 x 256 noise image\n");
}

}  // namespace
