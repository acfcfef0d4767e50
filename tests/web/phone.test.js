// The pages on a phone (390 x 844 CSS pixels, three device pixels each, touch, a mobile
// viewport): nothing wider than the screen, both pictures whole with their own drawing
// buffers, every button large enough for a finger, the logs, pickers and notices within
// reach; sceneview turned by a finger and glided by Forward and Backward held, and let go
// whatever ends a touch.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');

const { launch, phone } = require('./lib/browser');
const native = require('./lib/native');
const pages = require('./lib/pages');
const touch = require('./lib/touch');
const { serve } = require('./lib/server');

const width = phone.viewport.width;

// The right edge of the widest element of a page and of each of its frames, in the tab's
// CSS pixels, and every frame whose page is cut off by the frame (taller or wider than it).
async function overflow(page) {
  let right = 0;
  const cut = [];
  for (const frame of page.frames()) {
    const left = frame === page.mainFrame() ? 0 :
      (await (await frame.frameElement()).boundingBox()).x;
    const inside = await frame.evaluate(() => {
      let edge = 0;
      for (const element of document.querySelectorAll('body *')) {
        const box = element.getBoundingClientRect();
        if (box.width > 0) {
          edge = Math.max(edge, box.right + window.scrollX);
        }
      }
      const root = document.documentElement;
      return {
        edge,
        scrollWidth: root.scrollWidth,
        clientWidth: root.clientWidth,
        scrollHeight: root.scrollHeight,
        clientHeight: root.clientHeight,
      };
    });
    right = Math.max(right, left + inside.edge, left + inside.scrollWidth);
    if (frame !== page.mainFrame() && (inside.scrollWidth > inside.clientWidth ||
        inside.scrollHeight > inside.clientHeight)) {
      cut.push(`${frame.name()}: ${inside.scrollWidth} x ${inside.scrollHeight} in ` +
        `${inside.clientWidth} x ${inside.clientHeight}`);
    }
  }
  return { right, cut };
}

// An element of a page or frame scrolled into view: whether it then lies on the screen,
// whole in width, and is the element a finger there would touch.
async function reachable(page, target, selector) {
  const element = target.locator(selector);
  await element.scrollIntoViewIfNeeded();
  const box = await element.boundingBox();
  assert.ok(box, `${selector} is not shown`);
  const viewport = page.viewportSize();
  assert.ok(box.x >= 0 && box.x + box.width <= viewport.width &&
    box.y >= 0 && box.y + box.height <= viewport.height,
  `${selector} lies at ${JSON.stringify(box)}, off the screen`);
  const hit = await target.evaluate(([s, x, y]) => {
    const found = document.querySelector(s);
    const at = document.elementFromPoint(x, y);
    return at === found || found.contains(at) || (at && at.control === found);
  }, [selector, box.width / 2 + (await element.evaluate((e) => e.getBoundingClientRect().x)),
    box.height / 2 + (await element.evaluate((e) => e.getBoundingClientRect().y))]);
  assert.ok(hit, `${selector} is covered`);
}

