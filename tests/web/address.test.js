// The address names noisegen's picture: a link's keys give the native picture of the same keys
// typed from the start, on noisegen's page and on the side-by-side page; typing keeps the
// address, leaving out what changed no setting, and a reload keeps the picture; a link saves
// nothing; a link that cannot be used leaves the start picture and one line; the picture as
// noisegen.png holds the native bytes; "Link to this picture" hands on the address; a link
// opens offline.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, describe, it } = require('node:test');

const { launch } = require('./lib/browser');
const { noisegenLink, refusedLink } = require('./lib/cases');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');
const { magickHeader, magickPixels } = require('./lib/tools');

// Links and the keys whose native picture each must show.
const links = [
  { name: 'link-keys', ...noisegenLink },
  // s, a space and x have no command here; percent-encoding as a URL may carry it.
  { name: 'link-skipped', hash: '#keys=1s%202pP%70x', keys: '1s 2pPpx' },
  { name: 'link-beyond-ascii', hash: '#keys=%C3%A9%F0%9F%98%80R%52b', keys: 'éRRb' },
  // As many keys as a link may hold, the period through the subnormals and back to 96.
  {
    name: 'link-longest',
    hash: '#keys=' + 'p'.repeat(153) + 'P'.repeat(153) + '2' + 'oO'.repeat(345) + '1Rg',
    keys: 'p'.repeat(153) + 'P'.repeat(153) + '2' + 'oO'.repeat(345) + '1Rg',
  },
];

// Links that are not used: the start picture, and this line.
const refusals = [
  {
    hash: '#keys=' + 'p'.repeat(1001),
    line: 'The link was not used, so this is the start picture: ' +
      'it holds 1,001 keys, more than 1,000.',
  },
  refusedLink,
  {
    hash: '#keys=1%E0%A4%A',
    line: 'The link was not used, so this is the start picture: ' +
      'its percent-encoding is invalid.',
  },
  {
    hash: '#picture=1pp',
    line: 'The link was not used, so this is the start picture: ' +
      'it does not start with #keys=.',
  },
];

// Typed into noisegen's page from the start, one step after another: the address after each.
const typing = [
  { keys: '1', hash: '#keys=1' },
  // A save, keys without a command, a full tint: nothing changed.
  { keys: 's', hash: '#keys=1' },
  { keys: 'x9', hash: '#keys=1' },
  { keys: 'b', hash: '#keys=1' },
  { keys: 'R', hash: '#keys=1R' },
  // Back to the settings before R, and a run that comes back.
  { keys: 'r', hash: '#keys=1' },
  { keys: 'pPoO', hash: '#keys=1' },
  // The octave limit stops at 1.
  { keys: 'OOOOO', hash: '#keys=1OOOO' },
  { keys: '22', hash: '#keys=1OOOO' },
  { keys: 'P', hash: '#keys=1OOOOP' },
];
const typed = typing.map((step) => step.keys).join('');

const noErrors = (page) => page.consoleLines.filter((l) => l.startsWith('pageerror'));

async function shows(target, want) {
  const { rgb } = await pages.canvasPixels(target);
  assert.ok(rgb.equals(want), pages.describeDifference(rgb, want, 256));
}

// A fresh load of url, not a move within the page already shown.
async function open(page, url, target = () => page) {
  await page.goto('about:blank');
  await page.goto(url);
  await pages.expectRunning(target(), page);
  return target();
}

async function openPairAt(page, url) {
  await page.goto('about:blank');
  await page.goto(url);
  const noisegen = page.frame({ name: 'noisegen' });
  await pages.expectRunning(noisegen, page);
  await pages.expectRunning(page.frame({ name: 'sceneview' }), page);
  return noisegen;
}

const hashOf = (target) => target.evaluate(() => location.hash);
const linkState = (target) => target.evaluate(() => document.documentElement.dataset.link);

// The next download of page, started by start().
async function download(page, start) {
  const [offered] = await Promise.all([
    page.waitForEvent('download', { timeout: pages.eventMs }),
    start(),
  ]);
  return { name: offered.suggestedFilename(), bytes: fs.readFileSync(await offered.path()) };
}

