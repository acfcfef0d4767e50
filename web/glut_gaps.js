// What emscripten's GLUT and legacy GL emulation lack, or draw otherwise than the desktop's,
// among the calls noisegen and sceneview make: each gap filled here, and only here, for the
// browser build alone. tests/web/ shows each one in the browser. The gaps are those of
// 3.1.6 (Debian 12) and 3.1.69 (Debian 13) alike. Where the two differ inside, the fill
// looks for what is there rather than at a version: the main loop, whose runIter runs a
// callback as the library's own frames do, is Browser.mainLoop in 3.1.6 and MainLoop in
// 3.1.69 (mainLoop below). docs/architecture.md lists what else of emscripten's the fills
// rely on.
//
// 1. glutCreateWindow drops its title. A window's title is its page's title in the
//    browser, so the fill sets document.title and then creates the window as before.
// 2. glutSetWindowTitle is missing (the link fails on it): the fill sets document.title.
// 3. glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode) is refused with "Unhandled `pname`
//    in call to `glTexEnvf`", so the texture mode stays GL_MODULATE: the fill passes the mode
//    on as glTexEnvi does it.
// 4. The emulation's GL_BLEND mode mixes the fragment's colour with itself where it should
//    mix it with the texture environment colour, C = Cf (1 - Ct) + Cc Ct: the boxes lose
//    their texture and show their plain colour. The fill draws GL_BLEND as the same sum
//    through the emulation's GL_COMBINE with GL_INTERPOLATE (Cc Ct + Cf (1 - Ct)); the alpha
//    is the fragment's, as GL_BLEND gives it for an RGB texture.
// 5. gluLookAt hands its arguments to the matrix library in the wrong order and leaves the
//    current matrix as it was: the scene is seen from the origin along -z, two boxes cut off
//    in the upper half and the ground edge-on. The fill multiplies the current matrix by the
//    view that gluLookAt defines (the rows side, up and minus forward, then the eye moved to
//    the origin), as GLU does.
// 6. A texture name without an image, 0 among them, is incomplete, and desktop GL then
//    draws as if texturing were off: a ground whose texture did not load takes the last box's
//    colour. WebGL samples an incomplete texture as black, and GL_REPLACE shows that. The fill
//    keeps GL_TEXTURE_2D on in the emulation only while the bound name holds an image.
// 7. WebGL 1 samples a texture whose sides are not powers of two as black when it repeats,
//    as sceneview's do: a picked 100 x 60 picture leaves the boxes plain. The only fill is the
//    context: the build asks for WebGL 2 (-sMAX_WEBGL_VERSION=2 in web/CMakeLists.txt), which
//    repeats any size, and the page falls back to WebGL 1 where a browser has no WebGL 2.
// 8. GLUT's motion callback gets the pointer's position before the move instead of after it:
//    every drag turns the view one move short, and a drag made in one move not at all. The
//    fill passes the position the pointer has moved to, as freeglut does.
// 9. GLUT makes a letter's character from the key and the Shift key alone, so Caps Lock
//    types small letters. The fill takes the character the browser says the key typed
//    (event.key), where that is one ASCII character, as X does; other keys go as before.
// 10. glutIdleFunc's callback runs every 4 ms on a timer, where desktop GLUT runs it between
//     frames: sceneview's glide, one step per idle call, goes four times as far per frame at
//     60 frames a second, and a page in the background keeps a processor busy. The fill runs
//     the idle callback once per frame the browser shows, and only while what the program
//     shows can change: at every frame while a mouse button is held (GLUT's record of the
//     mouse's, or one the page holds through Module.glutMouse), and once after anything else
//     the program is told of (a key, a button's release, a move of a drag, a size) or the page
//     shown again. A program whose idle callback changes only what held buttons change, as
//     sceneview's does, draws the frames it draws on the desktop, and an untouched page none.
//     A hidden page runs no idle callback at all; page.js lets go of what it held there.
// 11. On a touch screen GLUT makes every touch on the canvas a held left button, from its
//     first finger alone: a finger glides sceneview forward, and a drag glides as it turns.
//     The fill leaves touch to the page (page.js), which reads it from Pointer Events and
//     passes it on through the program's own mouse and motion callbacks (offerCallbacks
//     below), as it passes the presses of its buttons on through the keyboard callback.
//
// Calls that differ and need no fill: gluPerspective replaces the current matrix where GLU
// multiplies it, and sceneview loads the identity just before it. glPolygonMode does nothing
// in the emulation (WebGL draws filled polygons only), and sceneview draws only in GL_FILL,
// setting GL_LINE after its last polygon of a frame and GL_FILL again before the first of the
// next. glutSwapBuffers does nothing either, as the browser shows the canvas once the display
// callback returns; here it tells the page that a frame is done (Module.onFrameDone), which
// the page counts for its own readiness and for the tests.

