// What the tests do on the browser build's pages, as a person would and as the pages tell:
// open a program's page and wait until it runs, type into the focused canvas (a capital
// with Shift held), press and release mouse buttons, read the canvas, the log and the
// shared folder back. The pages' side of it is web/page.js: the root element's data-state
// ("starting", "running", "no-webgl", "failed"), data-frames (frames drawn),
// data-saves, data-storage and data-pick; window.noisescene.pixels(), readFile() and
// logLines.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const { root } = require('./native');

const webDir = process.env.WEB_DIR || path.join(root, 'build', 'web');

// Bounds that only a hung page reaches; every wait is for an event of the page.
const startMs = 60000;
const eventMs = 30000;

// The folder both programs share: emscripten's IndexedDB file system mounted at /noisescene,
// whose database is named after the mount point and keeps each file under its full path.
const folder = {
  database: '/noisescene',
  store: 'FILE_DATA',
  noise: '/noisescene/Textures/Noise.bmp',
  grass: '/noisescene/Textures/Grass.bmp',
  // The origin's local storage item where a page left with files not yet stored notes them.
  note: 'noisescene-unstored',
};

function shipped(name) {
  return fs.readFileSync(path.join(webDir, 'shipped', name));
}

// The root element's data-NAME in a page or a frame, once it is one of values.
async function waitForData(target, name, values, timeout = eventMs) {
  const wanted = Array.isArray(values) ? values : [values];
  const handle = await target.waitForFunction(
    ([key, list]) => {
      const value = document.documentElement.dataset[key];
      return list.includes(value) ? value : false;
    },
    [name, wanted],
    { timeout }
  );
  return handle.jsonValue();
}

// The root element's data-NAME as a number, once it is at least least.
async function waitForCount(target, name, least, timeout = eventMs) {
  const handle = await target.waitForFunction(
    ([key, n]) => {
      const value = Number(document.documentElement.dataset[key]);
      return value >= n ? value : false;
    },
    [name, least],
    { timeout }
  );
  return handle.jsonValue();
}

// Waits until the program of a page or frame runs (its first frame is drawn), or has said
// why it cannot; returns that state.
async function waitUntilStarted(target) {
  return waitForData(target, 'state', ['running', 'no-webgl', 'failed'], startMs);
}

// Waits until the program of a page or frame runs; otherwise fails with what it said last
// on the page's console (page is the tab, where the console lines are kept).
async function expectRunning(target, page = target) {
  let state;
  try {
    state = await waitUntilStarted(target);
  } catch (error) {
    const root = await target.evaluate(() => JSON.stringify(document.documentElement.dataset))
      .catch((unread) => `unread (${unread.message})`);
    throw new Error(`${target.url()} did not start within ${startMs} ms; its root's data: ${root}`,
      { cause: error });
  }
  if (state !== 'running') {
    const said = (page.consoleLines || [])
      .filter((l) => !l.startsWith('WARNING: using emscripten'))
      .slice(-6);
    throw new Error(`${target.url()} did not start: ${state}; its console: ${said.join(' | ')}`);
  }
}

// A program page loaded afresh, as a freshly started program: without the fragment by which
// the address names noisegen's picture, which a reload would keep.
async function restartProgram(page) {
  await page.evaluate(() => history.replaceState(history.state, '', location.pathname));
  await page.reload();
  await expectRunning(page);
}

async function openProgram(context, server, program) {
  const page = await context.newPage();
  watchConsole(page);
  await page.goto(server.url(`${program}.html`));
  await expectRunning(page);
  return page;
}

