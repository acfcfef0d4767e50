// The real sceneview under a private X server: its console lines, its titles and keys, and
// what its window shows from the start pose and after a drag, compared pixel by pixel with
// the scene worked out from the documented camera, projections and boxes.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "egl_context.h"
#include "image.h"
#include "sceneview_picture.h"
#include "test_support.h"
#include "xprobe.h"
#include "xsession.h"

using sceneview_e2e::Pose;
using sceneview_e2e::Projection;
using sceneview_e2e::Texture;
using sceneview_e2e::Verdict;
using testsupport::readFile;
using testsupport::ScratchDir;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr double startSeconds = 30.0;
constexpr double frameSeconds = 15.0;
constexpr int windowWidth = sceneview_e2e::pictureWidth;
constexpr int windowHeight = sceneview_e2e::pictureHeight;

const std::string textureDir = SCENEVIEW_TEXTURE_DIR;

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// One of the textures beside the built program, which must be readable.
Texture readTexture(const std::string& path) {
    Texture texture = sceneview_e2e::loadTexture(path);
    EXPECT_FALSE(texture.rgb.empty()) << "cannot read " << path;
    return texture;
}

bool pictureMatches(const Bytes& picture, const Pose& pose, Projection projection,
                    const Texture* cube, const Texture* ground, bool everythingInView) {
    return picture.size() == size_t{windowWidth} * windowHeight * 3 &&
           sceneview_e2e::verdictPasses(
               sceneview_e2e::judgePicture(picture, pose, projection, cube, ground, 2),
               everythingInView);
}

// The judgement of verdictPasses, with the reasons when it fails.
void expectPicture(const Bytes& picture, const Pose& pose, Projection projection,
                   const Texture* cube, const Texture* ground, const char* what,
                   bool everythingInView = true) {
    ASSERT_EQ(picture.size(), size_t{windowWidth} * windowHeight * 3) << what;
    const Verdict v = sceneview_e2e::judgePicture(picture, pose, projection, cube, ground, 2);
    for (size_t owner = 1; everythingInView && owner < v.judgedPerOwner.size(); ++owner) {
        EXPECT_GT(v.judgedPerOwner[owner], 100)
            << what << ": too little of " << (owner == 1 ? "the ground" : "a box") << " in view ("
            << owner - 1 << ")";
    }
    std::string mismatches;
    for (const std::string& line : v.firstMismatches) {
        mismatches += "\n  " + line;
    }
    EXPECT_GE(v.matched, v.judged - v.judged / 1000)
        << what << ": " << v.judged - v.matched << " of " << v.judged << " pixels differ"
        << mismatches;
}

enum TextureFiles { noTextures = 0, noiseFile = 1, grassFile = 2, bothFiles = 3 };

// One sceneview started in a scratch folder that holds the chosen shipped textures.
class SceneviewTest : public testing::Test {
  protected:
    void launch(int files) {
        ASSERT_TRUE(x.start()) << x.error();
        std::filesystem::create_directory(dir.path() / "Textures");
        for (const char* name : {"Noise.bmp", "Grass.bmp"}) {
            const bool wanted = std::string(name) == "Noise.bmp" ? (files & noiseFile) != 0
                                                                 : (files & grassFile) != 0;
            if (wanted) {
                std::filesystem::copy_file(textureDir + "/" + name, dir.path() / "Textures" / name);
            }
        }
        ASSERT_TRUE(x.launch({SCENEVIEW_PATH}, dir.path().string(), dir.file("stdout.txt"), program,
                             dir.file("stderr.txt")));
        window = x.findWindow("Projection$", startSeconds);
        ASSERT_FALSE(window.empty())
            << "no sceneview window; stderr: " << consoleText("stderr.txt");
        ASSERT_TRUE(probe.open(x.display()) && probe.watch(window)) << probe.error();
    }

