// The Debian package installed for real on this machine, with apt as a user installs it, and
// taken out again at the end. The menu entries are started exactly as their Exec= and Path=
// say, with a fresh HOME, under a private X server: a picture made and saved in noisegen is
// the picture sceneview shows. The user's folder survives a reinstall, an upgrade, a remove
// and a purge byte for byte, and autopkgtest runs the package's own tests on it. Installing
// needs root; as another user these tests are skipped, and so they are where noisescene is
// installed already, which they would replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop_entry.h"
#include "generator.h"
#include "image.h"
#include "noise_replay.h"
#include "sceneview_picture.h"
#include "start_scene.h"
#include "test_support.h"
#include "user_home.h"
#include "xprobe.h"
#include "xsession.h"

using testsupport::readFile;
using testsupport::readTextFile;
using testsupport::ScratchDir;
using testsupport::shellQuoted;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

namespace {

constexpr double startSeconds = 30.0;
constexpr double frameSeconds = 15.0;
constexpr double aptSeconds = 600.0;

const std::string packageDir = PACKAGE_BUILD_DIR;
const std::string projectVersion = PROJECT_VERSION;
const std::string shippedFolder = "/usr/share/noisescene";

e2e::CommandResult shell(const std::string& command, double seconds = aptSeconds) {
    return e2e::runCommand({"sh", "-c", command + " 2>&1"}, "", seconds);
}

// apt waits for the package lock that another install may hold, rather than fail.
e2e::CommandResult apt(const std::string& arguments) {
    return shell("DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 " +
                 arguments);
}

bool installed() {
    return shell("dpkg-query -W -f='${Status}' noisescene 2>/dev/null", 60.0)
               .output.find("install ok installed") != std::string::npos;
}

std::string debPath() {
    std::string arch = e2e::runCommand({"dpkg", "--print-architecture"}, "", 60.0).output;
    arch.erase(arch.find_last_not_of('\n') + 1);
    return packageDir + "/noisescene_" + projectVersion + "_" + arch + ".deb";
}

class InstallTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            skipReason_ = "installing the package for real needs root (CI runs as root)";
            return;
        }
        if (installed()) {
            skipReason_ =
                "noisescene is installed on this machine already; the test would "
                "replace it and then remove it";
            return;
        }
        const e2e::CommandResult install =
            apt("install --no-install-recommends " + shellQuoted(debPath()));
        installOutput_ = install.output;
        installedHere_ = true;
    }
    static void TearDownTestSuite() {
        if (installedHere_) {
            apt("purge noisescene");
            installedHere_ = false;
        }
    }

    void SetUp() override {
        if (!skipReason_.empty()) {
            GTEST_SKIP() << skipReason_;
        }
        ASSERT_TRUE(installed()) << installOutput_;
        fs::create_directory(home());
    }

    std::string home() const { return work.file("home"); }
    std::string userFolder() const { return home() + "/.local/share/noisescene"; }

    // Starts the installed menu entry as a desktop does: its Exec line split into arguments,
    // in its Path (or the home folder when it names none), with the fresh HOME and no
    // XDG_DATA_HOME, as in a new account.
    void startEntry(e2e::XSession& x, const std::string& entry, e2e::ChildProcess& program,
                    const std::string& console, const std::string& errors) {
        const auto keys = desktop::desktopEntry("/usr/share/applications/" + entry);
        std::vector<std::string> args;
        ASSERT_TRUE(desktop::execArguments(keys.at("Exec"), args)) << keys.at("Exec");
        std::vector<std::string> argv = {"env", "-u", "XDG_DATA_HOME", "HOME=" + home()};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string dir = keys.count("Path") != 0 ? keys.at("Path") : home();
        ASSERT_TRUE(x.launch(argv, dir, console, program, errors));
    }

    // The scene at its start view, as a screenshot, once it shows the boxes with the given
    // box texture.
    Bytes sceneWith(e2e::XSession& x, const std::string& window, const Bytes& noiseFile,
                    const Bytes& grassFile) {
        testsupport::writeFile(work.file("cube.bmp"), noiseFile);
        testsupport::writeFile(work.file("grass.bmp"), grassFile);
        const auto cube = sceneview_e2e::loadTexture(work.file("cube.bmp"));
        const auto grass = sceneview_e2e::loadTexture(work.file("grass.bmp"));
        EXPECT_FALSE(cube.rgb.empty());
        EXPECT_FALSE(grass.rgb.empty());
        Bytes picture;
        sceneview_e2e::Verdict verdict;
        const bool shown = package_tests::waitForStartScene(x, window, cube, grass, frameSeconds,
                                                            picture, verdict);
        EXPECT_TRUE(shown) << verdict.judged - verdict.matched << " of " << verdict.judged
                           << " pixels differ from the scene with that texture";
        return picture;
    }

    ScratchDir work;
    static std::string skipReason_;
    static std::string installOutput_;
    static bool installedHere_;
};

