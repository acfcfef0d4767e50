// Bad surroundings: storage that the browser refuses, a picked file that is no BMP the
// programs take, and a browser without WebGL. Each gets its one clear answer, and nothing
// that was in the folder is lost.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, describe, it } = require('node:test');

const { bmpHeader } = require('./lib/bmp');
const { launch } = require('./lib/browser');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');

const storageLine = 'saved pictures last only until the page is closed.';

// The text of every notice that a person sees on the page or in its frames.
async function visibleNotices(page) {
  const texts = [];
  for (const frame of page.frames()) {
    for (const notice of await frame.locator('.notice:visible').all()) {
      texts.push((await notice.textContent()).trim());
    }
  }
  return texts;
}

let server;
let expected;
let shippedNoise;
let shippedGrass;

before(async () => {
  expected = native.noisegenPictures({ start: '', marble: '2s' });
  shippedNoise = pages.shipped('Noise.bmp');
  shippedGrass = pages.shipped('Grass.bmp');
  server = await serve(pages.webDir);
});

after(async () => {
  await server?.close();
});

// The browser refusing to keep anything, two ways; the init script runs in every frame
// before the page's own scripts.
const refusals = [
  {
    name: 'IndexedDB unavailable',
    script: () => {
      Object.defineProperty(window, 'indexedDB', { value: undefined, configurable: true });
    },
  },
  {
    name: 'quota full: every write throws',
    script: () => {
      IDBObjectStore.prototype.put = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    },
  },
  {
    name: 'quota full: every write refused',
    script: () => {
      // What a full quota does to a write when it commits: its transaction is aborted and
      // nothing is kept.
      const put = IDBObjectStore.prototype.put;
      IDBObjectStore.prototype.put = function (...args) {
        const request = put.apply(this, args);
        this.transaction.abort();
        return request;
      };
    },
  },
];

describe('storage refused', () => {
  for (const refusal of refusals) {
    it(`${refusal.name}: both programs run, one line says so, a save lasts while the page is open`,
      async () => {
        const browser = await launch();
        try {
          await browser.context.addInitScript(refusal.script);
          const page = await browser.context.newPage();
          pages.watchConsole(page);
          await page.goto(server.url('index.html'));
          const noisegen = page.frame({ name: 'noisegen' });
          const sceneview = page.frame({ name: 'sceneview' });
          await pages.expectRunning(noisegen, page);
          await pages.expectRunning(sceneview, page);
          await pages.waitForData(page, 'storage', 'refused');

          const notices = await visibleNotices(page);
          assert.equal(notices.length, 1, `notices: ${JSON.stringify(notices)}`);
          assert.ok(notices[0].endsWith(storageLine), notices[0]);
          assert.equal(notices[0].split('\n').length, 1);

          const shown = (await pages.canvasPixels(noisegen)).rgb;
          assert.ok(shown.equals(expected.start.rgb),
            pages.describeDifference(shown, expected.start.rgb, 256));
          assert.equal(await pages.waitForLogLines(sceneview, 2),
            'Loading cube texture... Success\nLoading ground texture... Success\n');
          let v = native.judgeScene(await pages.screenshotAtRest(sceneview), 'perspective',
            shippedNoise, shippedGrass);
          assert.ok(v.passes, native.describeVerdict(v));

          // A save is still offered, and sceneview starts again with it.
          const download = page.waitForEvent('download');
          await pages.typeKeys(page, noisegen, '2s');
          const offered = fs.readFileSync(await (await download).path());
          assert.ok(offered.equals(expected.marble.bmp), 'the download is not saveBMP\'s bytes');
          await pages.waitForCount(page, 'sceneviewRestarts', 1);
          await pages.expectRunning(sceneview, page);
          v = native.judgeScene(await pages.screenshotAtRest(sceneview), 'perspective',
            expected.marble.bmp, shippedGrass);
          assert.ok(v.passes, `after the save: ${native.describeVerdict(v)}`);
          assert.equal((await visibleNotices(page)).length, 1);

          // A program's page of its own says it on its own.
          const alone = await browser.context.newPage();
          pages.watchConsole(alone);
          await alone.goto(server.url('noisegen.html'));
          await pages.expectRunning(alone);
          await pages.waitForData(alone, 'storage', 'refused');
          const own = await visibleNotices(alone);
          assert.equal(own.length, 1, `notices: ${JSON.stringify(own)}`);
          assert.ok(own[0].endsWith(storageLine), own[0]);
        } finally {
          await browser.close();
        }
      });
  }
});

// Files that sceneview does not take, each picked for one texture.
const badPicks = [
  { name: 'text', slot: 'noise', bytes: () => Buffer.from('This is not a picture.\n') },
  { name: 'truncated', slot: 'noise', bytes: () => shippedNoise.subarray(0, 1000) },
  {
    name: 'oversize header',
    slot: 'noise',
    // 70,000 x 70,000 pixels of three bytes do not fit in 32 bits.
    bytes: () => Buffer.concat([bmpHeader({ width: 70000, height: 70000, pixelBytes: 0 }),
      Buffer.alloc(64)]),
  },
  {
    name: '32-bit',
    slot: 'noise',
    bytes: () => Buffer.concat([bmpHeader({ width: 2, height: 2, bitCount: 32, pixelBytes: 16 }),
      Buffer.alloc(16, 0x80)]),
  },
  {
    name: '32-bit',
    slot: 'grass',
    bytes: () => Buffer.concat([bmpHeader({ width: 2, height: 2, bitCount: 32, pixelBytes: 16 }),
      Buffer.alloc(16, 0x80)]),
  },
];

