// The menu entries' launcher, the very script the package installs, pointed at copies of the
// build's programs and shipped textures in place of the installed paths.
// Where the user's folder of the pair is, what a first start seeds and what a later one
// keeps, two first starts at once, and a table of surroundings the folder cannot be used in,
// each with its one line and no user file changed. As root the programs run as the user
// nobody, so that permissions bind them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "user_home.h"
#include "xsession.h"

using testsupport::nobodyId;
using testsupport::readFile;
using testsupport::readTextFile;
using testsupport::ScratchDir;
using testsupport::SharedScratchDir;
using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

namespace {

constexpr double startSeconds = 30.0;

// The launcher with the programs and textures it starts, as an installed copy has them. As
// root the programs run as nobody, who may not reach the build folder (nor the checkout), so
// they are copied where every user gets in, and the launcher's three paths name the copies.
struct Staged {
    SharedScratchDir dir;
    std::string shippedDir = dir.folder("share");
    std::string noisegenPath = dir.copy(NOISEGEN_PATH, "bin/noisegen", true);
    std::string sceneviewPath = dir.copy(SCENEVIEW_PATH, "bin/sceneview", true);
    std::string grass =
        dir.copy(SHIPPED_DIR "/Textures/Grass.bmp", "share/Textures/Grass.bmp", false);
    std::string noise =
        dir.copy(SHIPPED_DIR "/Textures/Noise.bmp", "share/Textures/Noise.bmp", false);
    std::string launcher = dir.file("launch");
    std::string error;

