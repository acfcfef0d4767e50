// An offscreen desktop-GL compatibility context for tests: Mesa's surfaceless EGL platform,
// a pbuffer surface of a chosen size, current on the calling thread while the object lives.
// Immediate mode and the fixed-function pipeline work in it, as in the programs' windows.
#pragma once

#include <EGL/egl.h>

#include <string>
#include <vector>

namespace gltest {

struct Rgb {
    int r;
    int g;
    int b;
};

class EglContext {
  public:
    EglContext(int width, int height);
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // True once the context is current; otherwise error() says which step failed.
    bool ok() const { return context_ != EGL_NO_CONTEXT; }
    const std::string& error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // The colour buffer as RGB bytes, bottom row first, as glReadPixels gives them.
    std::vector<unsigned char> readRgb() const;
    // One pixel of the colour buffer; (0, 0) is the bottom left corner.
    Rgb pixel(int x, int y) const;

  private:
    int width_;
    int height_;
    std::string error_;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace gltest
