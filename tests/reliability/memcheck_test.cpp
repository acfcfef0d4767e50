// Both programs under valgrind's memcheck, driven through a scripted session under Xvfb and
// then closed as a user closes them: no invalid read or write, no use of undefined values,
// and nothing definitely lost, outside the GL, X and GLUT libraries that valgrind.supp names.
//
// NOISESCENE_MEMCHECK_LONG=1 (scripts/memcheck) adds the slow extremes: the octave limit up
// to its cap, the period halved past the noise's domain and doubled to infinity, and twenty
// times the drags.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

// Everything is some fifty times slower under memcheck; these bounds only catch a hang.
constexpr double startSeconds = 300.0;
constexpr double stepSeconds = 300.0;
constexpr double exitSeconds = 600.0;

bool longForm() {
    return reliability::environmentNumber("NOISESCENE_MEMCHECK_LONG", 0) != 0;
}

// A program under memcheck in its own X server; run() ends by closing its window and
// waiting for valgrind's verdict.
class Memchecked {
  public:
    bool start(const std::string& program, const std::string& workDir, const std::string& title,
               std::string& why) {
        if (!x_.start()) {
            why = x_.error();
            return false;
        }
        log_ = scratch_.file("memcheck.log");
        const std::vector<std::string> argv = {
            "valgrind", "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
            "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite", "--num-callers=40",
            // Mesa unloads its driver at exit, before the leak check; without this the
            // driver's frames would have no names for the suppressions to match.
            "--keep-debuginfo=yes", "--suppressions=" + std::string(VALGRIND_SUPPRESSIONS),
            "--log-file=" + log_, program};
        if (!x_.launch(argv, workDir, scratch_.file("stdout.txt"), process_,
                       scratch_.file("stderr.txt"))) {
            why = "valgrind could not be started";
            return false;
        }
        window_ = reliability::watchWindow(x_, probe_, title, startSeconds, why);
        return !window_.empty();
    }

    e2e::XSession& x() { return x_; }
    reliability::XProbe& probe() { return probe_; }
    reliability::Progress& progress() { return progress_; }
    const std::string& window() const { return window_; }
    std::string workFile(const std::string& name) const { return scratch_.file(name); }

    // Closes the window and waits for valgrind to finish its leak check. Success: exit
    // status 0, which with --error-exitcode=99 means no error was counted.
    ::testing::AssertionResult closeAndJudge() {
        progress_.set("window closed; waiting for memcheck's leak check");
        if (!probe_.closeWindow()) {
            return ::testing::AssertionFailure() << "cannot close the window";
        }
        if (!e2e::waitUntil([&] { return !process_.running(); }, exitSeconds, 0.2)) {
            return ::testing::AssertionFailure() << "the program did not end once closed";
        }
        const int status = process_.waitStatus();
        const Bytes log = readFile(log_);
        const std::string text(log.begin(), log.end());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            text.find("ERROR SUMMARY: 0 errors") != std::string::npos) {
            std::printf("%s", summary(text).c_str());
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "wait status " << status << "; memcheck's log:\n"
                                             << text;
    }

  private:
    // The leak and error summary lines, for the test's output.
    static std::string summary(const std::string& log) {
        std::string lines;
        size_t at = 0;
        while (at < log.size()) {
            const size_t end = log.find('\n', at);
            const std::string line = log.substr(at, end - at);
            for (const char* key :
                 {"definitely lost:", "indirectly lost:", "possibly lost:", "still reachable:",
                  "suppressed:", "ERROR SUMMARY:", "total heap usage:"}) {
                if (line.find(key) != std::string::npos) {
                    lines += line + "\n";
                }
            }
            if (end == std::string::npos) {
                break;
            }
            at = end + 1;
        }
        return lines;
    }

    reliability::Progress progress_{"starting under valgrind"};
    ScratchDir scratch_;
    e2e::XSession x_;
    e2e::ChildProcess process_;
    reliability::XProbe probe_;
    std::string window_;
    std::string log_;
};

