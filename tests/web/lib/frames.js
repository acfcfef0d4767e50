// The animation frames a page asks the browser for, watched from before its own scripts run
// (launch() in browser.js installs watchAnimationFrames in every page and frame): how many it
// has asked for, and how many of them are still to come. A program whose picture can change
// asks for its next frame before it ends one, so none still to come means that it draws
// nothing more until something happens. The browser's own requestAnimationFrame stays at
// hand, so that a test can count the frames the browser shows without asking in the page's
// name.
'use strict';

function watchAnimationFrames() {
  const request = window.requestAnimationFrame.bind(window);
  const cancel = window.cancelAnimationFrame.bind(window);
  const waiting = new Set();
  let requested = 0;
  window.requestAnimationFrame = function requestAnimationFrame(callback) {
    requested += 1;
    const id = request((time) => {
      waiting.delete(id);
      callback(time);
    });
    waiting.add(id);
    return id;
  };
  window.cancelAnimationFrame = function cancelAnimationFrame(id) {
    waiting.delete(id);
    cancel(id);
  };
  Object.defineProperty(window, 'noisesceneFrameWatch', {
    value: Object.freeze({
      requested: () => requested,
      waiting: () => waiting.size,
      // Resolves once the browser has shown n more frames.
      frames: (n) => new Promise((resolve) => {
        let left = n;
        const next = () => {
          left -= 1;
          if (left <= 0) {
            resolve();
          } else {
            request(next);
          }
        };
        request(next);
      }),
    }),
  });
}

module.exports = { watchAnimationFrames };