// Both programs of a side-by-side page running. Where sceneview's frame lies below the screen
// (a phone), it starts only once near it: the page is scrolled to it and, once it runs, back
// to the top, as it was loaded.
async function expectPairRunning(page, noisegen, sceneview) {
  await expectRunning(noisegen, page);
  const handle = await sceneview.waitForFunction(() => {
    const data = document.documentElement.dataset;
    return data.waits === 'screen' ? 'screen' :
      ['running', 'no-webgl', 'failed'].includes(data.state) && data.state;
  }, null, { timeout: startMs });
  const waits = await handle.jsonValue();
  await handle.dispose();
  if (waits === 'screen') {
    await page.locator('#frame-sceneview').scrollIntoViewIfNeeded();
  }
  await expectRunning(sceneview, page);
  if (waits === 'screen') {
    await page.evaluate(() => window.scrollTo(0, 0));
  }
}

// The side-by-side page in a tab, loaded and both programs running: { noisegen, sceneview },
// their frames.
async function openPair(page, server) {
  await page.goto(server.url('index.html'));
  const noisegen = page.frame({ name: 'noisegen' });
  const sceneview = page.frame({ name: 'sceneview' });
  if (!noisegen || !sceneview) {
    throw new Error('index.html lacks the frames noisegen and sceneview');
  }
  await expectPairRunning(page, noisegen, sceneview);
  return { noisegen, sceneview };
}

// The page's console messages, kept on the page object for the tests that look at them.
function watchConsole(page) {
  page.consoleLines = [];
  page.on('console', (message) => page.consoleLines.push(message.text()));
  page.on('pageerror', (error) => page.consoleLines.push(`pageerror: ${error.message}`));
}

async function framesDrawn(target) {
  return Number(await target.evaluate(() => document.documentElement.dataset.frames || '0'));
}

async function waitForFramesAfter(target, count, more = 1, timeout = eventMs) {
  return waitForCount(target, 'frames', count + more, timeout);
}

// One key into the program's canvas as a person types it: the canvas has the focus, and a
// capital goes with Shift held down.
async function pressKey(page, target, key) {
  await target.locator('#canvas').focus();
  if (key >= 'A' && key <= 'Z') {
    await page.keyboard.down('Shift');
    await page.keyboard.press(key);
    await page.keyboard.up('Shift');
  } else {
    await page.keyboard.press(key === ' ' ? 'Space' : key);
  }
}

// Types keys one by one, each after the frame the program drew for the one before
// (noisegen redraws once for every key).
async function typeKeys(page, target, keys) {
  for (const key of keys) {
    const before = await framesDrawn(target);
    await pressKey(page, target, key);
    await waitForFramesAfter(target, before);
  }
}

// The canvas's last frame: { width, height, rgb } with rgb top row first, from the page's
// own read-back of its WebGL drawing buffer.
async function canvasPixels(target) {
  const { width, height, rgba } = await target.evaluate(() => window.noisescene.pixels());
  const bytes = Buffer.from(rgba, 'base64');
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0, j = 0; i < bytes.length; i += 4, j += 3) {
    rgb[j] = bytes[i];
    rgb[j + 1] = bytes[i + 1];
    rgb[j + 2] = bytes[i + 2];
  }
  return { width, height, rgb };
}

// What the browser shows of the canvas, as a PNG screenshot of the element.
async function canvasScreenshot(target) {
  return target.locator('#canvas').screenshot({ animations: 'disabled', caret: 'hide' });
}

// Waits until the program of a page or frame draws nothing more until something happens: no
// animation frame it asked for is still to come (frames.js).
async function waitForRest(target, timeout = eventMs) {
  await target.waitForFunction(() => window.noisesceneFrameWatch.waiting() === 0, null,
    { polling: 20, timeout });
}

// What a page or frame does while the browser shows the next n frames: { frames: frames the
// program drew, requests: animation frames the page asked for }.
async function overFrames(target, n) {
  return target.evaluate(async (count) => {
    const watch = window.noisesceneFrameWatch;
    const drawn = () => Number(document.documentElement.dataset.frames || '0');
    const frames = drawn();
    const requests = watch.requested();
    await watch.frames(count);
    return { frames: drawn() - frames, requests: watch.requested() - requests };
  }, n);
}

// A screenshot of the picture once the program has come to rest (waitForRest).
async function screenshotAtRest(target) {
  await waitForRest(target);
  return canvasScreenshot(target);
}

