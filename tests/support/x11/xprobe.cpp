/*
 * Drives and observes one window over its own Xlib connection: it counts the drawings made into
 * the window, injects keys, pointer moves and button presses, and reads pixels back. A successful
 * open comes first, then watch, since the calls after them use the connection and window id that
 * these two store. X errors arrive asynchronously, so a call clears lastXError, queues its
 * requests, makes a round trip to the server and only then looks at the flag. Drawing events are
 * counted when drainEvents empties Xlib's queue, not as they happen.
 */
#include "xprobe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>

namespace reliability {

namespace {

// An X error (a window that went away between two requests, say) must fail the one call
// that caused it, not end the test process as Xlib's default handler would.
int lastXError = 0;

// Xlib calls this while it reads from the connection and ignores the result. Only the latest code
// is kept, which is enough because callers just compare it with 0.
int recordXError(Display*, XErrorEvent* event) {
    lastXError = event->error_code;
    return 0;
}

Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}

// The position of a channel mask's lowest bit, and the mask's width in bits.
void maskShape(unsigned long mask, int& shift, int& bits) {
    shift = 0;
    bits = 0;
    // Without this return the first loop would never end on a zero mask. The width of 0 later
    // makes capture report failure.
    if (mask == 0) {
        return;
    }
    // For the mask 0xff00, eight shifts bring the lowest set bit down, giving shift 8; the next
    // loop then counts eight ones, giving bits 8.
    while ((mask & 1ul) == 0) {
        mask >>= 1;
        ++shift;
    }
    while ((mask & 1ul) != 0) {
        mask >>= 1;
        ++bits;
    }
}

// Scales a channel to eight bits: a wider one loses its low bits, a narrower one moves up and
// leaves zeros below. A full five-bit channel, 31, becomes 31 << 3 = 248, not 255.
unsigned char channel(unsigned long pixel, int shift, int bits) {
    const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1ul);
    return static_cast<unsigned char>(bits >= 8 ? value >> (bits - 8) : value << (8 - bits));
}

}  // namespace

XProbe::~XProbe() {
    if (display_ != nullptr) {
        XCloseDisplay(asDisplay(display_));
    }
}

bool XProbe::open(const std::string& display) {
    // The handler holds for the whole process, not just for this connection.
    XSetErrorHandler(recordXError);
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        error_ = "cannot connect to X display " + display;
        return false;
    }
    // Stored before the extension checks, so that the destructor closes the connection even when
    // one of them fails.
    display_ = d;
    int errorBase = 0;
    // The server assigns extension event numbers at run time; drainEvents needs this base to
    // recognise a damage event.
    if (!XDamageQueryExtension(d, &damageEventBase_, &errorBase)) {
        error_ = "the X server has no Damage extension";
        return false;
    }
    int eventBase = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor)) {
        error_ = "the X server has no XTest extension";
        return false;
    }
    return true;
}

bool XProbe::watch(const std::string& window) {
    Display* d = asDisplay(display_);
    // Text without leading digits gives 0, which is no valid window id and is refused below
    // together with a missing connection.
    window_ = std::strtoul(window.c_str(), nullptr, 10);
    if (d == nullptr || window_ == 0) {
        error_ = "no display or no window";
        return false;
    }
    lastXError = 0;
    // The raw level reports drawings without the damage having to be subtracted in between. The
    // other levels go quiet once a region is marked as damaged, and the count would stop.
    damage_ = XDamageCreate(d, window_, XDamageReportRawRectangles);
    // Creating the damage object only queues a request. The round trip brings back an error about
    // a bad window before the flag is read.
    XSync(d, False);
    if (lastXError != 0) {
        error_ = "cannot watch window " + window;
        return false;
    }
    return true;
}

void XProbe::drainEvents() {
    Display* d = asDisplay(display_);
    // XPending also flushes queued requests and does not block. Events of other types are taken
    // off the queue and dropped.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == damageEventBase_ + XDamageNotify) {
            ++drawings_;
        }
    }
}

uint64_t XProbe::drawings() {
    drainEvents();
    return drawings_;
}

// The caller reads drawings() before it triggers a redraw and passes that number as seen, so a
// drawing that arrives before this call still counts.
bool XProbe::waitForDrawing(uint64_t seen, double timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    Display* d = asDisplay(display_);
    for (;;) {
        // Must come before poll: events that Xlib has already read from the socket sit in its own
        // queue, where poll cannot see them.
        drainEvents();
        if (drawings_ > seen) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        // The result can be ignored, since a timeout, a signal or traffic of another kind just
        // leads to another drain and another look at the clock.
        poll(&p, 1, static_cast<int>(left));
    }
}

