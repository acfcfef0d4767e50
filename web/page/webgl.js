// The programs are built for WebGL 2 (glut_gaps.js, gap 7) and take WebGL 1 where that is
// all there is; emscripten chooses by whether the browser knows WebGL 2 at all.
import { canvas, root } from './context.js';

function webglVersion() {
  try {
    if (document.createElement('canvas').getContext('webgl2') !== null) {
      return 2;
    }
    return document.createElement('canvas').getContext('webgl') !== null ? 1 : 0;
  } catch (error) {
    return 0;
  }
}

// Whether the program can run here. Without WebGL the page says so in place of the canvas
// and the buttons of a program that never runs.
export function offerWebgl() {
  const webgl = webglVersion();
  if (webgl === 1) {
    delete window.WebGL2RenderingContext;
  }
  if (webgl !== 0) {
    return true;
  }
  canvas.remove();
  for (const keys of document.querySelectorAll('.keys')) {
    keys.remove();
  }
  document.getElementById('nowebgl').hidden = false;
  root.dataset.state = 'no-webgl';
  return false;
}