describe('the address of noisegen\'s picture', () => {
  let browser;
  let server;
  let page;
  let expected;

  before(async () => {
    const table = { start: '', typed, 'pair-typed': noisegenLink.keys + noisegenLink.next, png: '2pRR', 'png-more': '2pRR1',
      'link-saves': '1s2s' };
    for (const link of links) {
      table[link.name] = link.keys;
    }
    expected = native.noisegenPictures(table);
    server = await serve(pages.webDir);
    browser = await launch();
    page = await browser.context.newPage();
    pages.watchConsole(page);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  for (const link of links) {
    it(`opens the native picture of ${link.name}`, async () => {
      await open(page, server.url('noisegen.html' + link.hash));
      assert.equal(await linkState(page), 'opened');
      await shows(page, expected[link.name].rgb);
      // The address stays as given until a key changes the picture.
      assert.equal(await hashOf(page), link.hash);
      assert.deepEqual(noErrors(page), []);
    });
  }

  it('keeps the keys in the address as they are typed, and a reload keeps the picture',
    async () => {
      await open(page, server.url('noisegen.html'));
      assert.equal(await linkState(page), 'none');
      const entries = await page.evaluate(() => history.length);
      const saves = () => page.evaluate(() => document.documentElement.dataset.saves);
      for (const step of typing) {
        await pages.typeKeys(page, page, step.keys);
        assert.equal(await hashOf(page), step.hash, `after "${step.keys}"`);
      }
      // The save was made and changed the address no more than the keys without a command.
      assert.equal(await saves(), '1');
      assert.equal(await page.evaluate(() => history.length), entries);
      await shows(page, expected.typed.rgb);

      await page.reload();
      await pages.expectRunning(page);
      assert.equal(await linkState(page), 'opened');
      await shows(page, expected.typed.rgb);
      // Typing goes on from the picture the address gave.
      await pages.typeKeys(page, page, 'R');
      assert.equal(await hashOf(page), typing[typing.length - 1].hash + 'R');
    });

  it('opens an address changed by hand as a link', async () => {
    await open(page, server.url('noisegen.html#keys=1'));
    // The page loads again.
    await Promise.all([
      page.waitForEvent('load', { timeout: pages.startMs }),
      page.evaluate((hash) => {
        location.hash = hash;
      }, noisegenLink.hash),
    ]);
    await pages.expectRunning(page);
    await shows(page, expected['link-keys'].rgb);
  });

  it('saves nothing for an s in a link', async () => {
    await open(page, server.url('noisegen.html'));
    const before = (await pages.storedFiles(page))[pages.folder.noise];
    const downloads = [];
    const onDownload = (d) => downloads.push(d);
    page.on('download', onDownload);
    try {
      await open(page, server.url('noisegen.html#keys=s1s2s'));
      await shows(page, expected['link-saves'].rgb);
      // A key's frame: by then the page has looked for a save after every key it handled.
      await pages.typeKeys(page, page, 'x');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.saves), undefined);
      assert.deepEqual(downloads, []);
      assert.ok((await pages.storedFiles(page))[pages.folder.noise].equals(before),
        'the stored Noise.bmp changed');
      assert.ok((await pages.pageFile(page, pages.folder.noise)).equals(before));
      assert.equal(await hashOf(page), '#keys=s1s2s');
    } finally {
      page.off('download', onDownload);
    }
  });

  for (const refusal of refusals) {
    it(`refuses ${refusal.hash.slice(0, 20)}... with one line`, async () => {
      await open(page, server.url('noisegen.html' + refusal.hash));
      assert.equal(await linkState(page), 'refused');
      await shows(page, expected.start.rgb);
      const notices = await page.locator('.notice:visible').allTextContents();
      assert.deepEqual(notices, [refusal.line]);
      assert.deepEqual(noErrors(page), []);
      // The first key makes the address the picture's.
      await pages.typeKeys(page, page, '1');
      assert.equal(await hashOf(page), '#keys=1');
    });
  }

  it('names the picture in the side-by-side page\'s address, and a reload keeps it',
    async () => {
      let noisegen = await openPairAt(page, server.url('index.html' + noisegenLink.hash));
      await shows(noisegen, expected['link-keys'].rgb);
      const entries = await page.evaluate(() => history.length);
      await pages.typeKeys(page, noisegen, noisegenLink.next + 'sx');
      await page.waitForFunction((hash) => location.hash === hash,
        noisegenLink.hash + noisegenLink.next, { timeout: pages.eventMs });
      assert.equal(await page.evaluate(() => history.length), entries);
      await shows(noisegen, expected['pair-typed'].rgb);

      await page.reload();
      noisegen = page.frame({ name: 'noisegen' });
      await pages.expectRunning(noisegen, page);
      await shows(noisegen, expected['pair-typed'].rgb);
      // The frame's own address is noisegen's page alone.
      assert.equal(await hashOf(noisegen), '');

      noisegen = await openPairAt(page, server.url('index.html' + refusedLink.hash));
      await shows(noisegen, expected.start.rgb);
      assert.deepEqual(await noisegen.locator('.notice:visible').allTextContents(),
        [refusedLink.line]);

      // An address changed by hand starts the pair again with the picture it names.
      await Promise.all([
        page.waitForEvent('load', { timeout: pages.startMs }),
        page.evaluate((hash) => {
          location.hash = hash;
        }, noisegenLink.hash),
      ]);
      noisegen = page.frame({ name: 'noisegen' });
      await pages.expectRunning(noisegen, page);
      await shows(noisegen, expected['link-keys'].rgb);
    });

  it('downloads the picture as noisegen.png, the native bytes the right way up', async () => {
    await open(page, server.url('noisegen.html#keys=2pRR'));
    const png = page.locator('#png');
    // Nothing is made before it is asked for.
    assert.match(await png.getAttribute('href'), /^noisegen\.png$/);
    let file = await download(page, () => png.click());
    assert.equal(file.name, 'noisegen.png');
    assert.equal(magickHeader(file.bytes), 'PNG 256 256 8 2');
    assert.ok(magickPixels(file.bytes).equals(expected.png.rgb),
      pages.describeDifference(magickPixels(file.bytes), expected.png.rgb, 256));
    await pages.typeKeys(page, page, '1');
    file = await download(page, () => png.click());
    assert.ok(magickPixels(file.bytes).equals(expected['png-more'].rgb),
      'the second PNG is not the picture after the next key');
  });

  it('hands on the address through the browser\'s share, or copies it', async () => {
    await open(page, server.url('noisegen.html#keys=1'));
    await page.evaluate(() => {
      navigator.share = async (data) => {
        window.shared = data;
      };
    });
    await page.locator('#share').click();
    await page.waitForFunction(() => window.shared !== undefined, null,
      { timeout: pages.eventMs });
    assert.equal(await page.evaluate(() => window.shared.url), server.url('noisegen.html#keys=1'));

    // Without a share, on the side-by-side page: its address, copied.
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'],
      { origin: server.origin });
    const noisegen = await openPairAt(page, server.url('index.html#keys=2'));
    await noisegen.locator('#share').click();
    await noisegen.waitForFunction(() => document.getElementById('share-status').textContent,
      null, { timeout: pages.eventMs });
    assert.equal(await noisegen.locator('#share-status').textContent(),
      'The link is copied: ' + server.url('index.html#keys=2'));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
      server.url('index.html#keys=2'));
  });
});

describe('a link opened offline', () => {
  let browser;
  let server;

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('shows the native picture with the server stopped', async () => {
    const expected = native.noisegenPictures({ link: '2ooRG', pair: '1PPb' });
    server = await serve(pages.webDir);
    browser = await launch();
    const page = await browser.context.newPage();
    pages.watchConsole(page);
    await open(page, server.url('noisegen.html'));
    assert.equal(await pages.waitForData(page, 'offline', ['ready', 'refused', 'unavailable']),
      'ready');
    const origin = server.origin;
    await server.close();
    server = null;

    await open(page, `${origin}/noisegen.html#keys=2ooRG`);
    await shows(page, expected.link.rgb);
    const noisegen = await openPairAt(page, `${origin}/index.html#keys=1PPb`);
    await shows(noisegen, expected.pair.rgb);
  });
});
