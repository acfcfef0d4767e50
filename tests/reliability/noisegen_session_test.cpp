// noisegen under a long run of random keys: every key is handled (the window is redrawn)
// before the next is sent, the window always shows the image that the keys so far give,
// every save writes that image, and the last "Noise.bmp" is the one for the settings of the
// last s.
//
// NOISESCENE_SESSION_KEYS sets the number of keys (500 in the test command; scripts/soak
// sends 4000), NOISESCENE_SEED the seed that makes them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "session.h"
#include "test_support.h"
#include "xprobe.h"
#include "xsession.h"

using reliability::Bytes;
using testsupport::readFile;
using testsupport::ScratchDir;

namespace {

// A bound that only a hung program reaches: one key, with 30 octaves, takes well under a
// second.
constexpr double keySeconds = 30.0;
constexpr double startSeconds = 30.0;

// Keys in runs: mostly one to three presses of a key, and now and then a long run of one
// key, which drives the period and the octave limit to their extremes, steps a tint through
// all its values and saves again and again.
std::string randomKeys(uint32_t seed, size_t count) {
    static const char sessionKeys[] =
        "12rRgGbBoOpPs"
        "x 9";
    const uint32_t keyCount = sizeof sessionKeys - 1;
    reliability::SessionRandom random(seed);
    std::string keys;
    while (keys.size() < count) {
        const char key = sessionKeys[random.below(keyCount)];
        const int run = random.below(4) == 0 ? random.between(10, 60) : random.between(1, 3);
        keys.append(static_cast<size_t>(run), key);
    }
    keys.resize(count);
    return keys;
}

TEST(NoisegenLongSession, HandlesEveryKeyAndSavesWhatItShows) {
    const uint32_t seed = reliability::sessionSeed();
    const size_t count =
        static_cast<size_t>(reliability::environmentNumber("NOISESCENE_SESSION_KEYS", 500));
    const std::string keys = randomKeys(seed, count);
    const std::string replayHint = "seed " + std::to_string(seed) +
                                   " (NOISESCENE_SEED=" + std::to_string(seed) +
                                   " NOISESCENE_SESSION_KEYS=" + std::to_string(count) + ")";

    reliability::Progress progress("starting noisegen under Xvfb");
    ScratchDir work;
    e2e::XSession x;
    ASSERT_TRUE(x.start()) << x.error();
    e2e::ChildProcess program;
    const std::string console = work.file("stdout.txt");
    ASSERT_TRUE(
        x.launch({NOISEGEN_PATH}, work.path().string(), console, program, work.file("stderr.txt")));
    reliability::XProbe probe;
    std::string why;
    const std::string window =
        reliability::watchWindow(x, probe, "^Perlin Noise Generator$", startSeconds, why);
    ASSERT_FALSE(window.empty()) << why;

    reliability::NoiseReplay replay;
    Bytes shown;
    const auto showsReplay = [&] {
        return probe.capture(imageWidth, imageHeight, shown) && shown == replay.image();
    };
    ASSERT_TRUE(e2e::waitUntil(showsReplay, startSeconds)) << "start-up image";

    const std::string saved = work.file("Noise.bmp");
    const uint64_t drawnBefore = probe.drawings();
    Bytes lastSave;
    std::map<char, int> presses;
    const auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < keys.size(); ++i) {
        progress.set("key " + std::to_string(i + 1) + " of " + std::to_string(keys.size()));
        const char key = keys[i];
        const std::string where =
            "key " + std::to_string(i) + " '" + std::string(1, key) + "' of " + replayHint +
            ", settings before it: " + reliability::describeSettings(replay.settings());
        const uint64_t drawn = probe.drawings();
        ASSERT_TRUE(probe.sendKey(key)) << where;
        ASSERT_TRUE(probe.waitForDrawing(drawn, keySeconds)) << "no redraw after " << where;
        replay.key(static_cast<unsigned char>(key));
        ++presses[key];
        if (key == 's') {
            lastSave = reliability::expectedNoiseFile(replay);
            ASSERT_TRUE(e2e::waitUntil([&] { return readFile(saved) == lastSave; }, keySeconds))
                << "Noise.bmp after " << where;
        }
        ASSERT_TRUE(e2e::waitUntil(showsReplay, keySeconds)) << "window after " << where;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    EXPECT_TRUE(program.running());
    if (!lastSave.empty()) {
        EXPECT_TRUE(readFile(saved) == lastSave) << "the last save, " << replayHint;
    }
    EXPECT_EQ(readFile(console), Bytes()) << "no save may fail here";
    // Saves leave nothing of their own behind.
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "Noise.bmp" || name == "stdout.txt" || name == "stderr.txt") << name;
    }

    std::string tally;
    for (const auto& [key, n] : presses) {
        tally += std::string(" '") + key + "' " + std::to_string(n);
    }
    std::printf("%zu keys (%s) in %.1f s, %llu redraws:%s\n", keys.size(), replayHint.c_str(),
                seconds, static_cast<unsigned long long>(probe.drawings() - drawnBefore),
                tally.c_str());
    program.stop();
}

}  // namespace
