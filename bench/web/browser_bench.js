// noisegen in the browser, timed in one run, in turns:
//
// 1. Key to the next frame on noisegen's page, beside its floor page (floor.html: the same
//    page with noisegen_floor in it, which draws the same 65,536 points the same way from a
//    picture made once and computes nothing). The two pages take turns key by key, at five
//    octaves (the start) and at thirty (after 25 presses of o in noisegen).
// 2. noisegen's synthesis (generateNoiseImage) in the browser, beside the same source built
//    natively and run on one core with one thread (noisegen_synthesis_timing), case by case
//    in turns.
//
// A key's time runs from the key event's time stamp (when the browser made the event) to the
// end of the display callback that drew the program's next frame, with the frame's drawing
// then forced to finish by reading one pixel back. Each key is also tapped on its button, in
// turns with the typed one, and timed from the time stamp of the finger coming down (which
// presses it); the finger lifts after the frame. Both are timed as well from when the page
// takes the event, which tells the browser's delivery of it apart. Headless chromium is
// started without its frame rate limit and vsync, so that a frame is not held back to the
// next 60 Hz tick.
//
//     node bench/web/browser_bench.js [--keys=N] [--warmup=N] [--rounds=N] [--repetitions=N]
//                                     [--core=N]
//
// --core is the core of the native synthesis, by default the last one this run may use.
//
// Needs the web-bench build's folder (build/web-bench/, or WEB_BENCH_DIR), the native
// noisegen_synthesis_timing (NATIVE_SYNTHESIS, default build/bench/bench/), and
// tests/web's node_modules (npm ci there).
'use strict';

const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const { launch } = require(path.join(root, 'tests', 'web', 'lib', 'browser'));
const pages = require(path.join(root, 'tests', 'web', 'lib', 'pages'));
const { serve } = require(path.join(root, 'tests', 'web', 'lib', 'server'));
const touch = require(path.join(root, 'tests', 'web', 'lib', 'touch'));

// The last core this process may run on: the native synthesis runs there alone.
function lastCore() {
  const result = spawnSync('taskset', ['-pc', String(process.pid)], { encoding: 'utf8' });
  const list = /:\s*([0-9,-]+)\s*$/.exec(result.stdout || '');
  if (!list) {
    return 0;
  }
  return Math.max(...list[1].split(',').map((part) => Number(part.split('-').pop())));
}

function options() {
  const o = { keys: 120, warmup: 20, rounds: 7, repetitions: 40, core: lastCore() };
  for (const arg of process.argv.slice(2)) {
    const m = /^--(keys|warmup|rounds|repetitions|core)=(\d+)$/.exec(arg);
    if (!m) {
      console.error(`usage: node bench/web/browser_bench.js [--keys=N] [--warmup=N] ` +
        `[--rounds=N] [--repetitions=N] [--core=N]   ('${arg}' is none of them)`);
      process.exit(2);
    }
    o[m[1]] = Number(m[2]);
  }
  return o;
}

const benchDir = process.env.WEB_BENCH_DIR || path.join(root, 'build', 'web-bench');
const nativeSynthesis = process.env.NATIVE_SYNTHESIS ||
  path.join(root, 'build', 'bench', 'bench', 'noisegen_synthesis_timing');

// Starting from the start settings and ending there again; lower-case tint keys at full
// tint and keys without a command still regenerate and redraw the same picture.
const keyCycle = ['1', 'x', '1', 'r', '2', 'g', '2', 'b', 'R', '9', 'r', 'G', ' ', 'g', 'B', 'x',
  'b', 'p', '9', 'P'];
// The same, tapped on the buttons, each key right after the typed one: a key without a
// button is a lower-case tint key whose tint is full there, which also changes nothing.
const tapCycle = ['1', 'r', '1', 'r', '2', 'g', '2', 'b', 'R', 'g', 'r', 'G', 'b', 'g', 'B', 'r',
  'b', 'p', 'r', 'P'];

