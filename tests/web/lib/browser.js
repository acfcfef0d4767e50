// Debian's chromium, headless with its software WebGL (SwiftShader through ANGLE), in a
// profile of its own that is removed afterwards. The browser is the system's: playwright-core
// only drives it and never downloads one. CHROMIUM names another binary; otherwise the first
// `chromium` on PATH.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const { watchAnimationFrames } = require('./frames');

function findChromium() {
  if (process.env.CHROMIUM) {
    return process.env.CHROMIUM;
  }
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error('no chromium on PATH: install Debian\'s chromium, or set CHROMIUM to one');
}

const baseArgs = [
  '--use-angle=swiftshader',
  '--enable-unsafe-swiftshader',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
];

// launch({ args, viewport, deviceScaleFactor, isMobile, hasTouch }) -> { context, profile,
// close() }: a persistent context, so that a reload or a second page of the same browser
// meets the same IndexedDB, with downloads kept, and the animation frames of every page
// watched (frames.js). args are added to the usual ones (for example '--disable-webgl'); the
// others describe the device (phone below).
async function launch(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'noisescene-chromium-'));
  const args = [...baseArgs, ...(options.args || [])];
  // The sandbox needs user namespaces that root cannot enter; as anyone else it stays on.
  if (process.getuid && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: findChromium(),
      headless: true,
      args,
      acceptDownloads: true,
      viewport: options.viewport || { width: 1280, height: 900 },
      deviceScaleFactor: options.deviceScaleFactor || 1,
      isMobile: options.isMobile || false,
      hasTouch: options.hasTouch || false,
      timeout: 60000,
    });
    await context.addInitScript(watchAnimationFrames);
  } catch (error) {
    await context?.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  return {
    context,
    profile,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A phone as the tests hold it: 390 x 844 CSS pixels of three device pixels each, touch,
// and a mobile browser's viewport.
const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true,
  hasTouch: true };

module.exports = { launch, findChromium, phone };
