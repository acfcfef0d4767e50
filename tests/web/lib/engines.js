// The browsers besides chromium, each behind the same few calls, so that one table of cases
// runs on every engine: Firefox (Gecko, Debian's firefox-esr, driven by puppeteer-core over
// WebDriver BiDi) and WebKitGTK (WebKit, through webkit2gtk-driver's WebKitWebDriver and the
// small client in webdriver.js). Both run under an Xvfb of their own, where their WebGL is
// Mesa's in software: headless, Firefox has none here.
//
// launch(name) -> an engine:
//   goto(url), reload()          load the tab's page, or load it again; wait for its load event
//   top, frame(name)             the tab's page and the frame of that name in it, as targets
//   typeKey(target, key)         one key into the target's canvas as a person types it: the
//                                canvas has the focus, a capital goes with Shift held
//   pressButton(target, key)     a click on the button that shows this key
//   title(target)                the document's title
//   buttons(target)              what the engine's accessibility tree calls buttons there:
//                                [{ key: the first word it shows, name: its accessible name }]
//   close()                      the browser, its driver and the X server stopped, the
//                                browser's home removed
// A target answers evaluate(fn, arg) and waitForFunction(fn, arg, { timeout }), as a page of
// playwright does, so that the helpers of pages.js work on it unchanged.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { removeOnExit } = require('./cleanup');
const { Session } = require('./webdriver');
const xvfb = require('./xvfb');

// The button that shows this key first in its text (it may say more under it), found in the
// page by what a person sees rather than by the page's classes.
function findButton(key) {
  const buttons = [...document.querySelectorAll('button, [role="button"]')];
  return buttons.find((b) => b.textContent.trim().split(/\s+/)[0] === key) || null;
}

// How a waitForFunction waits inside the page: the predicate tried again every few
// milliseconds until it gives something truthy, or the bound passes.
function pollInPage(predicate, arg, timeout) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      let value;
      try {
        value = predicate(arg);
      } catch (error) {
        reject(error);
        return;
      }
      if (value) {
        resolve(value);
      } else if (Date.now() - started > timeout) {
        reject(new Error(`not so within ${timeout} ms: ${predicate}`));
      } else {
        setTimeout(poll, 15);
      }
    };
    poll();
  });
}

// A target over an engine's run(source, args), which calls the function whose source it is
// with those arguments in the page. The source goes whole to the driver: the pages' policy
// allows no eval, so nothing may be compiled from text inside them.
function pageLike(run, describe) {
  return {
    evaluate: (fn, arg) => run(String(fn), [arg]),
    waitForFunction: async (fn, arg, { timeout = 30000 } = {}) => {
      const value = await run(
        `function (arg, timeout) { return (${pollInPage})(${fn}, arg, timeout); }`,
        [arg, timeout]);
      return { jsonValue: async () => value };
    },
    url: describe,
  };
}

// A home of the browser's own, removed afterwards, so that nothing it keeps (caches, crash
// reports, the downloads of the saves) reaches the user's: the environment to start it in, on
// the display's.
function scratchHome(engine, display) {
  const home = removeOnExit(fs.mkdtempSync(path.join(os.tmpdir(), `noisescene-${engine}-`)));
  const env = {
    ...display.env,
    HOME: home.folder,
    XDG_CONFIG_HOME: path.join(home.folder, '.config'),
    XDG_CACHE_HOME: path.join(home.folder, '.cache'),
    XDG_DATA_HOME: path.join(home.folder, '.local', 'share'),
    // Mesa's shader cache is written by helper processes that may outlive the browser's quit
    // by a moment, into a home about to be removed; a fresh home would start it empty anyway.
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
  return { ...home, env };
}

// The browser quit, then its home removed and its X server stopped, each whatever came of the
// one before.
async function closeAll(quit, home, display) {
  try {
    await quit();
  } finally {
    try {
      home.remove();
    } finally {
      await display.stop();
    }
  }
}

// The program of that name on PATH (puppeteer takes only a full path).
function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir || '.', name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error(`no ${name} on PATH`);
}

