// The gaps of emscripten's GLUT and GL emulation that web/glut_gaps.js fills, one test each:
// what the program asks for, shown in the browser as the native program shows it.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');

const { bmpOf } = require('./lib/bmp');
const { launch } = require('./lib/browser');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');
const touch = require('./lib/touch');

// The title a page's own HTML gives it, before any program sets one.
async function htmlTitle(context, server, name) {
  const html = await (await context.request.get(server.url(name))).text();
  return /<title>([^<]*)<\/title>/.exec(html)[1];
}

describe('the glue module\'s gaps', () => {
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

  it('glutCreateWindow: the window\'s title is the page\'s', async () => {
    const page = await pages.openProgram(browser.context, server, 'noisegen');
    assert.notEqual(await htmlTitle(browser.context, server, 'noisegen.html'),
      'Perlin Noise Generator');
    assert.equal(await page.title(), 'Perlin Noise Generator');
    await page.close();
  });

  it('glutSetWindowTitle: the projection\'s title follows o and p', async () => {
    const page = await pages.openProgram(browser.context, server, 'sceneview');
    assert.notEqual(await htmlTitle(browser.context, server, 'sceneview.html'),
      'Perspective Projection');
    assert.equal(await page.title(), 'Perspective Projection');
    for (const [key, title] of [['o', 'Ortho Projection'], ['p', 'Perspective Projection']]) {
      await pages.pressKey(page, page, key);
      await page.waitForFunction((t) => document.title === t, title, { timeout: pages.eventMs });
    }
    await page.close();
  });

  describe('the scene\'s drawing', () => {
    let page;
    let picture;

    before(async () => {
      page = await pages.openProgram(browser.context, server, 'sceneview');
      picture = await pages.screenshotAtRest(page);
    });

    after(async () => {
      await page?.close();
    });

    it('gluLookAt: the view is the camera\'s, as the ray cast from the start pose sees it',
      () => {
        const v = native.judgeScene(picture, 'perspective', noise, grass);
        assert.ok(v.passes, native.describeVerdict(v));
      });

    it('glTexEnvf: the texture modes are taken, with no complaint on the console', () => {
      assert.deepEqual(page.consoleLines.filter((l) => /glTexEnvf/.test(l)), []);
      // GL_REPLACE: the ground is its texture itself, not the last box's colour times it.
      const v = native.judgeScene(picture, 'perspective', noise, grass);
      assert.ok(v.judgedPerOwner[1] > 1000);
      assert.ok(v.passes, native.describeVerdict(v));
    });

    it('GL_BLEND: each box is its colour times one minus the texel, not plain', () => {
      const plain = native.judgeScene(picture, 'perspective', null, grass);
      assert.ok(!plain.passes, 'the boxes show their plain colours');
      const blended = native.judgeScene(picture, 'perspective', noise, grass);
      assert.ok(blended.passes, native.describeVerdict(blended));
    });
  });

  it('a texture name without an image: the ground drawn untextured, in box five\'s colour',
    async () => {
      const page = await pages.openProgram(browser.context, server, 'sceneview');
      // A picked Grass.bmp that sceneview refuses leaves the ground's texture name without
      // an image for that run.
      await page.locator('#pick-grass').setInputFiles({
        name: 'not-a-picture.bmp',
        mimeType: 'image/bmp',
        buffer: Buffer.from('not a picture\n'),
      });
      assert.equal(await pages.waitForData(page, 'pick', ['kept', 'refused'], pages.startMs),
        'refused');
      await pages.expectRunning(page);
      const v = native.judgeScene(await pages.screenshotAtRest(page), 'perspective', noise, null);
      assert.ok(v.passes, native.describeVerdict(v));
      await page.close();
    });

  it('a repeating texture whose sides are not powers of two: the boxes carry it', async () => {
    const page = await pages.openProgram(browser.context, server, 'sceneview');
    // 100 x 60 texels in squares of ten, black and white.
    const checker = bmpOf(100, 60, (x, y) =>
      ((Math.floor(x / 10) + Math.floor(y / 10)) % 2 === 0 ? [255, 255, 255] : [0, 0, 0]));
    await page.locator('#pick-noise').setInputFiles({
      name: 'checker.bmp',
      mimeType: 'image/bmp',
      buffer: checker,
    });
    assert.equal(await pages.waitForData(page, 'pick', ['kept', 'refused'], pages.startMs),
      'kept');
    await pages.expectRunning(page);
    const picture = await pages.screenshotAtRest(page);
    const v = native.judgeScene(picture, 'perspective', checker, grass);
    assert.ok(v.passes, native.describeVerdict(v));
    assert.ok(!native.judgeScene(picture, 'perspective', null, grass).passes,
      'the boxes show their plain colours');
    // The shipped textures again, for whatever runs next in this browser.
    await page.locator('#reset').click();
    await page.waitForFunction(() => document.documentElement.dataset.pick === undefined &&
      document.documentElement.dataset.state === 'running', null, { timeout: pages.startMs });
    await page.close();
  });

  it('a drag: the view turns after the pointer\'s new position', async () => {
    const page = await pages.openProgram(browser.context, server, 'sceneview');
    const box = await page.locator('#canvas').boundingBox();
    const start = await pages.screenshotAtRest(page);
    // Both buttons held: a turn without a glide. One move 40 pixels to the right turns the
    // camera by look(-40, 0), 0.4 radian to the right.
    await page.mouse.move(box.x + 320, box.y + 240);
    await page.mouse.down({ button: 'left' });
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(box.x + 360, box.y + 240, { steps: 1 });
    await page.mouse.up({ button: 'right' });
    await page.mouse.up({ button: 'left' });
    const picture = await pages.screenshotAtRest(page);
    assert.ok(!picture.equals(start), 'the view did not turn');
    const turned = native.fitGlide(picture, -0.4, noise, grass);
    assert.ok(turned.passes, `no pose turned by 0.4 radian explains the picture: best ` +
      `${turned.distance} units, ${turned.mismatch} of the pixels differ`);
    assert.ok(!native.fitGlide(picture, 0, noise, grass).passes, 'an unturned view explains it');
    await page.close();
  });

  it('a letter is the character the browser gives, as Caps Lock types capitals', async () => {
    const expected = native.noisegenPictures({ lessRed: 'RRR' });
    const page = await pages.openProgram(browser.context, server, 'noisegen');
    // With Caps Lock on, R arrives without Shift held.
    await page.locator('#canvas').focus();
    for (let i = 0; i < 3; i++) {
      const before = await pages.framesDrawn(page);
      await page.keyboard.press('R');
      await pages.waitForFramesAfter(page, before);
    }
    const { rgb } = await pages.canvasPixels(page);
    assert.ok(rgb.equals(expected.lessRed.rgb),
      pages.describeDifference(rgb, expected.lessRed.rgb, 256));
    await page.close();
  });

  it('touch on a touch screen: GLUT holds no left button of its own for a finger',
    async () => {
      const touchBrowser = await launch({ hasTouch: true });
      try {
        const page = await pages.openProgram(touchBrowser.context, server, 'sceneview');
        const fingers = await touch.fingers(page);
        // A second finger lets go of the drag the first one began (page.js); GLUT would
        // take it for the left button held, and glide.
        const first = await touch.middleOf(page.locator('#canvas'), 1);
        await fingers.down([first]);
        await fingers.down([first, { ...first, id: 2, y: first.y + 60 }]);
        // Nothing held, so nothing drawn, as long as the fingers stay.
        const still = await pages.pixelsAtRest(page);
        assert.deepEqual(await pages.overFrames(page, 30), { frames: 0, requests: 0 });
        assert.ok((await pages.canvasPixels(page)).rgb.equals(still.rgb),
          'the view glides under two fingers held still');
        await fingers.up();
      } finally {
        await touchBrowser.close();
      }
    });

  it('the idle callback: one glide step for each frame shown, as on the desktop', async () => {
    const page = await pages.openProgram(browser.context, server, 'sceneview');
    const box = await page.locator('#canvas').boundingBox();
    await page.mouse.move(box.x + 320, box.y + 240);
    await pages.screenshotAtRest(page);
    await page.mouse.down({ button: 'left' });
    const down = await pages.framesDrawn(page);
    await pages.waitForFramesAfter(page, down, 200, pages.startMs);
    await page.mouse.up({ button: 'left' });
    const up = await pages.framesDrawn(page);
    const fit = native.fitGlide(await pages.screenshotAtRest(page), 0, noise, grass);
    assert.ok(fit.passes, `no glide explains the picture: best ${fit.distance} units`);
    // The documented step is 0.05 units a frame. Poses a unit or so apart differ in few
    // pixels, so the fit is good to about a tenth here; a timer of its own would have
    // glided several times as far.
    const step = 0.05;
    const frames = up - down;
    assert.ok(fit.distance > 0.75 * step * frames && fit.distance < 1.25 * step * frames,
      `glided ${fit.distance} units in ${frames} frames`);
    await page.close();
  });
});
