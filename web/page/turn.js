// In the side-by-side page sceneview's main waits until noisegen's first picture is drawn,
// the browser's GL included. Both frames share the page's thread, and a WebGL context made
// while the GL still works on the other frame's picture holds that thread until it is done
// (with software GL some 50 to 120 ms). Everything else of sceneview's start (its script, its WebAssembly, its folder) goes
// on meanwhile. A program page alone, or sceneview started again after a save, waits for
// nothing.
import { framed, program, top } from './context.js';

const drawn = 'noisescene-noisegen-drawn';
// A bound for a noisegen that never draws (hidden from the start, say, or stopped).
const boundMs = 3000;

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

// sceneview, before main: resolves when main may run.
export function noisegenDrawn() {
  if (program !== 'sceneview' || !paired() || top.noisesceneNoisegenDrawn) {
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
