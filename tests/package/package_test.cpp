// The Debian package as a user gets it: built by scripts/package (the test fixture before
// these tests), unpacked with dpkg-deb -x into a temporary root, and tried there with the
// standard checkers and with the programs started the way their menu entries start them.
// The machine's own /usr is never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "generator.h"
#include "image.h"
#include "noise_replay.h"
#include "sceneview_picture.h"
#include "test_support.h"
#include "xsession.h"

using testsupport::readFile;
using testsupport::readTextFile;
using testsupport::ScratchDir;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

namespace {

constexpr double startSeconds = 30.0;
constexpr double frameSeconds = 15.0;
constexpr double toolSeconds = 120.0;

const std::string packageDir = PACKAGE_BUILD_DIR;
const std::string projectVersion = PROJECT_VERSION;

// Standard output and standard error of a shell command together.
e2e::CommandResult shell(const std::string& command) {
    return e2e::runCommand({"sh", "-c", command + " 2>&1"}, "", toolSeconds);
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string architecture() {
    std::string arch = e2e::runCommand({"dpkg", "--print-architecture"}, "", toolSeconds).output;
    arch.erase(std::remove(arch.begin(), arch.end(), '\n'), arch.end());
    return arch;
}

// The key=value lines of a menu entry's [Desktop Entry] group.
std::map<std::string, std::string> desktopEntry(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(readTextFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (!line.empty() && line[0] != '#' && line[0] != '[' && equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

// An Exec value split into arguments as a launcher splits it: spaces separate, double quotes
// group, and inside them a backslash takes the next character literally. Field codes (%f and
// the like) would be expanded by a launcher; the entries have none, and any is reported.
bool execArguments(const std::string& exec, std::vector<std::string>& args) {
    args.clear();
    std::string current;
    bool inQuotes = false;
    bool any = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '%') {
            return false;
        }
        if (inQuotes && c == '\\' && i + 1 < exec.size()) {
            current.push_back(exec[++i]);
        } else if (c == '"') {
            inQuotes = !inQuotes;
            any = true;
        } else if (c == ' ' && !inQuotes) {
            if (any) {
                args.push_back(current);
            }
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any) {
        args.push_back(current);
    }
    return !inQuotes && !args.empty();
}

class PackageTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<ScratchDir>();
        const e2e::CommandResult unpacked =
            shell("dpkg-deb -x " + quoted(debPath()) + " " + quoted(root_->path().string()));
        unpackOutput_ = unpacked.output;
        unpacked_ = unpacked.status == 0;
    }
    static void TearDownTestSuite() { root_.reset(); }

    void SetUp() override { ASSERT_TRUE(unpacked_) << debPath() << ": " << unpackOutput_; }

    static std::string debPath() {
        return packageDir + "/noisescene_" + projectVersion + "_" + architecture() + ".deb";
    }
    // A path of the installed system, inside the temporary root.
    static std::string installed(const std::string& path) { return root_->path().string() + path; }

    // Starts the entry's Exec line as a launcher would, with the temporary root in front of
    // its Path and of the PATH that finds its program, and HOME set to home.
    void launchEntry(e2e::XSession& x, const std::string& entry, const std::string& launcherDir,
                     const std::string& home, e2e::ChildProcess& program,
                     const std::string& console) {
        const auto keys = desktopEntry(installed("/usr/share/applications/" + entry));
        std::vector<std::string> args;
        ASSERT_TRUE(execArguments(keys.at("Exec"), args)) << keys.at("Exec");
        const char* path = std::getenv("PATH");
        std::vector<std::string> argv = {"env", "HOME=" + home,
                                         "PATH=" + installed("/usr/bin") + ":" + path};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string workDir =
            keys.count("Path") != 0 ? installed(keys.at("Path")) : launcherDir;
        ASSERT_TRUE(x.launch(argv, workDir, console, program));
    }

    static std::unique_ptr<ScratchDir> root_;
    static bool unpacked_;
    static std::string unpackOutput_;
};

std::unique_ptr<ScratchDir> PackageTest::root_;
bool PackageTest::unpacked_ = false;
std::string PackageTest::unpackOutput_;

TEST_F(PackageTest, ControlFields) {
    const e2e::CommandResult fields =
        shell("dpkg-deb -f " + quoted(debPath()) + " Package Version Architecture Section Depends");
    ASSERT_EQ(fields.status, 0) << fields.output;
    EXPECT_NE(fields.output.find("Package: noisescene\n"), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("Version: " + projectVersion + "\n"), std::string::npos);
    EXPECT_NE(fields.output.find("Architecture: " + architecture() + "\n"), std::string::npos);
    EXPECT_NE(fields.output.find("Section: graphics\n"), std::string::npos);
    // Worked out from the binaries: the C library, and freeglut for the windows.
    EXPECT_NE(fields.output.find("libc6 (>= "), std::string::npos) << fields.output;
    EXPECT_NE(fields.output.find("libglut3.12"), std::string::npos) << fields.output;
}

// Every file with its mode and owner, and nothing else besides the folders that hold them.
TEST_F(PackageTest, FileList) {
    const e2e::CommandResult listing = shell("dpkg-deb -c " + quoted(debPath()));
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::vector<std::string> files;
    std::istringstream in(listing.output);
    std::string mode;
    std::string owner;
    std::string size;
    std::string date;
    std::string time;
    std::string path;
    while (in >> mode >> owner >> size >> date >> time >> path) {
        EXPECT_EQ(owner, "root/root") << path;
        if (mode[0] == 'd') {
            EXPECT_EQ(mode, "drwxr-xr-x") << path;
        } else {
            files.push_back(mode + " " + path);
        }
    }
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return a.substr(11) < b.substr(11);
    });
    const std::vector<std::string> expected = {
        "-rwxr-xr-x ./usr/bin/noisegen",
        "-rwxr-xr-x ./usr/bin/sceneview",
        "-rw-r--r-- ./usr/share/applications/noisegen.desktop",
        "-rw-r--r-- ./usr/share/applications/sceneview.desktop",
        "-rw-r--r-- ./usr/share/doc/noisescene/changelog.gz",
        "-rw-r--r-- ./usr/share/doc/noisescene/copyright",
        "-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/noisegen.png",
        "-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/sceneview.png",
        "-rw-r--r-- ./usr/share/man/man1/noisegen.1.gz",
        "-rw-r--r-- ./usr/share/man/man1/sceneview.1.gz",
        "-rw-r--r-- ./usr/share/noisescene/Textures/Grass.bmp",
        "-rw-r--r-- ./usr/share/noisescene/Textures/Noise.bmp",
    };
    EXPECT_EQ(files, expected);
}