    Staged() {
        if (noisegenPath.empty() || sceneviewPath.empty() || grass.empty() || noise.empty()) {
            error = "could not copy the programs and textures into " + dir.path().string();
            return;
        }
        const std::vector<std::pair<std::string, std::string>> paths = {
            {"shipped=", shippedDir}, {"noisegen=", noisegenPath}, {"sceneview=", sceneviewPath}};
        std::istringstream in(readTextFile(LAUNCHER_PATH));
        std::string text;
        int replaced = 0;
        for (std::string line; std::getline(in, line);) {
            for (const auto& [assignment, path] : paths) {
                if (line.rfind(assignment, 0) == 0) {
                    line = assignment + testsupport::shellQuoted(path);
                    ++replaced;
                }
            }
            text += line + "\n";
        }
        if (replaced != static_cast<int>(paths.size())) {
            error = std::string(LAUNCHER_PATH) + ": not the three paths the test expects";
            return;
        }
        testsupport::writeFile(launcher, Bytes(text.begin(), text.end()));
        chmod(launcher.c_str(), 0755);
    }
};

const Staged& staged() {
    static const Staged copies;
    return copies;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool isRoot() {
    return geteuid() == 0;
}

// The user the programs run as: nobody when the tests run as root, else the tests' own.
std::vector<std::string> asUser() {
    if (!isRoot()) {
        return {};
    }
    return {"setpriv", "--reuid=" + std::to_string(nobodyId), "--regid=" + std::to_string(nobodyId),
            "--clear-groups"};
}

void own(const std::string& path) {
    if (isRoot()) {
        ASSERT_EQ(lchown(path.c_str(), nobodyId, nobodyId), 0) << path;
    }
}

// Makes the folder and those missing above it, all the user's.
void makeFolder(const std::string& path, mode_t mode = 0755) {
    const fs::path parent = fs::path(path).parent_path();
    if (!fs::exists(parent)) {
        makeFolder(parent.string());
    }
    ASSERT_TRUE(fs::create_directory(path)) << path;
    own(path);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void makeFile(const std::string& path, const std::string& text) {
    testsupport::writeFile(path, Bytes(text.begin(), text.end()));
    own(path);
}

void makeLink(const std::string& target, const std::string& path) {
    fs::create_symlink(target, path);
    own(path);
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
    return text;
}

// A user's surroundings: a scratch folder that the user can enter, with the home folder in
// it, and the environment the launcher gets.
struct Surroundings {
    ScratchDir dir;
    std::string home = dir.file("home");
    std::string folder = home + "/.local/share/noisescene";
    std::vector<std::string> env = {"-u", "XDG_DATA_HOME", "HOME=" + home};
    std::string mounted;  // a small file system mounted for the case, unmounted at the end

    Surroundings() {
        EXPECT_EQ(staged().error, "");
        chmod(dir.path().c_str(), 0755);
        makeFolder(home);
    }
    ~Surroundings() {
        if (!mounted.empty()) {
            umount2(mounted.c_str(), MNT_DETACH);
        }
    }

    std::vector<std::string> command(const std::string& program,
                                     const std::vector<std::string>& extraEnv = {}) const {
        std::vector<std::string> argv = asUser();
        argv.push_back("env");
        argv.insert(argv.end(), env.begin(), env.end());
        argv.insert(argv.end(), extraEnv.begin(), extraEnv.end());
        // The GL driver's shader cache is Mesa's, not the launcher's: without a home it can
        // write to, Mesa 25 (Debian 13) says so on stderr, beside the one line these cases
        // hold.
        argv.push_back("MESA_SHADER_CACHE_DISABLE=true");
        argv.push_back(staged().launcher);
        argv.push_back(program);
        return argv;
    }
};

// Waits for a process that should end by itself; false if it is still running.
bool ended(e2e::ChildProcess& process, double seconds = startSeconds) {
    return e2e::waitUntil([&] { return !process.running(); }, seconds);
}

int exitStatus(const e2e::ChildProcess& process) {
    const int status = process.waitStatus();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the launcher without a display, so that a program it starts ends at once with
// freeglut's line and status 1.
struct Headless {
    int status = -1;
    std::string out;
    std::string err;
};
Headless runHeadless(const Surroundings& s, const std::string& program,
                     const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> argv = s.command(program, extraEnv);
    argv.insert(argv.begin() + static_cast<long>(asUser().size()) + 1, {"-u", "DISPLAY"});
    e2e::ChildProcess process;
    Headless result;
    const std::string out = s.dir.file("out.txt");
    const std::string err = s.dir.file("err.txt");
    if (!process.start(argv, s.dir.path().string(), {}, out, err) || !ended(process)) {
        return result;
    }
    result.status = exitStatus(process);
    result.out = readTextFile(out);
    result.err = readTextFile(err);
    return result;
}

std::string noDisplay(const std::string& program) {
    return "freeglut (" + program + "): failed to open display ''\n";
}

Bytes shipped(const std::string& name) {
    return readFile(staged().shippedDir + "/Textures/" + name);
}

// Only the two textures, each a copy of the shipped one, in the folder's Textures/.
void expectSeeded(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder + "/Textures")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Grass.bmp", "Noise.bmp"})) << folder;
    for (const char* name : {"Grass.bmp", "Noise.bmp"}) {
        const std::string path = folder + "/Textures/" + name;
        EXPECT_TRUE(readFile(path) == shipped(name)) << path;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Made under the user's umask, the one this test runs with, and the user's own.
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~currentUmask()) << path;
        EXPECT_EQ(st.st_uid, isRoot() ? nobodyId : geteuid()) << path;
    }
}

TEST(Launcher, FolderFollowsXdgDataHomeOnlyWhenAbsolute) {
    struct Case {
        const char* name;
        std::vector<std::string> env;  // with {dir} for the scratch folder
        std::string folder;
    };
    const std::vector<Case> cases = {
        {"XDG_DATA_HOME unset", {}, "{dir}/home/.local/share/noisescene"},
        {"XDG_DATA_HOME absolute", {"XDG_DATA_HOME={dir}/data"}, "{dir}/data/noisescene"},
        {"XDG_DATA_HOME with a slash at the end",
         {"XDG_DATA_HOME={dir}/data/"},
         "{dir}/data/noisescene"},
        {"XDG_DATA_HOME empty", {"XDG_DATA_HOME="}, "{dir}/home/.local/share/noisescene"},
        {"XDG_DATA_HOME relative", {"XDG_DATA_HOME=data"}, "{dir}/home/.local/share/noisescene"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surroundings s;
        makeFolder(s.dir.file("data"));
        std::vector<std::string> env;
        for (const std::string& e : c.env) {
            env.push_back(replaced(e, "{dir}", s.dir.path().string()));
        }
        const Headless run = runHeadless(s, "noisegen", env);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, noDisplay(staged().noisegenPath));
        const std::string folder = replaced(c.folder, "{dir}", s.dir.path().string());
        expectSeeded(folder);
        struct stat st {};
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << "the folder is private, as XDG asks";
    }
}

// A later start copies only what is missing, and leaves whatever stands under a texture's
// name as it is: the user's own picture, a link that leads nowhere, even a folder.
TEST(Launcher, LaterStartsSeedOnlyWhatIsMissing) {
    Surroundings s;
    makeFolder(s.folder + "/Textures");
    makeFile(s.folder + "/Textures/Noise.bmp", "the user's own picture");
    makeFile(s.folder + "/notes.txt", "the user's notes");
    const usertree::Snapshot before = usertree::snapshot(s.home);
    Headless run = runHeadless(s, "sceneview");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, noDisplay(staged().sceneviewPath));
    usertree::Snapshot after = usertree::snapshot(s.home);
    ASSERT_EQ(after.count("./.local/share/noisescene/Textures/Grass.bmp"), 1u);
    EXPECT_TRUE(readFile(s.folder + "/Textures/Grass.bmp") == shipped("Grass.bmp"));
    after.erase("./.local/share/noisescene/Textures/Grass.bmp");
    EXPECT_EQ(after, before);

    ASSERT_TRUE(fs::remove(s.folder + "/Textures/Noise.bmp"));
    makeLink("nowhere.bmp", s.folder + "/Textures/Noise.bmp");
    ASSERT_TRUE(fs::remove(s.folder + "/Textures/Grass.bmp"));
    makeFolder(s.folder + "/Textures/Grass.bmp");
    const usertree::Snapshot odd = usertree::snapshot(s.home);
    run = runHeadless(s, "noisegen");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, noDisplay(staged().noisegenPath));
    EXPECT_EQ(usertree::snapshot(s.home), odd);
}

