// The site offline and installed: after one visit the service worker keeps every file of the
// build, so that with the server stopped a reload shows both programs and they work as
// online; a rebuild is taken whole at the next load and the old cache goes; chromium finds the
// site installable. Where the worker cannot be had, or cannot keep the files, the page works
// online and says so in one line, and never is served an incomplete set.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, afterEach, before, beforeEach, describe, it } = require('node:test');

const { launch } = require('./lib/browser');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');

const workerSource = path.join(native.root, 'web', 'service-worker.js');
const makeWorker = path.join(native.root, 'web', 'make_worker.cmake');

// The files the built worker keeps, by name, as the build wrote them into it.
function keptNames(dir) {
  const worker = fs.readFileSync(path.join(dir, 'service-worker.js'), 'utf8');
  return [...worker.matchAll(/^ {2}\['([^']+)', '[0-9a-f]{64}'\],$/gm)].map((m) => m[1]);
}

function version(dir) {
  return fs.readFileSync(path.join(dir, 'service-worker.js'), 'utf8')
    .match(/const version = '([0-9a-f]{16})';/)[1];
}

// A copy of build/web/ that a test may change and build its worker again, as the build does.
function copySite() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'noisescene-site-'));
  fs.cpSync(pages.webDir, dir, { recursive: true });
  return dir;
}

function remakeWorker(dir) {
  execFileSync('cmake', [`-DSITE=${dir}`, `-DFILES=${keptNames(dir).join(',')}`,
    `-DIN=${workerSource}`, `-DOUT=${path.join(dir, 'service-worker.js')}`, '-P', makeWorker]);
}

// Loads (or reloads) the side-by-side page and waits until both programs run (a load that
// hands the site to a new build asks again for the page before it shows it).
async function openPair(page, url) {
  if (url) {
    await page.goto(url);
  } else {
    await page.reload();
  }
  await page.waitForSelector('#frame-sceneview', { state: 'attached', timeout: pages.startMs });
  const noisegen = page.frame({ name: 'noisegen' });
  const sceneview = page.frame({ name: 'sceneview' });
  await pages.expectRunning(noisegen, page);
  await pages.expectRunning(sceneview, page);
  return { noisegen, sceneview };
}

// The names of the site's caches, and the files in one, by path below the origin.
async function cacheNames(page) {
  return page.evaluate(() => (typeof caches === 'undefined' ? [] : caches.keys()));
}

