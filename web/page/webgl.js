// Which WebGL the program gets. The programs are built for WebGL 2 (glut_gaps.js, gap 7) and
// take WebGL 1 where that is all there is; emscripten chooses by whether the browser knows
// WebGL 2 at all, so the page hides it where no context of it can be made.
//
// Asking costs a context, and the first WebGL context of a page holds the page's thread
// while the browser starts its GL: with software GL some 400 ms, during which nothing of the
// page answers. So a worker makes a context first (gl_warmup.js), off the page's thread, and
// the page's own contexts then take a few milliseconds. The worker only warms up: what a
// worker's canvas gets is not always what the page's gets (chromium's --disable-webgl leaves
// workers theirs), so the page asks itself all the same.
//
// Both frames of the side-by-side page run in the one browser process, so they get the same
// answer: the first to have it leaves it in that page's window, and the other, or sceneview
// started again, takes it from there without a worker or a trial context of its own: each
// context made holds the page's thread while the browser's GL makes it, the longest while
// the GL still works for the other frame (turn.js).
import { canvas, root, top } from './context.js';

// A bound that only a worker that never answers reaches.
const workerMs = 10000;

// 2, 1 or 0, each trial context given back at once.
function askOnPage() {
  for (const [type, version] of [['webgl2', 2], ['webgl', 1]]) {
    try {
      const gl = document.createElement('canvas').getContext(type);
      if (gl !== null) {
        gl.getExtension('WEBGL_lose_context')?.loseContext();
        return version;
      }
    } catch (error) {
      // None of this type.
    }
  }
  return 0;
}

// Resolves once the worker has made its context, or cannot.
function warmUp() {
  return new Promise((resolve) => {
    let worker;
    try {
      worker = new Worker('page/gl_warmup.js');
    } catch (error) {
      resolve();
      return;
    }
    const done = () => {
      clearTimeout(timer);
      worker.terminate();
      resolve();
    };
    const timer = setTimeout(done, workerMs);
    worker.onmessage = done;
    worker.onerror = (event) => {
      event.preventDefault();
      done();
    };
  });
}

function offer(webgl) {
  if (webgl === 1) {
    delete window.WebGL2RenderingContext;
  }
  if (webgl !== 0) {
    return true;
  }
  // In place of the canvas and the buttons of a program that never runs, the notice.
  canvas.remove();
  for (const keys of document.querySelectorAll('.keys')) {
    keys.remove();
  }
  document.getElementById('nowebgl').hidden = false;
  root.dataset.state = 'no-webgl';
  return false;
}

// Resolves whether the program can run here, having made the page ready for the WebGL it
// will get (or said that there is none).
export async function offerWebgl() {
  if (typeof top.noisesceneWebgl !== 'number') {
    await warmUp();
  }
  if (typeof top.noisesceneWebgl !== 'number') {
    top.noisesceneWebgl = askOnPage();
  }
  return offer(top.noisesceneWebgl);
}
