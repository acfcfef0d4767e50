// Marble mode's vector sine where it cannot decide the float: such columns take the loop's own
// steps, on every target.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstdint>

#include "noise_settings.h"
#include "synthesis.h"
#include "synthesis_cases.h"

using namespace synthesistest;

namespace {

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

}  // namespace
