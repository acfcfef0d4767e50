// The real noisegen under a private X server: its window, what the window shows after each
// key, and the file that s writes. Saves that fail (a folder named Noise.bmp in the way, a
// read-only folder, a file size limit) are tried on the real program in
// tests/reliability/noisegen_save_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "generator.h"
#include "noise.h"
#include "noise_replay.h"
#include "test_support.h"
#include "xsession.h"

using testsupport::readFile;
using testsupport::ScratchDir;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr double startSeconds = 30.0;
constexpr double frameSeconds = 15.0;

using Expected = testsupport::NoiseReplay;

// What saveBMP writes for the replay's current image.
Bytes expectedFile(const ScratchDir& dir) {
    const std::string path = dir.file("expected.bmp");
    EXPECT_EQ(noiseImage.saveBMP(path.c_str()), 1);
    return readFile(path);
}

// Differences as a short text: the first differing pixel and how many differ.
std::string describeDifference(const Bytes& shown, const Bytes& expected) {
    if (shown.size() != expected.size()) {
        return "sizes " + std::to_string(shown.size()) + " and " + std::to_string(expected.size());
    }
    size_t differing = 0;
    std::string first;
    for (size_t i = 0; i < shown.size(); i += 3) {
        if (std::memcmp(&shown[i], &expected[i], 3) != 0) {
            if (differing++ == 0) {
                const size_t pixel = i / 3;
                first = "pixel (" + std::to_string(pixel % imageWidth) + ", " +
                        std::to_string(pixel / imageWidth) + ") shows " + std::to_string(shown[i]) +
                        "," + std::to_string(shown[i + 1]) + "," + std::to_string(shown[i + 2]) +
                        " instead of " + std::to_string(expected[i]) + "," +
                        std::to_string(expected[i + 1]) + "," + std::to_string(expected[i + 2]);
            }
        }
    }
    return std::to_string(differing) + " pixels differ; first: " + first;
}

class NoisegenWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.start()) << x_.error();
        ASSERT_TRUE(x_.launch({NOISEGEN_PATH}, work_.path().string(), console(), program_,
                              work_.file("stderr.txt")));
        window_ = x_.findWindow("^Perlin Noise Generator$", startSeconds);
        ASSERT_FALSE(window_.empty()) << "no noisegen window appeared";
    }
    void TearDown() override {
        // Stopped by id here, before the server, so the program never sees its display go.
        program_.stop();
    }

    std::string console() const { return work_.file("stdout.txt"); }

    // Waits until the window shows exactly the expected image.
    ::testing::AssertionResult windowShows(const Bytes& expected) {
        Bytes shown;
        const bool same = e2e::waitUntil(
            [&] {
                return x_.capture(window_, imageWidth, imageHeight, shown) && shown == expected;
            },
            frameSeconds, 0.05);
        if (same) {
            return ::testing::AssertionSuccess();
        }
        if (shown.empty()) {
            return ::testing::AssertionFailure() << "no screenshot of the window";
        }
        return ::testing::AssertionFailure() << describeDifference(shown, expected);
    }

    ScratchDir work_;
    e2e::XSession x_;
    e2e::ChildProcess program_;
    std::string window_;
};

TEST_F(NoisegenWindow, OpensWithItsTitlePlaceAndSize) {
    EXPECT_EQ(x_.windowTitle(window_), "Perlin Noise Generator");
    e2e::WindowGeometry geometry;
    ASSERT_TRUE(x_.windowGeometry(window_, geometry));
    EXPECT_EQ(geometry.x, 50);
    EXPECT_EQ(geometry.y, 100);
    EXPECT_EQ(geometry.width, 256);
    EXPECT_EQ(geometry.height, 256);
}

TEST_F(NoisegenWindow, PointerMovesInsideTheWindow) {
    ASSERT_TRUE(x_.movePointer(window_, 10, 20));
    int px = 0;
    int py = 0;
    ASSERT_TRUE(x_.pointerPosition(px, py));
    EXPECT_EQ(px, 60);
    EXPECT_EQ(py, 120);
    // Mouse buttons mean nothing to noisegen; the image stays as it was.
    ASSERT_TRUE(x_.pressButton(1));
    ASSERT_TRUE(x_.releaseButton(1));
    EXPECT_TRUE(windowShows(Expected().image()));
    EXPECT_TRUE(program_.running());
}

TEST_F(NoisegenWindow, ShowsTheComputedImageAfterEveryKey) {
    Expected expected;
    ASSERT_TRUE(windowShows(expected.image())) << "at start";

    struct Press {
        const char* keyName;  // as xdotool names it
        unsigned char key;    // as the program receives it
    };
    const Press presses[] = {{"1", '1'}, {"2", '2'}, {"R", 'R'}, {"R", 'R'}, {"r", 'r'}, {"G", 'G'},
                             {"b", 'b'}, {"1", '1'}, {"o", 'o'}, {"O", 'O'}, {"O", 'O'}, {"p", 'p'},
                             {"P", 'P'}, {"P", 'P'}, {"2", '2'}, {"x", 'x'}, {"B", 'B'}};
    for (const Press& press : presses) {
        ASSERT_TRUE(x_.sendKey(window_, press.keyName)) << press.keyName;
        expected.key(press.key);
        ASSERT_TRUE(windowShows(expected.image())) << "after " << press.keyName;
    }

    const std::string saved = work_.file("Noise.bmp");
    ASSERT_TRUE(x_.sendKey(window_, "s"));
    ASSERT_TRUE(e2e::waitUntil([&] { return readFile(saved).size() == 196662; }, frameSeconds));
    EXPECT_EQ(readFile(saved), expectedFile(work_));
    EXPECT_TRUE(windowShows(expected.image())) << "after s";
    EXPECT_EQ(readFile(console()), Bytes());

    // A standard reader takes the positive height as bottom-up, so it sees the rows reversed.
    const e2e::CommandResult decoded =
        e2e::runCommand({"convert", saved, "-flip", "-depth", "8", "rgb:-"}, "", 20.0);
    ASSERT_EQ(decoded.status, 0);
    EXPECT_TRUE(Bytes(decoded.output.begin(), decoded.output.end()) == expected.image());
    EXPECT_TRUE(program_.running());
}

}  // namespace