    // Returns once the window has shown `frames` frames begun after this call; from two on,
    // every key and button sent before the call has been handled by then. sceneview redraws
    // without pause, and each frame reaches the probe as a drawing: the first one seen may
    // have begun before the events arrived, the next began after freeglut had read them.
    // Checks that nothing changed wait for this instead of for a time, so that a slow machine
    // cannot make them pass before the program has looked at the events.
    void waitForFrames(int frames) {
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(probe.waitForDrawing(probe.drawings(), frameSeconds))
                << "no frame drawn for " << frameSeconds << " s";
        }
    }

    std::string consoleText(const char* name = "stdout.txt") const {
        return testsupport::readTextFile(dir.file(name));
    }

    // Waits for the two texture lines; returns what the console holds then.
    std::string startupLines() const {
        e2e::waitUntil(
            [this] {
                const std::string text = consoleText();
                return std::count(text.begin(), text.end(), '\n') >= 2;
            },
            startSeconds);
        return consoleText();
    }

    bool waitForTitle(const std::string& title) const {
        return e2e::waitUntil([&] { return x.windowTitle(window) == title; }, frameSeconds);
    }

    Bytes capture() const {
        Bytes rgb;
        EXPECT_TRUE(x.capture(window, windowWidth, windowHeight, rgb));
        return rgb;
    }

    // Frames follow one another without pause, so the window soon shows what the last event
    // asked for: captures until one matches the model, for a bounded time, and judges the
    // last one.
    void expectShown(const Pose& pose, Projection projection, const Texture* cube,
                     const Texture* ground, const char* what) const {
        Bytes picture;
        e2e::waitUntil(
            [&] {
                picture = capture();
                return pictureMatches(picture, pose, projection, cube, ground, true);
            },
            frameSeconds, 0.1);
        expectPicture(picture, pose, projection, cube, ground, what, true);
    }

    // A capture once two in a row, with frames drawn between them, are the same; empty if
    // the picture did not come to rest in time.
    Bytes captureAtRest() {
        Bytes previous = capture();
        Bytes current;
        const bool still = e2e::waitUntil(
            [&] {
                waitForFrames(2);
                current = capture();
                const bool same = current == previous;
                previous = current;
                return same;
            },
            frameSeconds);
        return still ? current : Bytes();
    }

    ScratchDir dir;
    e2e::XSession x;
    e2e::ChildProcess program;
    std::string window;
    reliability::XProbe probe;
};

// Which texture files the folder holds, what the console says about them, and what the
// window then shows from the start pose in both projections. Without its file a box shows its
// plain colour; a ground without its file is drawn in box five's magenta.
struct LaunchCase {
    const char* name;
    int files;
    const char* console;
};

void PrintTo(const LaunchCase& c, std::ostream* out) {
    *out << c.name;
}

class SceneviewLaunchTest : public SceneviewTest, public testing::WithParamInterface<LaunchCase> {};

TEST_P(SceneviewLaunchTest, StartPoseInBothProjections) {
    const LaunchCase& c = GetParam();
    launch(c.files);
    EXPECT_EQ(startupLines(), c.console);
    EXPECT_EQ(x.windowTitle(window), "Perspective Projection");

    Texture noise;
    Texture grass;
    if ((c.files & noiseFile) != 0) {
        noise = readTexture(textureDir + "/Noise.bmp");
    }
    if ((c.files & grassFile) != 0) {
        grass = readTexture(textureDir + "/Grass.bmp");
    }
    const Texture* cube = (c.files & noiseFile) != 0 ? &noise : nullptr;
    const Texture* ground = (c.files & grassFile) != 0 ? &grass : nullptr;
    const Pose start = sceneview_e2e::startPose();
    expectShown(start, Projection::perspective, cube, ground, "perspective");

    ASSERT_TRUE(x.sendKey(window, "o"));
    ASSERT_TRUE(waitForTitle("Ortho Projection"));
    expectShown(start, Projection::ortho, cube, ground, "ortho");

    ASSERT_TRUE(x.sendKey(window, "p"));
    ASSERT_TRUE(waitForTitle("Perspective Projection"));
    expectShown(start, Projection::perspective, cube, ground, "perspective again");
    EXPECT_TRUE(program.running());
}

