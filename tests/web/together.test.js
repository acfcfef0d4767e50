// The side-by-side page: keys go to the program whose canvas has the focus, each frame keeps
// its program's title, a save in noisegen starts sceneview again with the picture just saved
// on its boxes, and after a reload the folder and both programs still have it, with only a
// missing file seeded again, and noisegen the picture the address names; what a page left
// with files not yet stored noted is taken where it is newer; sceneview runs there even when
// noisegen never draws.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');

const { launch } = require('./lib/browser');
const { savedKeys } = require('./lib/cases');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');

describe('side-by-side page', () => {
  let browser;
  let server;
  let page;
  let expected;
  let shippedNoise;
  let grass;

  before(async () => {
    expected = native.noisegenPictures({ start: '', turbulence: '1', saved: savedKeys });
    shippedNoise = pages.shipped('Noise.bmp');
    grass = pages.shipped('Grass.bmp');
    server = await serve(pages.webDir);
    browser = await launch();
    page = await browser.context.newPage();
    pages.watchConsole(page);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // Loads (or reloads) index.html and waits until both programs run.
  async function openPair(reload) {
    if (reload) {
      await page.reload();
    } else {
      await page.goto(server.url('index.html'));
    }
    const noisegen = page.frame({ name: 'noisegen' });
    const sceneview = page.frame({ name: 'sceneview' });
    assert.ok(noisegen && sceneview, 'index.html lacks the frames noisegen and sceneview');
    await pages.expectRunning(noisegen, page);
    await pages.expectRunning(sceneview, page);
    return { noisegen, sceneview };
  }

  async function caption(program) {
    return page.locator(`#title-${program}`).textContent();
  }

  it('gives the keys to the focused canvas and each frame its program\'s title', async () => {
    const fetched = [];
    const onRequest = (request) => fetched.push(request.url());
    page.on('request', onRequest);
    const { noisegen, sceneview } = await openPair(false);
    page.off('request', onRequest);
    // Everything the pair needs comes from the folder's own server.
    const elsewhere = fetched.filter((url) => !url.startsWith(`${server.origin}/`) &&
      !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(elsewhere, []);
    assert.ok(fetched.some((url) => url.endsWith('/sceneview.wasm')), fetched.join(' '));

    await page.waitForFunction(() =>
      document.getElementById('title-noisegen').textContent === 'Perlin Noise Generator' &&
      document.getElementById('title-sceneview').textContent === 'Perspective Projection',
    null, { timeout: pages.eventMs });

    // 1 into noisegen: turbulence there, sceneview untouched.
    await pages.typeKeys(page, noisegen, '1');
    let shown = (await pages.canvasPixels(noisegen)).rgb;
    assert.ok(shown.equals(expected.turbulence.rgb),
      pages.describeDifference(shown, expected.turbulence.rgb, 256));
    assert.equal(await sceneview.title(), 'Perspective Projection');

    // o into sceneview: its projection and title change, noisegen draws nothing new (o
    // would have added an octave there).
    const noisegenFrames = await pages.framesDrawn(noisegen);
    const before = await pages.framesDrawn(sceneview);
    await pages.pressKey(page, sceneview, 'o');
    await pages.waitForFramesAfter(sceneview, before);
    await sceneview.waitForFunction(() => document.title === 'Ortho Projection', null,
      { timeout: pages.eventMs });
    await page.waitForFunction(() =>
      document.getElementById('title-sceneview').textContent === 'Ortho Projection',
    null, { timeout: pages.eventMs });
    const v = native.judgeScene(await pages.screenshotAtRest(sceneview), 'ortho', shippedNoise,
      grass);
    assert.ok(v.passes, native.describeVerdict(v));
    assert.equal(await pages.framesDrawn(noisegen), noisegenFrames);
    shown = (await pages.canvasPixels(noisegen)).rgb;
    assert.ok(shown.equals(expected.turbulence.rgb), 'noisegen\'s picture changed');
    assert.equal(await caption('noisegen'), 'Perlin Noise Generator');
  });

  it('shows a picture saved in noisegen on sceneview\'s boxes, also after a reload', async () => {
    const { noisegen, sceneview } = await openPair(false);
    const before = await pages.screenshotAtRest(sceneview);
    let v = native.judgeScene(before, 'perspective', shippedNoise, grass);
    assert.ok(v.passes, `before the save: ${native.describeVerdict(v)}`);

    const restarts = Number(await page.evaluate(() =>
      document.documentElement.dataset.sceneviewRestarts));
    await pages.typeKeys(page, noisegen, savedKeys);
    await pages.waitForCount(page, 'sceneviewRestarts', restarts + 1);
    await pages.expectRunning(sceneview, page);
    assert.equal(await pages.waitForLogLines(sceneview, 2),
      'Loading cube texture... Success\nLoading ground texture... Success\n');

    const saved = expected.saved.bmp;
    const afterSave = await pages.screenshotAtRest(sceneview);
    assert.ok(!afterSave.equals(before), 'sceneview shows what it showed before the save');
    v = native.judgeScene(afterSave, 'perspective', saved, grass);
    assert.ok(v.passes, `with the saved picture: ${native.describeVerdict(v)}`);
    v = native.judgeScene(afterSave, 'perspective', shippedNoise, grass);
    assert.ok(!v.passes, 'the shipped texture explains the picture after the save');
    assert.ok((await pages.pageFile(sceneview, pages.folder.noise)).equals(saved));

    // A missing file is seeded again at the next start; one that is there never is.
    await pages.deleteStoredFile(page, pages.folder.grass);
    const reopened = await openPair(true);
    const storedFiles = await pages.storedFiles(page);
    const stored = storedFiles[pages.folder.noise];
    assert.ok(stored && stored.equals(saved), 'the stored Noise.bmp is not the saved one');
    assert.ok(storedFiles[pages.folder.grass]?.equals(grass), 'Grass.bmp was not seeded again');
    assert.ok((await pages.pageFile(reopened.noisegen, pages.folder.noise)).equals(saved));
    assert.ok((await pages.pageFile(reopened.sceneview, pages.folder.noise)).equals(saved));
    v = native.judgeScene(await pages.screenshotAtRest(reopened.sceneview), 'perspective', saved,
      grass);
    assert.ok(v.passes, `after the reload: ${native.describeVerdict(v)}`);
    // noisegen shows the picture the page's address names: the keys before the save.
    assert.equal(await page.evaluate(() => location.hash), '#keys=' + savedKeys.slice(0, -1));
    const shown = (await pages.canvasPixels(reopened.noisegen)).rgb;
    assert.ok(shown.equals(expected.saved.rgb),
      pages.describeDifference(shown, expected.saved.rgb, 256));
  });

  // What a page left with files not yet stored noted (as WebKit's back-forward cache leaves
  // them): a texture newer than the folder's is taken and stored; an older one, a file that
  // is not a texture and an entry that cannot be read are not; none of them stays noted.
  it('takes from the note of a page left unstored what is newer than the folder, once',
    async () => {
      const { noisegen } = await openPair(false);
      const storedBefore = await pages.storedFiles(page);
      const turbulence = expected.turbulence.bmp;
      assert.ok(!storedBefore[pages.folder.noise].equals(turbulence));
      const elsewhere = '/noisescene/Elsewhere.bmp';
      await noisegen.evaluate(({ folder, elsewhere, data }) => {
        const now = Date.now();
        localStorage.setItem(folder.note, JSON.stringify({
          [folder.noise]: { time: now, data },
          [folder.grass]: { time: 0, data },
          [elsewhere]: { time: now, data },
          '/noisescene/Textures/Other.bmp': { time: now, data },
          [folder.noise.replace('Noise', 'Unreadable')]: { time: now, data: '*' },
        }));
      }, { folder: pages.folder, elsewhere, data: turbulence.toString('base64') });

      const reopened = await openPair(true);
      const stored = await pages.storedFiles(page);
      assert.ok(stored[pages.folder.noise]?.equals(turbulence), 'the noted Noise.bmp is not stored');
      assert.ok(stored[pages.folder.grass].equals(storedBefore[pages.folder.grass]),
        'an older noted Grass.bmp replaced the folder\'s');
      assert.deepEqual(Object.keys(stored).sort(), Object.keys(storedBefore).sort());
      for (const frame of [reopened.noisegen, reopened.sceneview]) {
        assert.ok((await pages.pageFile(frame, pages.folder.noise)).equals(turbulence));
        assert.ok((await pages.pageFile(frame, pages.folder.grass)).equals(grass));
        assert.equal(await pages.pageFile(frame, elsewhere), null);
      }
      assert.equal(await page.evaluate((key) => localStorage.getItem(key), pages.folder.note),
        null);
      const v = native.judgeScene(await pages.screenshotAtRest(reopened.sceneview),
        'perspective', turbulence, grass);
      assert.ok(v.passes, `with the noted picture: ${native.describeVerdict(v)}`);
    });

  // Here sceneview starts once noisegen has drawn its first picture (web/page/turn.js): a
  // noisegen that never draws one, its program never loaded, must not keep sceneview from
  // running.
  it('runs sceneview when noisegen never draws', async () => {
    const fresh = await launch();
    try {
      const tab = await fresh.context.newPage();
      pages.watchConsole(tab);
      await tab.route('**/noisegen.js', (route) => route.abort());
      await tab.goto(server.url('index.html'));
      const noisegen = tab.frame({ name: 'noisegen' });
      const sceneview = tab.frame({ name: 'sceneview' });
      await pages.expectRunning(sceneview, tab);
      assert.equal(await pages.framesDrawn(noisegen), 0);
    } finally {
      await fresh.close();
    }
  });
});