TEST_F(PackageTest, LintianFindsNothing) {
    const e2e::CommandResult lintian =
        e2e::runCommand({"lintian", "--display-info", "--pedantic", debPath()}, "", toolSeconds);
    EXPECT_EQ(lintian.status, 0);
    EXPECT_EQ(lintian.output, "");
}

TEST_F(PackageTest, MenuEntriesValidate) {
    for (const char* entry : {"noisegen.desktop", "sceneview.desktop"}) {
        const e2e::CommandResult check =
            shell("desktop-file-validate " + quoted(installed("/usr/share/applications/") + entry));
        EXPECT_EQ(check.status, 0) << entry;
        EXPECT_EQ(check.output, "") << entry;
        const std::string icon =
            desktopEntry(installed("/usr/share/applications/") + entry)["Icon"];
        EXPECT_TRUE(fs::is_regular_file(
            installed("/usr/share/icons/hicolor/256x256/apps/" + icon + ".png")))
            << entry << " names the icon " << icon;
    }
}

struct ManPage {
    const char* name;
    std::vector<std::string> says;  // what the rendered page must contain
};

// Both man pages render without a warning from groff or man, and say what the programs do
// in the words the programs use.
TEST_F(PackageTest, ManPagesRenderWithoutWarnings) {
    const std::vector<ManPage> pages = {
        {"noisegen",
         {"noisescene " + projectVersion, "Perlin Noise Generator", "~/Noise.bmp",
          "Could not open file for writing : Noise.bmp", "Error writing image data to Noise.bmp.",
          "100 pixels", "frequencies 1, 2, 4, 8 and 16", "tints 1 (full)", "-display", "Ctrl-C",
          "prints nothing"}},
        {"sceneview",
         {"noisescene " + projectVersion, "Perspective Projection", "Ortho Projection",
          "Loading cube texture... Success", "Loading ground texture... Success",
          "Textures/Noise.bmp", "Textures/Grass.bmp", "/usr/share/noisescene", "-display", "Ctrl-C",
          "start the program again"}},
    };
    for (const ManPage& page : pages) {
        const std::string file = quoted(installed("/usr/share/man/man1/") + page.name + ".1.gz");
        const e2e::CommandResult groff =
            shell("zcat " + file + " | groff -man -ww -z -Tutf8 2>&1 >/dev/null");
        EXPECT_EQ(groff.status, 0) << page.name;
        EXPECT_EQ(groff.output, "") << page.name;
        const e2e::CommandResult warnings = shell(
            "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " + file + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings.status, 0) << page.name;
        EXPECT_EQ(warnings.output, "") << page.name;
        // Lines joined, so that a phrase broken across two lines is still found.
        const e2e::CommandResult rendered =
            shell("LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l " + file + " | tr -s ' \\n' ' '");
        for (const std::string& phrase : page.says) {
            EXPECT_NE(rendered.output.find(phrase), std::string::npos)
                << page.name << "(1) does not say \"" << phrase << "\"";
        }
    }
}

