/*
 * Runs other programs under time limits and builds a private X display for tests out of them. Both
 * ways of running one go through spawn: runCommand reads a short-lived tool's output through a
 * pipe until a deadline, while ChildProcess holds a long-lived program and ends it when destroyed.
 * XSession keeps Xvfb as such a child; its start must succeed first, because it fills in display_,
 * which launch and run hand on as DISPLAY. Window queries, input and screenshots are then single
 * tool runs, judged by exit status and parsed output.
 */
#include "xsession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so setting the system time during a test neither shortens nor stretches a
// wait.
Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Clamped at 0 because poll takes a negative timeout as leave to wait forever.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// This process's environment with each NAME=value of extra replacing any entry of that name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string current = *entry;
        bool replaced = false;
        for (const std::string& e : extra) {
            const size_t eq = e.find('=');
            // The comparison includes the equals sign: DISPLAY=:5 has it at index 7, so eight
            // characters must agree, which replaces DISPLAY=:0 but leaves a longer name such as
            // DISPLAYS=1 alone. An extra entry without an equals sign replaces nothing.
            if (eq != std::string::npos && current.compare(0, eq + 1, e, 0, eq + 1) == 0) {
                replaced = true;
            }
        }
        if (!replaced) {
            env.push_back(current);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers lead into the strings themselves, so the vector must outlive them unchanged. The
// closing null is the end mark that exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(&s[0]);
    }
    result.push_back(nullptr);
    return result;
}