mergeInto(LibraryManager.library, {
  // 3.1.69's main loop is a library object of its own, $MainLoop, taken where the library
  // has it; 3.1.6's is part of $Browser.
  $noisesceneGaps__deps: [
    '$GLImmediate',
    '$GLUT',
    '$Browser',
    'glutCreateWindow',
    'glBindTexture',
    'glTexImage2D',
    'glDeleteTextures',
  ].concat('$MainLoop' in LibraryManager.library ? ['$MainLoop'] : []),
  // Installed as the script loads, before the WebAssembly module is instantiated and takes
  // its imports.
  $noisesceneGaps__postset:
    'noisesceneGaps.wrapCreateWindow(); noisesceneGaps.wrapTextureCalls(); ' +
    'noisesceneGaps.fillMotion(); noisesceneGaps.fillKeys(); noisesceneGaps.fillTouch(); ' +
    'noisesceneGaps.offerCallbacks(); noisesceneGaps.wakeOnEvents();',
  $noisesceneGaps: {
    GL_TEXTURE_2D: 0x0de1,
    GL_TEXTURE_ENV: 0x2300,
    GL_TEXTURE_ENV_MODE: 0x2200,
    GL_BLEND: 0x0be2,

    // Per texture unit: whether the program has GL_TEXTURE_2D on, and the name it has bound
    // there; and the names that hold a level-0 image.
    textureWanted: [],
    textureBound: [],
    textureImages: {},
    // The emulation's own enable and disable of a texture target.
    enableTexture: null,
    disableTexture: null,

    wrapCreateWindow: function () {
      var createWindow = _glutCreateWindow;
      _glutCreateWindow = function (name) {
        document.title = UTF8ToString(name);
        var window = createWindow(name);
        // The emulation builds its texture environment code when the context is made.
        if (window && GLImmediate.TexEnvJIT) {
          noisesceneGaps.fillTexEnvMode(GLImmediate.TexEnvJIT);
          noisesceneGaps.fillTexturing(GLImmediate.TexEnvJIT);
        }
        return window;
      };
    },

    // Before glutInit, which listens with GLUT.onMousemove.
    fillMotion: function () {
      GLUT.onMousemove = function (event) {
        var lastX = Browser.mouseX;
        var lastY = Browser.mouseY;
        Browser.calculateMouseEvent(event);
        if (Browser.mouseX == lastX && Browser.mouseY == lastY) {
          return;
        }
        var callback = 0;
        if (GLUT.buttons != 0) {
          callback = GLUT.motionFunc;
        } else if (event.target == Module['canvas']) {
          callback = GLUT.passiveMotionFunc;
        }
        if (callback) {
          event.preventDefault();
          GLUT.saveModifiers(event);
          {{{ makeDynCall('vii', 'callback') }}}(Browser.mouseX, Browser.mouseY);
          noisesceneGaps.wake();
        }
      };
    },

    fillKeys: function () {
      var asciiKey = GLUT.getASCIIKey;
      GLUT.getASCIIKey = function (event) {
        var typed = event['key'];
        var plain = !event['ctrlKey'] && !event['altKey'] && !event['metaKey'];
        var code = typeof typed == 'string' && typed.length == 1 ? typed.charCodeAt(0) : 0;
        if (plain && code >= 32 && code < 127) {
          return code;
        }
        return asciiKey(event);
      };
    },

    // Before glutInit, which listens with GLUT.touchHandler on a touch screen.
    fillTouch: function () {
      GLUT.touchHandler = function () {};
    },

    // The program's GLUT callbacks for the page (page.js): a key of one of its buttons, and
    // the mouse buttons and motion that it makes of touch and of its Forward and Backward
    // buttons, called as GLUT's own listeners call them for the keyboard and the mouse. Each
    // returns whether the program has that callback.
    offerCallbacks: function () {
      var gaps = noisesceneGaps;
      Module['glutKeyboard'] = function (key) {
        if (!GLUT.keyboardFunc) {
          return false;
        }
        GLUT.modifiers = 0;
        {{{ makeDynCall('viii', 'GLUT.keyboardFunc') }}}(key, Browser.mouseX, Browser.mouseY);
        gaps.wake();
        return true;
      };
      Module['glutMouse'] = function (button, state, x, y) {
        if (!GLUT.mouseFunc) {
          return false;
        }
        if (state == 0 /* GLUT_DOWN */) {
          gaps.pageButtons |= 1 << button;
        } else {
          gaps.pageButtons &= ~(1 << button);
        }
        GLUT.modifiers = 0;
        {{{ makeDynCall('viiii', 'GLUT.mouseFunc') }}}(button, state, x, y);
        gaps.wake();
        return true;
      };
      Module['glutMotion'] = function (x, y) {
        if (!GLUT.motionFunc) {
          return false;
        }
        GLUT.modifiers = 0;
        {{{ makeDynCall('vii', 'GLUT.motionFunc') }}}(x, y);
        gaps.wake();
        return true;
      };
      // The mouse buttons GLUT holds down, let go: a page hidden with a button down may
      // never hear it come up.
      Module['glutReleaseMouse'] = function () {
        for (var button = 0; button < 3; button++) {
          if (GLUT.buttons & (1 << button)) {
            GLUT.buttons &= ~(1 << button);
            Module['glutMouse'](button, 1 /* GLUT_UP */, Browser.mouseX, Browser.mouseY);
          }
        }
      };
    },

    // The idle callback's frames (gap 10): whether one is asked for, and the mouse buttons
    // the page holds through Module.glutMouse.
    idleScheduled: false,
    pageButtons: 0,

    mainLoop: function () {
      return typeof MainLoop == 'object' ? MainLoop : Browser.mainLoop;
    },

    // The idle callback at the next frame the browser shows, unless the page is hidden:
    // shown again, it wakes.
    wake: function () {
      var gaps = noisesceneGaps;
      if (gaps.idleScheduled || !GLUT.idleFunc || document.hidden) {
        return;
      }
      gaps.idleScheduled = true;
      requestAnimationFrame(gaps.idleFrame);
    },

    idleFrame: function () {
      var gaps = noisesceneGaps;
      gaps.idleScheduled = false;
      if (!GLUT.idleFunc || document.hidden) {
        return;
      }
      gaps.mainLoop().runIter(function () {
        {{{ makeDynCall('v', 'GLUT.idleFunc') }}}();
      });
      if ((GLUT.buttons | gaps.pageButtons) != 0) {
        gaps.wake();
      }
    },

    // Before glutInit, which listens with these. Besides: the page's size, and the page shown
    // again (or taken back from the browser's cache of pages).
    wakeOnEvents: function () {
      var gaps = noisesceneGaps;
      ['onKeydown', 'onKeyup', 'onMouseButtonDown', 'onMouseButtonUp', 'onMouseWheel'].forEach(
        function (name) {
          var listener = GLUT[name];
          if (typeof listener != 'function') {
            return;
          }
          GLUT[name] = function (event) {
            listener(event);
            gaps.wake();
          };
        });
      Browser.resizeListeners.push(gaps.wake);
      window.addEventListener('resize', gaps.wake);
      document.addEventListener('visibilitychange', gaps.wake);
      window.addEventListener('pageshow', gaps.wake);
    },

    unit: function () {
      return GLImmediate.TexEnvJIT ? GLImmediate.TexEnvJIT.getActiveTexture() : 0;
    },

    applyTexturing: function () {
      var gaps = noisesceneGaps;
      var jit = GLImmediate.TexEnvJIT;
      if (!jit || !gaps.enableTexture) {
        return;
      }
      var unit = gaps.unit();
      var on = gaps.textureWanted[unit] && gaps.textureImages[gaps.textureBound[unit] | 0];
      (on ? gaps.enableTexture : gaps.disableTexture).call(jit, gaps.GL_TEXTURE_2D);
    },

    wrapTextureCalls: function () {
      var gaps = noisesceneGaps;
      var bindTexture = _glBindTexture;
      _glBindTexture = function (target, name) {
        bindTexture(target, name);
        if (target == gaps.GL_TEXTURE_2D) {
          gaps.textureBound[gaps.unit()] = name;
          gaps.applyTexturing();
        }
      };
      var texImage2D = _glTexImage2D;
      _glTexImage2D = function (target, level) {
        texImage2D.apply(null, arguments);
        if (target == gaps.GL_TEXTURE_2D && level == 0) {
          gaps.textureImages[gaps.textureBound[gaps.unit()] | 0] = true;
          gaps.applyTexturing();
        }
      };
      var deleteTextures = _glDeleteTextures;
      _glDeleteTextures = function (count, names) {
        for (var i = 0; i < count; i++) {
          var name = HEAP32[(names >> 2) + i];
          if (name == 0) {
            continue;
          }
          delete gaps.textureImages[name];
          // A deleted name that is bound leaves 0 bound in its place.
          for (var unit = 0; unit < gaps.textureBound.length; unit++) {
            if (gaps.textureBound[unit] == name) {
              gaps.textureBound[unit] = 0;
            }
          }
        }
        deleteTextures(count, names);
        gaps.applyTexturing();
      };
    },

    fillTexturing: function (jit) {
      var gaps = noisesceneGaps;
      gaps.enableTexture = jit.hook_enable;
      gaps.disableTexture = jit.hook_disable;
      var want = function (on) {
        return function (cap) {
          if (cap != gaps.GL_TEXTURE_2D) {
            (on ? gaps.enableTexture : gaps.disableTexture).call(jit, cap);
            return;
          }
          gaps.textureWanted[gaps.unit()] = on;
          gaps.applyTexturing();
        };
      };
      jit.hook_enable = want(true);
      jit.hook_disable = want(false);
    },

    fillTexEnvMode: function (jit) {
      var gaps = noisesceneGaps;
      var texEnvf = jit.hook_texEnvf;
      jit.hook_texEnvf = function (target, pname, param) {
        if (target != gaps.GL_TEXTURE_ENV || pname != gaps.GL_TEXTURE_ENV_MODE) {
          texEnvf.call(jit, target, pname, param);
          return;
        }
        if (param == gaps.GL_BLEND) {
          gaps.blendThroughCombine(jit);
          return;
        }
        jit.hook_texEnvi(target, pname, param);
      };
    },

    blendThroughCombine: function (jit) {
      var set = function (pname, value) {
        jit.hook_texEnvi(0x2300 /* GL_TEXTURE_ENV */, pname, value);
      };
      set(0x2200 /* GL_TEXTURE_ENV_MODE */, 0x8570 /* GL_COMBINE */);
      set(0x8571 /* GL_COMBINE_RGB */, 0x8575 /* GL_INTERPOLATE */);
      set(0x8580 /* GL_SRC0_RGB */, 0x8576 /* GL_CONSTANT */);
      set(0x8590 /* GL_OPERAND0_RGB */, 0x0300 /* GL_SRC_COLOR */);
      set(0x8581 /* GL_SRC1_RGB */, 0x8578 /* GL_PREVIOUS */);
      set(0x8591 /* GL_OPERAND1_RGB */, 0x0300 /* GL_SRC_COLOR */);
      set(0x8582 /* GL_SRC2_RGB */, 0x1702 /* GL_TEXTURE */);
      set(0x8592 /* GL_OPERAND2_RGB */, 0x0300 /* GL_SRC_COLOR */);
      set(0x8572 /* GL_COMBINE_ALPHA */, 0x1e01 /* GL_REPLACE */);
      set(0x8588 /* GL_SRC0_ALPHA */, 0x8578 /* GL_PREVIOUS */);
      set(0x8598 /* GL_OPERAND0_ALPHA */, 0x0302 /* GL_SRC_ALPHA */);
    },
  },

  gluLookAt__deps: ['$GLImmediate'],
  gluLookAt: function (eyeX, eyeY, eyeZ, centerX, centerY, centerZ, upX, upY, upZ) {
    var unit = function (v) {
      var length = Math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      return length === 0 ? v : [v[0] / length, v[1] / length, v[2] / length];
    };
    var cross = function (a, b) {
      return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
    };
    var forward = unit([centerX - eyeX, centerY - eyeY, centerZ - eyeZ]);
    var side = unit(cross(forward, [upX, upY, upZ]));
    var up = cross(side, forward);
    // Column by column, as GL lays out a matrix.
    var view = [
      side[0], up[0], -forward[0], 0,
      side[1], up[1], -forward[1], 0,
      side[2], up[2], -forward[2], 0,
      0, 0, 0, 1,
    ];
    var current = GLImmediate.currentMatrix;
    var mat4 = GLImmediate.matrixLib.mat4;
    mat4.multiply(GLImmediate.matrix[current], view);
    mat4.translate(GLImmediate.matrix[current], [-eyeX, -eyeY, -eyeZ]);
    GLImmediate.matricesModified = true;
    GLImmediate.matrixVersion[current] = (GLImmediate.matrixVersion[current] + 1) | 0;
  },

  glutIdleFunc__deps: ['$noisesceneGaps'],
  glutIdleFunc: function (func) {
    GLUT.idleFunc = func;
    noisesceneGaps.wake();
  },

  glutSetWindowTitle__deps: ['$noisesceneGaps'],
  glutSetWindowTitle: function (title) {
    document.title = UTF8ToString(title);
  },

  glutSwapBuffers__deps: ['$noisesceneGaps'],
  glutSwapBuffers: function () {
    if (Module['onFrameDone']) {
      Module['onFrameDone']();
    }
  },
});
