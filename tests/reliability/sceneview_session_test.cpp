// sceneview under a long run of random mouse drags, button chords and projection keys: it
// keeps drawing, each drag with the left or right button turns the view, the scene stays in
// the picture, its memory does not grow, and closing the window ends it normally.
//
// NOISESCENE_SESSION_SECONDS sets the length (45 s in the test command; scripts/soak runs
// 300 s), NOISESCENE_SEED the seed of the drags.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session.h"
#include "test_support.h"
#include "xprobe.h"
#include "xsession.h"

using reliability::Bytes;
using testsupport::ScratchDir;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kStartSeconds = 60.0;
// Only a program that stopped drawing or answering reaches this.
constexpr double kStepSeconds = 20.0;
// Resident memory may wobble as the allocator and the rasteriser settle; a steady leak of a
// few hundred bytes per frame passes this within the short form already.
constexpr long kGrowthAllowanceKiB = 12 * 1024;

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The clear colour 0.25 gives 64 in each channel; a picture with the scene in it has plenty
// of pixels of another colour.
bool sceneInPicture(const Bytes& rgb) {
    size_t other = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        if (rgb[i] != 64 || rgb[i + 1] != 64 || rgb[i + 2] != 64) {
            ++other;
        }
    }
    return other * 100 >= rgb.size() / 3;
}

class SceneviewSession {
  public:
    bool start(std::string& why) {
        if (!x_.start()) {
            why = x_.error();
            return false;
        }
        if (!x_.launch({SCENEVIEW_PATH}, SCENEVIEW_DIR, work_.file("stdout.txt"), program_,
                       work_.file("stderr.txt"))) {
            why = "sceneview could not be started";
            return false;
        }
        window_ =
            reliability::watchWindow(x_, probe_, "^Perspective Projection$", kStartSeconds, why);
        return !window_.empty();
    }

    e2e::XSession& x() { return x_; }
    reliability::XProbe& probe() { return probe_; }
    e2e::ChildProcess& program() { return program_; }
    const std::string& window() const { return window_; }

    // A picture drawn after this call was made.
    bool freshPicture(Bytes& rgb) {
        return probe_.waitForDrawing(probe_.drawings(), kStepSeconds) &&
               probe_.capture(kWidth, kHeight, rgb);
    }

  private:
    ScratchDir work_;
    e2e::XSession x_;
    e2e::ChildProcess program_;
    std::string window_;
    reliability::XProbe probe_;
};

// How far the camera has glided: frames drawn with only the left button held (a step
// forward each) minus frames with only the right one (a step back each). The number of frames
// a hold lasts depends on the machine's speed, so the session steers by this instead of
// leaving the balance to chance, and the scene stays within the far plane.
class Glide {
  public:
    void buttons(uint64_t framesNow, bool left, bool right) {
        const long frames = static_cast<long>(framesNow - since_);
        if (left_ && !right_) {
            net_ += frames;
        } else if (right_ && !left_) {
            net_ -= frames;
        }
        since_ = framesNow;
        left_ = left;
        right_ = right;
    }
    long net() const { return net_; }

  private:
    bool left_ = false;
    bool right_ = false;
    uint64_t since_ = 0;
    long net_ = 0;
};

// Ten world units either way, against the 560 from the start pose to the scene.
constexpr long kGlideFrames = 200;

struct Tally {
    int drags = 0;
    int chords = 0;
    int middleDrags = 0;
    int keys = 0;
    int moves = 0;
};

