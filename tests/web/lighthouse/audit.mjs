// Lighthouse, the outside auditor, on the pages as `scripts/run web` serves them: build/web/
// (or WEB_DIR) under Python's http.server on a free loopback port, judged in Debian's
// chromium (found as tests/web/lib/browser.js finds it; Lighthouse never downloads one) with
// its default mobile profile. Used by tests/web/lighthouse.test.js, which holds the
// categories that do not depend on the machine's speed, and by bench/web/lighthouse.mjs,
// which measures performance.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import * as chromeLauncher from 'chrome-launcher';
import lighthouse from 'lighthouse';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const { findChromium } = require('../lib/browser');
const { freePort } = require('../lib/server');
export const webDir = process.env.WEB_DIR || path.resolve(here, '..', '..', '..', 'build', 'web');
export const pages = ['index.html', 'noisegen.html', 'sceneview.html'];
export const categories = ['performance', 'accessibility', 'best-practices', 'seo'];

// Python's http.server on dir, as scripts/run web starts it: { origin, stop() }.
export async function serveAsRunWeb(dir = webDir) {
  const port = await freePort();
  const server = spawn('python3', ['-u', '-m', 'http.server', String(port), '--bind',
    '127.0.0.1', '--directory', dir], { stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => server.once('exit', resolve));
  await new Promise((resolve, reject) => {
    let said = '';
    server.stdout.on('data', (chunk) => {
      said += chunk;
      if (said.includes('Serving HTTP on')) {
        resolve();
      }
    });
    server.stderr.on('data', () => {});
    server.once('exit', () => reject(new Error(`http.server stopped: ${said}`)));
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    stop: async () => {
      if (server.exitCode === null && server.signalCode === null) {
        server.kill('SIGTERM');
      }
      await exited;
    },
  };
}

// A headless chromium for Lighthouse to drive, with the same software WebGL as the browser
// tests (tests/web/lib/browser.js), in a profile of its own: { port, stop() }.
export async function startChromium() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'noisescene-lighthouse-'));
  const flags = ['--headless=new', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync'];
  // The sandbox needs user namespaces that root cannot enter; as anyone else it stays on.
  if (process.getuid && process.getuid() === 0) {
    flags.push('--no-sandbox');
  }
  let chrome;
  try {
    chrome = await chromeLauncher.launch({ chromePath: findChromium(), chromeFlags: flags,
      userDataDir: profile, logLevel: 'silent' });
  } catch (error) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  return {
    port: chrome.port,
    stop: async () => {
      await chrome.kill();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// One page judged: { scores: { category: 0..100 }, layoutShift, blockingMs, failed: [the
// audits of accessibility, best practices and SEO that did not pass, with what they found],
// lhr }.
export async function audit(chromePort, url) {
  const result = await lighthouse(url, { port: chromePort, output: 'json', logLevel: 'error',
    onlyCategories: categories });
  const { lhr } = result;
  if (lhr.runtimeError) {
    throw new Error(`${url}: ${lhr.runtimeError.code} ${lhr.runtimeError.message}`);
  }
  const scores = {};
  const failed = [];
  for (const name of categories) {
    const category = lhr.categories[name];
    scores[name] = Math.round(category.score * 100);
    if (name === 'performance') {
      continue;
    }
    for (const ref of category.auditRefs) {
      const item = lhr.audits[ref.id];
      if (ref.weight > 0 && item.score !== null && item.score < 1) {
        const found = (item.details?.items || []).map((i) =>
          i.node?.snippet || i.source?.url || i.url || i.description || '').filter(Boolean);
        failed.push(`${name}: ${ref.id} (${item.title}) ${found.join(' | ')}`);
      }
    }
  }
  return {
    scores,
    layoutShift: lhr.audits['cumulative-layout-shift'].numericValue,
    blockingMs: lhr.audits['total-blocking-time'].numericValue,
    failed,
    lhr,
  };
}
