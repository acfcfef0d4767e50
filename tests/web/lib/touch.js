// Fingers on a touch screen, through the DevTools protocol's touch input, which chromium
// turns into Pointer Events, touch events and taps as it does a real screen's: down, move,
// up (every finger) and cancel. A point is { x, y, id } in the tab's CSS pixels.
'use strict';

async function fingers(page) {
  const session = await page.context().newCDPSession(page);
  const send = (type, touchPoints) =>
    session.send('Input.dispatchTouchEvent', { type, touchPoints });
  return {
    // All the fingers that are down now, the new ones among them.
    down: (points) => send('touchStart', points),
    move: (points) => send('touchMove', points),
    up: () => send('touchEnd', []),
    cancel: () => send('touchCancel', []),
    detach: () => session.detach(),
  };
}

// The middle of an element (a locator) in the tab's CSS pixels, as a finger of that id.
async function middleOf(locator, id = 0) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, id };
}

// A tap of one finger on an element: down and up again.
async function tap(touch, locator) {
  await touch.down([await middleOf(locator)]);
  await touch.up();
}

module.exports = { fingers, middleOf, tap };