INSTANTIATE_TEST_SUITE_P(
    TextureFiles, SceneviewLaunchTest,
    testing::Values(LaunchCase{"Both", bothFiles,
                               "Loading cube texture... Success\n"
                               "Loading ground texture... Success\n"},
                    LaunchCase{"None", noTextures,
                               "Loading cube texture... File Not Found : Textures/Noise.bmp\n"
                               "Loading ground texture... File Not Found : Textures/Grass.bmp\n"},
                    LaunchCase{"OnlyGrass", grassFile,
                               "Loading cube texture... File Not Found : Textures/Noise.bmp\n"
                               "Loading ground texture... Success\n"},
                    LaunchCase{"OnlyNoise", noiseFile,
                               "Loading cube texture... Success\n"
                               "Loading ground texture... File Not Found : Textures/Grass.bmp\n"}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

// Only lower-case o and p switch; O, P, another key or a repeated o change neither the title
// nor the picture.
TEST_F(SceneviewTest, UpperCaseAndOtherKeysChangeNothing) {
    launch(noTextures);
    const Pose start = sceneview_e2e::startPose();
    for (const char* key : {"O", "x", "space"}) {
        ASSERT_TRUE(x.sendKey(window, key));
        waitForFrames(2);
        EXPECT_EQ(x.windowTitle(window), "Perspective Projection") << key;
    }
    expectShown(start, Projection::perspective, nullptr, nullptr, "after O, x and space");

    ASSERT_TRUE(x.sendKey(window, "o"));
    ASSERT_TRUE(waitForTitle("Ortho Projection"));
    for (const char* key : {"P", "o"}) {
        ASSERT_TRUE(x.sendKey(window, key));
        waitForFrames(2);
        EXPECT_EQ(x.windowTitle(window), "Ortho Projection") << key;
    }
    expectShown(start, Projection::ortho, nullptr, nullptr, "after P and a second o");
}

// A Textures/Noise.bmp with a side above OpenGL's largest texture: the console says so
// instead of "Success", and the boxes show their plain colours. At the largest size the
// texture is taken. The limit is asked of Mesa through an offscreen context of the test's
// own; the texels are all one colour, so that how a long row is filtered does not matter.
struct TextureSizeCase {
    const char* name;
    int extraWidth;  // added to the limit; a negative side is 1
    int extraHeight;
    bool taken;
};

void PrintTo(const TextureSizeCase& c, std::ostream* out) {
    *out << c.name;
}

class SceneviewTextureSizeTest : public SceneviewTest,
                                 public testing::WithParamInterface<TextureSizeCase> {};

TEST_P(SceneviewTextureSizeTest, OnlyATextureOpenGLTakesIsASuccess) {
    GLint limit = 0;
    {
        gltest::EglContext context(1, 1);
        ASSERT_TRUE(context.ok()) << context.error();
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    }
    ASSERT_GT(limit, 0);
    const TextureSizeCase& c = GetParam();
    Texture uniform;
    uniform.width = c.extraWidth < 0 ? 1 : limit + c.extraWidth;
    uniform.height = c.extraHeight < 0 ? 1 : limit + c.extraHeight;
    Image file(static_cast<uint32_t>(uniform.width), static_cast<uint32_t>(uniform.height));
    for (int i = 0; i < uniform.width * uniform.height; ++i) {
        for (unsigned char channel : {200, 100, 50}) {
            uniform.rgb.push_back(channel);
        }
    }
    std::copy(uniform.rgb.begin(), uniform.rgb.end(), file.pixels);
    std::filesystem::create_directory(dir.path() / "Textures");
    ASSERT_EQ(file.saveBMP(dir.file("Textures/Noise.bmp").c_str()), 1);

    launch(grassFile);
    const std::string size = std::to_string(uniform.width) + " x " + std::to_string(uniform.height);
    EXPECT_EQ(startupLines(),
              std::string("Loading cube texture... ") +
                  (c.taken ? "Success\n"
                           : "Texture size from Textures/Noise.bmp is above OpenGL's limit of " +
                                 std::to_string(limit) + ": " + size + "\n") +
                  "Loading ground texture... Success\n");
    const Texture grass = readTexture(textureDir + "/Grass.bmp");
    expectShown(sceneview_e2e::startPose(), Projection::perspective, c.taken ? &uniform : nullptr,
                &grass, c.name);
    EXPECT_TRUE(program.running());
}

INSTANTIATE_TEST_SUITE_P(Sides, SceneviewTextureSizeTest,
                         testing::Values(TextureSizeCase{"OneWiderThanTheLimit", 1, -1, false},
                                         TextureSizeCase{"OneHigherThanTheLimit", -1, 1, false},
                                         TextureSizeCase{"AsWideAsTheLimit", 0, -1, true}),
                         [](const testing::TestParamInfo<TextureSizeCase>& info) {
                             return std::string(info.param.name);
                         });

// A Textures/Noise.bmp that is no regular file: sceneview neither waits for a FIFO's writer
// nor reads a folder; the line names what it found, and the boxes show their plain colours.
struct SpecialNoiseFileCase {
    const char* name;
    int (*make)(const char* path);
    const char* kind;
};

void PrintTo(const SpecialNoiseFileCase& c, std::ostream* out) {
    *out << c.name;
}

class SceneviewSpecialFileTest : public SceneviewTest,
                                 public testing::WithParamInterface<SpecialNoiseFileCase> {};

TEST_P(SceneviewSpecialFileTest, IsRefusedAtOnceWithItsLine) {
    const SpecialNoiseFileCase& c = GetParam();
    std::filesystem::create_directory(dir.path() / "Textures");
    ASSERT_EQ(c.make(dir.file("Textures/Noise.bmp").c_str()), 0);
    launch(grassFile);
    EXPECT_EQ(startupLines(), std::string("Loading cube texture... File type of "
                                          "Textures/Noise.bmp is not regular: ") +
                                  c.kind + "\nLoading ground texture... Success\n");
    const Texture grass = readTexture(textureDir + "/Grass.bmp");
    expectShown(sceneview_e2e::startPose(), Projection::perspective, nullptr, &grass, c.name);
    EXPECT_TRUE(program.running());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SceneviewSpecialFileTest,
    testing::Values(SpecialNoiseFileCase{"FifoWithoutAWriter",
                                         [](const char* path) { return mkfifo(path, 0644); },
                                         "a FIFO"},
                    SpecialNoiseFileCase{
                        "Folder", [](const char* path) { return mkdir(path, 0755); }, "a folder"}),
    [](const testing::TestParamInfo<SpecialNoiseFileCase>& info) {
        return std::string(info.param.name);
    });

// The best distance along the turned direction for a picture without textures.
sceneview_e2e::GlideFit fitDistance(const Bytes& picture, double yaw, double limit) {
    return sceneview_e2e::fitGlide(
        [&](const Pose& pose, int step) {
            return sceneview_e2e::ownerMismatch(picture, pose, Projection::perspective, step);
        },
        yaw, limit);
}

struct DragCase {
    const char* name;
    int button;
    int sign;  // +1: the camera moves forward while the button is held, -1 backward
};

void PrintTo(const DragCase& c, std::ostream* out) {
    *out << c.name << " button";
}

class SceneviewDragTest : public SceneviewTest, public testing::WithParamInterface<DragCase> {};

// A 30-pixel drag to the right with one button held turns the view 0.3 radian to the right
// and, for as long as the button stays down, moves it along its direction; releasing stops
// it. How far it went depends on how often the program ran its idle step, so the distance
// is fitted, and the turn and the picture must agree with it.
TEST_P(SceneviewDragTest, DragTurnsAndMovesReleaseStops) {
    launch(noTextures);
    const double yaw = -0.3;  // look(-30, 0)
    ASSERT_TRUE(x.movePointer(window, 320, 240));
    ASSERT_TRUE(x.pressButton(GetParam().button));
    ASSERT_TRUE(x.movePointer(window, 350, 240));
    // Long enough for a fair number of idle steps even on a loaded machine, where a frame of
    // software rendering can take tens of milliseconds.
    sleepSeconds(2.0);
    ASSERT_TRUE(x.releaseButton(GetParam().button));

    waitForFrames(2);
    const Bytes afterRelease = captureAtRest();
    ASSERT_FALSE(afterRelease.empty()) << "the view still changes after the release";
    // Each of these frames would have taken a step had the release not stopped the glide.
    waitForFrames(20);
    EXPECT_TRUE(capture() == afterRelease) << "the view moved again after the release";

    const sceneview_e2e::GlideFit fit = fitDistance(afterRelease, yaw, 400.0);
    EXPECT_LT(fit.mismatch, sceneview_e2e::glideFitTolerance)
        << "no pose turned by 0.3 radian explains the picture; best " << fit.distance
        << " units with " << fit.mismatch;
    EXPECT_GT(fit.distance * GetParam().sign, 0.4) << "the camera did not move";
    // Neither the start pose nor the same move without the turn explains it.
    EXPECT_GT(sceneview_e2e::ownerMismatch(afterRelease, sceneview_e2e::startPose(),
                                           Projection::perspective, 3),
              0.05);
    EXPECT_GT(sceneview_e2e::ownerMismatch(
                  afterRelease,
                  sceneview_e2e::turnedAndMoved(sceneview_e2e::startPose(), 0.0, fit.distance),
                  Projection::perspective, 3),
              0.05);
    // Turned right, the blue box on the left has gone out of view.
    expectPicture(afterRelease,
                  sceneview_e2e::turnedAndMoved(sceneview_e2e::startPose(), yaw, fit.distance),
                  Projection::perspective, nullptr, nullptr, "after the drag", false);
    RecordProperty("fittedDistance", std::to_string(fit.distance));
}

INSTANTIATE_TEST_SUITE_P(Buttons, SceneviewDragTest,
                         testing::Values(DragCase{"Left", 1, 1}, DragCase{"Right", 3, -1}),
                         [](const testing::TestParamInfo<DragCase>& info) {
                             return std::string(info.param.name);
                         });

// The shipped Noise.bmp is the file noisegen saves at its start settings, byte for byte, and
// both shipped files read as 256 x 256 BMPs with a standard tool.
TEST(ShippedTexturesTest, NoiseIsWhatNoisegenSavesAndBothReadAsBmp) {
    const Bytes shipped = readFile(textureDir + "/Noise.bmp");
    ASSERT_EQ(shipped.size(), 196662u);

    ScratchDir dir;
    e2e::XSession x;
    ASSERT_TRUE(x.start()) << x.error();
    e2e::ChildProcess noisegen;
    ASSERT_TRUE(x.launch({NOISEGEN_PATH}, dir.path().string(), "", noisegen));
    const std::string window = x.findWindow("^Perlin Noise Generator$", startSeconds);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(x.sendKey(window, "s"));
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return readFile(dir.file("Noise.bmp")).size() == shipped.size(); }, frameSeconds));
    EXPECT_TRUE(readFile(dir.file("Noise.bmp")) == shipped);

    for (const char* name : {"Noise.bmp", "Grass.bmp"}) {
        const e2e::CommandResult identify = e2e::runCommand(
            {"identify", "-format", "%m %w %h %[bit-depth]", textureDir + "/" + name}, "",
            frameSeconds);
        EXPECT_EQ(identify.status, 0) << name;
        EXPECT_EQ(identify.output, "BMP3 256 256 8") << name;
    }
}

}  // namespace
