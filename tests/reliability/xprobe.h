// A direct X connection for the long-session and memory-check tests, beside the tool-based
// e2e::XSession: thousands of keys and screenshots are too many for one tool process each,
// and knowing that a key has been handled needs an X extension no tool offers.
//
// A program under test acknowledges every key by redrawing its window (noisegen regenerates
// and posts a redisplay for any key, even one without a command); the Damage extension
// reports each such drawing to this connection, so a test can wait for it before it sends
// the next key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reliability {

class XProbe {
  public:
    XProbe() = default;
    ~XProbe();
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    // Connects to display (":N"). False, with error() saying why, if the server cannot be
    // reached or lacks the Damage extension.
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

}  // namespace reliability