// Two first starts at the same moment each find the folder made and seeded once, whole, with
// no temporary file left; each starts its program.
TEST(Launcher, FirstStartsAtOnceSeedOnce) {
    Surroundings s;
    constexpr int starts = 8;
    std::vector<std::unique_ptr<e2e::ChildProcess>> processes;
    for (int i = 0; i < starts; ++i) {
        std::vector<std::string> argv = s.command(i % 2 == 0 ? "noisegen" : "sceneview");
        argv.insert(argv.begin() + static_cast<long>(asUser().size()) + 1, {"-u", "DISPLAY"});
        processes.push_back(std::make_unique<e2e::ChildProcess>());
        ASSERT_TRUE(processes.back()->start(argv, "", {}, "",
                                            s.dir.file("err" + std::to_string(i) + ".txt")));
    }
    for (int i = 0; i < starts; ++i) {
        ASSERT_TRUE(ended(*processes[i]));
        EXPECT_EQ(exitStatus(*processes[i]), 1) << i;
        EXPECT_EQ(readTextFile(s.dir.file("err" + std::to_string(i) + ".txt")),
                  noDisplay(i % 2 == 0 ? staged().noisegenPath : staged().sceneviewPath))
            << i;
    }
    expectSeeded(s.folder);
}

// Started with a display, the launcher becomes the program (the same process, so signals and
// exit status are the program's), working in Textures/ for noisegen and in the folder for
// sceneview, which then reports both textures loaded.
TEST(Launcher, ProgramsRunInTheirPlaces) {
    e2e::XSession x;
    ASSERT_TRUE(x.start()) << x.error();
    Surroundings s;
    struct Place {
        const char* program;
        const char* title;
        std::string path;
        std::string folder;
    };
    for (const Place& p : {Place{"noisegen", "^Perlin Noise Generator$", staged().noisegenPath,
                                 s.folder + "/Textures"},
                           Place{"sceneview", "Projection$", staged().sceneviewPath, s.folder}}) {
        SCOPED_TRACE(p.program);
        e2e::ChildProcess program;
        ASSERT_TRUE(x.launch(s.command(p.program), "/", s.dir.file("out.txt"), program,
                             s.dir.file("err.txt")));
        EXPECT_FALSE(x.findWindow(p.title, startSeconds).empty());
        EXPECT_EQ(usertree::executable(program.pid()), fs::canonical(p.path).string());
        EXPECT_EQ(usertree::workingDirectory(program.pid()), p.folder);
        program.stop();
        EXPECT_EQ(readTextFile(s.dir.file("err.txt")), "");
    }
    EXPECT_EQ(readTextFile(s.dir.file("out.txt")),
              "Loading cube texture... Success\nLoading ground texture... Success\n");
    expectSeeded(s.folder);
}