const slots = {
  noise: { input: '#pick-noise', file: 'Noise.bmp', path: pages.folder.noise },
  grass: { input: '#pick-grass', file: 'Grass.bmp', path: pages.folder.grass },
};

describe('picked files', () => {
  let browser;
  let page;

  before(async () => {
    browser = await launch();
    page = await pages.openProgram(browser.context, server, 'sceneview');
  });

  after(async () => {
    await browser?.close();
  });

  // Picks a file for a slot; the page starts sceneview again to try it, and says whether
  // it kept it.
  async function pick(slot, bytes) {
    await page.locator(slots[slot].input).setInputFiles({
      name: 'picked.bmp',
      mimeType: 'image/bmp',
      buffer: bytes,
    });
    const verdict = await pages.waitForData(page, 'pick', ['kept', 'refused'], pages.startMs);
    await pages.expectRunning(page);
    return verdict;
  }

  for (const c of badPicks) {
    it(`${c.name} for ${slots[c.slot].file}: the native line, plain colour, the folder unchanged`,
      async () => {
        await page.reload();
        await pages.expectRunning(page);
        const storedBefore = await pages.storedFiles(page);
        const bytes = c.bytes();
        assert.equal(await pick(c.slot, bytes), 'refused');

        const files = { 'Noise.bmp': shippedNoise, 'Grass.bmp': shippedGrass };
        files[slots[c.slot].file] = bytes;
        const log = await pages.waitForLogLines(page, 2);
        assert.equal(log, native.sceneLines(files));
        assert.notEqual(log.split('\n').filter((l) => l.endsWith('Success')).length, 2);

        const v = native.judgeScene(await pages.screenshotAtRest(page), 'perspective',
          c.slot === 'noise' ? null : shippedNoise, c.slot === 'grass' ? null : shippedGrass);
        const plain = c.slot === 'noise' ? 'boxes' : 'ground';
        assert.ok(v.passes, `plain ${plain}: ${native.describeVerdict(v)}`);

        const storedAfter = await pages.storedFiles(page);
        assert.deepEqual(Object.keys(storedAfter).sort(), Object.keys(storedBefore).sort());
        for (const [file, was] of Object.entries(storedBefore)) {
          assert.ok(storedAfter[file].equals(was), `${file} changed`);
        }
        assert.ok((await pages.pageFile(page, slots[c.slot].path))
          .equals(storedBefore[slots[c.slot].path]));
      });
  }

  it('keeps a BMP it takes, and the shipped ones come back on reset', async () => {
    await page.reload();
    await pages.expectRunning(page);
    assert.equal(await pick('noise', expected.marble.bmp), 'kept');
    assert.equal(await pages.waitForLogLines(page, 2),
      'Loading cube texture... Success\nLoading ground texture... Success\n');
    let v = native.judgeScene(await pages.screenshotAtRest(page), 'perspective',
      expected.marble.bmp, shippedGrass);
    assert.ok(v.passes, `with the picked file: ${native.describeVerdict(v)}`);
    assert.ok((await pages.storedFiles(page))[pages.folder.noise].equals(expected.marble.bmp));

    await page.locator('#reset').click();
    await page.waitForURL(/sceneview\.html/);
    await page.waitForFunction(() => document.documentElement.dataset.pick === undefined &&
      document.documentElement.dataset.state === 'running', null, { timeout: pages.startMs });
    const stored = await pages.storedFiles(page);
    assert.ok(stored[pages.folder.noise].equals(shippedNoise));
    assert.ok(stored[pages.folder.grass].equals(shippedGrass));
    v = native.judgeScene(await pages.screenshotAtRest(page), 'perspective', shippedNoise,
      shippedGrass);
    assert.ok(v.passes, `after the reset: ${native.describeVerdict(v)}`);
  });
});

describe('no WebGL', () => {
  let browser;

  before(async () => {
    browser = await launch({ args: ['--disable-webgl', '--disable-3d-apis'] });
  });

  after(async () => {
    await browser?.close();
  });

  const programs = [
    { page: 'noisegen.html', frames: [null] },
    { page: 'sceneview.html', frames: [null] },
    { page: 'index.html', frames: ['noisegen', 'sceneview'] },
  ];
  for (const p of programs) {
    it(`${p.page}: one message in place of each canvas`, async () => {
      const page = await browser.context.newPage();
      await page.goto(server.url(p.page));
      for (const name of p.frames) {
        const target = name ? page.frame({ name }) : page;
        assert.equal(await pages.waitUntilStarted(target), 'no-webgl');
        assert.equal(await target.locator('#canvas').count(), 0);
        const messages = await target.locator('.notice:visible').allTextContents();
        assert.equal(messages.length, 1, JSON.stringify(messages));
        assert.match(messages[0], /WebGL/);
      }
      await page.close();
    });
  }
});
