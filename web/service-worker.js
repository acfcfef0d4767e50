// The site kept for use offline: every file of one build in one cache, named after the
// build's version, and each request answered from it first. The build writes the version and
// the files, each with the SHA-256 of its bytes, into this script (make_worker.cmake), so
// that a new build is a new worker, which the browser installs beside the old one.
//
// A page never mixes the files of two builds:
// - A new worker stores its whole set, each file checked against its digest, or nothing: a
//   file refused, changed on the server meanwhile or not stored (storage full) fails the
//   install, and the old worker goes on serving its own set.
// - It then waits while pages of the old build are open (the page says a new version is
//   ready), and takes over at the next load of a page in the only tab that shows the site,
//   before any file of that load is served; then it deletes the old caches.
'use strict';

const version = '@SITE_VERSION@';
const files = @SITE_FILES@;

const cachePrefix = 'noisescene-';
const cacheName = cachePrefix + version;
const scope = self.registration.scope;

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

// A file of this build from the server, checked, as a response that can be stored. The
// browser's HTTP cache is asked to revalidate, so a copy it kept of an older build is not
// taken for this one.
async function fetchChecked([name, digest]) {
  const response = await fetch(new URL(name, scope), { cache: 'no-cache' });
  if (!response.ok) {
    throw new Error(`${name}: the server answered ${response.status}`);
  }
  const bytes = await response.arrayBuffer();
  if (hex(await crypto.subtle.digest('SHA-256', bytes)) !== digest) {
    throw new Error(`${name} on the server is not the file of version ${version}`);
  }
  return [name, new Response(bytes, { status: 200, headers: response.headers })];
}

async function storeAll() {
  // A set left over from an install cut short is never completed: it starts again.
  await caches.delete(cacheName);
  try {
    const fetched = await Promise.all(files.map(fetchChecked));
    const cache = await caches.open(cacheName);
    for (const [name, response] of fetched) {
      await cache.put(new URL(name, scope), response);
    }
  } catch (error) {
    console.warn(`noisescene: version ${version} could not be kept for use offline:`, error);
    await caches.delete(cacheName);
    throw error;
  }
}

self.addEventListener('install', (event) => event.waitUntil(storeAll()));

// The old caches go, and the pages of a first visit, loaded before there was a worker, are
// served from this one's set from now on, as any other page of this build.
self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) =>
        Promise.all(
          names
            .filter((name) => name.startsWith(cachePrefix) && name !== cacheName)
            .map((name) => caches.delete(name))
        )
      )
      .then(() => self.clients.claim())
  );
});

self.addEventListener('message', (event) => {
  if (event.data === 'take over') {
    self.skipWaiting();
  }
});

// Hands the site to the waiting worker of a newer build, if the tab loading a page is the
// only one that shows the site (controlled by this worker or not, as a page of the first
// visit is): the page being replaced is then the only one of the old build.
// The browser activates the new worker once this one has answered the load.
async function handOver() {
  const waiting = self.registration.waiting;
  if (!waiting) {
    return false;
  }
  const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
  if (windows.filter((client) => client.frameType === 'top-level').length > 1) {
    return false;
  }
  waiting.postMessage('take over');
  return true;
}

async function respond(event) {
  const request = event.request;
  // A page loaded in a tab (not a frame's page): the moment a newer build may take over. The
  // answer has the browser ask again at once, and the new worker answers that; until it is
  // in charge, this worker answers the same.
  if (request.mode === 'navigate' && request.destination === 'document' && (await handOver())) {
    return new Response('', { headers: { Refresh: '0' } });
  }
  const key = request.url === scope ? new URL('index.html', scope).href : request;
  const cached = await caches.match(key, { cacheName, ignoreSearch: true });
  return cached || fetch(request);
}

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET' || !event.request.url.startsWith(scope)) {
    return;
  }
  event.respondWith(respond(event));
});
