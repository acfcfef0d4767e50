// The real noisegen where "Noise.bmp" cannot be written: a read-only file in a read-only
// folder (for a user whom permissions bind, since CI runs as root), a folder of that name,
// and a save that fails part-way under a file-size limit. Each time the program prints its
// one line and goes on, its settings and image are as before, and a "Noise.bmp" saved
// earlier is still whole. A writable file in a read-only folder is written in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "session.h"
#include "test_support.h"
#include "xprobe.h"
#include "xsession.h"

using reliability::Bytes;
using testsupport::nobodyId;
using testsupport::readFile;
using testsupport::SharedScratchDir;

namespace {

constexpr double startSeconds = 30.0;
constexpr double keySeconds = 30.0;

class NoisegenSave : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.start()) << x_.error();
        // The program runs from a copy that the user it runs as can reach, as it may not
        // reach the build folder.
        programPath_ = scratch_.copy(NOISEGEN_PATH, "bin/noisegen", true);
        ASSERT_NE(programPath_, "");
        dir_ = scratch_.file("work");
        home_ = scratch_.file("home");
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    }

    bool runsAsRoot() const { return geteuid() == 0; }

    // Hands both folders to the unprivileged user when there is one to become.
    void giveFoldersAway() {
        if (runsAsRoot()) {
            ASSERT_EQ(chown(dir_.c_str(), nobodyId, nobodyId), 0);
            ASSERT_EQ(chown(home_.c_str(), nobodyId, nobodyId), 0);
        }
    }

    // Starts noisegen in the work folder, behind the given command words (setpriv, a shell
    // that sets a limit), and waits for its window.
    void start(const std::vector<std::string>& prefix) {
        program_.stop();
        std::vector<std::string> argv = {"stdbuf", "-oL"};
        argv.insert(argv.end(), prefix.begin(), prefix.end());
        argv.push_back(programPath_);
        ASSERT_TRUE(program_.start(argv, dir_, {"DISPLAY=" + x_.display(), "HOME=" + home_},
                                   console(), scratch_.file("stderr.txt")));
        probe_ = std::make_unique<reliability::XProbe>();
        std::string why;
        window_ =
            reliability::watchWindow(x_, *probe_, "^Perlin Noise Generator$", startSeconds, why);
        ASSERT_FALSE(window_.empty()) << why;
        replay_ = std::make_unique<reliability::NoiseReplay>();
        ASSERT_TRUE(shows()) << "start-up image";
    }

    // One key, handled: the window has been redrawn, and then shows the replayed image.
    void press(char key) {
        const uint64_t drawn = probe_->drawings();
        ASSERT_TRUE(probe_->sendKey(key));
        ASSERT_TRUE(probe_->waitForDrawing(drawn, keySeconds)) << "no redraw after " << key;
        replay_->key(static_cast<unsigned char>(key));
        ASSERT_TRUE(shows()) << "after " << key;
    }

    bool shows() {
        Bytes shown;
        return e2e::waitUntil(
            [&] {
                return probe_->capture(imageWidth, imageHeight, shown) && shown == replay_->image();
            },
            keySeconds);
    }

    std::string console() const { return scratch_.file("stdout.txt"); }
    std::string printed() const { return testsupport::readTextFile(console()); }
    std::string saved() const { return dir_ + "/Noise.bmp"; }

    std::set<std::string> filesInWorkDir() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // After a failed save: the line, the image as before, and the settings as before, which
    // the next key shows by acting on them.
    void expectFailedSaveChangedNothing(const std::string& line) {
        EXPECT_TRUE(e2e::waitUntil([&] { return printed() == line; }, keySeconds))
            << "console: \"" << printed() << "\"";
        EXPECT_TRUE(shows()) << "after the failed save";
        press('B');
        press('o');
        EXPECT_TRUE(program_.running());
    }

    SharedScratchDir scratch_;
    std::string programPath_;
    std::string dir_;
    std::string home_;
    e2e::XSession x_;
    e2e::ChildProcess program_;
    std::string window_;
    std::unique_ptr<reliability::XProbe> probe_;
    std::unique_ptr<reliability::NoiseReplay> replay_;
};

