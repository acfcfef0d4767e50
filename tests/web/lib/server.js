// A static server of one folder on 127.0.0.1, on a port the system picks, as any web server
// would host build/web/: files as they are, with their types, and no special headers. It can
// be stopped and started again on the same port (the same origin for the browser), answer
// 500 for chosen files, and counts the bytes of the bodies it sends.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
  '.bmp': 'image/bmp',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
};

// serve(root, { port }) -> { origin, url(name), close(), refused, bytesSent }: refused is a
// set of paths (such as '/page.css') answered with 500.
async function serve(root, options = {}) {
  const base = path.resolve(root);
  const refused = new Set();
  let bytesSent = 0;
  const server = http.createServer((request, response) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    let file = path.join(base, pathname);
    if (file !== base && !file.startsWith(base + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    if (pathname.endsWith('/')) {
      file = path.join(file, 'index.html');
    }
    if (refused.has(pathname)) {
      response.writeHead(500, { 'Content-Type': 'text/plain' }).end('refused');
      return;
    }
    fs.readFile(file, (error, body) => {
      if (error) {
        response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
        return;
      }
      const type = types[path.extname(file).toLowerCase()] || 'application/octet-stream';
      response.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length });
      if (request.method !== 'HEAD') {
        bytesSent += body.length;
      }
      response.end(request.method === 'HEAD' ? undefined : body);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port || 0, '127.0.0.1', resolve);
  });
  const port = server.address().port;
  const origin = `http://127.0.0.1:${port}`;
  return {
    origin,
    port,
    refused,
    get bytesSent() {
      return bytesSent;
    },
    url: (name) => `${origin}/${name}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

// A port of 127.0.0.1 that nothing listens on now, for a server the test starts itself.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

module.exports = { serve, freePort };