bool XProbe::sendKey(char key) {
    Display* d = asDisplay(display_);
    const bool capital = key >= 'A' && key <= 'Z';
    // Keysyms of the printable ASCII characters are their codes; the keycode is that of the
    // lower-case letter, and Shift makes the capital.
    const KeySym symbol = static_cast<KeySym>(capital ? key - 'A' + 'a' : key);
    const KeyCode code = XKeysymToKeycode(d, symbol);
    // Keycode 0 means that the current keyboard map has no key for this character.
    if (code == 0) {
        return false;
    }
    XKeyEvent event{};
    event.display = d;
    event.window = window_;
    event.root = DefaultRootWindow(d);
    event.subwindow = None;
    event.time = CurrentTime;
    event.x = event.y = event.x_root = event.y_root = 1;
    event.same_screen = True;
    event.keycode = code;
    // Shift exists only as a flag in the event here; no Shift key is pressed on the server.
    event.state = capital ? ShiftMask : 0;
    lastXError = 0;
    event.type = KeyPress;
    XSendEvent(d, window_, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
    event.type = KeyRelease;
    XSendEvent(d, window_, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
    XSync(d, False);
    return lastXError == 0;
}

bool XProbe::typeKey(char key) {
    Display* d = asDisplay(display_);
    const bool capital = key >= 'A' && key <= 'Z';
    const KeySym symbol = static_cast<KeySym>(capital ? key - 'A' + 'a' : key);
    const KeyCode code = XKeysymToKeycode(d, symbol);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // Checked before anything is sent, so a character that cannot be typed leaves no Shift key
    // held down.
    if (code == 0 || (capital && shift == 0)) {
        return false;
    }
    lastXError = 0;
    // The server works out the modifier state from the keys that are down, so Shift has to be
    // pressed first and released last, or it would affect later input.
    if (capital) {
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
    }
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (capital) {
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
    }
    XSync(d, False);
    return lastXError == 0;
}

bool XProbe::movePointer(int x, int y) {
    Display* d = asDisplay(display_);
    int rootX = 0;
    int rootY = 0;
    Window child = None;
    lastXError = 0;
    // XTest moves the pointer in root coordinates. With the window's origin at (100, 50) on the
    // root, the point (10, 20) becomes (110, 70).
    if (!XTranslateCoordinates(d, window_, DefaultRootWindow(d), x, y, &rootX, &rootY, &child)) {
        return false;
    }
    XTestFakeMotionEvent(d, DefaultScreen(d), rootX, rootY, CurrentTime);
    XSync(d, False);
    return lastXError == 0;
}

// A pressed button stays down on the server until a second call with down false.
bool XProbe::setButton(int button, bool down) {
    Display* d = asDisplay(display_);
    lastXError = 0;
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XSync(d, False);
    return lastXError == 0;
}

bool XProbe::sendExpose(int width, int height) {
    Display* d = asDisplay(display_);
    XEvent event{};
    event.xexpose.type = Expose;
    event.xexpose.display = d;
    event.xexpose.window = window_;
    event.xexpose.width = width;
    event.xexpose.height = height;
    // A count of 0 says that no further Expose event follows, which is what programs that redraw
    // only on the last of a series wait for.
    event.xexpose.count = 0;
    lastXError = 0;
    XSendEvent(d, window_, False, ExposureMask, &event);
    XSync(d, False);
    return lastXError == 0;
}

bool XProbe::capture(int width, int height, std::vector<unsigned char>& rgb) {
    Display* d = asDisplay(display_);
    lastXError = 0;
    // XGetImage waits for its reply, so no XSync is needed before the flag is read. A rectangle
    // reaching outside the window is an X error and ends in the failure branch.
    XImage* image = XGetImage(d, window_, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr || lastXError != 0) {
        if (image != nullptr) {
            XDestroyImage(image);
        }
        return false;
    }
    int rs = 0, rb = 0, gs = 0, gb = 0, bs = 0, bb = 0;
    maskShape(image->red_mask, rs, rb);
    maskShape(image->green_mask, gs, gb);
    maskShape(image->blue_mask, bs, bb);
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // XGetPixel takes care of the image's byte order and bits per pixel; the shifts and
            // widths from the masks do the rest.
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb[at++] = channel(pixel, rs, rb);
            rgb[at++] = channel(pixel, gs, gb);
            rgb[at++] = channel(pixel, bs, bb);
        }
    }
    XDestroyImage(image);
    return rb > 0 && gb > 0 && bb > 0;
}

bool XProbe::closeWindow() {
    Display* d = asDisplay(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    lastXError = 0;
    // With an empty event mask the server delivers the message to the client that created the
    // window. This is only a request: the program may still be running when the call returns.
    XSendEvent(d, window_, False, NoEventMask, &event);
    XSync(d, False);
    return lastXError == 0;
}

std::string watchWindow(e2e::XSession& x, XProbe& probe, const std::string& titleRegex,
                        double timeoutSeconds, std::string& why) {
    const std::string window = x.findWindow(titleRegex, timeoutSeconds);
    if (window.empty()) {
        why = "no window titled " + titleRegex + " appeared";
        return window;
    }
    // The order matters: watch needs the connection that open makes, and either one leaves its
    // reason in probe.error().
    if (!probe.open(x.display()) || !probe.watch(window)) {
        why = probe.error();
        return std::string();
    }
    return window;
}

}  // namespace reliability
