// sceneview under a long run of random mouse drags, button chords and projection keys: it
// keeps drawing, each chord of both buttons turns the view, every projection key sets its
// title, the scene stays in the picture, its memory does not grow, and closing the window
// ends it normally.
//
// NOISESCENE_SESSION_SECONDS sets the length (45 s in the test command; scripts/soak runs
// 300 s), NOISESCENE_SEED the seed of the drags.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int windowWidth = 640;
constexpr int windowHeight = 480;
constexpr double startSeconds = 60.0;
// Only a program that stopped drawing or answering reaches this.
constexpr double stepSeconds = 20.0;
// Resident memory may wobble as the allocator and the rasteriser settle; a steady leak of a
// few hundred bytes per frame passes this within the short form already.
constexpr long growthAllowanceKiB = 12 * 1024;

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
            reliability::watchWindow(x_, probe_, "^Perspective Projection$", startSeconds, why);
        return !window_.empty();
    }

    e2e::XSession& x() { return x_; }
    reliability::XProbe& probe() { return probe_; }
    e2e::ChildProcess& program() { return program_; }
    const std::string& window() const { return window_; }

    // A picture drawn after this call was made.
    bool freshPicture(Bytes& rgb) {
        return probe_.waitForDrawing(probe_.drawings(), stepSeconds) &&
               probe_.capture(windowWidth, windowHeight, rgb);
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
constexpr long glideFrames = 200;

enum class StepKind { leftDrag, rightDrag, chord, middleDrag, projectionKey };

// One draw of 0 .. 9 chooses the kind: drags with one button six times in ten, a chord, a
// middle-button drag, and a projection key twice.
StepKind stepKindOf(uint32_t draw) {
    switch (draw) {
        case 0:
        case 4:
        case 6:
            return StepKind::leftDrag;
        case 1:
        case 5:
        case 7:
            return StepKind::rightDrag;
        case 2:
            return StepKind::chord;
        case 3:
            return StepKind::middleDrag;
        default:
            return StepKind::projectionKey;
    }
}

// The first steps go through every kind once, and both keys, so that the rasteriser has made
// all it keeps before the memory baseline is taken.
const StepKind warmUp[] = {StepKind::leftDrag,   StepKind::rightDrag,     StepKind::chord,
                           StepKind::middleDrag, StepKind::projectionKey, StepKind::projectionKey};
constexpr int warmUpSteps = static_cast<int>(sizeof warmUp / sizeof warmUp[0]);

std::string describePath(const std::vector<std::pair<int, int>>& path) {
    std::string text;
    for (const auto& [x, y] : path) {
        text += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
    return text;
}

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
    // What each step did, printed if the session fails: the buttons depend on the frames.
    std::vector<std::string> steps;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const bool warmingUp = step < warmUpSteps;
        const StepKind kind = warmingUp ? warmUp[step] : stepKindOf(random.below(10));
        const std::string where = "step " + std::to_string(step) + " of " + replayHint;
        progress.set("step " + std::to_string(step + 1) + " of a " + std::to_string(seconds) +
                     " s session");
        ++step;
        if (kind == StepKind::projectionKey) {
            // A projection key, then its title. The warm-up sends o, then p.
            const bool ortho = warmingUp ? tally.keys == 0 : random.below(2) == 0;
            steps.push_back(where + ": key " + (ortho ? "o" : "p"));
            const uint64_t drawn = probe.drawings();
            ASSERT_TRUE(probe.sendKey(ortho ? 'o' : 'p')) << where;
            const std::string title = ortho ? "Ortho Projection" : "Perspective Projection";
            EXPECT_TRUE(
                e2e::waitUntil([&] { return x.windowTitle(s.window()) == title; }, stepSeconds))
                << where;
            ASSERT_TRUE(probe.waitForDrawing(drawn, stepSeconds)) << "no frame after " << where;
            ++tally.keys;
        } else {
            // A drag out and back along the same path, so the view returns near to where it
            // was and the scene stays in the picture however long the session runs.
            std::vector<int> buttons;
            if (kind == StepKind::leftDrag || kind == StepKind::rightDrag) {
                const bool left = glide.net() > glideFrames    ? false
                                  : glide.net() < -glideFrames ? true
                                                               : kind == StepKind::leftDrag;
                buttons = {left ? 1 : 3};
            } else if (kind == StepKind::chord) {
                buttons = random.below(2) == 0 ? std::vector<int>{1, 3} : std::vector<int>{3, 1};
            } else {
                buttons = {2};
            }
            const bool chord = buttons.size() == 2;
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
            std::string buttonNames;
            for (int b : buttons) {
                buttonNames += " " + std::to_string(b);
            }
            steps.push_back(where + ": buttons" + buttonNames + " along" + describePath(path));
            ASSERT_TRUE(x.movePointer(s.window(), path[0].first, path[0].second)) << where;
            for (int b : buttons) {
                ASSERT_TRUE(x.pressButton(b)) << where;
                held[b] = true;
                glide.buttons(probe.drawings(), held[1], held[3]);
            }
            // With both buttons held the camera does not glide, so only the turn can change
            // the picture between this frame and the next ones. A single button glides as
            // well, and its picture changes whether or not the view turns. The first frame
            // after the presses may have begun before they were read; the second began after.
            Bytes before;
            ASSERT_TRUE(s.freshPicture(before) && s.freshPicture(before))
                << "no frame before " << where;
            for (size_t i = 1; i < path.size(); ++i) {
                ASSERT_TRUE(x.movePointer(s.window(), path[i].first, path[i].second)) << where;
            }
            Bytes during;
            if (chord && path.back() != path.front()) {
                EXPECT_TRUE(e2e::waitUntil(
                    [&] { return s.freshPicture(during) && during != before; }, stepSeconds))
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
            ++(chord ? tally.chords : buttons[0] != 2 ? tally.drags : tally.middleDrags);
            tally.moves += static_cast<int>(path.size() - 1) * 2;
        }

        Bytes after;
        ASSERT_TRUE(s.freshPicture(after)) << "no frame after " << where;
        EXPECT_TRUE(sceneInPicture(after)) << "the scene left the picture at " << where;
        ASSERT_TRUE(s.program().running()) << where;
        const long kib = residentKiB(s.program().pid());
        ASSERT_GT(kib, 0);
        if (step == warmUpSteps) {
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
    if (HasFailure()) {
        std::printf("The steps taken:\n");
        for (const std::string& line : steps) {
            std::printf("  %s\n", line.c_str());
        }
    }
    const long finalKiB = residentKiB(s.program().pid());
    ASSERT_GT(baselineKiB, 0) << "the session ended before its warm-up";
    EXPECT_LE(finalKiB - baselineKiB, growthAllowanceKiB)
        << "resident memory grew from " << baselineKiB << " KiB to " << finalKiB << " KiB";

    // Closing the window ends the program through its normal exit.
    ASSERT_TRUE(probe.closeWindow());
    EXPECT_TRUE(e2e::waitUntil([&] { return !s.program().running(); }, stepSeconds));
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
