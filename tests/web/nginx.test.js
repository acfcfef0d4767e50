// The pages deployed as someone who hosts them would: build/web/ copied with `cp -r` and
// served by Debian's nginx running as www-data, gzip on. Every file of the folder is open to
// anyone (whatever the builder's umask), nginx answers 200 for each with its type and its
// very bytes, and the side-by-side page runs from it with the native picture and save.
// The test starts its own nginx (its own configuration, pid file, logs and temporary
// folders, on a free loopback port) and stops it by its process id.
'use strict';

const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { after, before, describe, it } = require('node:test');

const { launch } = require('./lib/browser');
const native = require('./lib/native');
const pages = require('./lib/pages');

const nginxBinary = '/usr/sbin/nginx';
const serverUser = 'www-data';

// Why this machine cannot run the test, or null.
function cannotServe() {
  if (process.getuid() !== 0) {
    return 'nginx runs as www-data only when started by root';
  }
  if (!fs.existsSync(nginxBinary)) {
    return `no ${nginxBinary}: install Debian's nginx`;
  }
  if (spawnSync('id', ['-u', serverUser]).status !== 0) {
    return `no user ${serverUser}`;
  }
  return null;
}

// Every file below dir, as paths relative to it, and every folder, dir itself included.
function walk(dir, base = dir, found = { files: [], folders: [dir] }) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      found.folders.push(full);
      walk(full, base, found);
    } else {
      found.files.push(path.relative(base, full));
    }
  }
  return found;
}

// The types a browser takes each kind of file by: a module script needs a JavaScript type,
// a style sheet text/css, and WebAssembly's streaming compile application/wasm.
const types = {
  '.html': ['text/html'],
  '.js': ['application/javascript', 'text/javascript'],
  '.css': ['text/css'],
  '.wasm': ['application/wasm'],
  '.json': ['application/json', 'application/manifest+json'],
  '.png': ['image/png'],
  '.bmp': ['image/bmp', 'image/x-ms-bmp'],
};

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

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers: { 'Accept-Encoding': 'gzip' } }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ response, body: Buffer.concat(chunks) }));
      response.on('error', reject);
    }).on('error', reject);
  });
}

