// Shared pieces of the reliability tests: the replay of noisegen's keys through its own
// library, the file it must have saved, the seeded random source of the sessions, and the
// knobs that turn the short forms the test command runs into the long forms.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bmp_bytes.h"
#include "generator.h"
#include "noise_replay.h"
#include "xprobe.h"
#include "xsession.h"

namespace reliability {

using Bytes = std::vector<unsigned char>;

// A whole-number setting from the environment, or fallback when it is unset or not a number.
inline long environmentNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return *end == '\0' && value >= 0 ? value : fallback;
}

// The seed is printed with every failure. noisegen's sessions replay exactly: the same seed
// gives the same keys. sceneview's choose between gliding forward and back by the frames drawn
// so far, which depend on the machine's speed, so the same seed gives the same kinds, paths
// and keys but not always the same buttons; a failing sceneview session therefore also prints
// the steps it took. mt19937's output is fixed by the language; the draws below use only
// that, not the library's distributions, whose results differ between libraries.
class SessionRandom {
  public:
    explicit SessionRandom(uint32_t seed) : engine_(seed) {}
    // 0 .. count - 1.
    uint32_t below(uint32_t count) { return static_cast<uint32_t>(engine_() % count); }
    // lowest .. highest.
    int between(int lowest, int highest) {
        return lowest + static_cast<int>(below(static_cast<uint32_t>(highest - lowest + 1)));
    }

  private:
    std::mt19937 engine_;
};

inline uint32_t sessionSeed() {
    return static_cast<uint32_t>(environmentNumber("NOISESCENE_SEED", 20261222));
}

using NoiseReplay = testsupport::NoiseReplay;

// Waits up to timeoutSeconds for the window whose title matches titleRegex and starts probe
// watching it. Returns the window's id, or an empty string with why saying what failed.
inline std::string watchWindow(e2e::XSession& x, XProbe& probe, const std::string& titleRegex,
                               double timeoutSeconds, std::string& why) {
    const std::string window = x.findWindow(titleRegex, timeoutSeconds);
    if (window.empty()) {
        why = "no window titled " + titleRegex + " appeared";
        return window;
    }
    if (!probe.open(x.display()) || !probe.watch(window)) {
        why = probe.error();
        return std::string();
    }
    return window;
}

// The bytes of "Noise.bmp" for the replay's current image, put together from the documented
// layout: the fixed 54-byte header of a 256 x 256 file, then every pixel as blue, green, red,
// row 0 first.
inline Bytes expectedNoiseFile(const NoiseReplay& replay) {
    Bytes out = testsupport::BmpHeader(imageWidth, imageHeight).bytes();
    const Bytes rgb = replay.image();
    for (size_t i = 0; i < rgb.size(); i += 3) {
        out.push_back(rgb[i + 2]);
        out.push_back(rgb[i + 1]);
        out.push_back(rgb[i]);
    }
    return out;
}

// "period 100 octaves 16 tints 1 1 1 turbulence 0 marble 0", for failure messages.
inline std::string describeSettings(const NoiseSettings& s) {
    return "period " + std::to_string(s.period) + " octaves " + std::to_string(s.octaveLimit) +
           " tints " + std::to_string(s.tintR) + " " + std::to_string(s.tintG) + " " +
           std::to_string(s.tintB) + " turbulence " + std::to_string(s.turbulenceMode) +
           " marble " + std::to_string(s.marbleMode);
}

}  // namespace reliability
