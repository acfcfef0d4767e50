// Both programs with a console that is not a terminal: descriptors 0, 1 or 2 closed, a pipe
// that nobody reads, a file, a reader that goes away after one byte. Each program must keep
// its descriptors away from the X connection, go through a short session, and end with
// status 0 when its window is closed; noisegen's failure lines must reach a file as they are
// printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sceneview_picture.h"
#include "session.h"
#include "test_support.h"
#include "xprobe.h"
#include "xsession.h"

using reliability::Bytes;
using testsupport::readTextFile;
using testsupport::ScratchDir;

namespace {

constexpr double startSeconds = 30.0;
constexpr double stepSeconds = 30.0;
constexpr const char* saveFailure = "Could not open file for writing : Noise.bmp\n";

// What the console is. The redirections are bash's, applied by an exec that then becomes the
// program, so the program's id is the one started. "$1" is a FIFO of the test's: opened for
// reading and writing (which does not wait), then for writing as standard output, then the
// only reader is closed, so that every console write meets a pipe without a reader.
struct ConsoleCase {
    const char* name;
    const char* redirections;
    std::vector<int> closed;  // descriptors the program must find on /dev/null
    bool outputRead;          // standard output is the test's file
};

void PrintTo(const ConsoleCase& c, std::ostream* out) {
    *out << c.name;
}

const ConsoleCase consoles[] = {
    {"StdinClosed", "<&-", {0}, true},
    {"StdoutClosed", ">&-", {1}, false},
    {"StderrClosed", "2>&-", {2}, true},
    {"AllThreeClosed", "<&- >&- 2>&-", {0, 1, 2}, false},
    {"PipeWithoutReader", "3<>\"$1\" >\"$1\" 3<&-", {}, false},
};

std::string consoleName(const testing::TestParamInfo<ConsoleCase>& info) {
    return info.param.name;
}

std::string descriptorTarget(pid_t pid, int fd) {
    char target[256];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? "(none)" : std::string(target, static_cast<size_t>(n));
}

// One program in its own X server and scratch folder.
class ConsoleRun {
  public:
    ConsoleRun() { fifo_ = scratch_.file("console.fifo"); }

    void start(const std::string& program, const std::vector<std::string>& prefix,
               const std::string& title) {
        ASSERT_TRUE(x_.start()) << x_.error();
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        std::vector<std::string> argv = prefix;
        argv.push_back(program);
        argv.push_back(fifo_);
        ASSERT_TRUE(program_.start(argv, work(), {"DISPLAY=" + x_.display()}, console(),
                                   scratch_.file("stderr.txt")));
        std::string why;
        window_ = reliability::watchWindow(x_, probe_, title, startSeconds, why);
        ASSERT_FALSE(window_.empty()) << why;
    }

    // Started with bash's redirections in front of the program.
    void startWith(const ConsoleCase& c, const std::string& program, const std::string& title) {
        start(program, {"bash", "-c", std::string("exec \"$0\" ") + c.redirections}, title);
    }

    std::string work() const { return scratch_.path().string(); }
    std::string file(const std::string& name) const { return scratch_.file(name); }
    std::string console() const { return scratch_.file("stdout.txt"); }
    std::string printed() const { return readTextFile(console()); }
    const std::string& fifo() const { return fifo_; }

    e2e::XSession& x() { return x_; }
    reliability::XProbe& probe() { return probe_; }
    e2e::ChildProcess& program() { return program_; }
    const std::string& window() const { return window_; }

    void expectOnDevNull(const std::vector<int>& closed) {
        for (int fd : closed) {
            EXPECT_EQ(descriptorTarget(program_.pid(), fd), "/dev/null") << "descriptor " << fd;
        }
    }

    // A key, and the redraw that acknowledges it.
    void press(char key) {
        const uint64_t drawn = probe_.drawings();
        ASSERT_TRUE(probe_.sendKey(key));
        ASSERT_TRUE(probe_.waitForDrawing(drawn, stepSeconds)) << "no redraw after " << key;
    }

    // Closed as a window manager closes it, the program ends through its normal exit.
    void closeAndExpectStatusZero() {
        ASSERT_TRUE(probe_.closeWindow());
        ASSERT_TRUE(e2e::waitUntil([&] { return !program_.running(); }, stepSeconds))
            << "still running after its window was closed";
        EXPECT_EQ(program_.waitStatus(), 0)
            << "standard error: " << readTextFile(scratch_.file("stderr.txt"));
    }

  private:
    ScratchDir scratch_;
    std::string fifo_;
    e2e::XSession x_;
    e2e::ChildProcess program_;
    reliability::XProbe probe_;
    std::string window_;
};

// noisegen where every save fails: a folder named Noise.bmp is in the way.
class NoisegenConsole : public testing::TestWithParam<ConsoleCase> {
  protected:
    void SetUp() override { ASSERT_EQ(mkdir(run_.file("Noise.bmp").c_str(), 0755), 0); }

    // failedSaves presses of s, then a change of picture, which the window must show.
    void failSavesThenChangeThePicture(int failedSaves) {
        for (int i = 0; i < failedSaves; ++i) {
            ASSERT_NO_FATAL_FAILURE(run_.press('s')) << "save " << i + 1;
        }
        ASSERT_NO_FATAL_FAILURE(run_.press('2'));
        replay_.key('2');
        Bytes shown;
        EXPECT_TRUE(e2e::waitUntil(
            [&] {
                return run_.probe().capture(imageWidth, imageHeight, shown) &&
                       shown == replay_.image();
            },
            stepSeconds))
            << "the window does not show marble mode";
        EXPECT_TRUE(run_.program().running());
    }