async function launchFirefox() {
  // Required here so that only a run on Firefox needs puppeteer-core.
  const puppeteer = require('puppeteer-core');
  const display = await xvfb.start();
  const home = scratchHome('firefox', display);
  const profile = path.join(home.folder, 'profile');
  fs.mkdirSync(profile);
  let browser;
  try {
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.FIREFOX || onPath('firefox-esr'),
      headless: false,
      userDataDir: profile,
      env: home.env,
      protocolTimeout: 120000,
      timeout: 60000,
      // The window's content as large as chromium's viewport in the other tests.
      defaultViewport: { width: 1280, height: 900 },
    });
  } catch (error) {
    home.remove();
    await display.stop();
    throw error;
  }
  const page = (await browser.pages())[0] || (await browser.newPage());
  page.consoleLines = [];
  page.on('console', (message) => page.consoleLines.push(message.text()));
  page.on('pageerror', (error) => page.consoleLines.push(`pageerror: ${error.message}`));

  const frameOf = async (name) => {
    const element = await page.$(`iframe[name="${name}"]`);
    if (!element) {
      throw new Error(`${page.url()} has no frame ${name}`);
    }
    const frame = await element.contentFrame();
    await element.dispose();
    return frame;
  };
  const target = (name) => {
    const frame = () => (name ? frameOf(name) : page.mainFrame());
    const t = pageLike(async (source, args) => (await frame()).evaluate(
      `(${source}).apply(null, ${JSON.stringify(args)})`),
      () => `${page.url()}${name ? ` (frame ${name})` : ''}`);
    t.frame = frame;
    t.consoleLines = page.consoleLines;
    return t;
  };
  const top = target(null);
  return {
    name: 'firefox',
    version: await browser.version(),
    top,
    consoleLines: page.consoleLines,
    frame: target,
    goto: async (url) => {
      await page.goto(url, { waitUntil: 'load', timeout: 60000 });
    },
    reload: async () => {
      await page.reload({ waitUntil: 'load', timeout: 60000 });
    },
    title: async (t) => (await t.frame()).title(),
    typeKey: async (t, key) => {
      await (await t.frame()).focus('#canvas');
      if (key >= 'A' && key <= 'Z') {
        await page.keyboard.down('Shift');
        await page.keyboard.press(key);
        await page.keyboard.up('Shift');
      } else {
        await page.keyboard.press(key);
      }
    },
    pressButton: async (t, key) => {
      const handle = await (await t.frame()).evaluateHandle(
        `(${findButton})(${JSON.stringify(key)})`);
      const button = handle.asElement();
      if (!button) {
        throw new Error(`no button shows ${key}`);
      }
      await button.click();
      await handle.dispose();
    },
    // Found by role through WebDriver BiDi's accessibility locator; BiDi tells no names, so a
    // name is one the locator confirms for that very element: its label or its text. The
    // buttons are asked about all at once, as each look-up takes the driver a while.
    buttons: async (t) => {
      const frame = await t.frame();
      const confirmedName = async (button, candidates) => {
        for (const candidate of candidates.filter(Boolean)) {
          const quoted = candidate.replace(/["\\]/g, '\\$&');
          const named = await frame.$$(`::-p-aria([name="${quoted}"][role="button"])`);
          const same = await Promise.all(named.map((o) => o.evaluate((a, b) => a === b, button)));
          await Promise.all(named.map((o) => o.dispose()));
          if (same.includes(true)) {
            return candidate;
          }
        }
        return null;
      };
      return Promise.all((await frame.$$('::-p-aria([role="button"])')).map(async (button) => {
        const { key, candidates } = await button.evaluate((e) => {
          const words = (text) => (text || '').trim().split(/\s+/).join(' ');
          return { key: words(e.textContent).split(' ')[0],
            candidates: [e.getAttribute('aria-label'), e.innerText, e.textContent].map(words) };
        });
        const name = await confirmedName(button, candidates);
        await button.dispose();
        return { key, name };
      }));
    },
    close: () => closeAll(() => browser.close(), home, display),
  };
}

// WebKitGTK's own small browser, which its driver starts in automation mode: beside the
// library, in the folder of this machine's architecture.
function findMiniBrowser() {
  for (const arch of fs.readdirSync('/usr/lib')) {
    for (const version of ['webkit2gtk-4.1', 'webkit2gtk-4.0']) {
      const candidate = path.join('/usr/lib', arch, version, 'MiniBrowser');
      if (fs.existsSync(candidate)) {
        return candidate;
      }
    }
  }
  throw new Error('no MiniBrowser of WebKitGTK: install webkit2gtk-driver, or set WEBKIT_BROWSER');
}

async function launchWebKit() {
  const display = await xvfb.start();
  const home = scratchHome('webkit', display);
  let session;
  try {
    session = await Session.start([process.env.WEBKIT_WEBDRIVER || 'WebKitWebDriver'], {
      alwaysMatch: {
        'webkitgtk:browserOptions': {
          binary: process.env.WEBKIT_BROWSER || findMiniBrowser(),
          args: ['--automation'],
        },
      },
    }, { env: home.env });
    await session.setTimeouts({ script: 120000, pageLoad: 60000 });
  } catch (error) {
    await session?.quit();
    home.remove();
    await display.stop();
    throw error;
  }
  let url = '';
  // The driver's scripts run in its current frame: the top page, or one frame of it found
  // afresh each time (a load replaces the frames' documents).
  const enter = async (name) => {
    await session.switchToFrame(null);
    if (name) {
      await session.switchToFrame(await session.findElement(`iframe[name="${name}"]`));
    }
  };
  const run = async (name, source, args) => {
    await enter(name);
    return session.execute(`return (${source}).apply(null, arguments);`, args);
  };
  const target = (name) => {
    const t = pageLike((source, args) => run(name, source, args),
      () => `${url}${name ? ` (frame ${name})` : ''}`);
    t.frameName = name;
    t.consoleLines = [];
    return t;
  };
  return {
    name: 'webkit',
    version: session.capabilities.browserVersion,
    top: target(null),
    consoleLines: [],
    frame: target,
    goto: async (address) => {
      url = address;
      await session.navigate(address);
    },
    reload: async () => {
      await session.refresh();
    },
    title: async (t) => run(t.frameName, '() => document.title', []),
    typeKey: async (t, key) => {
      await run(t.frameName, '() => document.getElementById(\'canvas\').focus()', []);
      const shift = '\uE008';
      const steps = key >= 'A' && key <= 'Z'
        ? [{ down: shift }, { down: key }, { up: key }, { up: shift }]
        : [{ down: key }, { up: key }];
      await session.keys(steps);
    },
    pressButton: async (t, key) => {
      const found = await run(t.frameName, String(findButton), [key]);
      if (!found) {
        throw new Error(`no button shows ${key}`);
      }
      await session.click(Object.values(found)[0]);
    },
    // By the role and the name that WebKit computes for each element that may be a button.
    buttons: async (t) => {
      await enter(t.frameName);
      const found = [];
      for (const element of await session.findElements('button, [role="button"]')) {
        if (await session.call('GET', `/element/${element}/computedrole`) === 'button') {
          const text = await session.call('GET', `/element/${element}/text`);
          found.push({ key: text.trim().split(/\s+/)[0],
            name: await session.call('GET', `/element/${element}/computedlabel`) || null });
        }
      }
      return found;
    },
    close: () => closeAll(() => session.quit(), home, display),
  };
}

const engines = { firefox: launchFirefox, webkit: launchWebKit };

async function launch(name) {
  const start = engines[name];
  if (!start) {
    throw new Error(`no engine ${name}: one of ${Object.keys(engines).join(', ')}`);
  }
  return start();
}

module.exports = { launch, names: Object.keys(engines) };