std::string InstallTest::skipReason_;
std::string InstallTest::installOutput_;
bool InstallTest::installedHere_ = false;

TEST_F(InstallTest, DpkgVerifyFindsNothing) {
    const e2e::CommandResult verify = shell("dpkg --verify noisescene");
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.output, "");
}

// autopkgtest on this machine (its null testbed) with the .changes: the package's own tests
// of debian/tests, run on the package installed, as Debian's CI runs them. autopkgtest calls
// dpkg itself, which fails at once rather than wait when another install on the machine holds
// its lock; such a run is tried again, up to three times.
TEST_F(InstallTest, AutopkgtestPassesOnTheNullTestbed) {
    const std::string changes = debPath().substr(0, debPath().size() - 4) + ".changes";
    e2e::CommandResult run;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Its folders of the packages are read by apt's own user, _apt, so the umask of the
        // run (077 where the checkout is private) must let others read them.
        run = shell("umask 022 && autopkgtest " + shellQuoted(changes) + " -- null");
        const bool locked =
            run.output.find("dpkg frontend lock was locked by another process") !=
                std::string::npos ||
            run.output.find("/var/lib/dpkg/updates contains some files") != std::string::npos;
        if (run.status == 0 || !locked) {
            break;
        }
        std::printf("attempt %d: another install held dpkg's lock; trying again\n", attempt);
        sleep(10);
    }
    EXPECT_EQ(run.status, 0) << run.output;
    const size_t at = run.output.rfind("@@@@ summary");
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string summary = run.output.substr(at);
    for (const char* test : {"menu-entries", "man-pages", "metadata"}) {
        EXPECT_NE(summary.find("\n" + std::string(test) + " "), std::string::npos) << summary;
    }
    EXPECT_EQ(summary.find("FAIL"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("SKIP"), std::string::npos) << summary;
    EXPECT_NE(
        run.output.find("Loading cube texture... Success\nLoading ground texture... Success\n"),
        std::string::npos)
        << run.output;
}

// From the menu: a few keys in noisegen, s, the window closed; then sceneview shows that
// picture on its boxes.
TEST_F(InstallTest, PictureSavedFromTheMenuIsTheOneSceneviewShows) {
    e2e::XSession x;
    ASSERT_TRUE(x.start()) << x.error();

    e2e::ChildProcess noisegen;
    startEntry(x, "noisegen.desktop", noisegen, work.file("noisegen-out.txt"),
               work.file("noisegen-err.txt"));
    reliability::XProbe probe;
    ASSERT_TRUE(probe.open(x.display())) << probe.error();
    std::string why;
    const std::string window =
        reliability::watchWindow(x, probe, "^Perlin Noise Generator$", startSeconds, why);
    ASSERT_FALSE(window.empty()) << why << "\n" << readTextFile(work.file("noisegen-err.txt"));
    const std::string savedIn = usertree::workingDirectory(noisegen.pid());
    testsupport::NoiseReplay replay;
    for (const char key : std::string("2ppRRRbb")) {
        const uint64_t seen = probe.drawings();
        ASSERT_TRUE(probe.sendKey(key));
        ASSERT_TRUE(probe.waitForDrawing(seen, frameSeconds)) << key;
        replay.key(static_cast<unsigned char>(key));
    }
    const uint64_t seen = probe.drawings();
    ASSERT_TRUE(probe.sendKey('s'));
    ASSERT_TRUE(probe.waitForDrawing(seen, frameSeconds));
    ASSERT_TRUE(probe.closeWindow());
    ASSERT_TRUE(e2e::waitUntil([&] { return !noisegen.running(); }, frameSeconds));
    EXPECT_TRUE(WIFEXITED(noisegen.waitStatus()) && WEXITSTATUS(noisegen.waitStatus()) == 0);
    EXPECT_EQ(readTextFile(work.file("noisegen-out.txt")), "") << "a save prints nothing";
    EXPECT_EQ(readTextFile(work.file("noisegen-err.txt")), "");

    // The bytes are those of the picture at these settings.
    ASSERT_EQ(noiseImage.saveBMP(work.file("expected.bmp").c_str()), 1);
    const Bytes expected = readFile(work.file("expected.bmp"));
    EXPECT_EQ(savedIn, userFolder() + "/Textures");
    const std::string saved = savedIn + "/Noise.bmp";
    EXPECT_TRUE(readFile(saved) == expected) << saved;
    EXPECT_FALSE(readFile(shippedFolder + "/Textures/Noise.bmp") == expected);

    e2e::ChildProcess sceneview;
    startEntry(x, "sceneview.desktop", sceneview, work.file("sceneview-out.txt"),
               work.file("sceneview-err.txt"));
    const std::string scene = x.findWindow("Projection$", startSeconds);
    ASSERT_FALSE(scene.empty()) << readTextFile(work.file("sceneview-err.txt"));
    const std::string loaded =
        "Loading cube texture... Success\nLoading ground texture... Success\n";
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return readTextFile(work.file("sceneview-out.txt")) == loaded; }, startSeconds))
        << readTextFile(work.file("sceneview-out.txt"));
    // The file sceneview opened, Textures/Noise.bmp in the folder it runs in, is the file
    // noisegen wrote.
    const std::string opened = usertree::workingDirectory(sceneview.pid()) + "/Textures/Noise.bmp";
    struct stat written {};
    struct stat read {};
    ASSERT_EQ(stat(saved.c_str(), &written), 0);
    ASSERT_EQ(stat(opened.c_str(), &read), 0) << opened;
    EXPECT_EQ(written.st_dev, read.st_dev);
    EXPECT_EQ(written.st_ino, read.st_ino) << saved << " and " << opened;
    const Bytes grass = readFile(userFolder() + "/Textures/Grass.bmp");
    EXPECT_TRUE(grass == readFile(shippedFolder + "/Textures/Grass.bmp"));
    const Bytes withUsers = sceneWith(x, scene, expected, grass);
    sceneview.stop();
    EXPECT_EQ(readTextFile(work.file("sceneview-err.txt")), "");

    // The same scene with the shipped texture looks different.
    e2e::ChildProcess shipped;
    ASSERT_TRUE(
        x.launch({"/usr/bin/sceneview"}, shippedFolder, work.file("shipped-out.txt"), shipped));
    const std::string shippedScene = x.findWindow("Projection$", startSeconds);
    ASSERT_FALSE(shippedScene.empty());
    const Bytes withShipped =
        sceneWith(x, shippedScene, readFile(shippedFolder + "/Textures/Noise.bmp"), grass);
    shipped.stop();
    EXPECT_FALSE(withUsers == withShipped);
}

