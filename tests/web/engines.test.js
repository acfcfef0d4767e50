// The browser tests' main cases on another engine than chromium's (ENGINE: firefox or webkit,
// see lib/engines.js): noisegen's start picture and key sequences typed, and the same by its
// buttons, byte for byte the native ones; the buttons as the engine's accessibility tree holds
// them; sceneview's start-up lines and start view in both projections; a save in noisegen that
// sceneview then shows, and a reload that keeps it; a save whose page is left at once, stored
// all the same, and the next page started with it; both programs and a link offline after a
// first visit, the server stopped; and a link to noisegen's picture on its page and on the
// side-by-side page, the address kept as keys are typed and the picture by a reload, and a
// link refused with its line.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');

const { noisegenLink, noisegenSequences, refusedLink, savedKeys } = require('./lib/cases');
const engines = require('./lib/engines');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');

const engineName = process.env.ENGINE;
if (!engines.names.includes(engineName)) {
  console.error(`usage: ENGINE=${engines.names.join('|')} node --test engines.test.js`);
  process.exit(2);
}

// Every key with a command has a button; the others have none.
const buttonSequences = noisegenSequences.filter((s) =>
  s.keys !== '' && s.name !== 'keys-without-a-command');

describe(`${engineName}: the pages`, () => {
  let engine;
  let server;
  let expected;

  before(async () => {
    const table = { saved: savedKeys, link: noisegenLink.keys,
      'link-then': noisegenLink.keys + noisegenLink.next };
    for (const s of noisegenSequences) {
      table[s.name] = s.keys;
    }
    expected = native.noisegenPictures(table);
    server = await serve(pages.webDir);
    engine = await engines.launch(engineName);
    console.log(`${engineName} ${engine.version}`);
  });

  after(async () => {
    try {
      await engine?.close();
    } finally {
      await server?.close();
    }
  });

  // A page of the site loaded afresh, its programs running: the programs as freshly started.
  async function open(name) {
    await engine.goto(server.url(name));
    if (name === 'index.html') {
      const pair = { noisegen: engine.frame('noisegen'), sceneview: engine.frame('sceneview') };
      await pages.expectRunning(pair.noisegen, engine);
      await pages.expectRunning(pair.sceneview, engine);
      return pair;
    }
    await pages.expectRunning(engine.top, engine);
    return engine.top;
  }

  // Each key after the frame the program drew for the one before; a button or a typed key.
  async function keysInto(target, keys, press) {
    for (const key of keys) {
      const frames = await pages.framesDrawn(target);
      await press(target, key);
      await pages.waitForFramesAfter(target, frames);
    }
  }
  const typeKeys = (target, keys) => keysInto(target, keys, engine.typeKey);
  const pressButtons = (target, keys) => keysInto(target, keys, engine.pressButton);

  async function expectPicture(target, want) {
    const { width, rgb } = await pages.canvasPixels(target);
    assert.ok(rgb.equals(want), pages.describeDifference(rgb, want, width));
  }

  // The canvas's pixels once they stay the same over two frames the browser shows. This asks
  // nothing of the page but its animation frames, which every engine's driver can wait for
  // (a WebDriver session has no script of its own run before the page's).
  async function settledPixels(target) {
    let previous = await pages.canvasPixels(target);
    for (let tries = 0; tries < 50; tries++) {
      await target.evaluate(() => new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const current = await pages.canvasPixels(target);
      if (current.rgb.equals(previous.rgb)) {
        return current;
      }
      previous = current;
    }
    throw new Error('the picture does not come to rest');
  }

  // sceneview's picture once it has come to rest, judged by the native scene tests' ray cast.
  async function judge(target, projection, noise, grass) {
    const { width, height, rgb } = await settledPixels(target);
    assert.deepEqual([width, height], [640, 480]);
    return native.judgeScene(rgb, projection, noise, grass);
  }

  it('starts noisegen with its title and the native picture', async () => {
    const page = await open('noisegen.html');
    assert.equal(await engine.title(page), 'Perlin Noise Generator');
    await expectPicture(page, expected.start.rgb);
  });

  // Early in the run: in Firefox each look-up in the accessibility tree takes longer with
  // every page the tab has loaded (some 20 s for these after a dozen loads, 2 s after one).
  it('has a button for each of noisegen\'s keys, by role and a name of its own', async () => {
    const page = await open('noisegen.html');
    const buttons = await engine.buttons(page);
    const keys = new Set([...buttonSequences.map((s) => s.keys).join(''), ...savedKeys]);
    for (const key of keys) {
      const mine = buttons.filter((b) => b.key === key);
      assert.equal(mine.length, 1,
        `${mine.length} buttons show ${key}: ${JSON.stringify(buttons)}`);
      assert.ok(mine[0].name, `the button ${key} has no accessible name`);
      assert.notEqual(mine[0].name, key, `the button ${key} is named by its key alone`);
    }
    const names = buttons.filter((b) => keys.has(b.key)).map((b) => b.name);
    assert.equal(new Set(names).size, names.length, `names shared: ${names.join(', ')}`);
  });

  for (const s of noisegenSequences.filter((c) => c.keys !== '')) {
    it(`shows noisegen's native picture after "${s.keys}" typed`, async () => {
      const page = await open('noisegen.html');
      await typeKeys(page, s.keys);
      await expectPicture(page, expected[s.name].rgb);
    });
  }

  for (const s of buttonSequences) {
    it(`shows noisegen's native picture after "${s.keys}" by its buttons`, async () => {
      const page = await open('noisegen.html');
      await pressButtons(page, s.keys);
      await expectPicture(page, expected[s.name].rgb);
    });
  }

  it('starts sceneview with the native lines and start view, in both projections',
    async () => {
      const page = await open('sceneview.html');
      const noise = await pages.pageFile(page, pages.folder.noise);
      const grass = await pages.pageFile(page, pages.folder.grass);
      assert.ok(noise && grass, 'the folder lacks Noise.bmp or Grass.bmp');
      assert.equal(await pages.waitForLogLines(page, 2),
        native.sceneLines({ 'Noise.bmp': noise, 'Grass.bmp': grass }));
      assert.equal(await engine.title(page), 'Perspective Projection');
      let v = await judge(page, 'perspective', noise, grass);
      assert.ok(v.passes, `perspective: ${native.describeVerdict(v)}`);
      await typeKeys(page, 'o');
      await page.waitForFunction(() => document.title === 'Ortho Projection', null,
        { timeout: pages.eventMs });
      v = await judge(page, 'ortho', noise, grass);
      assert.ok(v.passes, `ortho: ${native.describeVerdict(v)}`);
    });

  it('shows a picture saved in noisegen on sceneview\'s boxes, also after a reload',
    async () => {
      const { noisegen, sceneview } = await open('index.html');
      const grass = pages.shipped('Grass.bmp');
      const noiseBefore = await pages.pageFile(sceneview, pages.folder.noise);
      const restarts = Number(await engine.top.evaluate(() =>
        document.documentElement.dataset.sceneviewRestarts));
      await typeKeys(noisegen, savedKeys);
      await pages.waitForCount(engine.top, 'sceneviewRestarts', restarts + 1);
      await pages.expectRunning(sceneview, engine);
      assert.equal(await pages.waitForLogLines(sceneview, 2),
        'Loading cube texture... Success\nLoading ground texture... Success\n');
      const saved = expected.saved.bmp;
      let v = await judge(sceneview, 'perspective', saved, grass);
      assert.ok(v.passes, `with the saved picture: ${native.describeVerdict(v)}`);
      v = await judge(sceneview, 'perspective', noiseBefore, grass);
      assert.ok(!v.passes, 'the texture from before the save explains the picture');

      await engine.reload();
      const reopened = { noisegen: engine.frame('noisegen'), sceneview: engine.frame('sceneview') };
      await pages.expectRunning(reopened.noisegen, engine);
      await pages.expectRunning(reopened.sceneview, engine);
      const stored = (await pages.storedFiles(engine.top))[pages.folder.noise];
      assert.ok(stored && stored.equals(saved), 'the stored Noise.bmp is not the saved one');
      assert.ok((await pages.pageFile(reopened.sceneview, pages.folder.noise)).equals(saved));
      v = await judge(reopened.sceneview, 'perspective', saved, grass);
      assert.ok(v.passes, `after the reload: ${native.describeVerdict(v)}`);
      // noisegen shows the picture the page's address names: the keys before the save.
      await expectPicture(reopened.noisegen, expected.saved.rgb);
    });

  // The page is left in the task of the save itself, before the browser has answered its
  // write: a page the browser keeps for going back is frozen with what it had under way.
  it('stores a save made as its page is left, and the next page starts with it', async () => {
    const page = await open('noisegen.html');
    const picture = expected.turbulence.bmp;
    const before = (await pages.storedFiles(engine.top))[pages.folder.noise];
    assert.ok(before && !before.equals(picture), 'the folder holds the picture before its save');
    await typeKeys(page, '1');
    await page.evaluate(() => {
      document.querySelector('button.key[data-key="s"]').click();
      location.assign('about:blank');
    });
    const sceneview = await open('sceneview.html');
    const stored = (await pages.storedFiles(engine.top))[pages.folder.noise];
    assert.ok(stored && stored.equals(picture), 'the stored Noise.bmp is not the save');
    assert.ok((await pages.pageFile(sceneview, pages.folder.noise)).equals(picture));
  });

  // A fresh load of an address with a fragment, not a move within the page already shown.
  async function openLink(name, hash) {
    await engine.goto('about:blank');
    await engine.goto(server.url(name + hash));
    const target = name === 'index.html' ? engine.frame('noisegen') : engine.top;
    await pages.expectRunning(target, engine);
    return target;
  }
  const hashOf = () => engine.top.evaluate(() => location.hash);

  for (const name of ['noisegen.html', 'index.html']) {
    it(`opens a link's native picture on ${name}, keeps the keys typed and a reload the picture`,
      async () => {
        let noisegen = await openLink(name, noisegenLink.hash);
        await expectPicture(noisegen, expected.link.rgb);
        await typeKeys(noisegen, noisegenLink.next + 's');
        await engine.top.waitForFunction((hash) => location.hash === hash,
          noisegenLink.hash + noisegenLink.next, { timeout: pages.eventMs });
        await engine.reload();
        noisegen = name === 'index.html' ? engine.frame('noisegen') : engine.top;
        await pages.expectRunning(noisegen, engine);
        await expectPicture(noisegen, expected['link-then'].rgb);
        assert.equal(await hashOf(), noisegenLink.hash + noisegenLink.next);
      });
  }

  it('refuses a link it cannot use with one line, and shows the start picture', async () => {
    const page = await openLink('noisegen.html', refusedLink.hash);
    await expectPicture(page, expected.start.rgb);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.notice')]
      .filter((n) => !n.hidden).map((n) => n.textContent)), [refusedLink.line]);
  });

  // Both engines keep the site with its service worker under automation here, on 127.0.0.1.
  it('shows both programs offline after a first visit, the server stopped', async () => {
    await open('index.html');
    assert.equal(await pages.waitForData(engine.top, 'offline',
      ['ready', 'refused', 'unavailable'], pages.startMs), 'ready');
    const port = server.port;
    await server.close();
    server = null;
    try {
      await engine.reload();
      // The page is the worker's, and nothing comes from the server: what the site does not
      // keep cannot be had.
      assert.equal(await engine.top.evaluate(() => Boolean(navigator.serviceWorker.controller)),
        true);
      assert.equal(await engine.top.evaluate(() => fetch('not-in-the-site.txt').then(
        (r) => `answered ${r.status}`, () => 'refused')), 'refused');
      const noisegen = engine.frame('noisegen');
      const sceneview = engine.frame('sceneview');
      await pages.expectRunning(noisegen, engine);
      await pages.expectRunning(sceneview, engine);
      await expectPicture(noisegen, expected.start.rgb);
      await typeKeys(noisegen, '1');
      await expectPicture(noisegen, expected.turbulence.rgb);
      assert.equal(await pages.waitForLogLines(sceneview, 2),
        'Loading cube texture... Success\nLoading ground texture... Success\n');
      // A link, opened afresh from the kept site.
      await engine.goto('about:blank');
      await engine.goto(`http://127.0.0.1:${port}/noisegen.html${noisegenLink.hash}`);
      await pages.expectRunning(engine.top, engine);
      await expectPicture(engine.top, expected.link.rgb);
    } finally {
      server = await serve(pages.webDir, { port });
    }
  });
});
