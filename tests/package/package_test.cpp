// The Debian package as a user gets it: built by scripts/package (the test fixture before
// these tests), checked by lintian with its source package, unpacked with dpkg-deb -x into a
// temporary root, and tried there with the standard checkers and with the programs started the way
// their menu entries start them. The machine's own /usr is never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "desktop_entry.h"
#include "generator.h"
#include "image.h"
#include "noise_replay.h"
#include "sceneview_picture.h"
#include "test_support.h"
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
constexpr double toolSeconds = 120.0;

const std::string packageDir = PACKAGE_BUILD_DIR;
const std::string projectVersion = PROJECT_VERSION;

// Standard output and standard error of a shell command together.
e2e::CommandResult shell(const std::string& command) {
    return e2e::runCommand({"sh", "-c", command + " 2>&1"}, "", toolSeconds);
}

std::string architecture() {
    std::string arch = e2e::runCommand({"dpkg", "--print-architecture"}, "", toolSeconds).output;
    arch.erase(std::remove(arch.begin(), arch.end(), '\n'), arch.end());
    return arch;
}

class PackageTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<ScratchDir>();
        const e2e::CommandResult unpacked = shell("dpkg-deb -x " + shellQuoted(debPath()) + " " +
                                                  shellQuoted(root_->path().string()));
        unpackOutput_ = unpacked.output;
        unpacked_ = unpacked.status == 0;
    }
    static void TearDownTestSuite() { root_.reset(); }

    void SetUp() override { ASSERT_TRUE(unpacked_) << debPath() << ": " << unpackOutput_; }

    static std::string debPath() {
        return packageDir + "/noisescene_" + projectVersion + "_" + architecture() + ".deb";
    }
    static std::string changesPath() {
        return packageDir + "/noisescene_" + projectVersion + "_" + architecture() + ".changes";
    }
    // A path of the installed system, inside the temporary root.
    static std::string installed(const std::string& path) { return root_->path().string() + path; }

    static std::unique_ptr<ScratchDir> root_;
    static bool unpacked_;
    static std::string unpackOutput_;
};

std::unique_ptr<ScratchDir> PackageTest::root_;
bool PackageTest::unpacked_ = false;
std::string PackageTest::unpackOutput_;

TEST_F(PackageTest, ControlFields) {
    const e2e::CommandResult fields = shell("dpkg-deb -f " + shellQuoted(debPath()) +
                                            " Package Version Architecture Section Depends");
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
    const e2e::CommandResult listing = shell("dpkg-deb -c " + shellQuoted(debPath()));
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
        "-rwxr-xr-x ./usr/libexec/noisescene/launch",
        "-rw-r--r-- ./usr/share/applications/noisegen.desktop",
        "-rw-r--r-- ./usr/share/applications/sceneview.desktop",
        "-rw-r--r-- ./usr/share/doc/noisescene/changelog.gz",
        "-rw-r--r-- ./usr/share/doc/noisescene/copyright",
        "-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/noisegen.png",
        "-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/sceneview.png",
        "-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/noisegen.png",
        "-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/sceneview.png",
        "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/noisegen.png",
        "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/sceneview.png",
        "-rw-r--r-- ./usr/share/icons/hicolor/64x64/apps/noisegen.png",
        "-rw-r--r-- ./usr/share/icons/hicolor/64x64/apps/sceneview.png",
        "-rw-r--r-- ./usr/share/man/man1/noisegen.1.gz",
        "-rw-r--r-- ./usr/share/man/man1/sceneview.1.gz",
        "-rw-r--r-- ./usr/share/metainfo/example.c_seed_5888e06a.noisegen.metainfo.xml",
        "-rw-r--r-- ./usr/share/metainfo/example.c_seed_5888e06a.sceneview.metainfo.xml",
        "-rw-r--r-- ./usr/share/noisescene/Textures/Grass.bmp",
        "-rw-r--r-- ./usr/share/noisescene/Textures/Noise.bmp",
    };
    EXPECT_EQ(files, expected);
}

