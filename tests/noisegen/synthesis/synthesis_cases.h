// What the tests of the synthesis kernel share: the kernel's bytes and the plain loop's for
// a settings record, compared pixel by pixel; every Highway target of this build that this
// processor runs, and a guard that makes the dispatch take one of them; noisegen's start-up
// tables; and a whole small file's text.
#pragma once

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "image.h"
#include "noise.h"
#include "noise_settings.h"
#include "noise_state.h"
#include "synthesis.h"

namespace synthesistest {

using Bytes = std::vector<unsigned char>;

inline constexpr size_t imageByteCount = size_t{imageWidth} * imageHeight * 3;
inline constexpr float infinity = std::numeric_limits<float>::infinity();

inline Bytes bytesOf(const Image& image) {
    return Bytes(image.pixels, image.pixels + imageByteCount);
}

// Names the first differing pixel instead of printing two whole images.
inline ::testing::AssertionResult sameImage(const Bytes& fast, const Bytes& reference) {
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

inline Bytes referenceBytes(const NoiseSettings& settings) {
    Image image(imageWidth, imageHeight);
    synthesizeNoiseImageReference(settings, image);
    return bytesOf(image);
}

inline Bytes fastBytes(const NoiseSettings& settings) {
    Image image(imageWidth, imageHeight);
    synthesizeNoiseImage(settings, image);
    return bytesOf(image);
}

// One Highway target of the synthesis: each case restricts the targets to it alone, so that
// the dispatch takes it, and checks that it did.
struct Target {
    int64_t bit;
};

inline void PrintTo(const Target& t, std::ostream* os) {
    *os << hwy::TargetName(t.bit);
}

// Every target this build compiled the synthesis for and this processor runs, from the
// widest down; printed once, so that a run's log says what it covered.
inline std::vector<Target> targetsOfThisMachine() {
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

inline const std::vector<Target>& machineTargets() {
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
inline void freshTablesBuiltOnce() {
    testsupport::resetNoiseState();
    buildNoiseTables();
}

inline std::string fileText(const char* path) {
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

}  // namespace synthesistest
