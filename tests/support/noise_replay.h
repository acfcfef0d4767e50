// noisegen's image for the keys typed so far, worked out in the test process by the same
// library: fresh tables, built twice as the program builds them at start-up, then each key's
// command and a new image.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "generator.h"
#include "noise_state.h"

namespace testsupport {

class NoiseReplay {
  public:
    NoiseReplay() { runNoisegenSetUp(); }

    void key(unsigned char k) {
        if (k == 's') {
            return;  // a save changes no setting, so the image stays as it is
        }
        applyNoiseKey(noiseSettings, k);
        generateNoiseImage();
    }

    // What key() for each of keys in turn leaves, with one regeneration at the end instead
    // of one per key: once the start-up has built the tables, the image depends on the
    // settings alone. For long sequences on slow machines, where the images between the keys
    // would only cost time.
    void keysThenImage(const std::string& keys) {
        for (const char k : keys) {
            applyNoiseKey(noiseSettings, static_cast<unsigned char>(k));
        }
        generateNoiseImage();
    }

    std::vector<unsigned char> image() const {
        return std::vector<unsigned char>(noiseImage.pixels,
                                          noiseImage.pixels + size_t{imageWidth} * imageHeight * 3);
    }

    const NoiseSettings& settings() const { return noiseSettings; }
};

}  // namespace testsupport
