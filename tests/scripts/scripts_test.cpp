// The commands in scripts/: a wrong argument prints the usage and exits 2, and SIGINT (a
// terminal's Ctrl-C, which reaches the command's whole process group) or SIGTERM (to the
// command alone) stops the command and every process it started: test programs, X servers,
// the programs under test, valgrind, the fuzzer.
//
// Every process a command starts inherits its environment, so a marker put there finds them
// all in /proc, whatever process group or session they moved to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

using testsupport::ScratchDir;

namespace {

using Clock = std::chrono::steady_clock;

// A file that is missing, unreadable or gone since it was listed gives an empty string, not an
// error. The scan of /proc relies on this, because processes can end while it runs.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Marked {
    pid_t pid;
    std::string name;  // as in /proc/PID/comm: the first 15 bytes of the program's name
};

// Every live process whose environment holds NOISESCENE_RUN_ID=marker.
std::vector<Marked> markedProcesses(const std::string& marker) {
    // The whole entry is compared, name included, so marker 12-run does not match a process that
    // carries 12-run-web.
    const std::string entry = "NOISESCENE_RUN_ID=" + marker;
    std::vector<Marked> found;
    std::error_code error;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = dir.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string env = slurp(dir.path() / "environ");
        size_t at = 0;
        bool carries = false;
        // A NUL byte ends each entry. For A=1 NUL B=2 NUL the first pass compares bytes 0 to 2 and
        // moves at to 4, the second compares bytes 4 to 6 and moves it to 8, the size, which ends
        // the loop.
        while (at < env.size() && !carries) {
            const size_t end = env.find('\0', at);
            carries = env.compare(at, end == std::string::npos ? std::string::npos : end - at,
                                  entry) == 0;
            at = end == std::string::npos ? env.size() : end + 1;
        }
        if (carries) {
            std::string name = slurp(dir.path() / "comm");
            // comm ends in a newline, which must go or hasStarted would find no equal name.
            name = name.substr(0, name.find('\n'));
            found.push_back({static_cast<pid_t>(std::stol(pid)), name});
        }
    }
    return found;
}

std::string describe(const std::vector<Marked>& processes) {
    std::string text;
    for (const Marked& p : processes) {
        text += " " + std::to_string(p.pid) + " " + p.name;
    }
    return text.empty() ? " none" : text;
}

// The first line of what a command prints, without its line break; "" when it cannot run.
std::string firstLineOf(const std::string& command) {
    std::string line;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        if (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            line = buffer;
        }
        pclose(pipe);
    }
    return line.substr(0, line.find('\n'));
}

// Everything of a command's output after its last `lines` lines begin.
std::string lastLines(const std::string& text, int lines) {
    size_t from = text.size();
    for (int n = 0; n < lines && from > 0; ++n) {
        from = text.rfind('\n', from - 2);
        from = from == std::string::npos ? 0 : from + 1;
    }
    return text.substr(from);
}

