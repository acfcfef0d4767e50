// The page around one program, noisegen or sceneview (the body's data-program), as the
// modules of page/ make it: its canvas and keys (keys.js), touch on sceneview (touch.js),
// the folder it shares with the other program in the browser's storage (folder.js),
// noisegen's save (save.js), sceneview's texture picker (picker.js), and the side-by-side
// page it may be a frame of (frame.js), where sceneview loads after noisegen and once it is
// near the screen (turn.js). It loads the program's own script once the page is ready for it.
import { offerPictureLinks, openLink } from './page/address.js';
import {
  appendLog,
  base64,
  canvas,
  framed,
  logLines,
  program,
  root,
  tellParent,
} from './page/context.js';
import { exists, fs, prepareFolder } from './page/folder.js';
import { joinParent } from './page/frame.js';
import { enableButtons, routeKeys } from './page/keys.js';
import { judgeTrial, setUpPicker, startTrial } from './page/picker.js';
import { watchSaves } from './page/save.js';
import { setUpTouch } from './page/touch.js';
import { programsTurn, tellDrawn } from './page/turn.js';
import { offerWebgl } from './page/webgl.js';

let frames = 0;

function onFrameDone() {
  frames += 1;
  root.dataset.frames = String(frames);
  if (frames === 1) {
    if (program === 'sceneview') {
      judgeTrial();
    }
    if (program === 'noisegen') {
      offerPictureLinks();
      tellDrawn(Module.ctx);
    }
    root.dataset.state = 'running';
    enableButtons();
    tellParent({ state: 'running' });
  }
}

// What a test or a curious reader may ask the page (see tests/web/).
function offerQuestions() {
  window.noisescene = {
    // The canvas's last frame as RGBA bytes, the top row first, in base64.
    pixels() {
      const gl = Module.ctx;
      const width = canvas.width;
      const height = canvas.height;
      const rgba = new Uint8Array(width * height * 4);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
      const rows = new Uint8Array(rgba.length);
      for (let y = 0; y < height; y++) {
        rows.set(rgba.subarray((height - 1 - y) * width * 4, (height - y) * width * 4),
          y * width * 4);
      }
      return { width, height, rgba: base64(rows) };
    },
    // A file of the folder as this page holds it in memory, in base64; null if missing.
    readFile(path) {
      return exists(path) ? base64(fs().readFile(path)) : null;
    },
    logLines,
  };
}

// canRun: offerWebgl's answer; turn: when the program may load (turn.js).
function start(canRun, turn) {
  // The last frame stays readable after it is shown, for a page or a test that reads the
  // canvas back (noisescene.pixels).
  const getContext = canvas.getContext.bind(canvas);
  canvas.getContext = (type, attributes) =>
    getContext(type, Object.assign({}, attributes, { preserveDrawingBuffer: true }));
  routeKeys();
  offerQuestions();
  window.Module = {
    canvas,
    print: appendLog,
    printErr: (line) => console.warn(line),
    // main waits until the page knows the WebGL it gets, and never runs without one.
    preRun: [
      () => {
        Module.addRunDependency('noisescene-webgl');
        canRun.then((can) => {
          if (can) {
            prepareFolder(program === 'sceneview' ? startTrial : watchSaves);
            Module.removeRunDependency('noisescene-webgl');
          } else {
            tellDrawn(null);
          }
        });
      },
    ],
    // After main, before its first frame: noisegen's picture is the one the address names.
    postRun: program === 'noisegen' ? [openLink] : [],
    onFrameDone,
    // An engine that cannot compile the program (no WebAssembly SIMD, say) ends up here too.
    onAbort: (what) => {
      tellDrawn(null);
      root.dataset.state = 'failed';
      document.getElementById('stopped').hidden = false;
      console.error('noisescene: the program stopped:', what);
    },
  };
  if (program === 'sceneview') {
    setUpPicker();
    setUpTouch();
  }
  if (!framed) {
    canvas.focus();
  }
  const script = document.createElement('script');
  script.src = program + '.js';
  afterFirstPaint(() => turn.then(() => document.body.appendChild(script)));
}

// The program's script (some 200 kB, and its WebAssembly after it) is asked for once the
// page's text is on the screen, so that on a slow network it never holds that back; a page
// hidden from the start, which shows nothing, asks at once. A browser that does not say when
// it has painted is given a frame, and any browser a second at the most.
function afterFirstPaint(then) {
  let done = false;
  const once = () => {
    if (!done) {
      done = true;
      then();
    }
  };
  if (document.hidden) {
    once();
    return;
  }
  setTimeout(once, 1000);
  if (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes?.includes('paint')) {
    new PerformanceObserver((list, observer) => {
      if (list.getEntriesByName('first-contentful-paint').length > 0) {
        observer.disconnect();
        once();
      }
    }).observe({ type: 'paint', buffered: true });
  } else {
    requestAnimationFrame(() => setTimeout(once, 0));
  }
}

joinParent();
root.dataset.state = 'starting';
// The program loads while the page asks which WebGL it gets, once it is its turn.
const turn = programsTurn();
start(turn.then(offerWebgl), turn);
