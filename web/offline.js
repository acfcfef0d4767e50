// Keeps the site for use offline through its service worker (service-worker.js), and says in
// one line when that cannot be done here or when a new version is ready. The page works
// online the same either way. In the side-by-side page's frames the top page speaks for both.
// The root element's data-offline tells a test or a curious reader how it stands:
// "unavailable", "refused", "ready" (the worker keeps this version), "update-ready" or
// "update-refused".
'use strict';

(function () {
  if (window.parent !== window) {
    return;
  }
  const root = document.documentElement;
  let notice = null;

  function say(state, text) {
    root.dataset.offline = state;
    if (!text) {
      return;
    }
    if (!notice) {
      notice = document.createElement('p');
      notice.className = 'notice';
      notice.id = 'offline';
      notice.setAttribute('role', 'status');
      // Beside the page's other notice about what the browser keeps.
      const storage = document.getElementById('storage');
      if (storage) {
        storage.after(notice);
      } else {
        document.body.prepend(notice);
      }
    }
    notice.textContent = text;
  }

  function cannot(reason) {
    console.warn('noisescene: no use offline here:', reason);
    say(
      'unavailable',
      'This page cannot work offline here: it works only while its server can be reached.'
    );
  }

  function refused() {
    say(
      'refused',
      'This browser refused to keep this page for use offline: ' +
        'it works only while its server can be reached.'
    );
  }

  function updateReady() {
    say(
      'update-ready',
      'A new version of this page is ready: ' +
        'it starts at the next load, once no other tab shows this site.'
    );
  }

  // A worker that is installing ends installed (waiting behind the current one, or taking
  // over where there is none yet), or redundant: its install failed, unless a newer worker
  // replaced it.
  function follow(registration, worker) {
    const settled = () => {
      if (worker.state === 'installed' && navigator.serviceWorker.controller) {
        updateReady();
      } else if (worker.state === 'activated') {
        say('ready');
      } else if (
        worker.state === 'redundant' &&
        !registration.installing &&
        !registration.waiting
      ) {
        if (registration.active) {
          say(
            'update-refused',
            'This browser refused to keep the new version of this page for use offline: ' +
              'this one stays.'
          );
        } else {
          refused();
        }
      }
    };
    worker.addEventListener('statechange', settled);
    settled();
  }

  function watch(registration) {
    if (registration.waiting && navigator.serviceWorker.controller) {
      updateReady();
    } else if (registration.active && !registration.installing) {
      say('ready');
    }
    if (registration.installing) {
      follow(registration, registration.installing);
    }
    registration.addEventListener('updatefound', () =>
      follow(registration, registration.installing)
    );
  }

  if (!('serviceWorker' in navigator) || !navigator.serviceWorker) {
    cannot('this browser has no service workers for this page (they need https, or localhost)');
    return;
  }
  // Once the programs have drawn their first frames (or ten seconds after the page's load at
  // the latest, if one cannot start), so that the worker's copy of the site does not hold
  // back their start. The side-by-side page hears of its frames' first frames (index.js).
  function started() {
    const data = root.dataset;
    return document.body.dataset.program
      ? data.state !== 'starting'
      : data.noisegenState === 'running' && data.sceneviewState === 'running';
  }
  let registered = false;
  function register() {
    if (registered) {
      return;
    }
    registered = true;
    observer.disconnect();
    navigator.serviceWorker.register('service-worker.js').then(watch, cannot);
  }
  const observer = new MutationObserver(() => started() && register());
  observer.observe(root, { attributes: true });
  window.addEventListener('load', () => setTimeout(register, 10000));
  if (started()) {
    register();
  }
})();
