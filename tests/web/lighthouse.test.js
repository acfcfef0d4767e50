// Lighthouse, the outside auditor, on the three pages as `scripts/run web` serves them, in
// its default mobile profile: full marks in accessibility, best practices and SEO, and no
// layout shift at all. These do not depend on the machine's speed; performance does, so
// bench/web/lighthouse.mjs measures it instead. Each page is a first visit in a chromium of
// its own (tests/web/lighthouse/audit.mjs).
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { after, before, describe, it } = require('node:test');

const auditPath = path.join(__dirname, 'lighthouse', 'audit.mjs');

describe('Lighthouse on the pages', () => {
  let lighthouse;
  let server;
  let chromium = null;

  // Ctrl-C or CTest's timeout: the browser and the server go too.
  const stop = async () => {
    await chromium?.stop().catch(() => {});
    await server?.stop().catch(() => {});
  };
  const onSignal = (signal) => {
    stop().finally(() => process.kill(process.pid, signal));
  };

  before(async () => {
    process.once('SIGINT', onSignal);
    process.once('SIGTERM', onSignal);
    lighthouse = await import(auditPath);
    server = await lighthouse.serveAsRunWeb();
  });

  after(async () => {
    await stop();
    process.off('SIGINT', onSignal);
    process.off('SIGTERM', onSignal);
  });

  for (const page of ['index.html', 'noisegen.html', 'sceneview.html']) {
    it(`${page}: 100 in accessibility, best practices and SEO, and nothing shifts`, async () => {
      chromium = await lighthouse.startChromium();
      let judged;
      try {
        judged = await lighthouse.audit(chromium.port, `${server.origin}/${page}`);
      } finally {
        await chromium.stop();
        chromium = null;
      }
      const { scores, layoutShift, failed } = judged;
      const said = failed.join('\n');
      assert.equal(scores.accessibility, 100, said);
      assert.equal(scores['best-practices'], 100, said);
      assert.equal(scores.seo, 100, said);
      assert.equal(layoutShift, 0, `layout shift ${layoutShift}`);
    });
  }
});
