// The octave sums where an octave's values are tiny: added in double as the loop adds them, on
// every target.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

#include "noise.h"
#include "noise_settings.h"
#include "noise_state.h"
#include "synthesis_cases.h"

using namespace synthesistest;

namespace {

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

}  // namespace
