// The store of a row alone, on values at the edges of setPixel's rule (channel_edges.h), on
// every target; the rows around it are left as they were.

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "channel_edges.h"
#include "image.h"
#include "noise_settings.h"
#include "synthesis.h"
#include "synthesis_cases.h"

using namespace synthesistest;

// Beside ChannelTints, in the global namespace, for gtest to find.
void PrintTo(const ChannelTints& t, std::ostream* os) {
    *os << t.name;
}

namespace {

// Parameter 0 is the tints and parameter 1 the target, the order in which Combine below lists
// them.
class StoredRow : public ::testing::TestWithParam<std::tuple<ChannelTints, Target>> {
  protected:
    // gtest sets the parameter before it constructs the fixture, so GetParam() already works in
    // this initializer, and the target is chosen before the test body runs.
    OnlyTarget target{std::get<1>(GetParam())};
};

TEST_P(StoredRow, SameBytesAsSetPixel) {
    const ChannelTints& tints = std::get<0>(GetParam());
    NoiseSettings settings;
    settings.tintR = tints.r;
    settings.tintG = tints.g;
    settings.tintB = tints.b;
    // Must hold at least imageWidth values, as the loop below reads one for each column.
    const std::vector<float> values = channelEdgeRow();
    Image stored(imageWidth, imageHeight);
    Image expected(imageWidth, imageHeight);
    // Both images start from the same nonzero fill, so the comparison of whole images also catches
    // a write outside row y, even one of zeros.
    memset(stored.pixels, 0xA5, imageByteCount);
    memset(expected.pixels, 0xA5, imageByteCount);
    const uint32_t y = 7;
    storeSynthesisRow(settings, values.data(), y, stored);
    for (uint32_t x = 0; x < imageWidth; ++x) {
        // The expected bytes come from float products formed one pixel at a time, with the same
        // tints that the row store reads from settings.
        expected.setPixel(x, y, values[x] * tints.r, values[x] * tints.g, values[x] * tints.b);
    }
    EXPECT_TRUE(sameImage(bytesOf(stored), bytesOf(expected)));
    // Without this check, equal bytes could come from another target than the one the case names.
    EXPECT_EQ(synthesisTarget(), std::get<1>(GetParam()).bit);
}

INSTANTIATE_TEST_SUITE_P(EdgeValues, StoredRow,
                         ::testing::Combine(::testing::ValuesIn(channelEdgeTints),
                                            ::testing::ValuesIn(machineTargets())),
                         [](const auto& info) {
                             std::string name =
                                 std::string(hwy::TargetName(std::get<1>(info.param).bit)) + "_" +
                                 std::get<0>(info.param).name;
                             // gtest takes only letters, digits and underscores in a case name,
                             // and no name twice: tints whose names differ only in punctuation
                             // would collide here.
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