// lintian on the .changes checks the source package and both binary packages, the debug
// symbols too, with every tag it has, down to the pedantic and experimental ones. It is given
// the .changes by a name relative to its folder: lintian decodes a path given whole as Latin-1,
// so that a folder named with a letter beyond ASCII is "not a readable file". Which release of
// Debian's policy is the latest depends on the lintian that runs: the package names the one
// Debian 12's knows, which Debian 13's calls out of date, so that tag alone is left out.
TEST_F(PackageTest, LintianFindsNothing) {
    const e2e::CommandResult lintian = e2e::runCommand(
        {"sh", "-c",
         "cd \"$1\" && exec lintian --display-info --pedantic --display-experimental "
         "--suppress-tags out-of-date-standards-version \"$2\"",
         "sh", packageDir, fs::path(changesPath()).filename().string()},
        "", toolSeconds);
    EXPECT_EQ(lintian.status, 0);
    EXPECT_EQ(lintian.output, "");
}

// The source package is the commit checked out, file for file, in the native format; only
// git's own .gitignore files stay out, as dpkg-source leaves them out by default.
TEST_F(PackageTest, SourcePackageIsTheCommit) {
    const std::string dsc = packageDir + "/noisescene_" + projectVersion + ".dsc";
    const std::string dscText = readTextFile(dsc);
    EXPECT_EQ(dscText.rfind("Format: 3.0 (native)\n", 0), 0u) << dscText;
    EXPECT_NE(dscText.find("\nVersion: " + projectVersion + "\n"), std::string::npos);
    EXPECT_NE(dscText.find("\nTestsuite: autopkgtest\n"), std::string::npos);
    const std::string tarball = packageDir + "/noisescene_" + projectVersion + ".tar.xz";
    // Its files without the folder they lie in, against the commit's.
    const e2e::CommandResult inTarball = shell(
        "tar -tJf " + shellQuoted(tarball) + " | grep -v '/$' | sed 's|^[^/]*/||' | LC_ALL=C sort");
    ASSERT_EQ(inTarball.status, 0) << inTarball.output;
    const e2e::CommandResult inCommit =
        shell("git -C " + shellQuoted(SOURCE_DIR) +
              " ls-tree -r --name-only HEAD | grep -v '\\(^\\|/\\)\\.gitignore$' | LC_ALL=C sort");
    ASSERT_EQ(inCommit.status, 0) << inCommit.output;
    EXPECT_EQ(inTarball.output, inCommit.output);
    EXPECT_NE(inTarball.output.find("debian/tests/control\n"), std::string::npos);
    // dpkg-source checks the tarball's size and checksums against the .dsc as it unpacks.
    ScratchDir unpacked;
    const e2e::CommandResult extracted =
        shell("dpkg-source -x " + shellQuoted(dsc) + " " + shellQuoted(unpacked.file("source")));
    EXPECT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_TRUE(fs::is_regular_file(unpacked.file("source/debian/rules")));
}

