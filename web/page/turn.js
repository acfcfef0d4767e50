// In the side-by-side page nothing of sceneview's program loads until noisegen's first
// picture is drawn, the browser's GL included. Both frames share the page's thread, and a
// WebGL context made while the GL still works on the other frame's picture holds that thread
// until it is done (with software GL some 50 to 120 ms). Then it waits until its frame comes
// near the screen: on a phone the frames stand one above the other and sceneview's lies a
// screen below, so it starts as it is scrolled to, not while the page loads, and its script
// (15 ms of the page's thread just to run), its WebAssembly and its folder wait with it. A
// program page alone, or sceneview started again after a save, waits for nothing.
import { framed, program, root, top } from './context.js';

const drawn = 'noisescene-noisegen-drawn';
// A bound for a noisegen that never draws (hidden from the start, say, or stopped).
const boundMs = 3000;
// How near the screen sceneview's frame must come: a start takes a fraction of a second, so
// it is under way before the frame's top is in sight.
const nearScreen = '0px 0px 200px 0px';

function paired() {
  return framed && top !== window && top.document.getElementById('frame-noisegen') !== null;
}

// Resolves once the GL has done what gl was given so far: a fence where there are fences
// (WebGL 2), otherwise the next frame.
function glDone(gl) {
  return new Promise((resolve) => {
    if (!gl || typeof gl.fenceSync !== 'function') {
      requestAnimationFrame(() => resolve());
      return;
    }
    const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.flush();
    const since = performance.now();
    const poll = () => {
      if (gl.getSyncParameter(fence, gl.SYNC_STATUS) === gl.SIGNALED ||
          performance.now() - since > boundMs) {
        gl.deleteSync(fence);
        resolve();
      } else {
        setTimeout(poll, 10);
      }
    };
    setTimeout(poll, 0);
  });
}

function tell() {
  top.noisesceneNoisegenDrawn = true;
  top.dispatchEvent(new top.Event(drawn));
}

// noisegen, after its first frame (gl its context) or once it cannot draw at all (no gl).
export function tellDrawn(gl) {
  if (program !== 'noisegen' || !paired() || top.noisesceneNoisegenDrawn) {
    return;
  }
  if (gl) {
    glDone(gl).then(tell);
  } else {
    tell();
  }
}

// Resolves once noisegen has drawn its first picture, or at boundMs.
function noisegenDrawn() {
  if (top.noisesceneNoisegenDrawn) {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      top.removeEventListener(drawn, done);
      resolve();
    };
    const timer = setTimeout(done, boundMs);
    top.addEventListener(drawn, done);
  });
}

// Resolves when sceneview's frame lies on the screen or within nearScreen of it, in the
// side-by-side page's layout as both frames' heights have made it by then. Once it has, a
// start after a save does not wait again. While it waits, the page's root element says so
// (data-waits "screen").
function frameNearScreen() {
  if (top.noisesceneSceneviewSeen || typeof top.IntersectionObserver !== 'function') {
    return Promise.resolve();
  }
  const frame = top.document.getElementById('frame-sceneview');
  return new Promise((resolve) => {
    root.dataset.waits = 'screen';
    const observer = new top.IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) {
        observer.disconnect();
        top.noisesceneSceneviewSeen = true;
        delete root.dataset.waits;
        resolve();
      }
    }, { rootMargin: nearScreen });
    observer.observe(frame);
  });
}

// Resolves when the page's program may load: at once but for sceneview beside noisegen.
export function programsTurn() {
  if (program !== 'sceneview' || !paired()) {
    return Promise.resolve();
  }
  return noisegenDrawn().then(frameNearScreen);
}