// What each of these processes is doing, for a run that did not stop: its parent, process
// group, session and state from /proc/PID/stat, the kernel function it sleeps in
// (/proc/PID/wchan), its kernel stack where it may be read (as root), and for the shells and
// the programs the scripts run (not the small tools between them) the stack of every thread,
// through gdb when it is there and may attach.
std::string whatTheyAreDoing(const std::vector<Marked>& processes) {
    std::string text;
    for (const Marked& p : processes) {
        const std::string proc = "/proc/" + std::to_string(p.pid);
        const std::string stat = slurp(proc + "/stat");
        const size_t close = stat.rfind(')');
        std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 2));
        std::string state = "?", parent = "?", group = "?", session = "?";
        fields >> state >> parent >> group >> session;
        std::string wchan = slurp(proc + "/wchan");
        text += "  " + std::to_string(p.pid) + " " + p.name + ": state " + state + ", parent " +
                parent + ", group " + group + ", session " + session + ", in " +
                (wchan.empty() || wchan == "0" ? "(running)" : wchan) + "\n";
        std::istringstream kernel(slurp(proc + "/stack"));
        for (std::string frame; std::getline(kernel, frame);) {
            text += "      kernel: " + frame + "\n";
        }
        static const char* const tools[] = {"timeout", "setsid", "sleep", "ps",
                                            "awk",     "sed",    "grep",  "tail"};
        if (std::find(std::begin(tools), std::end(tools), p.name) != std::end(tools) ||
            firstLineOf("command -v gdb").empty()) {
            continue;
        }
        const std::string gdb = "timeout 30 gdb -nx -batch -p " + std::to_string(p.pid) +
                                " -ex 'thread apply all bt 30' 2>&1";
        if (FILE* pipe = popen(gdb.c_str(), "r")) {
            char buffer[1024];
            while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
                // gdb's frames and thread headers; not its banner and symbol loading.
                if (buffer[0] == '#' || std::strncmp(buffer, "Thread ", 7) == 0 ||
                    std::strstr(buffer, "ptrace") != nullptr) {
                    text += std::string("      ") + buffer;
                }
            }
            pclose(pipe);
        }
    }
    return text.empty() ? "  none\n" : text;
}

// Polls every 100 ms. The condition is tested before the clock, so it runs at least once, even
// with 0 seconds, and once more after the last sleep. A slow condition can overrun the limit, as
// nothing interrupts it.
bool waitFor(const std::function<bool()>& condition, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A command from scripts/ started as a shell starts one: in a process group of its own, with
// SIGINT and SIGTERM at their defaults, standard input from /dev/null and its output in a file.
class Command {
  public:
    // Returns once the child is forked; a failed exec shows up later as exit status 127. argv[0]
    // is a name within scripts/ and must be present. No other live command may use the same
    // marker, since the destructor kills every process that carries it.
    Command(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& marker, const std::string& outputPath)
        : marker_(marker) {
        std::vector<std::string> args = argv;
        args[0] = std::string(SCRIPTS_DIR) + "/" + args[0];
        std::vector<std::string> extra = env;
        extra.push_back("NOISESCENE_RUN_ID=" + marker);
        std::vector<char*> argp;
        // The pointers go into the strings of args, so args must not change from here until the
        // exec.
        for (std::string& a : args) {
            argp.push_back(&a[0]);
        }
        argp.push_back(nullptr);
        // Close-on-exec keeps these two descriptors out of the command; the copies dup2 makes on
        // 0, 1 and 2 do not inherit the flag and stay open.
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = fork();
        if (pid_ == 0) {
            // Child and parent both set the group, so it exists whichever runs first: here before
            // the exec, there before the constructor returns. Otherwise a kill(-pid_) sent
            // straight afterwards might find no such group.
            setpgid(0, 0);
            struct sigaction byDefault {};
            // An ignored signal stays ignored across exec and a blocked one stays blocked, so
            // without these calls the command could inherit a state in which the test's signal has
            // no effect.
            byDefault.sa_handler = SIG_DFL;
            sigaction(SIGINT, &byDefault, nullptr);
            sigaction(SIGTERM, &byDefault, nullptr);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (std::string& e : extra) {
                // putenv keeps the pointer instead of copying the text, so extra must live until
                // the exec, which reads the environment from it.
                putenv(&e[0]);
            }
            if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
                // _exit, not exit: the child is still a copy of the test program, whose exit
                // handlers and buffered output must not run twice.
                _exit(127);
            }
            execv(argp[0], argp.data());
            _exit(127);
        }
        if (pid_ > 0) {
            setpgid(pid_, pid_);
        }
        close(out);
        close(in);
    }
    // A command still running (its test failed) gets the stop it should obey, then SIGKILL;
    // whatever it started and left behind is killed by pid.
    ~Command() {
        // ended() is also true after a failed fork, which keeps kill from being called with a pid
        // made from -1.
        if (!ended()) {
            kill(-pid_, SIGTERM);
            if (!waitFor([this] { return ended(); }, 20.0)) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
            }
        }
        for (const Marked& p : markedProcesses(marker_)) {
            kill(p.pid, SIGKILL);
        }
    }

    pid_t pid() const { return pid_; }
    // Reaps the command the first time it is seen to have ended and keeps its status. Later calls
    // answer from status_, because a second waitpid for the same pid would fail and look like a
    // command still running.
    bool ended() {
        if (pid_ <= 0 || status_ != -1) {
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return true;
        }
        return false;
    }
    // The status as a shell reports it: the exit code, or 128 plus the signal that ended it.
    int shellStatus() const {
        // Meaningful only after ended() has returned true. SIGINT is 2 and SIGTERM 15, so they
        // give 130 and 143, the same as a script that exits with 130 or 143 itself.
        return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : WEXITSTATUS(status_);
    }

  private:
    std::string marker_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// A test name from a command line: "screenshot noisegen out.png x" gives