TEST_F(PackageTest, MenuEntriesValidate) {
    for (const char* entry : {"noisegen.desktop", "sceneview.desktop"}) {
        const e2e::CommandResult check = shell(
            "desktop-file-validate " + shellQuoted(installed("/usr/share/applications/") + entry));
        EXPECT_EQ(check.status, 0) << entry;
        EXPECT_EQ(check.output, "") << entry;
        auto keys = desktop::desktopEntry(installed("/usr/share/applications/") + entry);
        for (const char* size : {"48x48", "64x64", "128x128", "256x256"}) {
            EXPECT_TRUE(fs::is_regular_file(installed("/usr/share/icons/hicolor/") + size +
                                            "/apps/" + keys["Icon"] + ".png"))
                << entry << " names the icon " << keys["Icon"] << ", missing at " << size;
        }
        std::vector<std::string> args;
        ASSERT_TRUE(desktop::execArguments(keys["Exec"], args)) << keys["Exec"];
        EXPECT_EQ(args, (std::vector<std::string>{"/usr/libexec/noisescene/launch", keys["Icon"]}))
            << entry;
        EXPECT_TRUE(fs::is_regular_file(installed(args[0]))) << args[0];
        EXPECT_EQ(keys.count("Path"), 0u) << "the launcher chooses the folder";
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
         {"noisescene " + projectVersion, "Perlin Noise Generator",
          "~/.local/share/noisescene/Textures/Noise.bmp", "XDG_DATA_HOME",
          "cd ~/.local/share/noisescene/Textures && noisegen",
          "rm ~/.local/share/noisescene/Textures/Noise.bmp",
          "Could not open file for writing : Noise.bmp", "Error writing image data to Noise.bmp.",
          "100 pixels", "frequencies 1, 2, 4, 8 and 16", "tints 1 (full)", "-display", "Ctrl-C",
          "prints nothing"}},
        {"sceneview",
         {"noisescene " + projectVersion, "Perspective Projection", "Ortho Projection",
          "Loading cube texture... Success", "Loading ground texture... Success",
          "Textures/Noise.bmp", "Textures/Grass.bmp", "/usr/share/noisescene", "-display", "Ctrl-C",
          "~/.local/share/noisescene", "XDG_DATA_HOME", "cd ~/.local/share/noisescene && sceneview",
          "showing the shipped textures of /usr/share/noisescene instead",
          "start the program again"}},
    };
    for (const ManPage& page : pages) {
        const std::string file =
            shellQuoted(installed("/usr/share/man/man1/") + page.name + ".1.gz");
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

// The AppStream metadata of both programs passes the validator's strictest checks. Without
// the network the screenshots' addresses are checked for form, not fetched. The one remark
// left is that the id's top-level domain, the reserved .example of the maintainers'
// address, is not a known one.
// The number of the first line of text that holds what, counted from 1, as a validator names
// it ("0" where no line does).
std::string lineOf(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    return at == std::string::npos
               ? "0"
               : std::to_string(std::count(text.begin(), text.begin() + at, '\n') + 1);
}

TEST_F(PackageTest, AppStreamMetadataValidates) {
    for (const char* program : {"noisegen", "sceneview"}) {
        const std::string id = std::string("example.c_seed_5888e06a.") + program;
        const std::string file = installed("/usr/share/metainfo/" + id + ".metainfo.xml");
        const e2e::CommandResult check =
            shell("appstreamcli validate --pedantic --no-net --no-color " + shellQuoted(file));
        EXPECT_EQ(check.status, 0) << check.output;
        // Every remark is one of these infos, each of which the file cannot help: the id is
        // the project's address reversed, which has no top-level domain of its own; and
        // AppStream 1.0 (Debian 13) would have the developer as a <developer> element, which
        // AppStream 0.16 (Debian 12) does not know, so the file keeps <developer_name>.
        const std::set<std::string> allowed = {
            "I: " + id + ":4: cid-maybe-not-rdns " + id,
            "I: " + id + ":" + lineOf(readTextFile(file), "<developer_name>") +
                ": developer-name-tag-deprecated",
            "I: " + id + ":~: developer-info-missing",
        };
        std::istringstream lines(check.output);
        std::string line;
        int infos = 0;
        std::string verdict;
        while (std::getline(lines, line)) {
            if (line.empty()) {
                continue;
            }
            if (line.rfind("\u2714 ", 0) == 0 || line.rfind("\u2718 ", 0) == 0) {
                verdict = line;
                continue;
            }
            EXPECT_EQ(allowed.count(line), 1u) << "a remark of appstreamcli: " << line;
            ++infos;
        }
        EXPECT_EQ(verdict, "\u2714 Validation was successful: infos: " + std::to_string(infos))
            << check.output;
        const std::string xml = readTextFile(file);
        EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + std::string(program) +
                           ".desktop</launchable>"),
                  std::string::npos);
        EXPECT_NE(xml.find("/docs/" + std::string(program) + ".png</image>"), std::string::npos);
    }
}

// The launcher the package installs starts the installed programs with the installed
// textures: the paths written into it are those of the prefix /usr, for which debhelper
// configures the build.
TEST_F(PackageTest, LauncherNamesTheInstalledPaths) {
    const e2e::CommandResult paths =
        e2e::runCommand({"sh", "-c",
                         "eval \"$(grep -E '^(shipped|noisegen|sceneview)=' \"$1\")\" && "
                         "printf '%s\\n' \"$shipped\" \"$noisegen\" \"$sceneview\"",
                         "sh", installed("/usr/libexec/noisescene/launch")},
                        "", toolSeconds);
    ASSERT_EQ(paths.status, 0) << paths.output;
    EXPECT_EQ(paths.output, "/usr/share/noisescene\n/usr/bin/noisegen\n/usr/bin/sceneview\n");
}