describe('on a phone', () => {
  let browser;
  let server;
  let noise;
  let grass;

  before(async () => {
    noise = pages.shipped('Noise.bmp');
    grass = pages.shipped('Grass.bmp');
    server = await serve(pages.webDir);
    browser = await launch(phone);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  describe('the side-by-side page', () => {
    let page;
    let noisegen;
    let sceneview;

    before(async () => {
      page = await browser.context.newPage();
      pages.watchConsole(page);
      ({ noisegen, sceneview } = await pages.openPair(page, server));
    });

    after(async () => {
      await page?.close();
    });

    it('starts sceneview as its frame is scrolled to, and again after a save at once',
      async () => {
        const tab = await browser.context.newPage();
        try {
          pages.watchConsole(tab);
          await tab.goto(server.url('index.html'));
          const ng = tab.frame({ name: 'noisegen' });
          const sv = tab.frame({ name: 'sceneview' });
          await pages.expectRunning(ng, tab);
          // Everything of the page loaded and kept by its worker, sceneview's main has not
          // run: its frame lies a screen below.
          await pages.waitForData(tab, 'offline', ['ready', 'unavailable', 'refused'],
            pages.startMs);
          await pages.waitForData(sv, 'waits', 'screen');
          assert.deepEqual(await sv.evaluate(() => [document.documentElement.dataset.state,
            document.documentElement.dataset.frames ?? 'none', noisescene.logLines.length]),
          ['starting', 'none', 0]);
          await tab.locator('#frame-sceneview').scrollIntoViewIfNeeded();
          await pages.expectRunning(sv, tab);
          assert.equal(await sv.evaluate(() => document.documentElement.dataset.waits), undefined);
          // Scrolled back to noisegen, a save starts sceneview again below the screen.
          await tab.evaluate(() => window.scrollTo(0, 0));
          const restarts = Number(await tab.evaluate(() =>
            document.documentElement.dataset.sceneviewRestarts));
          await pages.pressKey(tab, ng, 's');
          await pages.waitForCount(tab, 'sceneviewRestarts', restarts + 1);
          await pages.expectRunning(tab.frame({ name: 'sceneview' }), tab);
          const below = await tab.evaluate(() =>
            document.getElementById('frame-sceneview').getBoundingClientRect().top -
            window.innerHeight);
          assert.ok(below > 200, `sceneview's frame is ${below} px below the screen`);
        } finally {
          await tab.close();
        }
      });

    it('is no wider than the screen, and each frame shows all of its page', async () => {
      // The frames take their heights once their pages have laid out.
      await page.waitForFunction(() => [...document.querySelectorAll('iframe')].every((f) =>
        f.contentDocument.documentElement.scrollHeight <= f.clientHeight), null,
      { timeout: pages.eventMs });
      const { right, cut } = await overflow(page);
      assert.ok(right <= width, `something reaches ${right} CSS pixels across`);
      assert.deepEqual(cut, []);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width);
    });

    it('shows noisegen whole at 256 x 256 and sceneview scaled to the width, its buffer kept',
      async () => {
        const ngBox = await noisegen.locator('#canvas').boundingBox();
        assert.deepEqual([ngBox.width, ngBox.height], [256, 256]);
        const svBox = await sceneview.locator('#canvas').boundingBox();
        assert.ok(svBox.x >= 0 && svBox.x + svBox.width <= width, JSON.stringify(svBox));
        assert.ok(svBox.width < 640, `sceneview is shown ${svBox.width} pixels wide`);
        assert.ok(Math.abs(svBox.height - (svBox.width * 3) / 4) < 1, JSON.stringify(svBox));
        // What the programs compute is as on a desktop.
        const ng = await pages.canvasPixels(noisegen);
        const sv = await pages.canvasPixels(sceneview);
        assert.deepEqual([ng.width, ng.height, sv.width, sv.height], [256, 256, 640, 480]);
        const start = native.noisegenPictures({ start: '' }).start.rgb;
        assert.ok(ng.rgb.equals(start), pages.describeDifference(ng.rgb, start, 256));
        const v = native.judgeScene((await pages.pixelsAtRest(sceneview)).rgb, 'perspective',
          noise, grass);
        assert.ok(v.passes, native.describeVerdict(v));
      });

    it('keeps the logs, the pickers and the download within reach', async () => {
      for (const [target, selector] of [
        [noisegen, '#log'], [sceneview, '#log'], [sceneview, '#pick-noise'],
        [sceneview, '#pick-grass'], [sceneview, '#reset'],
      ]) {
        await reachable(page, target, selector);
      }
      const fingers = await touch.fingers(page);
      await noisegen.locator('button.key[data-key="s"]').scrollIntoViewIfNeeded();
      const restarts = Number(await page.evaluate(() =>
        document.documentElement.dataset.sceneviewRestarts));
      await touch.tap(fingers, noisegen.locator('button.key[data-key="s"]'));
      await pages.waitForCount(noisegen, 'saves', 1);
      await reachable(page, noisegen, '#download');
      await pages.waitForCount(page, 'sceneviewRestarts', restarts + 1);
      await pages.expectRunning(sceneview, page);
      await fingers.detach();
    });
  });

  for (const program of ['noisegen', 'sceneview']) {
    it(`shows ${program}'s page alone no wider than the screen, its buttons large enough`,
      async () => {
        const page = await pages.openProgram(browser.context, server, program);
        const { right } = await overflow(page);
        assert.ok(right <= width, `something reaches ${right} CSS pixels across`);
        const buttons = await page.locator('button').evaluateAll((all) => all.map((b) => {
          const box = b.getBoundingClientRect();
          return { text: b.textContent, width: box.width, height: box.height,
            disabled: b.disabled };
        }));
        assert.ok(buttons.length >= (program === 'noisegen' ? 13 : 5), JSON.stringify(buttons));
        for (const b of buttons) {
          assert.ok(b.width >= 44 && b.height >= 44, `"${b.text}" is ${b.width} x ${b.height}`);
          assert.equal(b.disabled, false, `"${b.text}" is not enabled`);
        }
        // Each button of the program shows its key or move and what it does, and is named
        // by just that, as a screen reader says it.
        const faces = await page.locator('.keys button').evaluateAll((all) => all.map((b) =>
          [b.querySelector('.face')?.textContent, b.querySelector('.meaning')?.textContent]));
        assert.ok(faces.length >= (program === 'noisegen' ? 13 : 4));
        for (const [face, meaning] of faces) {
          assert.ok(face && meaning, `a button shows "${face}" and "${meaning}"`);
          const found = page.getByRole('button', { name: `${face} ${meaning}`, exact: true });
          assert.equal(await found.count(), 1, `no one button named "${face} ${meaning}"`);
        }
        await page.close();
      });
  }

  it('shows the storage notice within reach where the browser keeps nothing', async () => {
    const refusing = await launch(phone);
    try {
      await refusing.context.addInitScript(() => {
        Object.defineProperty(window, 'indexedDB', { value: undefined, configurable: true });
      });
      const page = await refusing.context.newPage();
      await pages.openPair(page, server);
      await pages.waitForData(page, 'storage', 'refused');
      await reachable(page, page, '#storage');
      assert.ok((await overflow(page)).right <= width);
    } finally {
      await refusing.close();
    }
  });

  describe('sceneview by touch', () => {
    let page;
    let fingers;
    let canvas;

    before(async () => {
      page = await pages.openProgram(browser.context, server, 'sceneview');
      fingers = await touch.fingers(page);
    });

    after(async () => {
      await page?.close();
    });

    async function restart() {
      await pages.restartProgram(page);
      canvas = await page.locator('#canvas').boundingBox();
      return pages.pixelsAtRest(page);
    }

    async function held() {
      return page.evaluate(() => document.documentElement.dataset.held);
    }

    // While something is held, frames go on being drawn, and the picture stays as it is: the
    // same after 20 frames more as after the frame that shows the last step taken (drawn in
    // the frame after it). Returns that picture.
    async function expectStill(why) {
      await pages.waitForFramesAfter(page, await pages.framesDrawn(page), 3);
      const picture = await pages.canvasPixels(page);
      await pages.waitForFramesAfter(page, await pages.framesDrawn(page), 20);
      const now = await pages.canvasPixels(page);
      assert.ok(now.rgb.equals(picture.rgb), `the view moves on ${why}`);
      return picture;
    }

    // With nothing held, the program comes to rest, and then draws nothing and asks for no
    // frame while the browser shows 20 more, the picture as it was. Returns that picture.
    async function expectAtRest(why) {
      const picture = await pages.pixelsAtRest(page);
      assert.deepEqual(await pages.overFrames(page, 20), { frames: 0, requests: 0 },
        `frames are drawn ${why}`);
      const now = await pages.canvasPixels(page);
      assert.ok(now.rgb.equals(picture.rgb), `the view moves on ${why}`);
      return picture;
    }

    async function waitFrames(n) {
      await pages.waitForFramesAfter(page, await pages.framesDrawn(page), n, pages.startMs);
    }

    // Forward or Backward, by its name: the move it shows, then what it does.
    function button(move) {
      return page.getByRole('button', { name: new RegExp(`^${move} \\S`) });
    }

    // The canvas's pixels per CSS pixel, as the phone shows it.
    function scale() {
      return 640 / canvas.width;
    }

    it('turns with a one-finger drag without gliding, and back again with the drag back',
      async () => {
        const start = await restart();
        assert.ok(canvas.width < 640);
        // 45 CSS pixels across a picture shown 360 wide are 80 of the canvas's: look(-80, 0),
        // 0.8 radian to the right.
        const across = 45;
        const from = { x: canvas.x + canvas.width / 2 - across, y: canvas.y + canvas.height / 2,
          id: 1 };
        await fingers.down([from]);
        for (let step = 1; step <= 5; step++) {
          await fingers.move([{ ...from, x: from.x + (across * step) / 5 }]);
        }
        assert.equal(await held(), 'drag');
        // Held still a while: a drag never glides.
        const turned = await expectStill('while the finger is held still');
        const yaw = -0.01 * Math.round(across * scale());
        const fit = native.fitGlide(turned.rgb, yaw, noise, grass);
        assert.ok(fit.passes,
          `turned by ${yaw}: best ${fit.distance} units, ${fit.mismatch} of the pixels differ`);
        // Not by the drag's CSS pixels, nor not at all.
        for (const wrong of [-0.01 * across, 0]) {
          assert.ok(!native.fitGlide(turned.rgb, wrong, noise, grass).passes,
            `a view turned by ${wrong} explains the picture`);
        }
        for (let step = 4; step >= 0; step--) {
          await fingers.move([{ ...from, x: from.x + (across * step) / 5 }]);
        }
        await fingers.up();
        assert.equal(await held(), 'none');
        const back = await pages.pixelsAtRest(page);
        let differing = 0;
        for (let i = 0; i < back.rgb.length; i += 3) {
          if (back.rgb[i] !== start.rgb[i] || back.rgb[i + 1] !== start.rgb[i + 1] ||
              back.rgb[i + 2] !== start.rgb[i + 2]) {
            differing++;
          }
        }
        assert.ok(differing < 0.005 * 640 * 480, `${differing} pixels differ from the start`);
        const v = native.judgeScene(back.rgb, 'perspective', noise, grass);
        assert.ok(v.passes, native.describeVerdict(v));
      });

    const glides = [
      { name: 'Forward', sign: 1 },
      { name: 'Backward', sign: -1 },
    ];
    for (const glide of glides) {
      it(`glides while ${glide.name} is held, and stops when it is let go`, async () => {
        await restart();
        await fingers.down([await touch.middleOf(button(glide.name))]);
        assert.equal(await held(), glide.name.toLowerCase());
        // Some ten units at one small step a frame, which the fit tells from the start.
        await waitFrames(240);
        await fingers.up();
        assert.equal(await held(), 'none');
        const picture = await pages.pixelsAtRest(page);
        const fit = native.fitGlide(picture.rgb, 0, noise, grass);
        assert.ok(fit.passes, `no glide explains the picture: best ${fit.distance} units`);
        assert.ok(fit.distance * glide.sign > 2, `glided ${fit.distance} units`);
      });
    }

    it('switches the projection with the o and p buttons', async () => {
      await restart();
      for (const [key, title] of [['o', 'Ortho Projection'], ['p', 'Perspective Projection']]) {
        await touch.tap(fingers, page.locator(`button.key[data-key="${key}"]`));
        await page.waitForFunction((t) => document.title === t, title,
          { timeout: pages.eventMs });
      }
    });

    it('glides while Space is held on a focused Forward, once however it repeats',
      async () => {
        await restart();
        await button('Forward').focus();
        await page.keyboard.down(' ');
        await page.keyboard.down(' ');
        assert.equal(await held(), 'forward');
        await waitFrames(240);
        await page.keyboard.up(' ');
        assert.equal(await held(), 'none');
        const picture = await pages.pixelsAtRest(page);
        const fit = native.fitGlide(picture.rgb, 0, noise, grass);
        assert.ok(fit.passes && fit.distance > 2, `glided ${fit.distance} units`);
      });

    // Each starts a glide or a drag and ends it otherwise than by lifting the finger where
    // it went down: the glide stops, nothing stays held, and the view stays as it is.
    const faults = [
      {
        name: 'a tap on the picture (no glide: no left button)',
        run: async () => {
          await touch.tap(fingers, page.locator('#canvas'));
        },
      },
      {
        name: 'Forward cancelled (pointercancel)',
        run: async () => {
          await fingers.down([await touch.middleOf(button('Forward'))]);
          await waitFrames(10);
          await fingers.cancel();
        },
      },
      {
        name: 'a drag cancelled (pointercancel)',
        run: async () => {
          const at = await touch.middleOf(page.locator('#canvas'));
          await fingers.down([at]);
          await fingers.move([{ ...at, x: at.x + 20 }]);
          await fingers.cancel();
        },
        turned: true,
      },
      {
        name: 'Forward released outside itself',
        run: async () => {
          const at = await touch.middleOf(button('Forward'));
          await fingers.down([at]);
          await waitFrames(10);
          const elsewhere = await touch.middleOf(page.locator('#canvas'));
          await fingers.move([{ ...elsewhere, id: at.id }]);
          await fingers.move([{ ...elsewhere, id: at.id, x: elsewhere.x + 30 }]);
          await fingers.up();
        },
      },
      {
        name: 'a second finger while Forward is held',
        run: async () => {
          const first = await touch.middleOf(button('Forward'), 1);
          await fingers.down([first]);
          await waitFrames(10);
          const second = await touch.middleOf(page.locator('#canvas'), 2);
          await fingers.down([first, second]);
          assert.equal(await held(), 'none');
          // Both still down, the second one moving: nothing glides or turns.
          const picture = await expectAtRest('with two fingers down');
          await fingers.move([first, { ...second, x: second.x + 30 }]);
          assert.ok((await expectAtRest('with two fingers down')).rgb.equals(picture.rgb),
            'the second finger turned the view');
          await fingers.up();
        },
      },
      {
        name: 'a second finger during a drag',
        run: async () => {
          const first = await touch.middleOf(page.locator('#canvas'), 1);
          await fingers.down([first]);
          await fingers.move([{ ...first, x: first.x + 10 }]);
          await fingers.down([{ ...first, x: first.x + 10 }, { ...first, id: 2, y: first.y + 40 }]);
          assert.equal(await held(), 'none');
          await fingers.up();
        },
        turned: true,
      },
      {
        name: 'the page hidden while Forward is held',
        run: async () => {
          await fingers.down([await touch.middleOf(button('Forward'))]);
          await waitFrames(10);
          // As a browser tells a page that it is hidden (the phone locked, another app).
          await page.evaluate(() => {
            Object.defineProperty(document, 'hidden', { value: true, configurable: true });
            Object.defineProperty(document, 'visibilityState', { value: 'hidden',
              configurable: true });
            document.dispatchEvent(new Event('visibilitychange'));
          });
          assert.equal(await held(), 'none');
          await expectAtRest('while the page is hidden');
          await page.evaluate(() => {
            delete document.hidden;
            delete document.visibilityState;
          });
          await fingers.up();
        },
      },
    ];
    for (const fault of faults) {
      it(`lets go after ${fault.name}`, async () => {
        const start = await restart();
        await fault.run();
        // A touchcancel cannot be refused, so chromium hands it to the page without waiting
        // for it: the protocol's answer may come before the page has heard it. A hold that
        // is never let go still fails here.
        await pages.waitForData(page, 'held', 'none');
        const picture = await expectAtRest(`after ${fault.name}`);
        // A glide that stopped leaves the view on its line, turned by nothing but a drag.
        const fit = native.fitGlide(picture.rgb, 0, noise, grass);
        if (!fault.turned) {
          assert.ok(fit.passes, `the view turned: best ${fit.distance} units`);
        }
        if (fault.name.startsWith('a tap')) {
          assert.ok(picture.rgb.equals(start.rgb), 'a tap moved the view');
        }
        // And the next drag turns as any other.
        const at = await touch.middleOf(page.locator('#canvas'), 7);
        await fingers.down([at]);
        await fingers.move([{ ...at, x: at.x + 30 }]);
        assert.equal(await held(), 'drag');
        await fingers.up();
        assert.equal(await held(), 'none');
      });
    }
  });
});
