#include "key_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator.h"

namespace {

// The path after keys typed into a freshly started noisegen, each key's settings from the
// program's own applyNoiseKey.
std::string typed(const std::string& keys) {
    NoiseSettings settings;
    KeyPath path;
    for (const char k : keys) {
        applyNoiseKey(settings, static_cast<unsigned char>(k));
        path.record(static_cast<unsigned char>(k), settings);
    }
    return path.keys();
}

NoiseSettings settingsAfter(const std::string& keys) {
    NoiseSettings settings;
    for (const char k : keys) {
        applyNoiseKey(settings, static_cast<unsigned char>(k));
    }
    return settings;
}

struct PathCase {
    const char* name;
    std::string keys;
    std::string path;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) {
    return out << c.name;
}

class KeyPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(KeyPathTest, KeepsOnlyTheKeysThatLeadToTheSettings) {
    EXPECT_EQ(typed(GetParam().keys), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPathTest,
    ::testing::Values(
        PathCase{"Nothing", "", ""}, PathCase{"OneCommand", "1", "1"},
        PathCase{"NoCommand", "x9 Z\x7f\xe9", ""}, PathCase{"Save", "s1s", "1"},
        PathCase{"ToggledBack", "11", ""}, PathCase{"MarbleToggledBackBetween", "2112", ""},
        // Doubling and halving a float by two is exact while it stays normal.
        PathCase{"PeriodBack", "pP", ""}, PathCase{"PeriodBackLater", "1ppPP2", "12"},
        // A full tint stays full, and one more step down and up again comes back bit for bit.
        PathCase{"FullTint", "rgb", ""}, PathCase{"TintDownAndUp", "Rr", ""},
        // Octave limits: 16 = 2^4 doubles 25 times to 2^29 at most, and halves to 1 at least.
        PathCase{"OctavesAtTheTop", std::string(25, 'o') + "oo", std::string(25, 'o')},
        PathCase{"OctavesAtTheBottom", "OOOOOO", "OOOO"},
        // Back to a state of the middle of the path: the keys after it go.
        PathCase{"BackToTheMiddle", "1R2Gg2", "1R"},
        // The same command twice that never comes back is kept twice.
        PathCase{"TwoSteps", "RR", "RR"},
        // 100 halved is exact down to 25 * 2^-149, the 151st halving. The 152nd rounds
        // 12.5 * 2^-149 to 12 * 2^-149 and the 153rd 6.25 to 6 * 2^-149, whose double is the
        // 152nd's value again: from there the doublings end at 96, not 100.
        PathCase{"PeriodThroughTheSubnormals", std::string(153, 'p') + std::string(153, 'P'),
                 std::string(152, 'p') + std::string(152, 'P')}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(KeyPath, SameSettingsBitsTellsEveryField) {
    const NoiseSettings start;
    EXPECT_TRUE(sameSettingsBits(start, NoiseSettings()));
    std::vector<NoiseSettings> changed(7, start);
    changed[0].period = 100.00001f;
    changed[1].octaveLimit = 17;
    changed[2].tintR = 0.99999994f;
    changed[3].tintG = 0.5f;
    changed[4].tintB = 0.0f;
    changed[5].turbulenceMode = true;
    changed[6].marbleMode = true;
    for (size_t i = 0; i < changed.size(); ++i) {
        EXPECT_FALSE(sameSettingsBits(start, changed[i])) << "field " << i;
    }
    // Equal as floats, other bits.
    NoiseSettings negativeZero = start;
    NoiseSettings zero = start;
    negativeZero.tintR = -0.0f;
    zero.tintR = 0.0f;
    EXPECT_FALSE(sameSettingsBits(zero, negativeZero));
}

// A link's keys give the settings and the path that the same keys typed give, without a save
// and with the codes that no key types skipped.
TEST(KeyPath, LinkKeysAreTheTypedKeys) {
    const std::string keys =
        "1s2ppRRGbxr"
        "\xe9"
        "11oO";
    std::vector<uint16_t> units(keys.begin(), keys.end());
    for (uint16_t& unit : units) {
        unit &= 0xff;
    }
    units.push_back(0x263a);
    units.push_back(0x100 + 'p');
    NoiseSettings settings;
    KeyPath path;
    applyLinkKeys(settings, path, units.data(), units.size());
    EXPECT_TRUE(sameSettingsBits(settings, settingsAfter(keys)));
    EXPECT_EQ(path.keys(), typed(keys));
    // b on a full tint and x change nothing; r is a step of its own after G.
    EXPECT_EQ(path.keys(), "12ppRRGr");
}

}  // namespace