// Debian's nginx in a folder of its own: started as root, its workers www-data, serving site
// on 127.0.0.1:port until stop().
async function startNginx(work, site, port) {
  const conf = path.join(work, 'nginx.conf');
  fs.writeFileSync(conf, `
daemon off;
master_process on;
worker_processes 1;
user ${serverUser};
pid ${work}/nginx.pid;
error_log ${work}/error.log;
events { worker_connections 64; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log ${work}/access.log;
  client_body_temp_path ${work}/client_body;
  proxy_temp_path ${work}/proxy;
  fastcgi_temp_path ${work}/fastcgi;
  uwsgi_temp_path ${work}/uwsgi;
  scgi_temp_path ${work}/scgi;
  gzip on;
  gzip_types text/css application/javascript application/json application/wasm image/x-ms-bmp;
  server {
    listen 127.0.0.1:${port};
    root ${site};
    index index.html;
  }
}
`);
  const server = spawn(nginxBinary, ['-e', path.join(work, 'error.log'), '-p', work, '-c', conf],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  server.stderr.on('data', (chunk) => { said += chunk; });
  const exited = new Promise((resolve) => server.once('exit', resolve));
  const stop = async () => {
    if (server.exitCode === null && server.signalCode === null) {
      // The fast shutdown: the master stops its workers and exits.
      server.kill('SIGTERM');
    }
    await exited;
  };
  // Up once it answers on the port; a bound only a hung nginx reaches.
  const deadline = Date.now() + pages.eventMs;
  for (;;) {
    if (server.exitCode !== null) {
      const log = fs.readFileSync(path.join(work, 'error.log'), 'utf8');
      throw new Error(`nginx stopped at once: ${said} ${log}`);
    }
    try {
      await get(`http://127.0.0.1:${port}/index.html`);
      return { stop, pid: server.pid };
    } catch {
      if (Date.now() > deadline) {
        await stop();
        throw new Error('nginx did not answer');
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

const reason = cannotServe();

describe('the pages on Debian\'s nginx, as www-data', { skip: reason || false }, () => {
  let work;
  let site;
  let nginx;
  let origin;
  let browser;

  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'noisescene-nginx-'));
    // The server's own folder, which www-data must be able to enter to reach the copy.
    fs.chmodSync(work, 0o755);
    site = path.join(work, 'site');
    // Copied as its host would, with a common umask: cp keeps each file's mode within it, so
    // a file the build left private stays private.
    const copy = spawnSync('sh', ['-c', 'umask 022 && cp -r "$1" "$2"', 'sh', pages.webDir,
      site]);
    assert.equal(copy.status, 0, String(copy.stderr));
    const port = await freePort();
    nginx = await startNginx(work, site, port);
    origin = `http://127.0.0.1:${port}`;
  });

  after(async () => {
    await browser?.close();
    await nginx?.stop();
    if (work) {
      fs.rmSync(work, { recursive: true, force: true });
    }
  });

  it('has every file readable by anyone and none executable, every folder open', () => {
    const { files, folders } = walk(pages.webDir);
    const mode = (at) => (fs.statSync(at).mode & 0o777).toString(8);
    for (const folder of folders) {
      assert.equal(mode(folder), '755', folder);
    }
    for (const file of files) {
      assert.equal(mode(path.join(pages.webDir, file)), '644', file);
    }
  });

  it('answers every file with 200, its type and its bytes, text gzipped', async () => {
    const { files } = walk(pages.webDir);
    assert.ok(files.includes('noisegen.wasm') && files.includes('page/keys.js'));
    let gzipped = 0;
    for (const file of files) {
      const { response, body } = await get(`${origin}/${file}`);
      assert.equal(response.statusCode, 200, file);
      const type = response.headers['content-type'].split(';')[0];
      const wanted = types[path.extname(file)];
      assert.ok(wanted && wanted.includes(type), `${file} is served as ${type}`);
      let bytes = body;
      if (response.headers['content-encoding'] === 'gzip') {
        bytes = zlib.gunzipSync(body);
        gzipped += 1;
      }
      assert.ok(bytes.equals(fs.readFileSync(path.join(pages.webDir, file))), file);
    }
    assert.ok(gzipped >= 3, `only ${gzipped} files came gzipped`);
    // The site's root is its side-by-side page.
    const { response, body } = await get(`${origin}/`);
    assert.equal(response.statusCode, 200);
    const page = response.headers['content-encoding'] === 'gzip' ? zlib.gunzipSync(body) : body;
    assert.ok(page.equals(fs.readFileSync(path.join(pages.webDir, 'index.html'))));
  });

  it('runs the pair from it: the native picture, and the save on sceneview\'s boxes',
    async () => {
      const keys = '2ppRRRs';
      const expected = native.noisegenPictures({ saved: keys });
      browser = await launch();
      const page = await browser.context.newPage();
      pages.watchConsole(page);
      const { noisegen, sceneview } = await pages.openPair(page, {
        url: (name) => `${origin}/${name}`,
      });
      await pages.typeKeys(page, noisegen, keys);
      await pages.waitForCount(page, 'sceneviewRestarts', 1);
      await pages.expectRunning(sceneview, page);
      const shown = (await pages.canvasPixels(noisegen)).rgb;
      assert.ok(shown.equals(expected.saved.rgb),
        pages.describeDifference(shown, expected.saved.rgb, 256));
      assert.ok((await pages.pageFile(sceneview, pages.folder.noise)).equals(expected.saved.bmp));
      const v = native.judgeScene(await pages.screenshotAtRest(sceneview), 'perspective',
        expected.saved.bmp, pages.shipped('Grass.bmp'));
      assert.ok(v.passes, native.describeVerdict(v));
      // And the service worker keeps the site from this server, as from any.
      await pages.waitForData(page, 'offline', 'ready');
    });
});