async function cachedBytes(page, name) {
  const files = await page.evaluate(async (cacheName) => {
    const cache = await caches.open(cacheName);
    const result = {};
    for (const request of await cache.keys()) {
      const bytes = new Uint8Array(await (await cache.match(request)).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      result[new URL(request.url).pathname.slice(1)] = btoa(text);
    }
    return result;
  }, name);
  return Object.fromEntries(Object.entries(files).map(([k, v]) => [k, Buffer.from(v, 'base64')]));
}

// The width and height in a PNG's header.
function pngSize(bytes) {
  assert.ok(bytes.subarray(1, 4).toString('latin1') === 'PNG', 'not a PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe('the built site', () => {
  it('keeps every file of build/web/ but the worker itself, each once', () => {
    const all = [];
    const walk = (dir) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) {
          walk(full);
        } else {
          all.push(path.relative(pages.webDir, full).split(path.sep).join('/'));
        }
      }
    };
    walk(pages.webDir);
    const kept = keptNames(pages.webDir);
    assert.equal(new Set(kept).size, kept.length);
    assert.deepEqual([...kept].sort(), all.filter((f) => f !== 'service-worker.js').sort());
  });

  it('gives another version for one byte changed, and the same for the same files', () => {
    const dir = copySite();
    try {
      remakeWorker(dir);
      assert.equal(version(dir), version(pages.webDir));
      fs.appendFileSync(path.join(dir, 'page.css'), ' ');
      remakeWorker(dir);
      assert.notEqual(version(dir), version(pages.webDir));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('offline after one visit', () => {
  let browser;
  let server;
  let origin;
  let expected;

  before(async () => {
    expected = native.noisegenPictures({ start: '', turbulence: '1', saved: '1s' });
    server = await serve(pages.webDir);
    origin = server.origin;
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('shows both programs with the server stopped, and keeps a save made offline', async () => {
    const page = await browser.context.newPage();
    pages.watchConsole(page);
    await openPair(page, server.url('index.html'));
    assert.equal(await pages.waitForData(page, 'offline', ['ready', 'refused', 'unavailable']),
      'ready');
    await server.close();
    server = null;

    let { noisegen, sceneview } = await openPair(page);
    let shown = (await pages.canvasPixels(noisegen)).rgb;
    assert.ok(shown.equals(expected.start.rgb),
      pages.describeDifference(shown, expected.start.rgb, 256));
    await pages.typeKeys(page, noisegen, '1');
    shown = (await pages.canvasPixels(noisegen)).rgb;
    assert.ok(shown.equals(expected.turbulence.rgb),
      pages.describeDifference(shown, expected.turbulence.rgb, 256));
    const restarts = Number(await page.evaluate(() =>
      document.documentElement.dataset.sceneviewRestarts));
    await pages.typeKeys(page, noisegen, 's');
    await pages.waitForCount(page, 'sceneviewRestarts', restarts + 1);
    await pages.expectRunning(sceneview, page);

    ({ noisegen, sceneview } = await openPair(page));
    const stored = (await pages.storedFiles(page))[pages.folder.noise];
    assert.ok(stored && stored.equals(expected.saved.bmp), 'the save made offline is gone');
    assert.ok((await pages.pageFile(sceneview, pages.folder.noise)).equals(expected.saved.bmp));
    assert.equal(await pages.waitForLogLines(sceneview, 2),
      'Loading cube texture... Success\nLoading ground texture... Success\n');
    // Nothing says that the page cannot work offline.
    assert.equal(await page.locator('#offline').count(), 0);

    // The site's own address, where an installed app starts, is the side-by-side page.
    await openPair(page, `${origin}/`);
  });

  it('takes a picked file and resets sceneview\'s textures with the server stopped', async () => {
    assert.equal(server, null, 'the server still runs');
    const page = await browser.context.newPage();
    pages.watchConsole(page);
    await page.goto(`${origin}/sceneview.html`);
    await pages.expectRunning(page);
    await page.locator('#pick-grass').setInputFiles({
      name: 'picked.bmp', mimeType: 'image/bmp', buffer: pages.shipped('Noise.bmp'),
    });
    assert.equal(await pages.waitForData(page, 'pick', ['kept', 'refused'], pages.startMs),
      'kept');
    await pages.expectRunning(page);
    assert.ok((await pages.storedFiles(page))[pages.folder.grass].equals(
      pages.shipped('Noise.bmp')));

    // The shipped textures come from the kept site: the saved Noise.bmp goes too.
    await page.locator('#reset').click();
    await page.waitForFunction(() => document.documentElement.dataset.pick === undefined &&
      document.documentElement.dataset.state === 'running', null, { timeout: pages.startMs });
    const stored = await pages.storedFiles(page);
    assert.ok(stored[pages.folder.grass].equals(pages.shipped('Grass.bmp')));
    assert.ok(stored[pages.folder.noise].equals(pages.shipped('Noise.bmp')));
  });
});

describe('a new build', () => {
  let browser;
  let server;
  let dir;
  let oldCss;
  let newCss;

  beforeEach(async () => {
    dir = copySite();
    server = await serve(dir);
    browser = await launch();
    oldCss = fs.readFileSync(path.join(dir, 'page.css'));
    newCss = Buffer.concat([oldCss, Buffer.from('/* the next build */\n')]);
  });

  afterEach(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // The page.css that a page is served now.
  async function shownCss(page) {
    return page.evaluate(async () => (await fetch('page.css')).text());
  }

  // A tab that has kept the site, then the build again with page.css changed, and the tab
  // loaded again: still the old build, which says that the new one is ready.
  async function rebuildAfterVisit(page) {
    await openPair(page, server.url('index.html'));
    await pages.waitForData(page, 'offline', 'ready');
    assert.deepEqual(await cacheNames(page), [`noisescene-${version(dir)}`]);
    fs.writeFileSync(path.join(dir, 'page.css'), newCss);
    remakeWorker(dir);
    await openPair(page);
    assert.equal(await pages.waitForData(page, 'offline', 'update-ready'), 'update-ready');
    assert.match(await page.locator('#offline').textContent(), /new version .* ready/);
    assert.equal(await shownCss(page), oldCss.toString());
  }

  it('is taken whole at the load after it is ready, and the old cache is gone', async () => {
    const page = await browser.context.newPage();
    pages.watchConsole(page);
    await rebuildAfterVisit(page);
    const next = version(dir);
    // Nothing reloads by itself meanwhile.
    const navigations = [];
    page.on('framenavigated', (frame) => navigations.push(frame.url()));
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.deepEqual(navigations, []);

    // The load after: the new build, whole, and only its cache.
    await openPair(page);
    assert.equal(await pages.waitForData(page, 'offline', 'ready'), 'ready');
    assert.equal(await shownCss(page), newCss.toString());
    assert.deepEqual(await cacheNames(page), [`noisescene-${next}`]);
    const cached = await cachedBytes(page, `noisescene-${next}`);
    assert.deepEqual(Object.keys(cached).sort(), [...keptNames(dir)].sort());
    for (const [name, bytes] of Object.entries(cached)) {
      assert.ok(bytes.equals(fs.readFileSync(path.join(dir, name))), `${name} is not the new one`);
    }
  });

  it('waits while another tab shows the old one, which keeps its own files', async () => {
    const page = await browser.context.newPage();
    pages.watchConsole(page);
    const other = await browser.context.newPage();
    pages.watchConsole(other);
    await openPair(other, server.url('index.html'));
    await rebuildAfterVisit(page);

    await openPair(page);
    assert.equal(await pages.waitForData(page, 'offline', 'update-ready'), 'update-ready');
    assert.equal(await shownCss(page), oldCss.toString());
    assert.equal(await shownCss(other), oldCss.toString());
    assert.equal((await cacheNames(page)).length, 2);

    await other.close();
    await openPair(page);
    assert.equal(await pages.waitForData(page, 'offline', 'ready'), 'ready');
    assert.equal(await shownCss(page), newCss.toString());
    assert.deepEqual(await cacheNames(page), [`noisescene-${version(dir)}`]);
  });
});

describe('installable', () => {
  let browser;
  let server;

  before(async () => {
    server = await serve(pages.webDir);
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it('has no installability errors, and the manifest\'s icons load at their sizes', async () => {
    const page = await browser.context.newPage();
    await openPair(page, server.url('index.html'));
    await pages.waitForData(page, 'offline', 'ready');
    const cdp = await browser.context.newCDPSession(page);
    const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, []);
    const { url, errors, data } = await cdp.send('Page.getAppManifest');
    assert.equal(url, server.url('manifest.json'));
    assert.deepEqual(errors, []);
    const manifest = JSON.parse(data);
    assert.equal(manifest.display, 'standalone');
    const sizes = [];
    for (const icon of manifest.icons) {
      const response = await page.request.get(new URL(icon.src, url).href);
      assert.equal(response.status(), 200, icon.src);
      const [width, height] = pngSize(await response.body());
      assert.equal(`${width}x${height}`, icon.sizes, icon.src);
      sizes.push(icon.sizes);
    }
    assert.deepEqual(sizes.sort(), ['192x192', '512x512']);
  });
});

describe('where the site cannot be kept', () => {
  let browser;
  let server;
  let dir;

  afterEach(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
    browser = null;
    server = null;
  });

  // The page runs online, says in one line that it cannot work offline, and has no cache.
  async function expectOnlineOnly(page, state, text) {
    const { noisegen } = await openPair(page, page.url());
    assert.equal(await pages.waitForData(page, 'offline', ['ready', state]), state);
    const notice = await page.locator('#offline').textContent();
    assert.match(notice, text);
    assert.doesNotMatch(notice, /\n/);
    await pages.typeKeys(page, noisegen, '1');
    assert.deepEqual((await cacheNames(page)).filter((n) => n.startsWith('noisescene-')), []);
  }

  const cases = [
    {
      name: 'an origin that is not secure (plain http, not localhost)',
      args: ['--host-resolver-rules=MAP noisescene.test 127.0.0.1'],
      host: 'noisescene.test',
      state: 'unavailable',
      text: /cannot work offline here/,
    },
    {
      name: 'a worker that cannot be registered',
      refuse: ['/service-worker.js'],
      state: 'unavailable',
      text: /cannot work offline here/,
    },
    {
      name: 'a file refused while the worker stores the site',
      refuse: ['/icons/512x512/sceneview.png'],
      state: 'refused',
      text: /refused to keep this page for use offline/,
    },
    {
      name: 'a file on the server that is not the build\'s (a copy to the server half done)',
      change: 'sceneview.html',
      state: 'refused',
      text: /refused to keep this page for use offline/,
    },
    {
      name: 'storage full part-way',
      quota: 600 * 1024,
      state: 'refused',
      text: /refused to keep this page for use offline/,
    },
  ];
  for (const c of cases) {
    it(`works online with one line: ${c.name}`, async () => {
      dir = copySite();
      if (c.change) {
        fs.appendFileSync(path.join(dir, c.change), '\n');
      }
      server = await serve(dir);
      for (const refused of c.refuse || []) {
        server.refused.add(refused);
      }
      browser = await launch({ args: c.args });
      const page = await browser.context.newPage();
      pages.watchConsole(page);
      const origin = c.host ? `http://${c.host}:${server.port}` : server.origin;
      if (c.quota) {
        await page.goto(`${origin}/manifest.json`);
        const cdp = await browser.context.newCDPSession(page);
        await cdp.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: c.quota });
      }
      await page.goto(`${origin}/index.html`);
      await expectOnlineOnly(page, c.state, c.text);
      // Not a file of the site is served without the server.
      const port = server.port;
      await server.close();
      server = null;
      await assert.rejects(page.reload(), /ERR_CONNECTION_REFUSED/);
      server = await serve(dir, { port });
    });
  }
});
