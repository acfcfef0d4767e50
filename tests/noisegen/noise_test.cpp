/*
 * Checks the noise from the bottom up: the sequence of nextRandom, the tables that
 * buildNoiseTables fills from it, the splitting of a coordinate by latticeCoordinate, and the
 * values of noise2D. These share the globals randomState, needsInit and noiseTables, which the
 * NoiseTest fixture resets around a test. From that fresh state the first noise2D call builds the
 * tables even when they have just been built directly, so tests of noise values call startUpTables
 * first. The latticeCoordinate tests need no shared state.
 */
#include "noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "noise_state.h"

namespace {

using testsupport::resetNoiseState;

class NoiseTest : public ::testing::Test {
  protected:
    void SetUp() override { resetNoiseState(); }
    void TearDown() override { resetNoiseState(); }
};

// What noisegen's start-up does: one direct build, then the first evaluation builds again.
void startUpTables() {
    buildNoiseTables();
    // The direct build leaves needsInit at 1, so this call builds once more and clears it. Later
    // calls keep these tables.
    noise2D(0.0f, 0.0f);
}

TEST_F(NoiseTest, FreshGeneratorStartsWithTheKnownSequence) {
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int value : expected) {
        EXPECT_EQ(nextRandom(), value);
    }
}

TEST_F(NoiseTest, ResultsStayWithinFifteenBits) {
    for (int i = 0; i < 100000; ++i) {
        const int value = nextRandom();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 32767);
    }
}

// Counts the draws by replay: the state is put back to where the build began and stepped 1791
// times, which must lead to the state the build left. Three builds in a row show that the count
// does not depend on the random values.
TEST_F(NoiseTest, OneBuildTakesExactly1791Results) {
    for (int build = 0; build < 3; ++build) {
        const uint32_t before = randomState;
        buildNoiseTables();
        const uint32_t after = randomState;
        randomState = before;
        for (int i = 0; i < 1791; ++i) {
            nextRandom();
        }
        EXPECT_EQ(randomState, after) << "build " << build;
        randomState = after;
    }
}

// The flag staying at 1 is what makes the first evaluation build a second time.
TEST_F(NoiseTest, BuildLeavesTheFlagAlone) {
    buildNoiseTables();
    EXPECT_EQ(needsInit, 1);
}

TEST_F(NoiseTest, StartUpTablesBeginWithTheKnownEntries) {
    buildNoiseTables();
    buildNoiseTables();
    const int32_t expected[] = {254, 245, 95, 35, 43, 102, 83, 183};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(noiseTables.perm[i], expected[i]) << "perm[" << i << "]";
    }
    // (-255, -168) / 256, normalised.
    EXPECT_NEAR(noiseTables.grad2[0].x, -0.835061, 5e-7);
    EXPECT_NEAR(noiseTables.grad2[0].y, -0.550158, 5e-7);
}

TEST_F(NoiseTest, SecondBuildDiffersFromTheFirst) {
    buildNoiseTables();
    const std::vector<int32_t> first(noiseTables.perm, noiseTables.perm + latticeSize);
    buildNoiseTables();
    const std::vector<int32_t> second(noiseTables.perm, noiseTables.perm + latticeSize);
    EXPECT_NE(first, second);
}

// perm must hold each number from 0 to latticeSize - 1 once, the entries from latticeSize on must
// repeat the table from its start, and each gradient must have length 1.
TEST_F(NoiseTest, EveryBuildKeepsTheTableInvariants) {
    for (int build = 1; build <= 4; ++build) {
        buildNoiseTables();
        std::vector<int> seen(latticeSize, 0);
        for (int i = 0; i < latticeSize; ++i) {
            const int32_t p = noiseTables.perm[i];
            // The range is asserted first because p is used as an index into seen.
            ASSERT_GE(p, 0);
            ASSERT_LT(p, latticeSize);
            ++seen[p];
        }
        EXPECT_EQ(std::vector<int>(latticeSize, 1), seen) << "build " << build;
        for (int k = 0; k < noiseTableLength - latticeSize; ++k) {
            EXPECT_EQ(noiseTables.perm[latticeSize + k], noiseTables.perm[k]) << k;
            EXPECT_EQ(noiseTables.grad2[latticeSize + k].x, noiseTables.grad2[k].x) << k;
            EXPECT_EQ(noiseTables.grad2[latticeSize + k].y, noiseTables.grad2[k].y) << k;
        }
        EXPECT_EQ(noiseTables.perm[512], noiseTables.perm[0]);
        EXPECT_EQ(noiseTables.perm[513], noiseTables.perm[1]);
        for (int i = 0; i < noiseTableLength; ++i) {
            const Gradient2 g = noiseTables.grad2[i];
            const double length = std::sqrt(double(g.x) * g.x + double(g.y) * g.y);
            EXPECT_NEAR(length, 1.0, 2e-7) << "build " << build << ", grad2[" << i << "]";
        }
    }
}

