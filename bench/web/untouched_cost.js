// What a page costs while nobody touches it, and sceneview's glide while Forward is held, on
// a phone (tests/web/lib/browser.js's phone: 390 x 844 CSS pixels, device scale 3, touch, a
// mobile viewport) in headless chromium:
//
// - untouched: each page opened in a browser of its own, its programs running and the
//   service worker done keeping the site, left alone for --settle seconds and then measured
//   over --seconds: the processor time of all of chromium's processes (the DevTools
//   protocol's SystemInfo.getProcessInfo, cumulative cpuTime) over the wall time, in cores.
//   An empty page (about:blank) is the browser's own floor.
// - glide: a finger on sceneview's Forward, held for --seconds once 30 frames have been
//   drawn: the frames sceneview draws per second, each of which shows one idle call's glide
//   step of 0.05 units (glue_gaps.test.js holds the step per frame), and so the units per
//   second.
//
// Each figure is the median over --rounds rounds, with its range.
//
//     node bench/web/untouched_cost.js [--rounds=N] [--seconds=N] [--settle=N]
//
// Serves build/web/ (or WEB_DIR) as tests/web/lib/server.js does; needs tests/web's
// node_modules (npm ci there). Pin it (taskset -c ...) on a shared machine: chromium's
// processes take the same cores.
'use strict';

const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const { launch, phone } = require(path.join(root, 'tests', 'web', 'lib', 'browser'));
const pages = require(path.join(root, 'tests', 'web', 'lib', 'pages'));
const { serve } = require(path.join(root, 'tests', 'web', 'lib', 'server'));
const touch = require(path.join(root, 'tests', 'web', 'lib', 'touch'));

const usage = 'usage: node bench/web/untouched_cost.js [--rounds=N] [--seconds=N] [--settle=N]';

function options() {
  const o = { rounds: 3, seconds: 20, settle: 3 };
  for (const arg of process.argv.slice(2)) {
    const m = /^--(rounds|seconds|settle)=(\d+)$/.exec(arg);
    if (!m || Number(m[2]) < (m[1] === 'settle' ? 0 : 1)) {
      console.error(`${usage}   ('${arg}' is none of them)`);
      process.exit(2);
    }
    o[m[1]] = Number(m[2]);
  }
  return o;
}

// What is open now, so that Ctrl-C or SIGTERM closes it before the run ends.
const open = { browser: null, server: null };

async function closeAll() {
  const { browser, server } = open;
  open.browser = null;
  open.server = null;
  await browser?.close().catch(() => {});
  await server?.close().catch(() => {});
}

for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143]]) {
  process.on(signal, () => {
    console.error(`\n${signal}: stopping`);
    closeAll().finally(() => process.exit(code));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The processor seconds of all of chromium's processes so far.
async function cpuSeconds(session) {
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  return processInfo.reduce((sum, p) => sum + p.cpuTime, 0);
}

// The page's programs running, and the worker done with the site (offline.js).
async function settled(page, name) {
  if (name === 'index.html') {
    await pages.expectPairRunning(page, page.frame({ name: 'noisegen' }),
      page.frame({ name: 'sceneview' }));
  } else if (name !== 'about:blank') {
    await pages.expectRunning(page);
  }
  if (name !== 'about:blank') {
    await pages.waitForData(page, 'offline', ['ready', 'unavailable', 'refused'],
      pages.startMs);
  }
}

async function untouchedCores(name, o) {
  open.server = await serve(pages.webDir);
  open.browser = await launch(phone);
  const page = await open.browser.context.newPage();
  pages.watchConsole(page);
  await page.goto(name === 'about:blank' ? name : open.server.url(name));
  await settled(page, name);
  await sleep(o.settle * 1000);
  const session = await open.browser.context.browser().newBrowserCDPSession();
  const cpu = await cpuSeconds(session);
  const wall = process.hrtime.bigint();
  await sleep(o.seconds * 1000);
  const cores = ((await cpuSeconds(session)) - cpu) /
    (Number(process.hrtime.bigint() - wall) / 1e9);
  await closeAll();
  return cores;
}

async function glideFramesPerSecond(o) {
  open.server = await serve(pages.webDir);
  open.browser = await launch(phone);
  const page = await pages.openProgram(open.browser.context, open.server, 'sceneview');
  await sleep(o.settle * 1000);
  const fingers = await touch.fingers(page);
  // Named by what it shows, the move and then what it does ("Forward Hold to glide").
  const forward = page.getByRole('button', { name: /^Forward \S/ });
  await fingers.down([await touch.middleOf(forward)]);
  await pages.waitForFramesAfter(page, await pages.framesDrawn(page), 30);
  // Counted and timed in the page, from one drawn frame to another.
  const rate = await page.evaluate((ms) => new Promise((resolve) => {
    const rootElement = document.documentElement;
    const drawn = () => Number(rootElement.dataset.frames);
    let start = null;
    const observer = new MutationObserver(() => {
      const now = performance.now();
      if (start === null) {
        start = { time: now, frames: drawn() };
      } else if (now - start.time >= ms) {
        observer.disconnect();
        resolve(((drawn() - start.frames) * 1000) / (now - start.time));
      }
    });
    observer.observe(rootElement, { attributes: true, attributeFilter: ['data-frames'] });
  }), o.seconds * 1000);
  await fingers.up();
  await closeAll();
  return rate;
}

function summary(values, digits) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return `${median.toFixed(digits)} (${sorted[0].toFixed(digits)} to ` +
    `${sorted[sorted.length - 1].toFixed(digits)})`;
}

async function main() {
  const o = options();
  const names = ['about:blank', 'index.html', 'noisegen.html', 'sceneview.html'];
  const cores = Object.fromEntries(names.map((n) => [n, []]));
  const glide = [];
  for (let round = 1; round <= o.rounds; round++) {
    for (const name of names) {
      console.error(`round ${round} of ${o.rounds}: ${name} untouched for ${o.seconds} s ...`);
      cores[name].push(await untouchedCores(name, o));
    }
    console.error(`round ${round} of ${o.rounds}: Forward held on sceneview.html ...`);
    glide.push(await glideFramesPerSecond(o));
  }
  console.log(`phone context, ${o.rounds} rounds, median (range), from ${pages.webDir}`);
  console.log(`untouched, cores over all of chromium's processes (${o.seconds} s after ` +
    `${o.settle} s left alone):`);
  for (const name of names) {
    console.log(`  ${name.padEnd(15)} ${summary(cores[name], 4)}`);
  }
  const units = glide.map((fps) => fps * 0.05);
  console.log(`Forward held on sceneview.html: ${summary(glide, 1)} frames a second, ` +
    `${summary(units, 2)} units a second`);
}

main().catch(async (error) => {
  console.error(error);
  await closeAll();
  process.exit(1);
});