// An install prefix with spaces, quotes, parentheses, a dollar, a percent sign and a letter
// beyond ASCII (CMake itself turns a backslash in it into a slash) reaches the launcher, the
// menu entries and the man pages whole: the launcher's paths read back as the shell reads them,
// each Exec line splits into the launcher's path and the program, as the menu entry checker
// accepts, and each man page names the paths as they are.
TEST(InstallPaths, OddPrefixStaysWholeInLauncherMenuEntriesAndManPages) {
    ScratchDir build;
    const std::string prefix = "/opt/noise sc\xc3\xa8ne (copy)/it's \"$HOME\" `x` %f";
    const e2e::CommandResult configured =
        shell("cmake -S " + shellQuoted(SOURCE_DIR) + " -B " + shellQuoted(build.path().string()) +
              " -DCMAKE_INSTALL_PREFIX=" + shellQuoted(prefix));
    ASSERT_EQ(configured.status, 0) << configured.output;

    const e2e::CommandResult paths =
        e2e::runCommand({"sh", "-c",
                         "eval \"$(grep -E '^(shipped|noisegen|sceneview)=' \"$1\")\" && "
                         "printf '%s\\n' \"$shipped\" \"$noisegen\" \"$sceneview\"",
                         "sh", build.file("dist/launch")},
                        "", toolSeconds);
    ASSERT_EQ(paths.status, 0) << paths.output;
    EXPECT_EQ(paths.output, prefix + "/share/noisescene\n" + prefix + "/bin/noisegen\n" + prefix +
                                "/bin/sceneview\n");

    for (const char* program : {"noisegen", "sceneview"}) {
        SCOPED_TRACE(program);
        const std::string entry = build.file("dist/" + std::string(program) + ".desktop");
        std::vector<std::string> args;
        ASSERT_TRUE(desktop::execArguments(desktop::desktopEntry(entry).at("Exec"), args));
        EXPECT_EQ(args, (std::vector<std::string>{prefix + "/libexec/noisescene/launch", program}));
        const e2e::CommandResult valid = shell("desktop-file-validate " + shellQuoted(entry));
        EXPECT_EQ(valid.status, 0) << valid.output;
        EXPECT_EQ(valid.output, "");

        // The man page names the launcher and the shipped textures whole.
        const std::string page = shellQuoted(build.file("dist/" + std::string(program) + ".1"));
        const e2e::CommandResult warnings = shell(
            "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " + page + " 2>&1 >/dev/null");
        EXPECT_EQ(warnings.output, "");
        const e2e::CommandResult rendered =
            shell("LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l " + page + " | tr -s ' \\n' ' '");
        for (const std::string& path :
             {prefix + "/libexec/noisescene/launch", prefix + "/share/noisescene/Textures"}) {
            EXPECT_NE(rendered.output.find(path), std::string::npos)
                << program << "(1) does not name " << path;
        }
    }
}

// The icons come from the project's own noise: noisegen's is its start picture, pixel for
// pixel at 256 pixels; sceneview's is a drawing on a transparent background. The smaller
// sizes are the same pictures averaged down.
TEST_F(PackageTest, IconsShowTheProjectsNoise) {
    for (const int size : {48, 64, 128}) {
        for (const char* program : {"noisegen", "sceneview"}) {
            const std::string icon = installed("/usr/share/icons/hicolor/") + std::to_string(size) +
                                     "x" + std::to_string(size) + "/apps/" + program + ".png";
            int w = 0;
            int h = 0;
            int c = 0;
            unsigned char* pixels = stbi_load(icon.c_str(), &w, &h, &c, 4);
            ASSERT_NE(pixels, nullptr) << icon;
            EXPECT_EQ(w, size) << icon;
            EXPECT_EQ(h, size) << icon;
            stbi_image_free(pixels);
        }
    }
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

}  // namespace