// The random state serves as the witness for a build: it moves during the first evaluation and
// stands still in the later ones.
TEST_F(NoiseTest, FirstEvaluationBuildsTheTablesAgain) {
    buildNoiseTables();
    const uint32_t afterDirectBuild = randomState;
    const int32_t firstBuildStart = noiseTables.perm[0];

    noise2D(0.5f, 0.5f);
    EXPECT_EQ(needsInit, 0);
    EXPECT_NE(randomState, afterDirectBuild);
    EXPECT_EQ(noiseTables.perm[0], 254);  // the second build's table, not the first's
    EXPECT_NE(noiseTables.perm[0], firstBuildStart);

    const uint32_t afterFirstCall = randomState;
    const double again = noise2D(0.5f, 0.5f);
    noise2D(17.25f, 3.5f);
    EXPECT_EQ(randomState, afterFirstCall);
    EXPECT_EQ(noise2D(0.5f, 0.5f), again);
}

// At an integer point the fractions are 0, so the offset from the lattice point is (0, 0) and its
// product with any gradient is 0. The list includes points near both ends of the domain, -4095 and
// 2147479424.
TEST_F(NoiseTest, ZeroAtEveryIntegerPoint) {
    startUpTables();
    const float points[][2] = {{0, 0},     {1, 0},         {0, 1},         {7, 3},
                               {255, 255}, {256, 13},      {-1, -1},       {-4095, 12},
                               {1e6f, 9},  {16777216, 40}, {2147479424, 2}};
    for (const auto& p : points) {
        EXPECT_EQ(noise2D(p[0], p[1]), 0.0) << "(" << p[0] << ", " << p[1] << ")";
    }
}

TEST_F(NoiseTest, RepeatsEvery256UnitsAlongEachAxis) {
    startUpTables();
    // Guards against a noise that is 0 everywhere, which would repeat perfectly.
    int nonZero = 0;
    // Quarters and sixty-fourths keep the shift by 256 and 512 exact in single precision.
    for (int i = 0; i < 40; ++i) {
        const float x = static_cast<float>(i * 37 % 256) + static_cast<float>(i % 64) / 64.0f;
        const float y = static_cast<float>(i * 91 % 256) + 0.25f;
        const double value = noise2D(x, y);
        nonZero += value != 0.0;
        EXPECT_EQ(noise2D(x + 256.0f, y), value) << x << ", " << y;
        EXPECT_EQ(noise2D(x, y + 256.0f), value) << x << ", " << y;
        EXPECT_EQ(noise2D(x + 512.0f, y + 768.0f), value) << x << ", " << y;
        EXPECT_EQ(noise2D(x - 256.0f, y - 256.0f), value) << x << ", " << y;
    }
    EXPECT_GT(nonZero, 30);
}

TEST_F(NoiseTest, StaysWithinMinusOneToOne) {
    startUpTables();
    // Covers 0 to 256 along x and 0 to 16 along y. The offsets 0.03 and 0.11 keep the samples off
    // the lattice points, where the noise is 0.
    for (int i = 0; i < 256 * 8; ++i) {
        for (int j = 0; j < 64; ++j) {
            const double value =
                noise2D(static_cast<float>(i) / 8.0f + 0.03f, static_cast<float>(j) / 4.0f + 0.11f);
            ASSERT_LE(std::fabs(value), 1.0);
        }
    }
}