// screenshot_noisegen_out_png_x.
std::string nameOf(const std::vector<std::string>& words) {
    // GoogleTest wants each name once in a suite, so argument lists that differ just in
    // punctuation would clash. The words fuzz, --full-size and 1.5 give fuzz___full_size_1_5.
    std::string name;
    for (const std::string& word : words) {
        if (!name.empty()) {
            name += '_';
        }
        for (const char c : word) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
    }
    return name;
}

// ---- Wrong arguments ----------------------------------------------------------------------

struct WrongArguments {
    std::vector<std::string> argv;
    std::string reason;  // part of the line before the usage
};

// GoogleTest calls this to show the parameter in messages; without it the struct would appear as
// raw bytes.
void PrintTo(const WrongArguments& c, std::ostream* os) {
    *os << nameOf(c.argv);
}

class ScriptUsage : public ::testing::TestWithParam<WrongArguments> {};

TEST_P(ScriptUsage, PrintsTheUsageAndExits2) {
    const WrongArguments& c = GetParam();
    // Declared before command, so it is destroyed after it, once command's destructor has dealt
    // with the processes that may still write there.
    ScratchDir scratch;
    const std::string output = scratch.file("output.txt");
    Command command(c.argv, {}, "usage-" + std::to_string(getpid()), output);
    ASSERT_TRUE(waitFor([&] { return command.ended(); }, 60.0));
    const std::string text = slurp(output);
    EXPECT_EQ(command.shellStatus(), 2) << text;
    EXPECT_NE(text.find("usage: scripts/" + c.argv[0]), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
}

// 65536 is one past the highest port number, 65535, so that row checks the limit, while http
// checks text that is no number.
INSTANTIATE_TEST_SUITE_P(
    EveryScript, ScriptUsage,
    ::testing::Values(
        WrongArguments{{"run"}, "which program"},
        WrongArguments{{"run", "noisegenx"}, "unknown program 'noisegenx'"},
        WrongArguments{{"run", "sceneview", "extra"}, "too many arguments"},
        WrongArguments{{"run", "web", "65536"}, "not a port number: '65536'"},
        WrongArguments{{"run", "web", "http"}, "not a port number: 'http'"},
        WrongArguments{{"run", "web", "8000", "extra"}, "too many arguments"},
        WrongArguments{{"screenshot", "noisegen"}, "OUTPUT.png"},
        WrongArguments{{"screenshot", "viewer", "out.png"}, "unknown program 'viewer'"},
        WrongArguments{{"screenshot", "noisegen", "out.png", "notakey"},
                       "noisegen has no key 'notakey'"},
        WrongArguments{{"screenshot", "noisegen", "out.png", "2", "p", "x"},
                       "noisegen has no key 'x'"},
        WrongArguments{{"screenshot", "sceneview", "out.png", "R"}, "sceneview has no key 'R'"},
        WrongArguments{{"fuzz", "ten"}, "not 'ten'"}, WrongArguments{{"fuzz", "0"}, "not '0'"},
        WrongArguments{{"fuzz", "--full-size", "1.5"}, "not '1.5'"},
        WrongArguments{{"fuzz", "60", "--full-size"}, "too many arguments"},
        WrongArguments{{"soak", "many"}, "KEYS"}, WrongArguments{{"soak", "100", "-5"}, "SECONDS"},
        WrongArguments{{"soak", "1", "2", "3"}, "too many arguments"},
        WrongArguments{{"memcheck", "long"}, "takes no arguments"},
        WrongArguments{{"test", "gcc"}, "takes no arguments"},
        WrongArguments{{"bench", "filter=noisegen"}, "not a benchmark option"},
        WrongArguments{{"package", "--deb"}, "unknown option '--deb'"},
        WrongArguments{{"package", "a", "b"}, "too many arguments"},
        WrongArguments{{"strip", "docs"}, "takes no arguments"},
        WrongArguments{{"idle-cpu", "viewer"}, "unknown program 'viewer'"},
        WrongArguments{{"idle-cpu", "sceneview", "ten"}, "not a number of seconds: 'ten'"}),
    [](const ::testing::TestParamInfo<WrongArguments>& info) { return nameOf(info.param.argv); });

// ---- Interrupts -----------------------------------------------------------------------------

struct Interrupt {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    // Names of processes that must be running before the signal is sent, one entry per
    // process ("name*": any name that starts so): the run has then started what it is about.
    std::vector<std::string> started;
    int signal;
    bool wholeGroup;       // as from a terminal; otherwise to the command's own pid, as kill does
    std::string log = "";  // a log of the command's, from the checkout's root, shown on failure
    // Run with TMPDIR in a folder of the test's, which must be empty again once it stopped.
    bool tidyTmpdir = false;
};

std::string buildEnv() {
    return std::string("NOISESCENE_BUILD=") + TEST_BUILD_DIR;
}

// Gives each wanted name a process of its own: used marks those already taken, so Xvfb listed
// twice needs two servers. With bash, Xvfb, noisegen and Xvfb running, the first entry takes index
// 1 and the second index 3. Extra processes do not matter.
bool hasStarted(const std::vector<Marked>& running, const std::vector<std::string>& wanted) {
    std::vector<bool> used(running.size(), false);
    for (const std::string& name : wanted) {
        bool found = false;
        for (size_t i = 0; i < running.size() && !found; ++i) {
            // For "memcheck-*" the first 9 characters, "memcheck-", are compared. An exact name
            // longer than 15 characters could never match, as comm is cut there.
            const bool prefix = !name.empty() && name.back() == '*';
            const bool matches =
                prefix ? running[i].name.compare(0, name.size() - 1, name, 0, name.size() - 1) == 0
                       : running[i].name == name;
            if (!used[i] && matches) {
                used[i] = found = true;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

void PrintTo(const Interrupt& c, std::ostream* os) {
    *os << nameOf(c.argv);
}

class ScriptInterrupt : public ::testing::TestWithParam<Interrupt> {};

// A build the command must bring up to date first may take minutes; stopping takes seconds.
constexpr double startSeconds = 600.0;
constexpr double exitSeconds = 20.0;
constexpr double goneSeconds = 10.0;

TEST_P(ScriptInterrupt, StopsEverythingItStartedAndExitsWithTheSignal) {
    const Interrupt& c = GetParam();
    ScratchDir scratch;
    const std::string output = scratch.file("output.txt");
    const std::string marker = std::to_string(getpid()) + "-" + c.argv[0] + "-" +
                               std::to_string(Clock::now().time_since_epoch().count());
    const std::string tmpdir = scratch.file("tmp");
    std::filesystem::create_directory(tmpdir);
    std::vector<std::string> env = c.env;
    if (c.tidyTmpdir) {
        env.push_back("TMPDIR=" + tmpdir);
    }
    Command command(c.argv, env, marker, output);
    ASSERT_GT(command.pid(), 0);

    std::vector<Marked> running;
    ASSERT_TRUE(waitFor(
        [&] {
            running = markedProcesses(marker);
            return hasStarted(running, c.started) || command.ended();
        },
        startSeconds))
        << "still not started; running:" << describe(running) << "\n"
        << slurp(output);
    ASSERT_FALSE(command.ended()) << "ended before it was stopped, status " << command.shellStatus()
                                  << ":\n"
                                  << slurp(output);
    // A moment for what it starts next (the programs' windows, the first keys).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    running = markedProcesses(marker);

    const auto sent = Clock::now();
    ASSERT_EQ(kill(c.wholeGroup ? -command.pid() : command.pid(), c.signal), 0);
    const bool ended = waitFor([&] { return command.ended(); }, exitSeconds);
    const double took = std::chrono::duration<double>(Clock::now() - sent).count();
    // Taken at once, while what holds the command up still does.
    const std::string stuck = ended ? "" : whatTheyAreDoing(markedProcesses(marker));
    std::vector<Marked> left;
    const bool gone = waitFor(
        [&] {
            left = markedProcesses(marker);
            return left.empty();
        },
        goneSeconds);
    const std::string behind = gone ? "" : whatTheyAreDoing(left);
    for (const Marked& p : left) {
        kill(p.pid, SIGKILL);
    }

    const std::string text = slurp(output);
    std::string story = "its last lines:\n" + lastLines(text, 10);
    if (!c.log.empty()) {
        const std::string log = std::string(SCRIPTS_DIR) + "/../" + c.log;
        story += "the end of " + c.log + ":\n" + lastLines(slurp(log), 10);
    }
    ASSERT_TRUE(ended) << "still running " << exitSeconds << " s after the signal; under it:\n"
                       << stuck << story;
    EXPECT_EQ(command.shellStatus(), 128 + c.signal) << story;
    EXPECT_TRUE(gone) << "left running " << goneSeconds << " s after it ended:\n"
                      << behind << story;
    if (c.tidyTmpdir) {
        std::string files;
        for (const auto& file : std::filesystem::directory_iterator(tmpdir)) {
            files += " " + file.path().filename().string();
        }
        EXPECT_EQ(files, "") << "left in TMPDIR";
    }
    std::printf("stopped %zu processes (%s) in %.1f s; its last lines:\n%s", running.size() - 1,
                describe(running).c_str(), took, lastLines(text, 4).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    LongRuns, ScriptInterrupt,
    ::testing::Values(
        Interrupt{
            {"fuzz", "60"}, {}, {"load_bmp_fuzzer"}, SIGINT, true, "build/fuzz/fuzz.log", true},
        Interrupt{{"soak", "2000", "60"},
                  {buildEnv()},
                  {"Xvfb", "Xvfb", "noisegen", "sceneview"},
                  SIGINT,
                  true},
        Interrupt{{"soak", "2000", "60"},
                  {buildEnv()},
                  {"Xvfb", "Xvfb", "noisegen", "sceneview"},
                  SIGTERM,
                  false},
        Interrupt{
            {"memcheck"}, {buildEnv()}, {"Xvfb", "Xvfb", "memcheck-*", "memcheck-*"}, SIGINT, true},
        Interrupt{{"memcheck"},
                  {buildEnv()},
                  {"Xvfb", "Xvfb", "memcheck-*", "memcheck-*"},
                  SIGTERM,
                  false},
        Interrupt{{"package", std::string(TEST_BUILD_DIR) + "/package-interrupted"},
                  {},
                  {"dpkg-buildpack*"},
                  SIGINT,
                  true},
        Interrupt{{"package", std::string(TEST_BUILD_DIR) + "/package-interrupted"},
                  {},
                  {"dpkg-buildpack*"},
                  SIGTERM,
                  false}),
    [](const ::testing::TestParamInfo<Interrupt>& info) {
        std::vector<std::string> words = info.param.argv;
        // Without the folder it builds in, which holds the build tree's path.
        if (words[0] == "package") {
            words.resize(1);
        }
        words.push_back(info.param.signal == SIGINT ? "SIGINT" : "SIGTERM");
        words.push_back(info.param.wholeGroup ? "to_its_group" : "to_it_alone");
        return nameOf(words);
    });

// ---- scripts/run web ---------------------------------------------------------------------

// A listening socket on a port the system picks, closed with the test.
class TakenPort {
  public:
    // The zeroed address has port 0, which makes bind choose a free port; getsockname then reads
    // it back. port_ stays 0 if any step fails, and the tests check for that before they use it.
    TakenPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~TakenPort() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;

    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// taken listens until the test ends, so the port is occupied whenever the command tries it. The
// expected status is 1, as the arguments are valid; 2 stands for wrong ones.
TEST(RunWeb, SaysSoWhenThePortIsTaken) {
    TakenPort taken;
    ASSERT_GT(taken.port(), 0);
    ScratchDir scratch;
    const std::string output = scratch.file("output.txt");
    Command command({"run", "web", std::to_string(taken.port())}, {},
                    "run-web-" + std::to_string(getpid()), output);
    ASSERT_TRUE(waitFor([&] { return command.ended(); }, 60.0));
    const std::string text = slurp(output);
    EXPECT_EQ(command.shellStatus(), 1) << text;
    EXPECT_NE(text.find("scripts/run: port " + std::to_string(taken.port()) +
                        " is taken; give another: scripts/run web PORT"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("http://"), std::string::npos) << text;
}

// The body of GET / from 127.0.0.1:port, or "" when nothing answers.
std::string fetchIndex(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string reply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The blank line ends the request. With HTTP/1.0 and no keep-alive the server closes the
        // connection after its reply, which ends the read loop below.
        const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = read(fd, buffer, sizeof buffer)) > 0) {
                reply.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    // The reply as it came, status line and headers included; empty if the socket, the connection
    // or the write failed.
    return reply;
}

// A port nothing listens on now, as the system hands one out.
int freePort() {
    TakenPort probe;
    // The number is read before probe's destructor closes the socket and frees the port; it is 0
    // if none was found.
    return probe.port();
}

TEST(RunWeb, ServesThePagesUntilCtrlC) {
    const int port = freePort();
    ASSERT_GT(port, 0);
    ScratchDir scratch;
    const std::string output = scratch.file("output.txt");
    const std::string marker = std::to_string(getpid()) + "-run-web";
    Command command({"run", "web", std::to_string(port)}, {}, marker, output);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The first run builds the pages.
    ASSERT_TRUE(
        waitFor([&] { return slurp(output).find(address) != std::string::npos || command.ended(); },
                startSeconds))
        << slurp(output);
    ASSERT_FALSE(command.ended()) << slurp(output);
    const std::string reply = fetchIndex(port);
    EXPECT_EQ(reply.compare(0, 15, "HTTP/1.0 200 OK"), 0) << reply;
    EXPECT_NE(reply.find("<title>noisegen and sceneview</title>"), std::string::npos) << reply;

    ASSERT_EQ(kill(-command.pid(), SIGINT), 0);
    ASSERT_TRUE(waitFor([&] { return command.ended(); }, exitSeconds));
    EXPECT_EQ(command.shellStatus(), 128 + SIGINT) << slurp(output);
    std::vector<Marked> left;
    EXPECT_TRUE(waitFor(
        [&] {
            left = markedProcesses(marker);
            return left.empty();
        },
        goneSeconds))
        << "left running:" << describe(left);
    // Nothing may still answer on the port: a refused connection gives the empty string.
    EXPECT_EQ(fetchIndex(port), "");
}

}  // namespace
