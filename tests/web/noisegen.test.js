// noisegen's page: the canvas after each key sequence of a table, typed into a freshly
// started noisegen, is the native picture for those keys byte for byte; the start picture
// saves to the pinned file; `s` stores the native saveBMP bytes in the shared folder and
// offers the same bytes as a download.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');

const { launch } = require('./lib/browser');
const { noisegenSequences: sequences } = require('./lib/cases');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');

// Each s stores the picture of the keys before it; a later s replaces the file.
const saves = [
  { name: 'start', keys: 's' },
  { name: 'marble-less-red', keys: 'RRR2s' },
  { name: 'two-saves', keys: '1s2s' },
];

// The pin of the start-up Noise.bmp that the native tests hold every build to.
const pinnedSha256 = fs
  .readFileSync(path.join(native.root, 'tests', 'noisegen', 'default_bmp.sha256'), 'utf8')
  .trim();

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// The keys up to and including each s.
function savedPrefixes(keys) {
  const prefixes = [];
  for (let i = 0; i < keys.length; i++) {
    if (keys[i] === 's') {
      prefixes.push(keys.slice(0, i + 1));
    }
  }
  return prefixes;
}

describe('noisegen page', () => {
  let browser;
  let server;
  let page;
  let expected;

  before(async () => {
    const table = {};
    for (const s of sequences) {
      table[s.name] = s.keys;
    }
    for (const s of saves) {
      savedPrefixes(s.keys).forEach((prefix, i) => {
        table[`${s.name}.${i}`] = prefix;
      });
    }
    expected = native.noisegenPictures(table);
    server = await serve(pages.webDir);
    browser = await launch();
    page = await pages.openProgram(browser.context, server, 'noisegen');
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('starts with the title and the picture of the native noisegen', async () => {
    await pages.restartProgram(page);
    assert.equal(await page.title(), 'Perlin Noise Generator');
    const { width, height, rgb } = await pages.canvasPixels(page);
    assert.deepEqual([width, height], [256, 256]);
    assert.ok(rgb.equals(expected.start.rgb),
      pages.describeDifference(rgb, expected.start.rgb, 256));
    // The native start picture is the pinned one.
    assert.equal(sha256(expected.start.bmp), pinnedSha256);
  });

  for (const s of sequences) {
    it(`shows the native picture after "${s.keys}"`, async () => {
      await pages.restartProgram(page);
      await pages.typeKeys(page, page, s.keys);
      const { rgb } = await pages.canvasPixels(page);
      const want = expected[s.name].rgb;
      assert.ok(rgb.equals(want), pages.describeDifference(rgb, want, 256));
    });
  }

  for (const s of saves) {
    it(`saves and offers the native saveBMP bytes after "${s.keys}"`, async () => {
      await pages.restartProgram(page);
      const downloads = [];
      let downloaded = () => {};
      const onDownload = (download) => {
        downloads.push(download);
        downloaded();
      };
      page.on('download', onDownload);
      try {
        await pages.typeKeys(page, page, s.keys);
        const prefixes = savedPrefixes(s.keys);
        await pages.waitForCount(page, 'saves', prefixes.length);
        // The browser tells of a download a little after the page has clicked its link.
        await new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`${downloads.length} downloads`)),
            pages.eventMs);
          downloaded = () => {
            if (downloads.length >= prefixes.length) {
              clearTimeout(timer);
              resolve();
            }
          };
          downloaded();
        });
        assert.equal(downloads.length, prefixes.length);
        for (let i = 0; i < prefixes.length; i++) {
          const want = expected[`${s.name}.${i}`].bmp;
          assert.equal(downloads[i].suggestedFilename(), 'Noise.bmp');
          const offered = fs.readFileSync(await downloads[i].path());
          assert.ok(offered.equals(want), `download ${i + 1} differs from saveBMP's bytes`);
        }
        const last = expected[`${s.name}.${prefixes.length - 1}`].bmp;
        const stored = (await pages.storedFiles(page))[pages.folder.noise];
        assert.ok(stored, `no ${pages.folder.noise} in the browser's storage`);
        assert.ok(stored.equals(last), 'the stored Noise.bmp differs from saveBMP\'s bytes');
        assert.ok((await pages.pageFile(page, pages.folder.noise)).equals(last));
        if (s.keys === 's') {
          assert.equal(sha256(stored), pinnedSha256);
        }
        // A save changes nothing on the screen.
        const { rgb } = await pages.canvasPixels(page);
        const shown = expected[`${s.name}.${prefixes.length - 1}`].rgb;
        assert.ok(rgb.equals(shown), pages.describeDifference(rgb, shown, 256));
      } finally {
        page.off('download', onDownload);
      }
    });
  }

  it('says in its log why a save fails, and offers and stores nothing', async () => {
    await pages.restartProgram(page);
    const errors = [];
    const onError = (error) => errors.push(error.message);
    const downloads = [];
    const onDownload = (download) => downloads.push(download);
    page.on('pageerror', onError);
    page.on('download', onDownload);
    try {
      const storedBefore = (await pages.storedFiles(page))[pages.folder.noise];
      // A folder where the file should go, as the native save tests put one.
      await page.evaluate((file) => {
        window.Module.FS.unlink(file);
        window.Module.FS.mkdir(file);
      }, pages.folder.noise);
      await pages.typeKeys(page, page, 's');
      assert.equal(await pages.waitForLogLines(page, 1), native.saveLinesWithAFolderInTheWay());
      // The frame after the key is drawn once the page has looked at the save.
      await pages.typeKeys(page, page, 'x');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.saves), undefined);
      assert.deepEqual(downloads, []);
      assert.deepEqual(errors, []);
      const storedAfter = (await pages.storedFiles(page))[pages.folder.noise];
      assert.ok(storedAfter.equals(storedBefore), 'the stored Noise.bmp changed');
    } finally {
      page.off('pageerror', onError);
      page.off('download', onDownload);
    }
  });
});
