// The browser build's synthesis kernel against the plain per-pixel loop, byte for byte, on a
// table of settings that reach every path of the kernel: the four modes; periods from below a
// pixel to past the noise's domain; one octave, the start's five and thirty; tints inside
// 0..1, out of range and NaN (the bytes that wrap, and the pixels that fall back to
// setPixel). Built by the web build for node (web/CMakeLists.txt), run by CTest as web.kernel.
// Also fails when the kernel does not run on the Highway target the build was made for, or on
// more than the one thread that calls it.
//
//     node build/web-cmake/web_kernel_check.js
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "../noisegen/channel_edges.h"
#include "image.h"
#include "noise.h"
#include "synthesis.h"

namespace {

struct Mode {
    bool turbulence;
    bool marble;
};

struct Tint {
    float r;
    float g;
    float b;
};

const Mode modes[] = {{false, false}, {true, false}, {false, true}, {true, true}};
// 2^-20 and 1e30 put the sample points past the domain (uniform pictures); 0.37 and 3 make
// cells narrower than a few pixels, so that blocks of columns cross cells.
const float periods[] = {100.0f, 0.37f, 3.0f, 1024.0f, 0x1p-20f, 1e30f};
const int32_t octaveLimits[] = {1, 16, maxOctaveLimit};
const Tint tints[] = {
    {1.0f, 1.0f, 1.0f},
    {0.7f, 0.3f, 0.0f},
    {1.1f, -0.1f, 0.5f},
    {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1e20f},
};

}  // namespace

int main() {
    std::printf("kernel on Highway's %s target\n", synthesisTargetName());
    if (std::strcmp(synthesisTargetName(), NOISESCENE_WEB_EXPECTED_TARGET) != 0) {
        std::printf("FAILED: the build was made for %s\n", NOISESCENE_WEB_EXPECTED_TARGET);
        return 1;
    }
    Image fast(imageWidth, imageHeight);
    Image reference(imageWidth, imageHeight);
    if (fast.pixels == nullptr || reference.pixels == nullptr) {
        std::printf("FAILED: no memory for the pictures\n");
        return 1;
    }
    int cases = 0;
    int differing = 0;
    for (const Mode& mode : modes) {
        for (const float period : periods) {
            for (const int32_t octaveLimit : octaveLimits) {
                for (const Tint& tint : tints) {
                    NoiseSettings settings;
                    settings.turbulenceMode = mode.turbulence;
                    settings.marbleMode = mode.marble;
                    settings.period = period;
                    settings.octaveLimit = octaveLimit;
                    settings.tintR = tint.r;
                    settings.tintG = tint.g;
                    settings.tintB = tint.b;
                    synthesizeNoiseImage(settings, fast);
                    synthesizeNoiseImageReference(settings, reference);
                    ++cases;
                    if (std::memcmp(fast.pixels, reference.pixels,
                                    size_t{imageWidth} * imageHeight * 3) != 0) {
                        ++differing;
                        std::printf(
                            "DIFFERS: turbulence %d marble %d period %g octave limit %d "
                            "tints %g %g %g\n",
                            mode.turbulence, mode.marble, static_cast<double>(period), octaveLimit,
                            static_cast<double>(tint.r), static_cast<double>(tint.g),
                            static_cast<double>(tint.b));
                    }
                }
            }
        }
    }
    std::printf("%d of %d settings differ from the plain loop\n", differing, cases);
    // The store of one row alone on values at the edges of setPixel's rule.
    const std::vector<float> values = channelEdgeRow();
    int differingRows = 0;
    for (const ChannelTints& tints : channelEdgeTints) {
        NoiseSettings settings;
        settings.tintR = tints.r;
        settings.tintG = tints.g;
        settings.tintB = tints.b;
        std::memset(fast.pixels, 0xA5, size_t{imageWidth} * imageHeight * 3);
        std::memset(reference.pixels, 0xA5, size_t{imageWidth} * imageHeight * 3);
        storeSynthesisRow(settings, values.data(), 7, fast);
        for (uint32_t x = 0; x < imageWidth; ++x) {
            reference.setPixel(x, 7, values[x] * tints.r, values[x] * tints.g, values[x] * tints.b);
        }
        if (std::memcmp(fast.pixels, reference.pixels, size_t{imageWidth} * imageHeight * 3) != 0) {
            ++differingRows;
            std::printf("DIFFERS: the row of edge values with tints %s\n", tints.name);
        }
    }
    std::printf("%d of %zu rows of edge values differ from setPixel\n", differingRows,
                sizeof channelEdgeTints / sizeof channelEdgeTints[0]);
    // No thread in the browser: the calling thread makes the whole picture.
    std::printf("%u band(s)\n", synthesisBandCount());
    if (synthesisBandCount() != 1) {
        std::printf("FAILED: the synthesis runs in more than one band\n");
        return 1;
    }
    return differing == 0 && differingRows == 0 ? 0 : 1;
}
