// What a link to noisegen's picture costs in headless chromium: noisegen's page opened with no
// fragment and with a link of 1,000 keys (the most a link may hold), from the start of the
// navigation to its first frame; the program's own step for a link, its keys applied and one
// picture made (noisegen_open_link), for 0 and for 1,000 keys (50 times each); and the PNG of
// the picture, made as its download is asked for (10 times). Each figure is the median and the
// range of the rounds.
//
//     node bench/web/link_open.js [--rounds=N]
//
// Serves build/web/ (or WEB_DIR) as tests/web/lib/server.js does; needs tests/web's
// node_modules (npm ci there).
'use strict';

const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const { launch } = require(path.join(root, 'tests', 'web', 'lib', 'browser'));
const pages = require(path.join(root, 'tests', 'web', 'lib', 'pages'));
const { serve } = require(path.join(root, 'tests', 'web', 'lib', 'server'));

const given = process.argv.find((a) => a.startsWith('--rounds='));
const rounds = given ? Number(given.slice('--rounds='.length)) : 11;
if (!Number.isInteger(rounds) || rounds < 1 || process.argv.length > (given ? 3 : 2)) {
  console.error('usage: node bench/web/link_open.js [--rounds=N]');
  process.exit(2);
}

// As many keys as a link may hold, every one a change of the settings, each pair of them back
// to the start: every figure is of the start picture, so the link's keys are all they add.
const longest = 'oO'.repeat(500);

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const ms = (v) => v.toFixed(v < 10 ? 2 : 0);
  return `${ms(median)} ms (${ms(sorted[0])} to ${ms(sorted[sorted.length - 1])})`;
}

// Milliseconds from the navigation's start (the page's time origin) to the first frame.
async function firstFrame(page, url) {
  await page.goto('about:blank');
  await page.goto(url, { waitUntil: 'commit' });
  return page.evaluate(() => new Promise((resolve) => {
    const rootElement = document.documentElement;
    const check = () => {
      if (rootElement.dataset.state === 'running') {
        resolve(performance.now());
        return true;
      }
      return false;
    };
    if (!check()) {
      new MutationObserver((_, observer) => check() && observer.disconnect())
        .observe(rootElement, { attributes: true });
    }
  }));
}

async function main() {
  const server = await serve(pages.webDir);
  const browser = await launch();
  const stop = async () => {
    await browser.close();
    await server.close();
  };
  process.once('SIGINT', () => stop().then(() => process.exit(130)));
  process.once('SIGTERM', () => stop().then(() => process.exit(143)));
  try {
    const page = await browser.context.newPage();
    const figures = { plain: [], link: [], step0: [], step1000: [], png: [] };
    for (let round = 0; round < rounds; round++) {
      figures.link.push(await firstFrame(page, server.url(`noisegen.html#keys=${longest}`)));
      figures.plain.push(await firstFrame(page, server.url('noisegen.html')));
      const inPage = await page.evaluate(async (keys) => {
        const { encodePng } = await import('./page/png.js');
        const step = (count) => {
          const at = Module._noisegen_link_keys() / 2;
          for (let i = 0; i < count; i++) {
            Module.HEAPU16[at + i] = keys.charCodeAt(i);
          }
          // Repeated: the page's clock ticks in 0.1 ms here.
          const started = performance.now();
          for (let i = 0; i < 50; i++) {
            Module._noisegen_open_link(count);
          }
          return (performance.now() - started) / 50;
        };
        const width = Module._noisegen_image_width();
        const height = Module._noisegen_image_height();
        const at = Module._noisegen_image_pixels();
        const started = performance.now();
        for (let i = 0; i < 10; i++) {
          encodePng(width, height, Module.HEAPU8.subarray(at, at + width * height * 3));
        }
        const png = (performance.now() - started) / 10;
        return { step0: step(0), step1000: step(keys.length), png };
      }, longest);
      for (const name of ['step0', 'step1000', 'png']) {
        figures[name].push(inPage[name]);
      }
    }
    console.log(`noisegen's page to its first frame, no link:       ${summary(figures.plain)}`);
    console.log(`noisegen's page to its first frame, 1,000-key link: ${summary(figures.link)}`);
    console.log(`the link's step, 0 keys (one picture):             ${summary(figures.step0)}`);
    console.log(`the link's step, 1,000 keys and one picture:       ${summary(figures.step1000)}`);
    console.log(`the PNG of the picture:                             ${summary(figures.png)}`);
  } finally {
    await stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
