// Support for end-to-end tests of GLUT programs: a private virtual X server, the program
// under test started in it, and the standard X tools that a person's hands and eyes stand
// in for.
//
// Tools used, found on PATH: Xvfb (the server; it picks a free display number itself and
// reports it through -displayfd), xdotool (finding windows, titles, geometry, keys, pointer
// and buttons), ImageMagick's import (window screenshots), and coreutils' stdbuf (so that the
// program's console lines reach its output file as they are printed).
//
// Every call that waits is bounded; a tool that does not answer in time is killed. Every
// process started here is stopped by its own id (SIGTERM, then SIGKILL) and reaped when its
// owner is destroyed.
//
// Typical use:
//
//     e2e::XSession x;
//     ASSERT_TRUE(x.start()) << x.error();
//     e2e::ChildProcess program;
//     ASSERT_TRUE(x.launch({"/path/to/program"}, workDir, workDir + "/stdout.txt", program));
//     const std::string window = x.findWindow("^Window Title$", 20.0);
//     ASSERT_FALSE(window.empty());
//     std::vector<unsigned char> rgb;
//     x.capture(window, 256, 256, rgb);
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace e2e {

// What a finished command left: its exit status (-1 when it could not be started, was
// killed by a signal or ran out of time) and everything it wrote on standard output.
struct CommandResult {
    int status = -1;
    bool timedOut = false;
    std::string output;
};

// Runs argv (argv[0] looked up on PATH) to completion with the given DISPLAY (empty: leave
// it as it is), standard input from /dev/null and standard error discarded. A command still
// running after timeoutSeconds is killed.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& display,
                         double timeoutSeconds);

// Polls condition every pollSeconds until it holds or timeoutSeconds have passed. Returns
// whether it held; the condition is always tried at least once.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds,
               double pollSeconds = 0.02);

// A started process, stopped by its id when stop() is called or the object is destroyed.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv (argv[0] looked up on PATH) in workDir (empty: the current directory),
    // with extraEnv ("NAME=value" entries) added to this process's environment, standard
    // input from /dev/null, standard output to outputPath (created or emptied; empty path:
    // /dev/null) and standard error to errorPath (likewise). False if it cannot be started
    // or this object already holds a running process. inheritFd, unless -1, stays open in the
    // process under its own number (Xvfb reports its display through one).
    bool start(const std::vector<std::string>& argv, const std::string& workDir,
               const std::vector<std::string>& extraEnv, const std::string& outputPath,
               const std::string& errorPath, int inheritFd = -1);

    pid_t pid() const { return pid_; }
    // True while the process has neither exited nor been stopped; reaps it once it exited.
    bool running();
    // The wait status of a process that has ended (as from waitpid), or -1.
    int waitStatus() const { return status_; }
    // SIGTERM, up to graceSeconds for it to end, then SIGKILL; reaps it. Nothing if no
    // process is held or it already ended.
    void stop(double graceSeconds = 2.0);

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A private Xvfb server and the tools that act on its windows. Window ids are the decimal
// strings that xdotool prints.
class XSession {
  public:
    XSession() = default;
    ~XSession() = default;
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts Xvfb with one screen of the given size at 24 bits per pixel, so that window
    // screenshots give exact 8-bit colours, and waits up to timeoutSeconds until it accepts
    // clients. On failure error() says why.
    bool start(int screenWidth = 1280, int screenHeight = 1024, double timeoutSeconds = 20.0);
    // ":N", once started.
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }
    pid_t serverPid() const { return server_.pid(); }

    // Starts a program on this display in workDir, its standard output line-buffered into
    // outputPath and its standard error into errorPath (empty: discarded).
    bool launch(const std::vector<std::string>& argv, const std::string& workDir,
                const std::string& outputPath, ChildProcess& process,
                const std::string& errorPath = "");

    // Runs an X tool against this display.
    CommandResult run(const std::vector<std::string>& argv, double timeoutSeconds = 10.0) const;

    // The first window whose title matches the extended regular expression titlePattern,
    // waiting up to timeoutSeconds for one to appear; empty if none did.
    std::string findWindow(const std::string& titlePattern, double timeoutSeconds) const;
    // The window's title; empty if it cannot be read.
    std::string windowTitle(const std::string& window) const;
    // Position relative to the root window and size of the window's inside.
    bool windowGeometry(const std::string& window, WindowGeometry& geometry) const;

    // Sends one key to the window, as an X key name ("s", "R", "1", "Escape", "space");
    // capitals are sent with Shift held, as a person types them.
    bool sendKey(const std::string& window, const std::string& keyName) const;
    // Moves the pointer to (x, y) inside the window.
    bool movePointer(const std::string& window, int x, int y) const;
    // The pointer's position on the root window.
    bool pointerPosition(int& x, int& y) const;
    // Presses or releases a mouse button (1 left, 2 middle, 3 right) where the pointer is.
    bool pressButton(int button) const;
    bool releaseButton(int button) const;

    // The window's contents, 3 bytes red, green, blue per pixel, top row first, rows without
    // gaps; false unless exactly width x height pixels came back.
    bool capture(const std::string& window, int width, int height,
                 std::vector<unsigned char>& rgb) const;

  private:
    ChildProcess server_;
    std::string display_;
    std::string error_;
};

}  // namespace e2e