// Installed in every page before its own scripts: notes the time stamp of the next key
// that has a character, or of the next finger coming down on a key's button, and, at the end
// of the first animation frame callback after it in which the program drew a frame,
// finishes that frame's drawing and takes the time.
function timingHooks() {
  const bench = { armed: false, keyTime: 0, takenTime: 0, frames: null, result: null };
  window.benchTiming = bench;
  bench.arm = () => {
    bench.armed = true;
    bench.keyTime = 0;
    bench.result = null;
    bench.frames = document.documentElement.dataset.frames;
  };
  window.addEventListener('keydown', (event) => {
    if (bench.armed && bench.keyTime === 0 && event.key.length === 1) {
      bench.keyTime = event.timeStamp;
      bench.takenTime = performance.now();
    }
  }, true);
  window.addEventListener('pointerdown', (event) => {
    if (bench.armed && bench.keyTime === 0 && event.pointerType === 'touch' &&
        event.target.closest('button.key')) {
      bench.keyTime = event.timeStamp;
      bench.takenTime = performance.now();
    }
  }, true);
  const requestFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => requestFrame((time) => {
    callback(time);
    if (bench.armed && bench.keyTime !== 0 &&
        document.documentElement.dataset.frames !== bench.frames) {
      const gl = window.Module && window.Module.ctx;
      if (gl) {
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      }
      // From the event's time stamp, and from when the page took the event.
      bench.result = [performance.now() - bench.keyTime, performance.now() - bench.takenTime];
      bench.armed = false;
    }
  });
}

// The key typed into the canvas, or (how 'tapped') tapped on its button by a finger, which
// lifts once the frame is drawn, as a finger's tap lasts longer than a frame.
async function timeKey(page, key, how) {
  await page.evaluate(() => window.benchTiming.arm());
  if (how === 'tapped') {
    const button = page.locator(`button.key[data-key="${key}"]`);
    await page.fingers.down([await touch.middleOf(button)]);
  } else {
    await pages.pressKey(page, page, key);
  }
  const handle = await page.waitForFunction(() => window.benchTiming.result,
    null, { timeout: pages.eventMs });
  if (how === 'tapped') {
    await page.fingers.up();
  }
  return handle.jsonValue();
}

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  const high = Math.ceil(at);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

function summary(values) {
  return {
    median: quantile(values, 0.5),
    p10: quantile(values, 0.1),
    p90: quantile(values, 0.9),
  };
}

async function keyLatency(context, server, o) {
  const noisegen = await pages.openProgram(context, server, 'noisegen');
  const floor = await pages.openProgram(context, server, 'floor');
  noisegen.fingers = await touch.fingers(noisegen);
  floor.fingers = await touch.fingers(floor);
  // The floor is only a floor if it draws what noisegen draws.
  const shown = await pages.canvasPixels(noisegen);
  const floorShown = await pages.canvasPixels(floor);
  if (!shown.rgb.equals(floorShown.rgb)) {
    throw new Error('the floor page does not show noisegen\'s start picture: ' +
      pages.describeDifference(floorShown.rgb, shown.rgb, shown.width));
  }
  const rows = [];
  const levels = [
    { name: 'five octaves', keys: '' },
    { name: 'thirty octaves', keys: 'o'.repeat(25) },
  ];
  for (const level of levels) {
    await pages.typeKeys(noisegen, noisegen, level.keys);
    const times = {
      typed: { noisegen: [], floor: [], taken: [] },
      tapped: { noisegen: [], floor: [], taken: [] },
    };
    // Each page once per key, first one then the other, then the other way round, and on
    // each the key typed and then tapped, the other way round every other cycle of keys; the
    // first warmup keys of each are not counted (the first frames of a page run slower, as
    // its code is compiled and its buffers grow).
    for (let i = 0; i < o.warmup + o.keys; i++) {
      const order = i % 2 === 0 ? ['noisegen', 'floor'] : ['floor', 'noisegen'];
      const cycle = Math.floor(i / keyCycle.length);
      const hows = cycle % 2 === 0 ? ['typed', 'tapped'] : ['tapped', 'typed'];
      for (const which of order) {
        for (const how of hows) {
          const key = (how === 'typed' ? keyCycle : tapCycle)[i % keyCycle.length];
          const [ms, taken] = await timeKey(which === 'noisegen' ? noisegen : floor, key, how);
          if (i >= o.warmup) {
            times[how][which].push(ms);
            if (which === 'noisegen') {
              times[how].taken.push(taken);
            }
          }
        }
      }
    }
    const row = { level: level.name };
    for (const how of ['typed', 'tapped']) {
      const n = summary(times[how].noisegen);
      const f = summary(times[how].floor);
      row[how] = { noisegen: n, floor: f, ratio: n.median / f.median,
        taken: summary(times[how].taken) };
    }
    row.tappedOverTyped = row.tapped.noisegen.median / row.typed.noisegen.median;
    row.takenTappedOverTyped = row.tapped.taken.median / row.typed.taken.median;
    rows.push(row);
  }
  await noisegen.close();
  await floor.close();
  return rows;
}