// Surroundings in which the folder cannot be used. noisegen does not start: one line names
// the folder and the reason, and the status is 1. sceneview starts in the shipped folder and
// says so on one line, unless it can read the user's folder all the same. Nothing the user
// has changes.
struct BadCase {
    const char* name;
    std::function<void(Surroundings&)> arrange;
    std::string problem;  // {home} and {folder} stand for the case's paths
    bool sceneviewUsesTheFolder = false;
    bool needsRoot = false;
    std::string sceneviewProblem = "";  // where sceneview meets another problem first
};

const std::vector<BadCase>& badCases() {
    static const std::vector<BadCase> cases = {
        {"HOME unset",
         [](Surroundings& s) {
             s.env = {"-u", "XDG_DATA_HOME", "-u", "HOME"};
         },
         "~/.local/share/noisescene: HOME is not set"},
        {"HOME empty, XDG_DATA_HOME relative",
         [](Surroundings& s) {
             s.env = {"XDG_DATA_HOME=data", "HOME="};
         },
         "~/.local/share/noisescene: HOME is not set"},
        {"HOME relative",
         [](Surroundings& s) {
             s.env = {"-u", "XDG_DATA_HOME", "HOME=home"};
         },
         "~/.local/share/noisescene: HOME is not an absolute path: home"},
        {"HOME missing",
         [](Surroundings& s) {
             s.env = {"-u", "XDG_DATA_HOME", "HOME=" + s.home + "/gone"};
         },
         "{home}/gone/.local/share/noisescene: HOME is not a folder: {home}/gone"},
        {"HOME not writable", [](Surroundings& s) { chmod(s.home.c_str(), 0555); },
         "{folder}: cannot be made: Permission denied"},
        {"folder is a regular file",
         [](Surroundings& s) {
             makeFolder(s.home + "/.local/share");
             makeFile(s.folder, "a file in the way");
         },
         "{folder}: is not a folder"},
        {"folder is a dangling link",
         [](Surroundings& s) {
             makeFolder(s.home + "/.local/share");
             makeLink(s.home + "/moved-away", s.folder);
         },
         "{folder}: is a symbolic link to something that does not exist"},
        {"folder unreadable",
         [](Surroundings& s) {
             makeFolder(s.folder + "/Textures");
             makeFile(s.folder + "/Textures/Noise.bmp", "the user's picture");
             chmod(s.folder.c_str(), 0);
         },
         "{folder}: cannot be read: Permission denied"},
        {"Textures is a regular file",
         [](Surroundings& s) {
             makeFolder(s.folder);
             makeFile(s.folder + "/Textures", "a file in the way");
         },
         "{folder}/Textures: is not a folder"},
        {"Textures is a dangling link",
         [](Surroundings& s) {
             makeFolder(s.folder);
             makeLink("old-textures", s.folder + "/Textures");
         },
         "{folder}/Textures: is a symbolic link to something that does not exist"},
        {"Textures unreadable",
         [](Surroundings& s) {
             makeFolder(s.folder + "/Textures");
             makeFile(s.folder + "/Textures/Noise.bmp", "the user's picture");
             chmod((s.folder + "/Textures").c_str(), 0);
         },
         "{folder}/Textures: cannot be read: Permission denied"},
        {"Textures read-only, textures missing",
         [](Surroundings& s) { makeFolder(s.folder + "/Textures", 0555); },
         "{folder}/Textures: cannot be written, so s could not save: Permission denied", false,
         false, "{folder}/Textures: cannot hold a copy of Grass.bmp: Permission denied"},
        {"Textures read-only, textures there",
         [](Surroundings& s) {
             makeFolder(s.folder + "/Textures");
             testsupport::writeFile(s.folder + "/Textures/Noise.bmp", shipped("Noise.bmp"));
             testsupport::writeFile(s.folder + "/Textures/Grass.bmp", shipped("Grass.bmp"));
             own(s.folder + "/Textures/Noise.bmp");
             own(s.folder + "/Textures/Grass.bmp");
             chmod((s.folder + "/Textures").c_str(), 0555);
         },
         "{folder}/Textures: cannot be written, so s could not save: Permission denied", true},
        // 256 KiB hold the user's picture but not a second copy beside it.
        {"disk full while seeding",
         [](Surroundings& s) {
             const std::string data = s.dir.file("small-disk");
             ASSERT_TRUE(fs::create_directory(data));
             ASSERT_EQ(mount("noisescene-test", data.c_str(), "tmpfs", 0, "size=256k,mode=0755"),
                       0);
             s.mounted = data;
             own(data);
             s.env = {"XDG_DATA_HOME=" + data, "HOME=" + s.home};
             s.folder = data + "/noisescene";
             makeFolder(s.folder + "/Textures");
             testsupport::writeFile(s.folder + "/Textures/Noise.bmp", shipped("Noise.bmp"));
             own(s.folder + "/Textures/Noise.bmp");
         },
         "{folder}/Textures: cannot hold a copy of Grass.bmp: No space left on device", false,
         true},
    };
    return cases;
}