TEST_F(NoisegenSave, ReadOnlyFolderWritesInPlaceAndReadOnlyFileKeepsTheEarlierFile) {
    giveFoldersAway();
    if (runsAsRoot()) {
        ASSERT_NO_FATAL_FAILURE(start({"setpriv", "--reuid=" + std::to_string(nobodyId),
                                       "--regid=" + std::to_string(nobodyId), "--clear-groups"}));
    } else {
        ASSERT_NO_FATAL_FAILURE(start({}));
    }
    press('2');
    press('s');
    const Bytes earlier = reliability::expectedNoiseFile(*replay_);
    ASSERT_TRUE(e2e::waitUntil([&] { return readFile(saved()) == earlier; }, keySeconds));
    struct stat file {};
    ASSERT_EQ(stat(saved().c_str(), &file), 0);
    ASSERT_EQ(file.st_uid, runsAsRoot() ? nobodyId : geteuid()) << "not saved by the program";

    // A read-only folder leaves no room for a temporary file, so the writable file in it is
    // written in place, as a plain write would write it.
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    press('G');
    press('s');
    const Bytes inPlace = reliability::expectedNoiseFile(*replay_);
    EXPECT_TRUE(e2e::waitUntil([&] { return readFile(saved()) == inPlace; }, keySeconds))
        << "not written in place";
    struct stat rewritten {};
    ASSERT_EQ(stat(saved().c_str(), &rewritten), 0);
    EXPECT_EQ(rewritten.st_ino, file.st_ino) << "replaced, in a read-only folder";
    EXPECT_EQ(printed(), "");

    // Read-only itself as well, it cannot be written either way.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(saved().c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    press('1');
    press('s');
    expectFailedSaveChangedNothing("Could not open file for writing : Noise.bmp\n");
    EXPECT_TRUE(readFile(saved()) == inPlace) << "the earlier Noise.bmp changed";
    EXPECT_EQ(filesInWorkDir(), std::set<std::string>{"Noise.bmp"});

    // Writable again, the next save writes what the window shows.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(saved().c_str(), 0644), 0);
    press('s');
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return readFile(saved()) == reliability::expectedNoiseFile(*replay_); }, keySeconds));
}

TEST_F(NoisegenSave, FolderOfThatNameIsLeftAlone) {
    ASSERT_EQ(mkdir(saved().c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(start({}));
    press('P');
    press('s');
    expectFailedSaveChangedNothing("Could not open file for writing : Noise.bmp\n");
    struct stat inTheWay {};
    ASSERT_EQ(stat(saved().c_str(), &inTheWay), 0);
    EXPECT_TRUE(S_ISDIR(inTheWay.st_mode));
    EXPECT_TRUE(std::filesystem::is_empty(saved()));
    EXPECT_EQ(filesInWorkDir(), std::set<std::string>{"Noise.bmp"});
}

TEST_F(NoisegenSave, FailurePartWayUnderAFileSizeLimitKeepsTheEarlierFile) {
    // An earlier run saves the start-up image.
    ASSERT_NO_FATAL_FAILURE(start({}));
    press('s');
    const Bytes earlier = reliability::expectedNoiseFile(*replay_);
    ASSERT_TRUE(e2e::waitUntil([&] { return readFile(saved()) == earlier; }, keySeconds));
    program_.stop();

    // 100 blocks of 1024 bytes: the 196,662-byte file stops half-way. With SIGXFSZ ignored
    // the write fails with EFBIG instead of ending the program.
    ASSERT_NO_FATAL_FAILURE(start({"bash", "-c", "trap '' XFSZ; ulimit -f 100; exec \"$0\""}));
    press('1');
    press('s');
    expectFailedSaveChangedNothing("Error writing image data to Noise.bmp.\n");
    EXPECT_TRUE(readFile(saved()) == earlier) << "the earlier Noise.bmp changed";
    EXPECT_EQ(filesInWorkDir(), std::set<std::string>{"Noise.bmp"});
}

}  // namespace