// The canvas's pixels, as canvasPixels gives them, once the program has come to rest.
async function pixelsAtRest(target) {
  await waitForRest(target);
  return canvasPixels(target);
}

async function logText(target) {
  return target.evaluate(() => document.getElementById('log').textContent);
}

// Waits until the log holds lines lines; returns its text.
async function waitForLogLines(target, lines) {
  await target.waitForFunction(
    (n) => (document.getElementById('log').textContent.match(/\n/g) || []).length >= n,
    lines, { timeout: eventMs });
  return logText(target);
}

// A file of the folder as the page holds it in memory (null if missing).
async function pageFile(target, file) {
  const data = await target.evaluate((p) => window.noisescene.readFile(p), file);
  return data === null ? null : Buffer.from(data, 'base64');
}

// Every file the browser keeps in the folder's database: { path: bytes }, read straight
// from IndexedDB, not through the program.
async function storedFiles(target) {
  const files = await target.evaluate(({ database, store }) => new Promise((resolve, reject) => {
    const request = indexedDB.open(database);
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(store)) {
        db.close();
        resolve({});
        return;
      }
      const result = {};
      const cursor = db.transaction([store], 'readonly').objectStore(store).openCursor();
      cursor.onerror = () => reject(cursor.error);
      cursor.onsuccess = () => {
        const c = cursor.result;
        if (!c) {
          db.close();
          resolve(result);
          return;
        }
        if (c.value && c.value.contents) {
          let text = '';
          const bytes = new Uint8Array(c.value.contents);
          for (let i = 0; i < bytes.length; i += 0x8000) {
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
          }
          result[c.key] = btoa(text);
        }
        c.continue();
      };
    };
  }), { database: folder.database, store: folder.store });
  const decoded = {};
  for (const [key, value] of Object.entries(files)) {
    decoded[key] = Buffer.from(value, 'base64');
  }
  return decoded;
}

// Deletes one file from the folder's database, as a person clearing part of the site's data
// would; the pages see it at their next start.
async function deleteStoredFile(target, file) {
  await target.evaluate(({ database, store, key }) => new Promise((resolve, reject) => {
    const request = indexedDB.open(database);
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const transaction = db.transaction([store], 'readwrite');
      transaction.objectStore(store).delete(key);
      transaction.oncomplete = () => {
        db.close();
        resolve();
      };
      transaction.onabort = () => reject(transaction.error);
    };
  }), { database: folder.database, store: folder.store, key: file });
}

// The first pixel that differs and how many do, for two RGB pictures of one width.
function describeDifference(actual, expected, width) {
  if (actual.length !== expected.length) {
    return `${actual.length} bytes instead of ${expected.length}`;
  }
  let differing = 0;
  let first = '';
  for (let i = 0; i < actual.length; i += 3) {
    if (actual[i] !== expected[i] || actual[i + 1] !== expected[i + 1] ||
        actual[i + 2] !== expected[i + 2]) {
      if (differing++ === 0) {
        const pixel = i / 3;
        first = `pixel (${pixel % width}, ${Math.floor(pixel / width)}) is ` +
          `${[...actual.subarray(i, i + 3)]} instead of ${[...expected.subarray(i, i + 3)]}`;
      }
    }
  }
  return `${differing} pixels differ; first: ${first}`;
}

module.exports = {
  webDir,
  folder,
  shipped,
  waitForData,
  waitForCount,
  waitUntilStarted,
  expectRunning,
  restartProgram,
  openProgram,
  expectPairRunning,
  openPair,
  watchConsole,
  framesDrawn,
  waitForFramesAfter,
  typeKeys,
  pressKey,
  canvasPixels,
  canvasScreenshot,
  waitForRest,
  overFrames,
  screenshotAtRest,
  pixelsAtRest,
  logText,
  waitForLogLines,
  pageFile,
  storedFiles,
  deleteStoredFile,
  describeDifference,
  eventMs,
  startMs,
};