// One case on a running X server: noisegen's one line and status, sceneview's start and line,
// and the user's files as they were.
void expectOneLineAndTheUsersFilesKept(e2e::XSession& x, const BadCase& c) {
    SCOPED_TRACE(c.name);
    Surroundings s;
    c.arrange(s);
    const auto expand = [&](const std::string& text) {
        return replaced(replaced(text, "{folder}", s.folder), "{home}", s.home);
    };
    const std::string problem = expand(c.problem);
    const std::string sceneviewProblem =
        c.sceneviewProblem.empty() ? problem : expand(c.sceneviewProblem);
    const usertree::Snapshot before = usertree::snapshot(s.dir.path().string());

    e2e::ChildProcess noisegen;
    ASSERT_TRUE(x.launch(s.command("noisegen"), "/", s.dir.file("noisegen-out.txt"), noisegen,
                         s.dir.file("noisegen-err.txt")));
    ASSERT_TRUE(ended(noisegen)) << "noisegen started all the same";
    EXPECT_EQ(exitStatus(noisegen), 1);
    EXPECT_EQ(readTextFile(s.dir.file("noisegen-err.txt")), "noisegen: " + problem + "\n");
    EXPECT_EQ(readTextFile(s.dir.file("noisegen-out.txt")), "");

    e2e::ChildProcess sceneview;
    ASSERT_TRUE(x.launch(s.command("sceneview"), "/", s.dir.file("sceneview-out.txt"), sceneview,
                         s.dir.file("sceneview-err.txt")));
    EXPECT_FALSE(x.findWindow("Projection$", startSeconds).empty());
    const std::string loaded =
        "Loading cube texture... Success\nLoading ground texture... Success\n";
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return readTextFile(s.dir.file("sceneview-out.txt")) == loaded; }, startSeconds))
        << readTextFile(s.dir.file("sceneview-out.txt"));
    if (c.sceneviewUsesTheFolder) {
        EXPECT_EQ(usertree::workingDirectory(sceneview.pid()), s.folder);
        EXPECT_EQ(readTextFile(s.dir.file("sceneview-err.txt")), "");
    } else {
        EXPECT_EQ(usertree::workingDirectory(sceneview.pid()),
                  fs::canonical(staged().shippedDir).string());
        EXPECT_EQ(readTextFile(s.dir.file("sceneview-err.txt")),
                  "sceneview: " + sceneviewProblem + "; showing the shipped textures of " +
                      staged().shippedDir + " instead\n");
    }
    sceneview.stop();

    usertree::Snapshot after = usertree::snapshot(s.dir.path().string());
    for (const char* console : {"./noisegen-out.txt", "./noisegen-err.txt", "./sceneview-out.txt",
                                "./sceneview-err.txt"}) {
        after.erase(console);
    }
    EXPECT_EQ(after, before);
    // Put back what the test can remove.
    chmod(s.home.c_str(), 0755);
    chmod(s.folder.c_str(), 0755);
    chmod((s.folder + "/Textures").c_str(), 0755);
}

TEST(Launcher, BadSurroundingsGetOneLineAndKeepTheUsersFiles) {
    e2e::XSession x;
    ASSERT_TRUE(x.start()) << x.error();
    for (const BadCase& c : badCases()) {
        if (!c.needsRoot) {
            expectOneLineAndTheUsersFilesKept(x, c);
        }
    }
}

// The surroundings that only root can make: a small file system mounted for the case.
TEST(Launcher, FullDiskGetsOneLineAndKeepsTheUsersFiles) {
    if (!isRoot()) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    e2e::XSession x;
    ASSERT_TRUE(x.start()) << x.error();
    for (const BadCase& c : badCases()) {
        if (c.needsRoot) {
            expectOneLineAndTheUsersFilesKept(x, c);
        }
    }
}

}  // namespace
