// The browser pages' pictures in docs/, taken in headless chromium from build/web/ as the
// tests see it:
//   web-sceneview.png  sceneview.html alone at start, its log under the canvas
//   web-pair.png       index.html at start: noisegen and sceneview side by side
//   web-pair-saved.png index.html after 2 p p R R R s in noisegen: the saved picture on
//                      sceneview's boxes
//   web-phone.png      index.html at start on a phone (390 x 844 CSS pixels, touch): the
//                      first screenful, in CSS pixels
//
//     node tests/web/screenshots.js [OUT_DIR]     (docs/ by default)
'use strict';

const path = require('node:path');

const { launch, phone } = require('./lib/browser');
const native = require('./lib/native');
const pages = require('./lib/pages');
const { serve } = require('./lib/server');

async function main() {
  const out = path.resolve(process.argv[2] || path.join(native.root, 'docs'));
  const server = await serve(pages.webDir);
  const browser = await launch({ viewport: { width: 960, height: 760 } });
  try {
    const alone = await pages.openProgram(browser.context, server, 'sceneview');
    await pages.screenshotAtRest(alone);
    await alone.screenshot({ path: path.join(out, 'web-sceneview.png'), fullPage: true });
    await alone.close();

    const page = await browser.context.newPage();
    const { noisegen, sceneview } = await pages.openPair(page, server);
    await pages.screenshotAtRest(sceneview);
    await page.screenshot({ path: path.join(out, 'web-pair.png') });

    await pages.typeKeys(page, noisegen, '2ppRRRs');
    await pages.waitForCount(page, 'sceneviewRestarts', 1);
    await pages.expectRunning(sceneview, page);
    await pages.screenshotAtRest(sceneview);
    // The download link that the save shows, not the focus on a canvas.
    await page.locator('h1').click();
    await page.screenshot({ path: path.join(out, 'web-pair-saved.png') });

  } finally {
    await browser.close();
  }
  const handheld = await launch(phone);
  try {
    const page = await handheld.context.newPage();
    const { sceneview } = await pages.openPair(page, server);
    await pages.screenshotAtRest(sceneview);
    // The screenshot of the canvas above scrolled it into view.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(out, 'web-phone.png'), scale: 'css' });
  } finally {
    await handheld.close();
    await server.close();
  }
  console.log(`wrote web-pair.png, web-pair-saved.png, web-sceneview.png and web-phone.png ` +
    `in ${out}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
