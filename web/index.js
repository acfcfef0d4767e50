// The side-by-side page: each frame's title over it and its height, the storage notice once
// for both, sceneview started again after each save in noisegen, so that its boxes show the
// picture just saved (the save is stored before noisegen's page says so), and this page's
// address naming noisegen's picture: its frame reads the fragment from here and hands up the
// address its keys make (page/address.js).
'use strict';

(function () {
  const root = document.documentElement;
  const frames = {
    noisegen: document.getElementById('frame-noisegen'),
    sceneview: document.getElementById('frame-sceneview'),
  };
  let restarts = 0;
  root.dataset.sceneviewRestarts = '0';
  let shownHash = location.hash;

  // An address changed by hand: both programs start again, noisegen with the picture it names.
  window.addEventListener('hashchange', () => {
    if (location.hash !== shownHash) {
      location.reload();
    }
  });

  // What lies below a frame moves as the frame takes its height, so it is shown only once
  // both frames have theirs (root element's data-layout "settled"; page.css), or a while
  // after the page has loaded where a frame cannot say.
  const sized = new Set();
  function settle() {
    root.dataset.layout = 'settled';
  }
  window.addEventListener('load', () => setTimeout(settle, 3000));

  window.addEventListener('message', (event) => {
    if (event.origin !== location.origin || !event.data || !event.data.noisescene) {
      return;
    }
    const program = event.data.noisescene;
    const frame = frames[program];
    if (!frame || event.source !== frame.contentWindow) {
      return;
    }
    if (event.data.title) {
      document.getElementById('title-' + program).textContent = event.data.title;
      frame.title = event.data.title;
    }
    if (event.data.height) {
      frame.style.height = event.data.height + 'px';
      sized.add(program);
      if (sized.size === Object.keys(frames).length) {
        settle();
      }
    }
    if (event.data.state) {
      root.dataset[program + 'State'] = event.data.state;
    }
    if (event.data.storage === 'refused') {
      document.getElementById('storage').hidden = false;
      root.dataset.storage = 'refused';
    }
    if (typeof event.data.address === 'string' && program === 'noisegen') {
      const address = new URL(event.data.address, location.href);
      if (address.origin === location.origin && address.pathname === location.pathname) {
        shownHash = address.hash;
        history.replaceState(history.state, '', address.href);
      }
    }
    if (event.data.saved && program === 'noisegen') {
      restarts += 1;
      root.dataset.sceneviewRestarts = String(restarts);
      root.dataset.sceneviewState = 'starting';
      frames.sceneview.contentWindow.location.reload();
    }
  });
})();