int openForOutput(const std::string& path) {
    if (path.empty()) {
        return open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// fork and exec with the three standard descriptors given; keepFd (if not -1) stays open in
// the child under its own number. Everything the child needs is prepared before the fork.
// The child is sent SIGTERM should the test process die first, so that a test killed by
// its time limit leaves no server or program behind.
pid_t spawn(std::vector<std::string> argv, const std::string& workDir, std::vector<std::string> env,
            int inFd, int outFd, int errFd, int keepFd) {
    if (argv.empty()) {
        return -1;
    }
    std::vector<char*> args = pointers(argv);
    std::vector<char*> envp = pointers(env);
    // The child reports a failed exec through this pipe; a successful exec closes it unwritten.
    int execFailed[2];
    if (pipe2(execFailed, O_CLOEXEC) != 0) {
        return -1;
    }
    // Taken before the fork, so that the child can compare it with its parent later.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // Also taken when fork fails: with the write end closed, the read ends at once and -1 is
    // returned.
    if (pid != 0) {
        // The read below sees the end of the pipe only when no write end is left open, so this
        // copy has to go first.
        close(execFailed[1]);
        int childErrno = 0;
        ssize_t n = 0;
        do {
            n = read(execFailed[0], &childErrno, sizeof childErrno);
        } while (n < 0 && errno == EINTR);
        close(execFailed[0]);
        // Bytes in the pipe mean that exec failed, and the child is reaped here. A child that
        // stops before exec, for instance because chdir failed, writes nothing: its pid is
        // returned, and 127 shows up as its exit status.
        if (pid > 0 && n > 0) {
            waitpid(pid, nullptr, 0);
            return -1;
        }
        return pid;
    }
    close(execFailed[0]);
    // Linux ties this signal to the thread that forked, not to the whole process, so a child
    // started from a short-lived thread gets SIGTERM when that thread ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Covers a parent that died between fork and prctl, for which no signal would come any more.
    if (getppid() != parent) {
        _exit(127);
    }
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
        _exit(127);
    }
    // The copies made by dup2 do not inherit close-on-exec, so these three stay open in the new
    // program while the originals close.
    if (dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
        _exit(127);
    }
    if (keepFd >= 0) {
        // Clears close-on-exec, and in the child alone; the parent's descriptor keeps its flag.
        fcntl(keepFd, F_SETFD, 0);
    }
    // A name without a slash is looked up along this process's own PATH, not along one set in env.
    execvpe(args[0], args.data(), envp.data());
    const int e = errno;
    if (write(execFailed[1], &e, sizeof e) < 0) {
        _exit(126);
    }
    _exit(127);
}

// Waits up to the deadline for pid to end; true (with its status) once it has been reaped.
bool reapBy(pid_t pid, Clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // An error other than an interruption, such as no such child, also counts as ended, since
        // waiting longer could not help; status then keeps the value the caller gave it.
        if (done == pid || (done < 0 && errno != EINTR)) {
            return true;
        }
        // Tested after waitpid, so a deadline already past still allows one attempt.
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Without a line end, find gives npos and substr returns the whole text.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The value of NAME=value in xdotool's --shell output.
bool shellValue(const std::string& text, const std::string& name, int& value) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Name and equals sign must open the line. For X, the line X=12 matches in its first two
        // characters, and the number is read from index 2, giving 12.
        if (line.compare(0, name.size() + 1, name + "=") == 0) {
            value = std::atoi(line.c_str() + name.size() + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& display,
                         double timeoutSeconds) {
    CommandResult result;
    const Clock::time_point deadline = deadlineAfter(timeoutSeconds);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    // Serves as both standard input and standard error of the tool, so its error messages are
    // dropped.
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    std::vector<std::string> extra;
    if (!display.empty()) {
        extra.push_back("DISPLAY=" + display);
    }
    const pid_t pid = spawn(argv, "", environmentWith(extra), devNull, out[1], devNull, -1);
    // While this process held a write end, the read loop would never see end of file, even after
    // the tool had exited.
    close(out[1]);
    close(devNull);
    if (pid < 0) {
        close(out[0]);
        return result;
    }

    char buffer[65536];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // The deadline covers the whole run, so each wait gets only what is left of it.
        const int ready = poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 means that the time is up; a poll failure other than an interruption is
        // reported as a timeout too.
        if (ready <= 0) {
            result.timedOut = true;
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);

    int status = 0;
    // A program can close its output before it exits, so the end of the output is not yet the end
    // of the process. Reaping gets the rest of the same deadline.
    if (result.timedOut || !reapBy(pid, deadline, status)) {
        result.timedOut = true;
        kill(pid, SIGKILL);
        // This wait can block without a limit because SIGKILL can be neither caught nor ignored.
        waitpid(pid, &status, 0);
        return result;
    }
    // A tool that exits with 3 gives 3; one ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds, double pollSeconds) {
    const Clock::time_point deadline = deadlineAfter(timeoutSeconds);
    for (;;) {
        // Runs before the clock is looked at, so the condition is tried at least once, even with a
        // timeout of 0. It is not interrupted, so a slow condition can overrun the limit.
        if (condition()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(pollSeconds));
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::vector<std::string>& extraEnv, const std::string& outputPath,
                         const std::string& errorPath, int inheritFd) {
    // One object holds one process at a time. The check also reaps a former child that has ended,
    // after which the object can be started again.
    if (running()) {
        return false;
    }
    const int inFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int outFd = openForOutput(outputPath);
    const int errFd = openForOutput(errorPath);
    pid_t pid = -1;
    if (inFd >= 0 && outFd >= 0 && errFd >= 0) {
        pid = spawn(argv, workDir, environmentWith(extraEnv), inFd, outFd, errFd, inheritFd);
    }
    // The child has its own copies by now, so the parent's are closed whether or not the start
    // succeeded.
    for (int fd : {inFd, outFd, errFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (pid < 0) {
        return false;
    }
    pid_ = pid;
    status_ = -1;
    return true;
}

// Asking also reaps: the first call after the program's end collects its wait status into status_,
// and later calls return false without a system call.
bool ChildProcess::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) {
        return true;
    }
    if (done == pid_) {
        status_ = status;
    }
    // Once the child is reaped the system may give its number to another process, so the pid is
    // forgotten before anything could signal it.
    pid_ = -1;
    return false;
}

void ChildProcess::stop(double graceSeconds) {
    // Makes a second stop, or one after the program ended by itself, do nothing.
    if (!running()) {
        return;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    // The program gets graceSeconds to finish its own exit work after SIGTERM; only then is it
    // killed. The call blocks until the child is reaped either way.
    if (!reapBy(pid_, deadlineAfter(graceSeconds), status)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    status_ = status;
    pid_ = -1;
}

bool XSession::start(int screenWidth, int screenHeight, double timeoutSeconds) {
    const Clock::time_point deadline = deadlineAfter(timeoutSeconds);
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        error_ = "no pipe for Xvfb's display number";
        return false;
    }
    const std::string screen =
        std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24";
    // With -displayfd Xvfb picks a free display number itself, so sessions running side by side do
    // not collide. The descriptor goes in as inheritFd, which keeps it open under the number named
    // on the command line.
    const bool started = server_.start({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen",
                                        "0", screen, "-nolisten", "tcp"},
                                       "", {}, "", "", ready[1]);
    // Leaves Xvfb with the only write end, so the read below ends at once if the server exits
    // early, without waiting for the deadline.
    close(ready[1]);
    if (!started) {
        close(ready[0]);
        error_ = "Xvfb could not be started";
        return false;
    }

    // Xvfb writes the display number and a line end once it accepts clients.
    std::string number;
    // The number may arrive in pieces: 9 followed by 9 and a line end is joined to 99, and
    // display_ becomes :99.
    while (number.find('\n') == std::string::npos) {
        pollfd p{ready[0], POLLIN, 0};
        const int polled = poll(&p, 1, millisecondsLeft(deadline));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        char buffer[32];
        // A timeout or a poll failure is turned into n = 0, which leaves the loop just as end of
        // file does.
        const ssize_t n = polled > 0 ? read(ready[0], buffer, sizeof buffer) : 0;
        if (n <= 0) {
            break;
        }
        number.append(buffer, static_cast<size_t>(n));
    }
    close(ready[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not report a display within the time allowed";
        // The server may be running without having reported, so it is ended here and does not
        // linger until this object is destroyed.
        server_.stop();
        return false;
    }
    display_ = ":" + firstLine(number);
    return true;
}

bool XSession::launch(const std::vector<std::string>& argv, const std::string& workDir,
                      const std::string& outputPath, ChildProcess& process,
                      const std::string& errorPath) {
    // Standard output into a file is fully buffered; a program's console lines would show
    // only once it exits. stdbuf execs the program in its own place, so the pid is the
    // program's.
    std::vector<std::string> wrapped = {"stdbuf", "-oL"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return process.start(wrapped, workDir, {"DISPLAY=" + display_}, outputPath, errorPath);
}

CommandResult XSession::run(const std::vector<std::string>& argv, double timeoutSeconds) const {
    return runCommand(argv, display_, timeoutSeconds);
}

std::string XSession::findWindow(const std::string& titlePattern, double timeoutSeconds) const {
    // xdotool's search gives up with an X error when a window it is looking at goes away
    // meanwhile, as a program's short-lived start-up windows do: it is asked again until the
    // time is up.
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    std::string window;
    waitUntil(
        [&] {
            // Each retry gets only the time that remains. As --sync makes xdotool wait for a
            // match, it is this limit that ends a search without one.
            const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
            const CommandResult found =
                run({"xdotool", "search", "--sync", "--onlyvisible", "--name", titlePattern},
                    left > 0.0 ? left : 0.0);
            if (found.status == 0) {
                // xdotool prints one id per line when several windows match; the first is used.
                window = firstLine(found.output);
            }
            return !window.empty();
        },
        timeoutSeconds, 0.05);
    return window;
}

// A failed query and a window with an empty title both give an empty string.
std::string XSession::windowTitle(const std::string& window) const {
    const CommandResult name = run({"xdotool", "getwindowname", window});
    return name.status == 0 ? firstLine(name.output) : "";
}

bool XSession::windowGeometry(const std::string& window, WindowGeometry& geometry) const {
    const CommandResult shell = run({"xdotool", "getwindowgeometry", "--shell", window});
    // Stops at the first value that is absent, so after a false result some fields of geometry may
    // already have been overwritten.
    return shell.status == 0 && shellValue(shell.output, "X", geometry.x) &&
           shellValue(shell.output, "Y", geometry.y) &&
           shellValue(shell.output, "WIDTH", geometry.width) &&
           shellValue(shell.output, "HEIGHT", geometry.height);
}

bool XSession::sendKey(const std::string& window, const std::string& keyName) const {
    return run({"xdotool", "key", "--window", window, keyName}).status == 0;
}

bool XSession::movePointer(const std::string& window, int x, int y) const {
    return run({"xdotool", "mousemove", "--window", window, "--sync", std::to_string(x),
                std::to_string(y)})
               .status == 0;
}

// The coordinates count from the screen's corner, unlike those given to movePointer, which are
// relative to a window.
bool XSession::pointerPosition(int& x, int& y) const {
    const CommandResult shell = run({"xdotool", "getmouselocation", "--shell"});
    return shell.status == 0 && shellValue(shell.output, "X", x) &&
           shellValue(shell.output, "Y", y);
}

// The button stays down in the X server after xdotool has exited, so a drag is this call, pointer
// moves, then releaseButton.
bool XSession::pressButton(int button) const {
    return run({"xdotool", "mousedown", std::to_string(button)}).status == 0;
}

bool XSession::releaseButton(int button) const {
    return run({"xdotool", "mouseup", std::to_string(button)}).status == 0;
}

bool XSession::capture(const std::string& window, int width, int height,
                       std::vector<unsigned char>& rgb) const {
    const CommandResult shot =
        run({"import", "-silent", "-window", window, "-depth", "8", "rgb:-"});
    // The raw rgb output has no header, so its length is what reveals a window of another size:
    // 640 x 480 pixels must give exactly 921600 bytes.
    const size_t expected = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (shot.status != 0 || shot.output.size() != expected) {
        return false;
    }
    rgb.assign(shot.output.begin(), shot.output.end());
    return true;
}

}  // namespace e2e