function nativeTime(core, index, repetitions) {
  const result = spawnSync('taskset', ['-c', String(core), nativeSynthesis, String(index),
    String(repetitions)], { encoding: 'utf8' });
  if (result.status !== 0) {
    throw new Error(`${nativeSynthesis}: ${result.error || result.stdout + result.stderr}`);
  }
  return JSON.parse(result.stdout);
}

async function synthesis(context, server, o) {
  const page = await context.newPage();
  await page.goto(server.url('synthesis.html'));
  await pages.waitForData(page, 'state', 'running', pages.startMs);
  const cases = await page.evaluate(() => {
    const names = [];
    for (let i = 0; i < Module._synthesisCaseCount(); i++) {
      names.push(Module.UTF8ToString(Module._synthesisCaseName(i)));
    }
    return { names, target: Module.UTF8ToString(Module._timedSynthesisTarget()) };
  });
  const times = cases.names.map(() => ({ browser: [], native: [] }));
  let nativeTarget = '';
  for (let round = 0; round < o.rounds; round++) {
    for (let i = 0; i < cases.names.length; i++) {
      const order = (round + i) % 2 === 0 ? ['browser', 'native'] : ['native', 'browser'];
      for (const which of order) {
        if (which === 'native') {
          const r = nativeTime(o.core, i, o.repetitions);
          nativeTarget = r.target;
          times[i].native.push(r.microseconds);
        } else {
          times[i].browser.push(await page.evaluate(([c, n]) => Module._timeSynthesis(c, n),
            [i, o.repetitions]));
        }
      }
    }
  }
  await page.close();
  return {
    browserTarget: cases.target,
    nativeTarget,
    rows: cases.names.map((name, i) => {
      const b = summary(times[i].browser);
      const n = summary(times[i].native);
      return { name, browser: b, native: n, ratio: b.median / n.median };
    }),
  };
}

async function main() {
  const o = options();
  const server = await serve(benchDir);
  const browser = await launch({ args: ['--disable-gpu-vsync', '--disable-frame-rate-limit'],
    hasTouch: true });
  try {
    await browser.context.addInitScript(timingHooks);
    const version = browser.context.browser()?.version() || 'chromium';
    console.log(`chromium ${version}, headless, SwiftShader WebGL; ${o.keys} keys a page and ` +
      `level after ${o.warmup}, ${o.rounds} rounds of ${o.repetitions} pictures a case`);
    console.log();
    const latency = await keyLatency(browser.context, server, o);
    // "median (10th-90th percentile)" of a summary, with its digits.
    const spread = (x, digits) =>
      `${x.median.toFixed(digits)} (${x.p10.toFixed(digits)}-${x.p90.toFixed(digits)})`;
    for (const how of ['typed', 'tapped']) {
      console.log(`Key ${how} to the next frame (ms): median (10th-90th percentile)`);
      console.log('| noisegen at | noisegen\'s page | floor page | page / floor |');
      console.log('| --- | ---: | ---: | ---: |');
      for (const r of latency) {
        console.log(`| ${r.level} | ${spread(r[how].noisegen, 2)} | ` +
          `${spread(r[how].floor, 2)} | ${r[how].ratio.toFixed(3)} |`);
      }
      console.log();
    }
    console.log('noisegen\'s page, tapped / typed (medians): ' +
      latency.map((r) => `${r.tappedOverTyped.toFixed(3)} at ${r.level}`).join(', '));
    console.log('The same from when the page takes the key or the finger: ' +
      latency.map((r) => `${spread(r.tapped.taken, 2)} / ${spread(r.typed.taken, 2)} ms = ` +
        `${r.takenTappedOverTyped.toFixed(3)} at ${r.level}`).join(', '));
    console.log();
    const s = await synthesis(browser.context, server, o);
    console.log(`One picture (µs): median (10th-90th percentile); browser target ` +
      `${s.browserTarget}, native target ${s.nativeTarget} on core ${o.core}, one thread`);
    console.log('| Settings | browser | native, one core | browser / native |');
    console.log('| --- | ---: | ---: | ---: |');
    for (const r of s.rows) {
      console.log(`| ${r.name} | ${spread(r.browser, 0)} | ${spread(r.native, 0)} ` +
        `| ${r.ratio.toFixed(2)} |`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