TEST(NoisegenUnderMemcheck, EveryKeyCommandASaveAndExtremesThenClosed) {
    Memchecked m;
    std::string why;
    // Started in the scratch folder of the log, where it saves its Noise.bmp.
    ASSERT_TRUE(m.start(NOISEGEN_PATH, m.workFile(""), "^Perlin Noise Generator$", why)) << why;

    // Every key command once, a key without one, a save; then the tint past its lowest value
    // and back, the octave limit below 1. The long form adds the octave limit at its cap and
    // the period at infinity and at zero.
    std::string keys = "12rRgGbBoOpPxs12";
    keys += std::string(11, 'R') + std::string(11, 'r') + std::string(5, 'O') + "s";
    if (longForm()) {
        // The octave limit to its cap, then back to one octave, with which the period's
        // extremes cost little: halved until the sample points leave the noise's domain, then
        // doubled all the way to infinity. (Zero and infinity both stay as they are, so one
        // run reaches only one of them.)
        keys += std::string(28, 'o') + "s" + std::string(30, 'O') + std::string(40, 'p') + "s" +
                std::string(170, 'P') + "s";
    }
    reliability::NoiseReplay replay;
    for (size_t i = 0; i < keys.size(); ++i) {
        m.progress().set("key " + std::to_string(i + 1) + " of " + std::to_string(keys.size()));
        const uint64_t drawn = m.probe().drawings();
        ASSERT_TRUE(m.probe().sendKey(keys[i])) << "key " << i;
        ASSERT_TRUE(m.probe().waitForDrawing(drawn, stepSeconds))
            << "no redraw after key " << i << " '" << keys[i] << "'";
        replay.key(static_cast<unsigned char>(keys[i]));
    }
    // The last key was a save: the file is the image for the settings at that moment.
    const std::string saved = m.workFile("Noise.bmp");
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return readFile(saved) == reliability::expectedNoiseFile(replay); }, stepSeconds));
    std::printf("%zu keys under memcheck\n", keys.size());
    EXPECT_TRUE(m.closeAndJudge());
}

TEST(SceneviewUnderMemcheck, BothProjectionsDragsWithEachButtonAndBothHeldThenClosed) {
    Memchecked m;
    std::string why;
    ASSERT_TRUE(m.start(SCENEVIEW_PATH, SCENEVIEW_DIR, "^Perspective Projection$", why)) << why;
    e2e::XSession& x = m.x();
    reliability::XProbe& probe = m.probe();
    const auto frame = [&] { return probe.waitForDrawing(probe.drawings(), stepSeconds); };
    // xdotool's synchronous move waits for the pointer to move, so a move to where it already
    // is would only time out.
    int pointerX = -1;
    int pointerY = -1;
    const auto moveTo = [&](int px, int py) {
        if (px == pointerX && py == pointerY) {
            return true;
        }
        pointerX = px;
        pointerY = py;
        return x.movePointer(m.window(), px, py);
    };

    const int rounds = longForm() ? 20 : 1;
    const int dragsInAll = rounds * 2 * 4;
    int drags = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const char key : {'o', 'p'}) {
            ASSERT_TRUE(probe.sendKey(key));
            ASSERT_TRUE(frame()) << "after " << key;
            // Each button alone, then the left and right held together.
            for (const std::vector<int>& buttons : {std::vector<int>{1}, std::vector<int>{3},
                                                    std::vector<int>{2}, std::vector<int>{1, 3}}) {
                m.progress().set("drag " + std::to_string(drags + 1) + " of " +
                                 std::to_string(dragsInAll));
                ASSERT_TRUE(moveTo(320, 240));
                for (int b : buttons) {
                    ASSERT_TRUE(x.pressButton(b));
                }
                ASSERT_TRUE(frame());
                ASSERT_TRUE(moveTo(340, 230));
                ASSERT_TRUE(frame());
                ASSERT_TRUE(moveTo(320, 240));
                ASSERT_TRUE(frame());
                for (int b : buttons) {
                    ASSERT_TRUE(x.releaseButton(b));
                }
                ASSERT_TRUE(frame());
                ++drags;
            }
        }
    }
    std::printf("%d drags and %d projection keys under memcheck\n", drags, rounds * 2);
    EXPECT_TRUE(m.closeAndJudge());
}

}  // namespace