// The icons come from the project's own noise: noisegen's is its start picture, pixel for
// pixel; sceneview's is a drawing on a transparent background.
TEST_F(PackageTest, IconsShowTheProjectsNoise) {
    int width = 0;
    int height = 0;
    int channels = 0;
    const std::string noisegenIcon =
        installed("/usr/share/icons/hicolor/256x256/apps/noisegen.png");
    unsigned char* rgb = stbi_load(noisegenIcon.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(rgb, nullptr) << noisegenIcon;
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    const Bytes start = testsupport::NoiseReplay().image();
    EXPECT_TRUE(Bytes(rgb, rgb + size_t(width) * height * 3) == start);
    stbi_image_free(rgb);

    const std::string sceneIcon = installed("/usr/share/icons/hicolor/256x256/apps/sceneview.png");
    unsigned char* rgba = stbi_load(sceneIcon.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(rgba, nullptr) << sceneIcon;
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);
    size_t clear = 0;
    size_t opaque = 0;
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        clear += rgba[i * 4 + 3] == 0;
        opaque += rgba[i * 4 + 3] == 255;
    }
    EXPECT_GT(clear, size_t(width) * height / 4);
    EXPECT_GT(opaque, size_t(width) * height / 4);
    stbi_image_free(rgba);
}

// The shipped box texture is what noisegen saves at its start settings.
TEST_F(PackageTest, ShippedNoiseIsNoisegensStartPicture) {
    ScratchDir dir;
    testsupport::NoiseReplay start;
    ASSERT_EQ(noiseImage.saveBMP(dir.file("expected.bmp").c_str()), 1);
    EXPECT_TRUE(readFile(installed("/usr/share/noisescene/Textures/Noise.bmp")) ==
                readFile(dir.file("expected.bmp")));
}

// Started as its menu entry starts it, from a launcher whose folder has no Textures/,
// sceneview finds the shipped pictures and shows the textured scene.
TEST_F(PackageTest, SceneviewFromItsMenuEntryShowsTheTexturedScene) {
    ScratchDir work;
    fs::create_directory(work.path() / "home");
    e2e::XSession x;
    ASSERT_TRUE(x.start()) << x.error();
    e2e::ChildProcess program;
    launchEntry(x, "sceneview.desktop", work.path().string(), work.file("home"), program,
                work.file("stdout.txt"));
    const std::string window = x.findWindow("Projection$", startSeconds);
    ASSERT_FALSE(window.empty()) << "no sceneview window";
    std::string console;
    e2e::waitUntil(
        [&] {
            console = readTextFile(work.file("stdout.txt"));
            return std::count(console.begin(), console.end(), '\n') >= 2;
        },
        startSeconds);
    EXPECT_EQ(console,
              "Loading cube texture... Success\n"
              "Loading ground texture... Success\n");

    const auto noise =
        sceneview_e2e::loadTexture(installed("/usr/share/noisescene/Textures/Noise.bmp"));
    const auto grass =
        sceneview_e2e::loadTexture(installed("/usr/share/noisescene/Textures/Grass.bmp"));
    ASSERT_FALSE(noise.rgb.empty());
    ASSERT_FALSE(grass.rgb.empty());
    Bytes picture;
    sceneview_e2e::Verdict verdict;
    const bool shown = e2e::waitUntil(
        [&] {
            picture.clear();
            x.capture(window, sceneview_e2e::pictureWidth, sceneview_e2e::pictureHeight, picture);
            verdict = sceneview_e2e::judgePicture(picture, sceneview_e2e::startPose(),
                                                  sceneview_e2e::Projection::perspective, &noise,
                                                  &grass, 2);
            return sceneview_e2e::verdictPasses(verdict, true);
        },
        frameSeconds, 0.1);
    std::string mismatches;
    for (const std::string& line : verdict.firstMismatches) {
        mismatches += "\n  " + line;
    }
    EXPECT_TRUE(shown) << verdict.judged - verdict.matched << " of " << verdict.judged
                       << " pixels differ" << mismatches;
    EXPECT_TRUE(program.running());
    program.stop();
}

// Started as its menu entry starts it, noisegen saves in the home folder, as its man page
// says, and nowhere else.
TEST_F(PackageTest, NoisegenFromItsMenuEntrySavesInTheHomeFolder) {
    ScratchDir work;
    fs::create_directory(work.path() / "home");
    fs::create_directory(work.path() / "launcher");
    e2e::XSession x;
    ASSERT_TRUE(x.start()) << x.error();
    e2e::ChildProcess program;
    launchEntry(x, "noisegen.desktop", work.file("launcher"), work.file("home"), program,
                work.file("stdout.txt"));
    const std::string window = x.findWindow("^Perlin Noise Generator$", startSeconds);
    ASSERT_FALSE(window.empty()) << "no noisegen window";
    ASSERT_TRUE(x.sendKey(window, "s"));

    testsupport::NoiseReplay start;
    ASSERT_EQ(noiseImage.saveBMP(work.file("expected.bmp").c_str()), 1);
    const Bytes expected = readFile(work.file("expected.bmp"));
    EXPECT_TRUE(e2e::waitUntil([&] { return readFile(work.file("home/Noise.bmp")) == expected; },
                               frameSeconds));
    EXPECT_TRUE(fs::is_empty(work.path() / "launcher"));
    EXPECT_EQ(readTextFile(work.file("stdout.txt")), "");
    program.stop();
}

}  // namespace
