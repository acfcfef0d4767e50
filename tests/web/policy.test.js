// Every page's Content-Security-Policy: scripts, workers, the manifest and WebAssembly from
// the page's own origin only, no inline script and no eval. The pages run under it without
// one refusal, and what it forbids is refused: an inline script, a string made code, a
// script from another origin.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, it } = require('node:test');

const { launch } = require('./lib/browser');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');

// The policy a page's HTML carries: { directive: [sources] }, and how many it carries.
async function policyOf(context, url) {
  const html = await (await context.request.get(url)).text();
  const metas =
    [...html.matchAll(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/g)];
  const policy = {};
  for (const part of (metas[0]?.[1] || '').split(';')) {
    const [name, ...sources] = part.trim().split(/\s+/);
    if (name) {
      policy[name] = sources;
    }
  }
  // The policy must come before anything it governs.
  const firstScript = html.indexOf('<script');
  const at = metas[0]?.index ?? -1;
  return {
    count: metas.length,
    policy,
    beforeScripts: at >= 0 && (firstScript < 0 || at < firstScript),
  };
}

// Every refusal the policy makes on a page, as its frames see them.
function noteRefusals() {
  window.refusals = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    window.refusals.push(`${event.effectiveDirective} ${event.blockedURI}`);
  });
}

const sitePages = ['index.html', 'noisegen.html', 'sceneview.html'];

describe('the pages\' security policy', () => {
  let browser;
  let server;
  let elsewhere;

  before(async () => {
    server = await serve(pages.webDir);
    // Another origin with the same files.
    elsewhere = await serve(pages.webDir);
    browser = await launch();
    await browser.context.addInitScript(noteRefusals);
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    await elsewhere?.close();
  });

  for (const name of sitePages) {
    it(`${name} allows scripts, workers and WebAssembly from its own origin alone`, async () => {
      const { count, policy, beforeScripts } = await policyOf(browser.context, server.url(name));
      assert.equal(count, 1);
      assert.ok(beforeScripts, 'the policy comes after a script');
      assert.deepEqual(policy['default-src'], ["'self'"]);
      assert.deepEqual([...policy['script-src']].sort(), ["'self'", "'wasm-unsafe-eval'"]);
      assert.deepEqual(policy['worker-src'], ["'self'"]);
      assert.deepEqual(policy['manifest-src'], ["'self'"]);
      assert.deepEqual(policy['object-src'], ["'none'"]);
      // Nothing else may widen what scripts may be.
      for (const [directive, sources] of Object.entries(policy)) {
        for (const source of sources) {
          assert.ok(!["'unsafe-inline'", "'unsafe-eval'", '*', 'http:', 'https:', 'blob:']
            .includes(source), `${directive} allows ${source}`);
        }
      }
    });
  }

  it('runs both programs side by side with nothing refused', async () => {
    const page = await browser.context.newPage();
    pages.watchConsole(page);
    const { noisegen, sceneview } = await pages.openPair(page, server);
    await pages.typeKeys(page, noisegen, '1s');
    await pages.waitForCount(noisegen, 'saves', 1);
    await pages.waitForCount(page, 'sceneviewRestarts', 1);
    await pages.expectRunning(sceneview, page);
    for (const frame of page.frames()) {
      assert.deepEqual(await frame.evaluate(() => window.refusals), [], frame.url());
    }
    await page.close();
  });

  it('refuses an inline script, a string made code and a script from elsewhere', async () => {
    const page = await pages.openProgram(browser.context, server, 'noisegen');
    await page.evaluate((other) => {
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true;';
      document.body.appendChild(inline);
      setTimeout('window.stringRan = true;', 0);
      const foreign = document.createElement('script');
      foreign.src = other;
      document.body.appendChild(foreign);
    }, elsewhere.url('index.js'));
    await page.waitForFunction(() => window.refusals.length >= 3, null,
      { timeout: pages.eventMs });
    const refusals = await page.evaluate(() => window.refusals);
    assert.deepEqual(refusals.sort(), [
      `script-src-elem ${elsewhere.url('index.js')}`,
      'script-src-elem inline',
      'script-src eval',
    ].sort());
    assert.deepEqual(await page.evaluate(() => [window.inlineRan, window.stringRan]),
      [undefined, undefined]);
    // The program runs on.
    await pages.typeKeys(page, page, '1');
    await page.close();
  });
});
