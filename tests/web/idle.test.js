// Nothing drawn while nothing changes: a page left alone comes to rest, draws no frame and
// asks for none; after it sat idle a held Forward glides by its step a frame, a drag turns,
// a key switches the projection, a size change and the page shown again draw once, a save in
// noisegen shows in sceneview; and whatever ends a hold otherwise (a page hidden, from the
// start or while Forward is held, a drag let go outside the picture) leaves no glide and no
// frame loop running. The touch faults (a touch the browser cancels among them) are
// phone.test.js's, which holds them to the same rest.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');

const { launch } = require('./lib/browser');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');

// The frames the browser shows while a page is watched sitting idle: a second at 60 a second.
const idleFrames = 60;
// sceneview's documented glide, in units per idle call.
const step = 0.05;

// As a browser tells a page that it is hidden (another tab, the window minimised), or shown.
function hide() {
  Object.defineProperty(document, 'hidden', { value: true, configurable: true });
  Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

function show() {
  delete document.hidden;
  delete document.visibilityState;
  document.dispatchEvent(new Event('visibilitychange'));
}

// The program of a page or frame at rest: from then on it draws nothing and asks for no
// frame while the browser shows n more.
async function expectIdle(target, why, n = idleFrames) {
  await pages.waitForRest(target);
  assert.deepEqual(await pages.overFrames(target, n), { frames: 0, requests: 0 },
    `frames drawn or asked for ${why}`);
}

describe('nothing drawn while nothing changes', () => {
  let browser;
  let server;
  let noise;
  let grass;

  before(async () => {
    noise = pages.shipped('Noise.bmp');
    grass = pages.shipped('Grass.bmp');
    server = await serve(pages.webDir);
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // Each page's programs, as the page shows them.
  const untouched = [
    { page: 'noisegen.html', programs: (page) => [page] },
    { page: 'sceneview.html', programs: (page) => [page] },
    { page: 'index.html',
      programs: (page) => [page.frame({ name: 'noisegen' }), page.frame({ name: 'sceneview' })] },
  ];
  for (const u of untouched) {
    it(`${u.page} left alone draws no frame and asks for none`, async () => {
      const page = await browser.context.newPage();
      pages.watchConsole(page);
      await page.goto(server.url(u.page));
      for (const program of u.programs(page)) {
        await pages.expectRunning(program, page);
        await expectIdle(program, `by ${program.url()} left alone`);
      }
      await page.close();
    });
  }

  describe('sceneview after it sat idle', () => {
    let page;
    let box;

    before(async () => {
      page = await pages.openProgram(browser.context, server, 'sceneview');
    });

    after(async () => {
      await page?.close();
    });

    async function restartIdle() {
      await pages.restartProgram(page);
      await expectIdle(page, 'before anything happens');
      box = await page.locator('#canvas').boundingBox();
      return pages.canvasPixels(page);
    }

    it('glides by one step a frame while Forward is held', async () => {
      await restartIdle();
      const forward = await page.getByRole('button', { name: /^Forward \S/ })
        .boundingBox();
      await page.mouse.move(forward.x + forward.width / 2, forward.y + forward.height / 2);
      await page.mouse.down();
      const down = await pages.framesDrawn(page);
      await pages.waitForFramesAfter(page, down, 200, pages.startMs);
      await page.mouse.up();
      const frames = (await pages.framesDrawn(page)) - down;
      const picture = await pages.pixelsAtRest(page);
      await expectIdle(page, 'once Forward is let go');
      const fit = native.fitGlide(picture.rgb, 0, noise, grass);
      assert.ok(fit.passes, `no glide explains the picture: best ${fit.distance} units`);
      // As in glue_gaps.test.js: the fit is good to about a tenth of the distance.
      assert.ok(fit.distance > 0.75 * step * frames && fit.distance < 1.25 * step * frames,
        `glided ${fit.distance} units in ${frames} frames`);
    });

    it('turns with a drag of both buttons', async () => {
      const start = await restartIdle();
      // One move 40 pixels to the right: look(-40, 0), 0.4 radian to the right.
      await page.mouse.move(box.x + 320, box.y + 240);
      await page.mouse.down({ button: 'left' });
      await page.mouse.down({ button: 'right' });
      await page.mouse.move(box.x + 360, box.y + 240, { steps: 1 });
      await page.mouse.up({ button: 'right' });
      await page.mouse.up({ button: 'left' });
      const picture = await pages.pixelsAtRest(page);
      await expectIdle(page, 'after the drag');
      assert.ok(!picture.rgb.equals(start.rgb), 'the view did not turn');
      const turned = native.fitGlide(picture.rgb, -0.4, noise, grass);
      assert.ok(turned.passes, `no pose turned by 0.4 radian explains the picture: best ` +
        `${turned.distance} units, ${turned.mismatch} of the pixels differ`);
    });

    it('switches the projection with o', async () => {
      await restartIdle();
      const before = await pages.framesDrawn(page);
      await pages.pressKey(page, page, 'o');
      await pages.waitForFramesAfter(page, before);
      const v = native.judgeScene(await pages.screenshotAtRest(page), 'ortho', noise, grass);
      assert.ok(v.passes, native.describeVerdict(v));
      await expectIdle(page, 'after o');
      assert.equal(await page.title(), 'Ortho Projection');
    });

    it('draws once when the page\'s size changes', async () => {
      const start = await restartIdle();
      const before = await pages.framesDrawn(page);
      const size = page.viewportSize();
      await page.setViewportSize({ width: size.width - 200, height: size.height });
      await pages.waitForFramesAfter(page, before);
      await page.setViewportSize(size);
      const picture = await pages.pixelsAtRest(page);
      await expectIdle(page, 'after the size changed');
      assert.ok(picture.rgb.equals(start.rgb), 'the view moved');
    });

    it('lets go of a drag that ends outside the picture', async () => {
      const start = await restartIdle();
      await page.mouse.move(box.x + 320, box.y + 240);
      await page.mouse.down({ button: 'left' });
      await page.mouse.down({ button: 'right' });
      await page.mouse.move(box.x + 340, box.y + 240, { steps: 1 });
      // Off the canvas, below it, where both buttons come up.
      await page.mouse.move(box.x + 340, box.y + box.height + 40, { steps: 2 });
      await page.mouse.up({ button: 'right' });
      await page.mouse.up({ button: 'left' });
      const picture = await pages.pixelsAtRest(page);
      await expectIdle(page, 'after a drag let go outside the picture');
      assert.ok(!picture.rgb.equals(start.rgb), 'the drag did not turn the view');
      assert.ok((await pages.canvasPixels(page)).rgb.equals(picture.rgb), 'the view moves on');
    });

    it('stops a glide when the page is hidden with Forward held, and starts none when shown',
      async () => {
        await restartIdle();
        const forward = await page.getByRole('button', { name: /^Forward \S/ })
          .boundingBox();
        await page.mouse.move(forward.x + forward.width / 2, forward.y + forward.height / 2);
        await page.mouse.down();
        await pages.waitForFramesAfter(page, await pages.framesDrawn(page), 10);
        await page.evaluate(hide);
        const hidden = await pages.pixelsAtRest(page);
        await expectIdle(page, 'while the page is hidden');
        // Shown again with the mouse button still down: the page let go of Forward.
        await page.evaluate(show);
        const shown = await pages.pixelsAtRest(page);
        await expectIdle(page, 'once the page is shown again');
        assert.ok(shown.rgb.equals(hidden.rgb), 'the view glided on');
        await page.mouse.up();
        assert.equal(await page.evaluate(() => document.documentElement.dataset.held), 'none');
      });
  });

  it('a page hidden from the start runs no idle callback until shown, and glides none',
    async () => {
      const page = await browser.context.newPage();
      pages.watchConsole(page);
      await page.addInitScript(hide);
      await page.goto(server.url('sceneview.html'));
      await pages.expectRunning(page);
      const start = await pages.pixelsAtRest(page);
      await expectIdle(page, 'while the page is hidden');
      // The left button held on the picture: its press is drawn, but nothing glides.
      const box = await page.locator('#canvas').boundingBox();
      await page.mouse.move(box.x + 320, box.y + 240);
      await page.mouse.down();
      await expectIdle(page, 'with the left button held on a hidden page');
      assert.ok((await pages.canvasPixels(page)).rgb.equals(start.rgb), 'the view glided');
      await page.mouse.up();
      const before = await pages.framesDrawn(page);
      await page.evaluate(show);
      await pages.waitForFramesAfter(page, before);
      const shown = await pages.pixelsAtRest(page);
      await expectIdle(page, 'once the page is shown');
      assert.ok(shown.rgb.equals(start.rgb), 'the view moved');
      const v = native.judgeScene(shown.rgb, 'perspective', noise, grass);
      assert.ok(v.passes, native.describeVerdict(v));
      await page.close();
    });

  it('a save in noisegen shows in sceneview after both sat idle', async () => {
    const saved = native.noisegenPictures({ saved: '2ppRRRs' }).saved.bmp;
    const page = await browser.context.newPage();
    pages.watchConsole(page);
    const { noisegen, sceneview } = await pages.openPair(page, server);
    await expectIdle(noisegen, 'by noisegen left alone');
    await expectIdle(sceneview, 'by sceneview left alone');
    const restarts = Number(await page.evaluate(() =>
      document.documentElement.dataset.sceneviewRestarts));
    await pages.typeKeys(page, noisegen, '2ppRRRs');
    await pages.waitForCount(page, 'sceneviewRestarts', restarts + 1);
    await pages.expectRunning(sceneview, page);
    const v = native.judgeScene(await pages.screenshotAtRest(sceneview), 'perspective', saved,
      grass);
    assert.ok(v.passes, `with the saved picture: ${native.describeVerdict(v)}`);
    await expectIdle(sceneview, 'by sceneview started again');
    await expectIdle(noisegen, 'by noisegen after the save');
    await page.close();
  });
});