TEST(SceneviewLongSession, KeepsDrawingTurningAndItsMemory) {
    const uint32_t seed = reliability::sessionSeed();
    const long seconds = reliability::environmentNumber("NOISESCENE_SESSION_SECONDS", 45);
    const std::string replayHint =
        "seed " + std::to_string(seed) + " (NOISESCENE_SEED=" + std::to_string(seed) + ")";
    reliability::SessionRandom random(seed);

    reliability::Progress progress("starting sceneview under Xvfb");
    SceneviewSession s;
    std::string why;
    ASSERT_TRUE(s.start(why)) << why;
    e2e::XSession& x = s.x();
    reliability::XProbe& probe = s.probe();

    Tally tally;
    Glide glide;
    bool held[4] = {false, false, false, false};  // by X button number
    std::pair<int, int> pointer = {-1, -1};
    std::vector<long> timeline;  // resident KiB every ten seconds
    long baselineKiB = -1;
    long peakKiB = 0;
    int step = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(seconds);
    // The first steps go through every kind once, so that the rasteriser has made all it
    // keeps before the memory baseline is taken.
    const uint32_t warmUp[] = {0, 1, 2, 3, 4, 5};
    while (std::chrono::steady_clock::now() < deadline) {
        const uint32_t kind = step < 6 ? warmUp[step] : random.below(10);
        const std::string where = "step " + std::to_string(step) + " of " + replayHint;
        progress.set("step " + std::to_string(step + 1) + " of a " + std::to_string(seconds) +
                     " s session");
        ++step;
        if (kind >= 8) {
            // A projection key, then its title.
            const bool ortho = random.below(2) == 0;
            const uint64_t drawn = probe.drawings();
            ASSERT_TRUE(probe.sendKey(ortho ? 'o' : 'p')) << where;
            const std::string title = ortho ? "Ortho Projection" : "Perspective Projection";
            EXPECT_TRUE(
                e2e::waitUntil([&] { return x.windowTitle(s.window()) == title; }, kStepSeconds))
                << where;
            ASSERT_TRUE(probe.waitForDrawing(drawn, kStepSeconds)) << "no frame after " << where;
            ++tally.keys;
        } else {
            // A drag out and back along the same path, so the view returns near to where it
            // was and the scene stays in the picture however long the session runs.
            std::vector<int> buttons;
            if (kind == 0 || kind == 4 || kind == 6 || kind == 1 || kind == 5 || kind == 7) {
                const bool left = glide.net() > kGlideFrames ? false
                                  : glide.net() < -kGlideFrames
                                      ? true
                                      : kind == 0 || kind == 4 || kind == 6;
                buttons = {left ? 1 : 3};
            } else if (kind == 2) {
                buttons = random.below(2) == 0 ? std::vector<int>{1, 3} : std::vector<int>{3, 1};
            } else {
                buttons = {2};
            }
            const bool turns = buttons[0] != 2;
            // xdotool's synchronous move waits for the pointer to move, so no step of the
            // path stays where the pointer already is.
            std::vector<std::pair<int, int>> path = {
                {random.between(200, 440), random.between(150, 330)}};
            if (path[0] == pointer) {
                ++path[0].first;
            }
            // Each step is across or up and down only. The camera turns about its up vector
            // and then about its right vector, so a diagonal step is not undone by the
            // opposite one; a step along one axis is, and the way back then cancels the way
            // out, step for step in reverse order.
            for (int n = random.between(1, 4); n > 0; --n) {
                const int length = random.between(1, 40) * (random.below(2) == 0 ? 1 : -1);
                if (random.below(2) == 0) {
                    path.push_back({path.back().first + length, path.back().second});
                } else {
                    path.push_back({path.back().first, path.back().second + length});
                }
            }
            pointer = path[0];
            ASSERT_TRUE(x.movePointer(s.window(), path[0].first, path[0].second)) << where;
            Bytes before;
            ASSERT_TRUE(s.freshPicture(before)) << "no frame before " << where;
            for (int b : buttons) {
                ASSERT_TRUE(x.pressButton(b)) << where;
                held[b] = true;
                glide.buttons(probe.drawings(), held[1], held[3]);
            }
            for (size_t i = 1; i < path.size(); ++i) {
                ASSERT_TRUE(x.movePointer(s.window(), path[i].first, path[i].second)) << where;
            }
            Bytes during;
            if (turns && path.back() != path.front()) {
                EXPECT_TRUE(e2e::waitUntil(
                    [&] { return s.freshPicture(during) && during != before; }, kStepSeconds))
                    << "the view did not turn at " << where;
            } else {
                ASSERT_TRUE(s.freshPicture(during)) << "no frame during " << where;
            }
            for (size_t i = path.size() - 1; i-- > 0;) {
                ASSERT_TRUE(x.movePointer(s.window(), path[i].first, path[i].second)) << where;
            }
            if (random.below(2) == 0) {
                std::reverse(buttons.begin(), buttons.end());
            }
            for (int b : buttons) {
                ASSERT_TRUE(x.releaseButton(b)) << where;
                held[b] = false;
                glide.buttons(probe.drawings(), held[1], held[3]);
            }
            ++(buttons.size() == 2 ? tally.chords : turns ? tally.drags : tally.middleDrags);
            tally.moves += static_cast<int>(path.size() - 1) * 2;
        }

        Bytes after;
        ASSERT_TRUE(s.freshPicture(after)) << "no frame after " << where;
        EXPECT_TRUE(sceneInPicture(after)) << "the scene left the picture at " << where;
        ASSERT_TRUE(s.program().running()) << where;
        const long kib = residentKiB(s.program().pid());
        ASSERT_GT(kib, 0);
        if (step == 6) {
            baselineKiB = kib;
        }
        peakKiB = std::max(peakKiB, kib);
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (now >= 10.0 * static_cast<double>(timeline.size())) {
            timeline.push_back(kib);
        }
        if (HasFailure()) {
            break;
        }
    }
    const long finalKiB = residentKiB(s.program().pid());
    ASSERT_GT(baselineKiB, 0) << "the session ended before its warm-up";
    EXPECT_LE(finalKiB - baselineKiB, kGrowthAllowanceKiB)
        << "resident memory grew from " << baselineKiB << " KiB to " << finalKiB << " KiB";

    // Closing the window ends the program through its normal exit.
    ASSERT_TRUE(probe.closeWindow());
    EXPECT_TRUE(e2e::waitUntil([&] { return !s.program().running(); }, kStepSeconds));
    EXPECT_EQ(s.program().waitStatus(), 0);

    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "%.0f s, %s: %d drags with one button, %d chords, %d middle-button drags, %d keys, "
        "%d pointer moves; %llu frames, %ld more gliding forward than back; resident %ld KiB after "
        "warm-up, %ld KiB peak, %ld KiB "
        "at the end\n",
        elapsed, replayHint.c_str(), tally.drags, tally.chords, tally.middleDrags, tally.keys,
        tally.moves, static_cast<unsigned long long>(probe.drawings()), glide.net(), baselineKiB,
        peakKiB, finalKiB);
    std::string samples;
    for (long kib : timeline) {
        samples += " " + std::to_string(kib);
    }
    std::printf("resident KiB every 10 s:%s\n", samples.c_str());
}

}  // namespace