TEST(LatticeCoordinate, FractionIsTheExactFractionalPart) {
    int32_t cell = -1;
    float fraction = -1.0f;
    ASSERT_TRUE(latticeCoordinate(0.001f, cell, fraction));
    EXPECT_EQ(cell, 0);
    EXPECT_EQ(fraction, 0.001f);
    // The float sum would have quantised it to 2/2048.
    EXPECT_NE(fraction, (0.001f + 4096.0f) - 4096.0f);
}

// The cell is the floor of the value, plus 4096, taken modulo 256; the fraction is the value less
// its floor. For -0.25 the floor is -1, so the cell is 4095 & 255 = 255 and the fraction 0.75.
// Cell and fraction are ignored where inDomain is false.
struct CoordinateCase {
    float value;
    bool inDomain;
    int32_t cell;
    float fraction;
};

void PrintTo(const CoordinateCase& c, std::ostream* os) {
    *os << c.value;
}

class LatticeCoordinateCases : public ::testing::TestWithParam<CoordinateCase> {};

TEST_P(LatticeCoordinateCases, SplitsOrRefuses) {
    const CoordinateCase c = GetParam();
    // -7 is no valid cell or fraction, so finding it afterwards proves that a refused value leaves
    // both outputs untouched.
    int32_t cell = -7;
    float fraction = -7.0f;
    ASSERT_EQ(latticeCoordinate(c.value, cell, fraction), c.inDomain) << c.value;
    if (c.inDomain) {
        EXPECT_EQ(cell, c.cell) << c.value;
        EXPECT_EQ(fraction, c.fraction) << c.value;
    } else {
        EXPECT_EQ(cell, -7);
        EXPECT_EQ(fraction, -7.0f);
    }
}

constexpr float infinity = std::numeric_limits<float>::infinity();

// The domain lies strictly between -4096 and 2^31 - 4096. Both ends are refused: 2147479552 is the
// upper end itself, one float above the last accepted value, whose cell is 2147483520 & 255 = 128.
INSTANTIATE_TEST_SUITE_P(
    Domain, LatticeCoordinateCases,
    ::testing::Values(
        CoordinateCase{0.0f, true, 0, 0.0f}, CoordinateCase{2.5f, true, 2, 0.5f},
        CoordinateCase{255.75f, true, 255, 0.75f}, CoordinateCase{256.25f, true, 0, 0.25f},
        CoordinateCase{-0.25f, true, 255, 0.75f}, CoordinateCase{-4095.5f, true, 0, 0.5f},
        // The largest float below 2^31 - 4096.
        CoordinateCase{2147479424.0f, true, (2147479424 + 4096) & 255, 0.0f},
        CoordinateCase{-4096.0f, false, 0, 0.0f}, CoordinateCase{-5000.25f, false, 0, 0.0f},
        CoordinateCase{2147479552.0f, false, 0, 0.0f}, CoordinateCase{3e9f, false, 0, 0.0f},
        CoordinateCase{infinity, false, 0, 0.0f}, CoordinateCase{-infinity, false, 0, 0.0f},
        CoordinateCase{std::numeric_limits<float>::quiet_NaN(), false, 0, 0.0f}));

TEST_F(NoiseTest, OutsideTheDomainTheNoiseIsZero) {
    startUpTables();
    const float inside = 0.37f;
    // These two must be non-zero, or the zeros below would prove nothing. -4095.63 lies in the
    // lowest cell of the domain, with a fraction of about 0.37.
    ASSERT_NE(noise2D(inside, inside), 0.0);
    ASSERT_NE(noise2D(-4095.63f, inside), 0.0);
    const float outside[] = {-4096.0f, -1e7f,     2147479552.0f,
                             infinity, -infinity, std::numeric_limits<float>::quiet_NaN()};
    for (float o : outside) {
        EXPECT_EQ(noise2D(o, inside), 0.0) << o;
        EXPECT_EQ(noise2D(inside, o), 0.0) << o;
    }
}

}  // namespace
