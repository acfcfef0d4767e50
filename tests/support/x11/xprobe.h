// A direct X connection for the long-session and memory-check tests and the latency
// benchmark, beside the tool-based e2e::XSession: thousands of keys and screenshots are too
// many for one tool process each, and knowing that a key has been handled needs an X
// extension no tool offers.
//
// A program under test acknowledges every key by redrawing its window (noisegen regenerates
// and posts a redisplay for any key, even one without a command); the Damage extension
// reports each such drawing to this connection, so a test can wait for it before it sends
// the next key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xsession.h"

namespace reliability {

class XProbe {
  public:
    XProbe() = default;
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    // Connects to display (":N"). False, with error() saying why, if the server cannot be
    // reached or lacks the Damage or the XTest extension.
    bool open(const std::string& display);
    const std::string& error() const { return error_; }

    // window: the decimal id that xdotool prints. Starts counting the drawings into it.
    bool watch(const std::string& window);
    // Drawings reported into the watched window so far.
    uint64_t drawings();
    // Waits until more than `seen` drawings have been reported; false after timeoutSeconds.
    bool waitForDrawing(uint64_t seen, double timeoutSeconds);

    // Sends one character as a key press and release to the watched window, with Shift held
    // for capitals, as xdotool's key --window does.
    bool sendKey(char key);

    // Input as a person's keyboard and mouse make it (XTest): through the server's own input
    // path, so that the program gets it the way it gets real input. Keys go to the window
    // under the pointer, since no window manager moves the focus; movePointer puts it there.
    // The server has handled each call when it returns.
    //
    // Presses and releases one character, with Shift held for capitals.
    bool typeKey(char key);
    // Moves the pointer to (x, y) inside the watched window.
    bool movePointer(int x, int y);
    // Presses or releases a mouse button (1 left, 2 middle, 3 right) where the pointer is.
    bool setButton(int button, bool down);

    // Tells the program that its whole window needs drawing again, as the server does when a
    // covering window goes away, but without touching the window's contents: the next
    // drawing reported is the program's own.
    bool sendExpose(int width, int height);

    // The watched window's contents, red, green, blue per pixel, top row first; false unless
    // the window is width x height and could be read.
    bool capture(int width, int height, std::vector<unsigned char>& rgb);

    // Asks the program to close its window, as a window manager's close button does
    // (WM_DELETE_WINDOW); freeglut then ends the process through exit().
    bool closeWindow();

  private:
    void drainEvents();

    void* display_ = nullptr;  // Display*, kept opaque so tests need no X headers
    unsigned long window_ = 0;
    unsigned long damage_ = 0;
    int damageEventBase_ = 0;
    uint64_t drawings_ = 0;
    std::string error_;
};

// Waits up to timeoutSeconds for the window whose title matches titleRegex and starts probe
// watching it. Returns the window's id, or an empty string with why saying what failed.
std::string watchWindow(e2e::XSession& x, XProbe& probe, const std::string& titleRegex,
                        double timeoutSeconds, std::string& why);

}  // namespace reliability
