// The user's folder of a checkout (run/), tried as a user would: in a copy of the source
// tree, scripts/run noisegen saves a picture with s, and sceneview started with scripts/run
// shows it; a change to the noise code with a rebuild, and rm -rf build with a new start,
// leave the picture byte for byte as it was, and a shipped texture the user deleted comes
// back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "generator.h"
#include "image.h"
#include "noise_replay.h"
#include "sceneview_picture.h"
#include "start_scene.h"
#include "test_support.h"
#include "xsession.h"

using testsupport::readFile;
using testsupport::readTextFile;
using testsupport::ScratchDir;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

namespace {

// A start includes a Release build of the whole tree.
constexpr double buildSeconds = 600.0;
constexpr double frameSeconds = 15.0;

const std::string sourceDir = SOURCE_DIR;

sceneview_e2e::Texture texture(const Bytes& bmp, const std::string& scratch) {
    testsupport::writeFile(scratch, bmp);
    return sceneview_e2e::loadTexture(scratch);
}

class UserFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        // The tree as a user has it, without the build folders, the user folder or the
        // repository of the checkout the test runs from.
        fs::create_directory(tree());
        const e2e::CommandResult copied =
            e2e::runCommand({"sh", "-c",
                             "tar -C \"$0\" --exclude='./build*' --exclude=./run --exclude=./out "
                             "--exclude=./.git -cf - . | tar -C \"$1\" -xf - 2>&1",
                             sourceDir, tree()},
                            "", 120.0);
        ASSERT_EQ(copied.status, 0) << copied.output;
        ASSERT_TRUE(fs::exists(tree() + "/scripts/run"));
        ASSERT_FALSE(fs::exists(tree() + "/run"));
        ASSERT_TRUE(x.start()) << x.error();
    }

    std::string tree() const { return dir.file("tree"); }
    std::string userFile(const std::string& name) const { return tree() + "/run/" + name; }
    std::string builtTexture() const {
        return tree() + "/build/release/sceneview/Textures/Noise.bmp";
    }

    // scripts/run PROGRAM in the copy, with a window on the private server. Returns the
    // window; the console goes to console.txt.
    std::string start(const std::string& program, const std::string& title) {
        EXPECT_TRUE(
            x.launch({"env", "CMAKE_BUILD_PARALLEL_LEVEL=4", tree() + "/scripts/run", program},
                     tree(), console(), running, dir.file("stderr.txt")));
        const std::string window = x.findWindow(title, buildSeconds);
        EXPECT_FALSE(window.empty()) << "no " << program << " window; stderr:\n"
                                     << readTextFile(dir.file("stderr.txt")) << "\nstdout:\n"
                                     << readTextFile(console());
        return window;
    }

    std::string console() const { return dir.file("console.txt"); }

    // sceneview's two texture lines end the console, after the build's output, and the
    // window shows the boxes with the picture expected on them.
    void expectSceneWith(const std::string& window, const Bytes& cubeFile) {
        const std::string lines =
            "Loading cube texture... Success\nLoading ground texture... Success\n";
        std::string out;
        const bool loaded = e2e::waitUntil(
            [&] {
                out = readTextFile(console());
                return out.size() >= lines.size() &&
                       out.compare(out.size() - lines.size(), lines.size(), lines) == 0;
            },
            frameSeconds);
        EXPECT_TRUE(loaded) << out;
        const auto cube = texture(cubeFile, dir.file("cube.bmp"));
        const auto grass = texture(readFile(userFile("Textures/Grass.bmp")), dir.file("grass.bmp"));
        ASSERT_FALSE(cube.rgb.empty());
        ASSERT_FALSE(grass.rgb.empty());
        Bytes picture;
        sceneview_e2e::Verdict verdict;
        const bool shown = package_tests::waitForStartScene(x, window, cube, grass, frameSeconds,
                                                            picture, verdict);
        EXPECT_TRUE(shown) << verdict.judged - verdict.matched << " of " << verdict.judged
                           << " pixels differ from the scene with the user's picture";
    }

    ScratchDir dir;
    e2e::XSession x;
    e2e::ChildProcess running;
};

TEST_F(UserFolderTest, SavedPictureSurvivesRebuildsAndRemovedBuild) {
    // noisegen runs in run/Textures/, so s puts the picture where sceneview reads it.
    const std::string noisegen = start("noisegen", "^Perlin Noise Generator$");
    ASSERT_FALSE(noisegen.empty());
    testsupport::NoiseReplay replay;
    for (const char* key : {"2", "p", "p", "R", "R", "R"}) {
        ASSERT_TRUE(x.sendKey(noisegen, key));
        replay.key(static_cast<unsigned char>(key[0]));
    }
    ASSERT_TRUE(x.sendKey(noisegen, "s"));
    ASSERT_EQ(noiseImage.saveBMP(dir.file("expected.bmp").c_str()), 1);
    const Bytes saved = readFile(dir.file("expected.bmp"));
    ASSERT_TRUE(e2e::waitUntil([&] { return readFile(userFile("Textures/Noise.bmp")) == saved; },
                               frameSeconds))
        << "s did not save the picture as run/Textures/Noise.bmp";
    running.stop();
    ASSERT_FALSE(readFile(builtTexture()) == saved);

    // A change to the noise code: the next start rebuilds and remakes the build's textures.
    const fs::file_time_type builtBefore = fs::last_write_time(builtTexture());
    {
        std::ofstream source(tree() + "/noisegen/noise.cpp", std::ios::app);
        source << "\n// A line a developer added.\n";
    }
    const std::string rebuilt = start("sceneview", "Projection$");
    ASSERT_FALSE(rebuilt.empty());
    EXPECT_GT(fs::last_write_time(builtTexture()), builtBefore) << "the textures were not remade";
    expectSceneWith(rebuilt, saved);
    running.stop();
    EXPECT_TRUE(readFile(userFile("Textures/Noise.bmp")) == saved) << "after a rebuild";

    // The build removed, and a shipped texture deleted by the user: the next start builds
    // everything again, brings the texture back and leaves the picture alone.
    fs::remove_all(tree() + "/build");
    fs::remove(userFile("Textures/Grass.bmp"));
    const std::string fresh = start("sceneview", "Projection$");
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(readFile(userFile("Textures/Noise.bmp")) == saved) << "after rm -rf build";
    EXPECT_TRUE(readFile(userFile("Textures/Grass.bmp")) ==
                readFile(tree() + "/build/release/sceneview/Textures/Grass.bmp"));
    expectSceneWith(fresh, saved);
    running.stop();
    EXPECT_TRUE(readFile(userFile("Textures/Noise.bmp")) == saved);
}

}  // namespace
