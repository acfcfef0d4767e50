// The side-by-side page opened on a phone (390 x 844 CSS pixels, device scale 3, touch, a
// mobile viewport) in headless chromium: the time from the start of the navigation to
// noisegen's first frame, and from sceneview's frame scrolled to (it lies a screen below and
// starts only then) to sceneview's first frame, and the bytes the server sent for both, on a
// first visit (an
// empty profile: the page from the server, then the service worker keeping the site) and on a
// second visit in a new tab of the same browser (the page from the worker's cache). Each
// round is a browser with a profile of its own; the figures are the median and the range.
//
//     node bench/web/phone_load.js [--rounds=N]
//
// Serves build/web/ (or WEB_DIR) as tests/web/lib/server.js does; needs tests/web's
// node_modules (npm ci there).
'use strict';

const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const { launch, phone } = require(path.join(root, 'tests', 'web', 'lib', 'browser'));
const pages = require(path.join(root, 'tests', 'web', 'lib', 'pages'));
const { serve } = require(path.join(root, 'tests', 'web', 'lib', 'server'));

function option(name, fallback) {
  const given = process.argv.find((a) => a.startsWith(`--${name}=`));
  const value = given ? Number(given.slice(name.length + 3)) : fallback;
  if (!Number.isInteger(value) || value < 1) {
    console.error(`usage: node bench/web/phone_load.js [--rounds=N]`);
    process.exit(2);
  }
  return value;
}

// Milliseconds from the navigation's start until noisegen has said that it drew its first
// frame (the side-by-side page's data-noisegen-state, set from the frame's messages), and
// from sceneview's frame scrolled into view, once its page waits for that, until sceneview
// has said so.
async function visit(context, url) {
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'commit' });
  const running = (program) => page.evaluate((name) => new Promise((resolve) => {
    const rootElement = document.documentElement;
    const check = () => {
      if (rootElement.dataset[name + 'State'] === 'running') {
        resolve(performance.now());
        return true;
      }
      return false;
    };
    if (!check()) {
      new MutationObserver((_, observer) => check() && observer.disconnect())
        .observe(rootElement, { attributes: true });
    }
  }), program);
  const ms = await running('noisegen');
  await pages.waitForData(page.frame({ name: 'sceneview' }), 'waits', 'screen', pages.startMs);
  const scrolled = await page.evaluate(() => {
    document.getElementById('frame-sceneview').scrollIntoView();
    return performance.now();
  });
  const sceneviewMs = (await running('sceneview')) - scrolled;
  return { page, ms, sceneviewMs };
}

function summary(values, unit) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `${median.toFixed(0)} ${unit} (${sorted[0].toFixed(0)} to ` +
    `${sorted[sorted.length - 1].toFixed(0)})`;
}

async function main() {
  const rounds = option('rounds', 5);
  const first = { ms: [], sceneviewMs: [], bytes: [], pageBytes: [] };
  const second = { ms: [], sceneviewMs: [], bytes: [] };
  for (let round = 0; round < rounds; round++) {
    const server = await serve(pages.webDir);
    const browser = await launch(phone);
    try {
      const url = server.url('index.html');
      const one = await visit(browser.context, url);
      first.ms.push(one.ms);
      first.sceneviewMs.push(one.sceneviewMs);
      first.pageBytes.push(server.bytesSent);
      await pages.waitForData(one.page, 'offline', 'ready', pages.startMs);
      first.bytes.push(server.bytesSent);
      await one.page.close();
      const sent = server.bytesSent;
      const two = await visit(browser.context, url);
      second.ms.push(two.ms);
      second.sceneviewMs.push(two.sceneviewMs);
      // What the browser still asks of the server: the worker's update check.
      await two.page.evaluate(() => navigator.serviceWorker.ready.then((r) => r.update()));
      second.bytes.push(server.bytesSent - sent);
      await two.page.close();
    } finally {
      await browser.close();
      await server.close();
    }
  }
  console.log(`phone context, ${rounds} rounds, median (range):`);
  console.log(`first visit:  noisegen's first frame after ${summary(first.ms, 'ms')}, ` +
    `sceneview's ${summary(first.sceneviewMs, 'ms')} after it is scrolled to, ` +
    `${summary(first.pageBytes, 'bytes')} from the server by then, ` +
    `${summary(first.bytes, 'bytes')} once the worker has kept the site`);
  console.log(`second visit: noisegen's first frame after ${summary(second.ms, 'ms')}, ` +
    `sceneview's ${summary(second.sceneviewMs, 'ms')} after it is scrolled to, ` +
    `${summary(second.bytes, 'bytes')} from the server`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
