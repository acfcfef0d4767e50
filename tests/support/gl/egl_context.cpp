/*
 * Opens a Mesa surfaceless EGL display for the process on first use, then builds each EglContext
 * on it in a fixed order: config, pbuffer, API binding, context, make current. A step that fails
 * stops the constructor with its text in error_ and context_ still EGL_NO_CONTEXT, so callers
 * check ok() before they draw or read. readRgb and pixel take no context argument: they read
 * through the one current on the calling thread, which has to be this object's.
 */
#include "egl_context.h"

#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

namespace gltest {
namespace {

// eglGetError reports on the most recent EGL call of this thread and resets the code, so this must
// run before another EGL call is made.
std::string eglFailure(const char* step) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed, EGL error 0x%04X", step,
                  static_cast<unsigned>(eglGetError()));
    return text;
}

// The display is opened once per process and never terminated: eglTerminate unloads Mesa's
// driver, and LeakSanitizer can then no longer name the library that still holds memory, so
// its suppressions stop matching.
EGLDisplay sharedDisplay(std::string& error) {
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string openError;
    static bool tried = false;
    if (!tried) {
        // Set before the attempt, so a failed opening is remembered too: later calls return the
        // same openError without trying again.
        tried = true;
        // Mesa's shader cache writes to the user's cache folder from a thread of its own;
        // tests should leave no files behind, and with several GL test processes at once that
        // thread crashed LeakSanitizer's check at exit.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay == nullptr) {
            openError = "eglGetPlatformDisplayEXT is not available";
        } else {
            EGLDisplay candidate =
                getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            EGLint major = 0;
            EGLint minor = 0;
            if (candidate == EGL_NO_DISPLAY) {
                openError = eglFailure("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)");
            } else if (eglInitialize(candidate, &major, &minor) != EGL_TRUE) {
                openError = eglFailure("eglInitialize");
            } else {
                // Stored once eglInitialize has succeeded, so callers get an initialised display
                // or EGL_NO_DISPLAY.
                display = candidate;
            }
        }
    }
    error = openError;
    return display;
}

}  // namespace

EglContext::EglContext(int width, int height) : width_(width), height_(height) {
    EGLDisplay display = sharedDisplay(error_);
    if (display == EGL_NO_DISPLAY) {
        return;
    }
    // The colour and depth sizes are minimums, and EGL_NONE ends the list.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                       EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_DEPTH_SIZE,
                                       24,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    // eglChooseConfig returns EGL_TRUE even when nothing matches, hence the separate test of the
    // count.
    if (eglChooseConfig(display, configAttributes, &config, 1, &configCount) != EGL_TRUE ||
        configCount < 1) {
        error_ = eglFailure("eglChooseConfig");
        return;
    }
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display, config, surfaceAttributes);
    if (surface_ == EGL_NO_SURFACE) {
        error_ = eglFailure("eglCreatePbufferSurface");
        return;
    }
    // EGL starts each thread on OpenGL ES; without this call eglCreateContext would not create a
    // desktop GL context.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        error_ = eglFailure("eglBindAPI(EGL_OPENGL_API)");
        return;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        error_ = eglFailure("eglCreateContext");
        return;
    }
    if (eglMakeCurrent(display, surface_, surface_, context) != EGL_TRUE) {
        error_ = eglFailure("eglMakeCurrent");
        // context_ is not set yet, so the destructor would not free this context; surface_ is set
        // and is left to it.
        eglDestroyContext(display, context);
        return;
    }
    context_ = context;
    glViewport(0, 0, width, height);
}

EglContext::~EglContext() {
    std::string ignored;
    EGLDisplay display = sharedDisplay(ignored);
    if (display == EGL_NO_DISPLAY) {
        return;
    }
    // A context that is still current is merely marked for deletion, so it is released before
    // being destroyed.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) {
        eglDestroyContext(display, context_);
    }
    if (surface_ != EGL_NO_SURFACE) {
        eglDestroySurface(display, surface_);
    }
}

std::vector<unsigned char> EglContext::readRgb() const {
    std::vector<unsigned char> rgb(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
    // The default alignment of 4 pads rows: at width 5 a row has 15 bytes but would take 16, and
    // the data would overrun the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
}

Rgb EglContext::pixel(int x, int y) const {
    unsigned char rgb[3] = {0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return Rgb{rgb[0], rgb[1], rgb[2]};
}

}  // namespace gltest
