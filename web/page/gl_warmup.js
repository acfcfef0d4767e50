// A worker that makes one WebGL context and says when it is done (web/page/webgl.js). The
// first WebGL context of a page holds the thread that makes it while the browser starts
// its GL, some hundreds of milliseconds with software GL; made here first, that wait is the
// worker's, and the page's own contexts then take a few milliseconds.
'use strict';

try {
  if (typeof OffscreenCanvas !== 'undefined') {
    const canvas = new OffscreenCanvas(1, 1);
    const gl = canvas.getContext('webgl2') || canvas.getContext('webgl');
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
  }
} catch (error) {
  // Nothing to warm up: the page asks as it would have anyway.
}
postMessage('done');
