// Lighthouse's scores for the three pages as `scripts/run web` serves them, with its default
// mobile profile (simulated slow phone and network): performance, accessibility, best
// practices and SEO, the cumulative layout shift and the total blocking time, as the median
// and the range of several rounds, since performance varies with the machine's load. Each
// round is a fresh chromium with an empty profile, a first visit.
//
//     node bench/web/lighthouse.mjs [--rounds=N] [--json=FILE]
//
// Serves build/web/ (or WEB_DIR); needs the node_modules of tests/web and of
// tests/web/lighthouse (npm ci in each).
// Pin it to a few cores (taskset) and say how loaded the machine was.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { audit, pages, serveAsRunWeb, startChromium, webDir } = await import(
  path.join(here, '..', '..', 'tests', 'web', 'lighthouse', 'audit.mjs'));

const usage = 'usage: node bench/web/lighthouse.mjs [--rounds=N] [--json=FILE]';
let rounds = 5;
let jsonFile = null;
for (const arg of process.argv.slice(2)) {
  if (/^--rounds=\d+$/.test(arg) && Number(arg.slice(9)) >= 1) {
    rounds = Number(arg.slice(9));
  } else if (arg.startsWith('--json=') && arg.length > 7) {
    jsonFile = arg.slice(7);
  } else {
    console.error(usage);
    process.exit(2);
  }
}

let server = null;
let chromium = null;
async function stopAll() {
  await chromium?.stop().catch(() => {});
  await server?.stop().catch(() => {});
}
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    console.error(`lighthouse: stopped by ${signal}`);
    stopAll().finally(() => process.exit(1));
  });
}

function summary(values, digits = 0) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const f = (v) => v.toFixed(digits);
  return sorted.length === 1 ? f(median) : `${f(median)} (${f(sorted[0])}-${f(sorted.at(-1))})`;
}

const results = Object.fromEntries(pages.map((p) => [p, []]));
try {
  console.log(`Lighthouse on ${webDir}, ${rounds} rounds, load average ` +
    `${os.loadavg().map((l) => l.toFixed(1)).join(' ')}, ${os.cpus().length} processors`);
  server = await serveAsRunWeb(webDir);
  for (let round = 1; round <= rounds; round++) {
    for (const page of pages) {
      chromium = await startChromium();
      const { scores, layoutShift, blockingMs } = await audit(chromium.port,
        `${server.origin}/${page}`);
      await chromium.stop();
      chromium = null;
      results[page].push({ scores, layoutShift, blockingMs });
      console.log(`round ${round}/${rounds} ${page}: ${Object.values(scores).join(' ')}, ` +
        `layout shift ${layoutShift.toFixed(3)}, blocking ${blockingMs.toFixed(0)} ms`);
    }
  }
  console.log('\npage            performance  accessibility  best practices  SEO  layout shift' +
    '   blocking ms');
  for (const page of pages) {
    const r = results[page];
    const col = (name) => summary(r.map((x) => x.scores[name]));
    console.log([page.padEnd(15), col('performance').padEnd(12), col('accessibility').padEnd(14),
      col('best-practices').padEnd(15), col('seo').padEnd(4),
      summary(r.map((x) => x.layoutShift), 3).padEnd(14),
      summary(r.map((x) => x.blockingMs))].join(' '));
  }
  if (jsonFile) {
    fs.writeFileSync(jsonFile, JSON.stringify(results, null, 2));
  }
} finally {
  await stopAll();
}
