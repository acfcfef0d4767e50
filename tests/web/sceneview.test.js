// sceneview's page: the native start-up lines in its log, the start picture as the native
// scene tests' ray cast expects it with the folder's textures, in both projections with the
// native titles, and a held button that glides the view.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');

const { launch } = require('./lib/browser');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');

// The textures the native build makes beside its sceneview.
const nativeTextureDir = process.env.SCENEVIEW_TEXTURE_DIR ||
  path.join(native.root, 'build', 'test-gcc', 'sceneview', 'Textures');

describe('sceneview page', () => {
  let browser;
  let server;
  let page;
  let noise;
  let grass;

  before(async () => {
    server = await serve(pages.webDir);
    browser = await launch();
    page = await pages.openProgram(browser.context, server, 'sceneview');
    noise = await pages.pageFile(page, pages.folder.noise);
    grass = await pages.pageFile(page, pages.folder.grass);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('starts with the native start-up lines and the shipped textures in its folder', async () => {
    await pages.restartProgram(page);
    assert.ok(noise && grass, 'the folder lacks Noise.bmp or Grass.bmp');
    assert.ok(noise.equals(fs.readFileSync(path.join(nativeTextureDir, 'Noise.bmp'))));
    assert.ok(grass.equals(fs.readFileSync(path.join(nativeTextureDir, 'Grass.bmp'))));
    const log = await pages.waitForLogLines(page, 2);
    assert.equal(log, 'Loading cube texture... Success\nLoading ground texture... Success\n');
    assert.equal(log, native.sceneLines({ 'Noise.bmp': noise, 'Grass.bmp': grass }));
  });

  it('shows the ray cast start view in both projections, titled as the native one', async () => {
    await pages.restartProgram(page);
    assert.equal(await page.title(), 'Perspective Projection');
    const views = [
      { key: null, title: 'Perspective Projection', projection: 'perspective' },
      { key: 'o', title: 'Ortho Projection', projection: 'ortho' },
      // Only the lower-case letters switch.
      { key: 'P', title: 'Ortho Projection', projection: 'ortho' },
      { key: 'p', title: 'Perspective Projection', projection: 'perspective' },
      { key: 'O', title: 'Perspective Projection', projection: 'perspective' },
    ];
    for (const view of views) {
      if (view.key) {
        const before = await pages.framesDrawn(page);
        await pages.pressKey(page, page, view.key);
        // After a key the program draws once, even for a key that changes nothing.
        await pages.waitForFramesAfter(page, before);
      }
      await page.waitForFunction((t) => document.title === t, view.title,
        { timeout: pages.eventMs });
      const picture = await pages.screenshotAtRest(page);
      const v = native.judgeScene(picture, view.projection, noise, grass);
      assert.ok(v.passes, `after ${view.key}: ${native.describeVerdict(v)}`);
    }
  });

  // Held on the middle of the canvas without moving, a button glides the view along its
  // direction without turning it; how far depends on how long it was held, so the distance
  // is fitted to the picture.
  const holds = [
    { name: 'left', button: 'left', sign: 1 },
    { name: 'right', button: 'right', sign: -1 },
  ];
  for (const hold of holds) {
    it(`glides ${hold.sign > 0 ? 'forward' : 'backward'} while the ${hold.name} button is held`,
      async () => {
        await pages.restartProgram(page);
        await page.evaluate(() => {
          window.contextMenus = [];
          window.addEventListener('contextmenu',
            (e) => window.contextMenus.push(e.defaultPrevented));
        });
        const box = await page.locator('#canvas').boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        const start = await pages.screenshotAtRest(page);
        await page.mouse.down({ button: hold.button });
        // A glide of one small step a frame: at a browser's 60 frames a second, four seconds
        // take the camera some ten units, which the ray cast tells from the start.
        await pages.waitForFramesAfter(page, await pages.framesDrawn(page), 240, pages.startMs);
        await page.mouse.up({ button: hold.button });
        const picture = await pages.screenshotAtRest(page);
        assert.ok(!picture.equals(start), 'the view did not change');
        const fit = native.fitGlide(picture, 0, noise, grass);
        assert.ok(fit.passes, `no glide explains the picture: best ${fit.distance} units, ` +
          `${fit.mismatch} of the pixels differ`);
        assert.ok(fit.distance * hold.sign > 2,
          `glided ${fit.distance} units with the ${hold.name} button`);
        const v = native.judgeScene(picture, 'perspective', noise, grass);
        assert.ok(!v.passes, 'the start view still explains the picture');
        if (hold.button === 'right') {
          // The page keeps the browser's menu away from a right-button hold.
          assert.deepEqual(await page.evaluate(() => window.contextMenus), [true]);
        }
      });
  }

  it('lets a held button go when the page is hidden, which may never hear it come up',
    async () => {
      await pages.restartProgram(page);
      const box = await page.locator('#canvas').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down({ button: 'left' });
      await pages.waitForFramesAfter(page, await pages.framesDrawn(page), 10);
      // As a browser tells a page that it is hidden (another tab, the window minimised).
      await page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { value: true, configurable: true });
        Object.defineProperty(document, 'visibilityState', { value: 'hidden',
          configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      // The frame after the last step shows it; from then on nothing is drawn.
      const picture = await pages.pixelsAtRest(page);
      assert.deepEqual(await pages.overFrames(page, 20), { frames: 0, requests: 0 },
        'frames are drawn while the page is hidden');
      assert.ok((await pages.canvasPixels(page)).rgb.equals(picture.rgb),
        'the view glides on while the page is hidden');
      await page.evaluate(() => {
        delete document.hidden;
        delete document.visibilityState;
      });
      await page.mouse.up({ button: 'left' });
    });
});
