// noisegen's buttons, in a touch context at a desktop size: every key of the README's table
// is a button showing its key and under it what the table says it does, named by both;
// tapped, clicked, or pressed with Enter or Space when focused, the buttons give the native
// picture for their keys byte for byte, s saves the native file, and taps that come faster
// than frames are each one key, in order.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');

const { launch } = require('./lib/browser');
const native = require('./lib/native');
const pages = require('./lib/pages');
const touch = require('./lib/touch');
const { serve } = require('./lib/server');

// The rows of the README's table of noisegen's keys: { keys: ['R', 'r'], text }.
function readmeKeyRows() {
  const lines = fs.readFileSync(path.join(native.root, 'README.md'), 'utf8').split('\n');
  const start = lines.indexOf('| Key | What it does |');
  assert.ok(start >= 0, 'the README has no table of noisegen\'s keys');
  const rows = [];
  for (const line of lines.slice(start + 2)) {
    if (!line.startsWith('|')) {
      break;
    }
    const [keyCell, text] = line.split('|').slice(1, 3).map((cell) => cell.trim());
    rows.push({ keys: [...keyCell.matchAll(/`([^`]+)`/g)].map((m) => m[1]), text });
  }
  return rows;
}

// Each pressed on a freshly started noisegen, by way of: a tap, a click of the mouse, or
// Enter or Space on the focused button.
const sequences = [
  { keys: '1', via: 'tap' },
  { keys: '2pp', via: 'tap' },
  { keys: 'RRRrrG', via: 'tap' },
  { keys: 'PPoooo', via: 'tap' },
  { keys: 'OOOOOo', via: 'tap' },
  { keys: 'BbgG12', via: 'tap' },
  { keys: '12', via: 'click' },
  { keys: 'RRRp', via: 'Enter' },
  { keys: 'Pg2', via: 'Space' },
];

async function pressButton(page, fingers, key, via) {
  const button = page.locator(`button.key[data-key="${key}"]`);
  if (via === 'tap') {
    await touch.tap(fingers, button);
  } else if (via === 'click') {
    await button.click();
  } else {
    await button.focus();
    await page.keyboard.press(via);
  }
}

// Presses the keys' buttons one by one, each after the frame drawn for the one before.
async function pressButtons(page, fingers, keys, via) {
  for (const key of keys) {
    const before = await pages.framesDrawn(page);
    await pressButton(page, fingers, key, via);
    await pages.waitForFramesAfter(page, before);
  }
}

describe('noisegen\'s buttons', () => {
  let browser;
  let server;
  let page;
  let fingers;
  let expected;

  before(async () => {
    const table = { start: '', saved: 'RR2s', heldEnter: 'R', Po: 'Po' };
    for (const s of sequences) {
      table[s.keys] = s.keys;
    }
    expected = native.noisegenPictures(table);
    server = await serve(pages.webDir);
    browser = await launch({ hasTouch: true });
    page = await pages.openProgram(browser.context, server, 'noisegen');
    fingers = await touch.fingers(page);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('has a button for every key of the README\'s table, showing what its row says', async () => {
    const rows = readmeKeyRows();
    const keys = rows.flatMap((row) => row.keys);
    assert.deepEqual(keys.join(' '), '1 2 R r G g B b o O p P s');
    const shown = await page.locator('button.key .face').allTextContents();
    assert.deepEqual(shown, keys);
    for (const row of rows) {
      const meanings = [];
      for (const key of row.keys) {
        const button = page.locator(`button.key[data-key="${key}"]`);
        const meaning = await button.locator('.meaning').textContent();
        meanings.push(meaning);
        // What it shows under the key is what the row says of this key: its words stand in
        // the row.
        assert.ok(meaning &&
          row.text.replace(/`/g, '').toLowerCase().includes(meaning.toLowerCase()),
          `${key} says "${meaning}", which its row "${row.text}" does not say`);
        // Its name is what it shows: the accessibility tree finds it by the key and those
        // words.
        const name = `${key} ${meaning}`;
        const found = page.getByRole('button', { name, exact: true });
        assert.equal(await found.count(), 1, `no one button named "${name}"`);
        assert.equal(await found.getAttribute('data-key'), key);
      }
      assert.equal(new Set(meanings).size, meanings.length,
        `the keys of "${row.text}" say the same`);
    }
  });

  for (const s of sequences) {
    it(`shows the native picture after "${s.keys}" by ${s.via}`, async () => {
      await pages.restartProgram(page);
      await pressButtons(page, fingers, s.keys, s.via);
      const { rgb } = await pages.canvasPixels(page);
      const want = expected[s.keys].rgb;
      assert.ok(rgb.equals(want), pages.describeDifference(rgb, want, 256));
    });
  }

  it('presses every key once for taps that come faster than frames, in order', async () => {
    await pages.restartProgram(page);
    // No frame is drawn while the taps arrive: the page's animation frames are held back.
    await page.evaluate(() => {
      const request = window.requestAnimationFrame.bind(window);
      window.heldFrames = [];
      window.requestAnimationFrame = (callback) => window.heldFrames.push(callback);
      window.letFramesGo = () => {
        window.requestAnimationFrame = request;
        for (const callback of window.heldFrames.splice(0)) {
          request(callback);
        }
      };
    });
    const before = await pages.framesDrawn(page);
    // A lost or swapped tap gives another picture: r at full red changes nothing.
    const keys = 'RRRrrG';
    for (const key of keys) {
      await touch.tap(fingers, page.locator(`button.key[data-key="${key}"]`));
    }
    assert.equal(await pages.framesDrawn(page), before, 'a frame was drawn between the taps');
    await page.evaluate(() => window.letFramesGo());
    await pages.waitForFramesAfter(page, before);
    const { rgb } = await pages.canvasPixels(page);
    assert.ok(rgb.equals(expected[keys].rgb), pages.describeDifference(rgb, expected[keys].rgb,
      256));
  });

  it('presses a key for each of two fingers that overlap, in the order they land', async () => {
    await pages.restartProgram(page);
    const before = await pages.framesDrawn(page);
    const first = await touch.middleOf(page.locator('button.key[data-key="P"]'), 1);
    const second = await touch.middleOf(page.locator('button.key[data-key="o"]'), 2);
    await fingers.down([first]);
    await fingers.down([first, second]);
    await fingers.up();
    await pages.waitForFramesAfter(page, before);
    const { rgb } = await pages.canvasPixels(page);
    assert.ok(rgb.equals(expected.Po.rgb), pages.describeDifference(rgb, expected.Po.rgb, 256));
  });

  it('presses a key once for Enter held down on its button', async () => {
    await pages.restartProgram(page);
    const button = page.locator('button.key[data-key="R"]');
    await button.focus();
    const before = await pages.framesDrawn(page);
    await page.keyboard.down('Enter');
    // Held keys repeat: three more keydowns, each marked as a repeat.
    for (let i = 0; i < 3; i++) {
      await page.keyboard.down('Enter');
    }
    await page.keyboard.up('Enter');
    // A press is handled at once, and drawn in the next frame, a second one with it.
    await pages.waitForFramesAfter(page, before);
    const { rgb } = await pages.canvasPixels(page);
    assert.ok(rgb.equals(expected.heldEnter.rgb),
      pages.describeDifference(rgb, expected.heldEnter.rgb, 256));
  });

  it('saves the native file when s is tapped, and offers it', async () => {
    await pages.restartProgram(page);
    const downloaded = page.waitForEvent('download', { timeout: pages.eventMs });
    await pressButtons(page, fingers, 'RR2s', 'tap');
    await pages.waitForCount(page, 'saves', 1);
    const download = await downloaded;
    assert.equal(download.suggestedFilename(), 'Noise.bmp');
    assert.ok(fs.readFileSync(await download.path()).equals(expected.saved.bmp),
      'the download differs from saveBMP\'s bytes');
    const stored = (await pages.storedFiles(page))[pages.folder.noise];
    assert.ok(stored && stored.equals(expected.saved.bmp),
      'the stored Noise.bmp differs from saveBMP\'s bytes');
  });

  it('keeps the buttons from the keyboard\'s keys: a key typed on a button is no press',
    async () => {
      await pages.restartProgram(page);
      const frames = await pages.framesDrawn(page);
      await page.locator('button.key[data-key="1"]').focus();
      await page.keyboard.press('2');
      // The canvas still takes the keyboard's keys as it did.
      await pages.typeKeys(page, page, 'R');
      assert.equal(await pages.framesDrawn(page), frames + 1);
      const want = native.noisegenPictures({ lessRed: 'R' }).lessRed.rgb;
      const { rgb } = await pages.canvasPixels(page);
      assert.ok(rgb.equals(want), pages.describeDifference(rgb, want, 256));
    });
});
