// Shared pieces of the reliability tests: the replay of noisegen's keys through its own
// library, the file it must have saved, the seeded random source of the sessions, and the
// knobs that turn the short forms the test command runs into the long forms.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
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

// A line every few seconds on standard output saying what a long test is doing ("key 120 of
// 4000"), so that the long forms do not look hung. A thread prints it, because the steps that
// take longest (a program starting under valgrind, its leak check at exit) are single waits.
// Each line goes out in one write, whole, between the test's own lines.
class Progress {
  public:
    explicit Progress(std::string what, double everySeconds = 10.0)
        : what_(std::move(what)),
          started_(std::chrono::steady_clock::now()),
          thread_([this, everySeconds] { tick(everySeconds); }) {}
    ~Progress() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void set(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = std::move(what);
    }

  private:
    void tick(double everySeconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(everySeconds));
        for (auto next = started_ + every;; next += every) {
            if (wake_.wait_until(lock, next, [this] { return done_; })) {
                return;
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            const std::string line =
                what_ + " (" + std::to_string(static_cast<long>(seconds)) + " s)\n";
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::string what_;
    const std::chrono::steady_clock::time_point started_;
    std::thread thread_;
};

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