    ConsoleRun run_;
    reliability::NoiseReplay replay_;
};

TEST_P(NoisegenConsole, SurvivesTwoHundredFailedSavesAndCloses) {
    const ConsoleCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(run_.startWith(c, NOISEGEN_PATH, "^Perlin Noise Generator$"));
    run_.expectOnDevNull(c.closed);
    ASSERT_NO_FATAL_FAILURE(failSavesThenChangeThePicture(200));
    if (c.outputRead) {
        std::string expected;
        for (int i = 0; i < 200; ++i) {
            expected += saveFailure;
        }
        EXPECT_TRUE(e2e::waitUntil([&] { return run_.printed() == expected; }, stepSeconds))
            << run_.printed().size() << " bytes printed";
    }
    run_.closeAndExpectStatusZero();
}

INSTANTIATE_TEST_SUITE_P(Consoles, NoisegenConsole, testing::ValuesIn(consoles), consoleName);

// Standard output a plain file, as with noisegen > log: each line is there once printed,
// while the program still runs (no stdbuf in front of it).
TEST_F(NoisegenConsole, FileSeesEachFailureLineAtOnce) {
    ASSERT_NO_FATAL_FAILURE(
        run_.start(NOISEGEN_PATH, {"bash", "-c", "exec \"$0\""}, "^Perlin Noise Generator$"));
    ASSERT_NO_FATAL_FAILURE(run_.press('s'));
    EXPECT_TRUE(e2e::waitUntil([&] { return run_.printed() == saveFailure; }, stepSeconds))
        << "console: \"" << run_.printed() << "\"";
    EXPECT_TRUE(run_.program().running());
    run_.closeAndExpectStatusZero();
}

// As noisegen | head -c1: the reader takes the first byte and goes; the next 299 failed
// saves write into a pipe without a reader. The test's reader comes once bash's has gone,
// before the first line is printed.
TEST_F(NoisegenConsole, PipeReaderThatLeavesAfterOneByte) {
    ASSERT_NO_FATAL_FAILURE(run_.start(NOISEGEN_PATH,
                                       {"bash", "-c", "exec \"$0\" 3<>\"$1\" >\"$1\" 3<&-"},
                                       "^Perlin Noise Generator$"));
    const int reader = open(run_.fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_NO_FATAL_FAILURE(run_.press('s'));
    pollfd p{reader, POLLIN, 0};
    char first = 0;
    const bool gotByte =
        poll(&p, 1, static_cast<int>(stepSeconds * 1000)) == 1 && read(reader, &first, 1) == 1;
    close(reader);
    ASSERT_TRUE(gotByte);
    EXPECT_EQ(first, 'C');
    // No reader is left: a writer that will not wait is refused.
    const int writer = open(run_.fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_TRUE(writer < 0 && errno == ENXIO) << "the FIFO still has a reader";
    if (writer >= 0) {
        close(writer);
    }
    ASSERT_NO_FATAL_FAILURE(failSavesThenChangeThePicture(299));
    run_.closeAndExpectStatusZero();
}

// sceneview without its textures (none in its scratch folder): the start pose drawn in plain
// colours, then a drag with the left button held turns the view.
class SceneviewConsole : public testing::TestWithParam<ConsoleCase> {};

TEST_P(SceneviewConsole, DrawsTurnsAndCloses) {
    const ConsoleCase& c = GetParam();
    ConsoleRun run;
    ASSERT_NO_FATAL_FAILURE(run.startWith(c, SCENEVIEW_PATH, "^Perspective Projection$"));
    run.expectOnDevNull(c.closed);
    Bytes start;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            if (!run.probe().capture(sceneview_e2e::pictureWidth, sceneview_e2e::pictureHeight,
                                     start)) {
                return false;
            }
            const sceneview_e2e::Verdict v = sceneview_e2e::judgePicture(
                start, sceneview_e2e::startPose(), sceneview_e2e::Projection::perspective, nullptr,
                nullptr, 4);
            return v.judged > 0 && v.matched >= v.judged - v.judged / 1000;
        },
        stepSeconds))
        << "the start pose is not drawn";

    ASSERT_TRUE(run.x().movePointer(run.window(), 320, 240));
    ASSERT_TRUE(run.x().pressButton(1));
    ASSERT_TRUE(run.x().movePointer(run.window(), 350, 240));
    Bytes turned;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            return run.probe().capture(sceneview_e2e::pictureWidth, sceneview_e2e::pictureHeight,
                                       turned) &&
                   sceneview_e2e::ownerMismatch(turned, sceneview_e2e::startPose(),
                                                sceneview_e2e::Projection::perspective, 4) > 0.05;
        },
        stepSeconds))
        << "the drag did not turn the view";
    ASSERT_TRUE(run.x().releaseButton(1));
    if (c.outputRead) {
        EXPECT_EQ(run.printed(),
                  "Loading cube texture... File Not Found : Textures/Noise.bmp\n"
                  "Loading ground texture... File Not Found : Textures/Grass.bmp\n");
    }
    EXPECT_TRUE(run.program().running());
    run.closeAndExpectStatusZero();
}

INSTANTIATE_TEST_SUITE_P(Consoles, SceneviewConsole, testing::ValuesIn(consoles), consoleName);

}  // namespace