// Reinstall, upgrade, remove and purge: the package's own files come and go, the user's
// folder stays byte for byte.
TEST_F(InstallTest, UserFolderOutlivesReinstallUpgradeRemoveAndPurge) {
    // A first start from the menu makes the folder; then the user's own picture and a note.
    const e2e::CommandResult first =
        shell("env -u DISPLAY -u XDG_DATA_HOME HOME=" + shellQuoted(home()) +
                  " /usr/libexec/noisescene/launch sceneview",
              60.0);
    ASSERT_EQ(first.status, 1) << "sceneview without a display: " << first.output;
    ASSERT_TRUE(fs::is_regular_file(userFolder() + "/Textures/Grass.bmp")) << first.output;
    testsupport::NoiseReplay replay;
    for (const char key : std::string("1pp")) {
        replay.key(static_cast<unsigned char>(key));
    }
    ASSERT_EQ(noiseImage.saveBMP((userFolder() + "/Textures/Noise.bmp").c_str()), 1);
    testsupport::writeFile(userFolder() + "/notes.txt", Bytes{'o', 'k', '\n'});
    const usertree::Snapshot before = usertree::snapshot(home());

    // The same package with a higher version, as an upgrade brings it.
    const std::string unpacked = work.file("next");
    const std::string next = work.file("noisescene-next.deb");
    const e2e::CommandResult made =
        shell("dpkg-deb -R " + shellQuoted(debPath()) + " " + shellQuoted(unpacked) +
              " && sed -i 's/^Version: .*/Version: " + projectVersion + "+next1/' " +
              shellQuoted(unpacked + "/DEBIAN/control") + " && dpkg-deb --root-owner-group -b " +
              shellQuoted(unpacked) + " " + shellQuoted(next));
    ASSERT_EQ(made.status, 0) << made.output;

    struct Step {
        const char* name;
        std::string command;
        bool installedAfter;
    };
    const std::vector<Step> steps = {
        {"reinstall", "install --reinstall " + shellQuoted(debPath()), true},
        {"upgrade", "install " + shellQuoted(next), true},
        {"downgrade", "install --allow-downgrades " + shellQuoted(debPath()), true},
        {"remove", "remove noisescene", false},
        {"install again", "install " + shellQuoted(debPath()), true},
        {"purge", "purge noisescene", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const e2e::CommandResult result = apt(step.command);
        ASSERT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(installed(), step.installedAfter);
        EXPECT_EQ(fs::exists("/usr/bin/noisegen"), step.installedAfter);
        EXPECT_EQ(fs::exists(shippedFolder), step.installedAfter);
        if (step.installedAfter) {
            const e2e::CommandResult verify = shell("dpkg --verify noisescene");
            EXPECT_EQ(verify.output, "");
        }
        EXPECT_EQ(usertree::snapshot(home()), before);
    }
    EXPECT_FALSE(fs::exists("/usr/libexec/noisescene"));
    EXPECT_FALSE(fs::exists("/usr/share/doc/noisescene"));
}

}  // namespace
