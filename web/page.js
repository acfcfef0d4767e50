// The page around one program, noisegen or sceneview (the body's data-program): its canvas,
// its log, the folder it shares with the other program in the browser's storage, the
// download of a saved picture and, on sceneview's page, the texture picker. Runs before the
// program's own script, which it loads once the page is ready for it.
//
// The folder is emscripten's IndexedDB file system, mounted at /noisescene in both programs:
// one IndexedDB database per origin, named after the mount point, holding Textures/ with
// Noise.bmp and Grass.bmp. Each program page reads all of it into memory before main runs
// and writes back only the files it changed, one by one: a whole-tree sync from one page
// would put back its own older copy of a file that the other page has changed since.
'use strict';

(function () {
  const program = document.body.dataset.program;
  const root = document.documentElement;
  const canvas = document.getElementById('canvas');
  const log = document.getElementById('log');
  const framed = window.parent !== window;

  const folder = '/noisescene';
  const textureDir = folder + '/Textures';
  const textures = ['Noise.bmp', 'Grass.bmp'];
  const noisePath = textureDir + '/Noise.bmp';
  // sceneview's start-up lines for each texture it loads, and the word of a good load.
  const loadLines = {
    'Noise.bmp': 'Loading cube texture... ',
    'Grass.bmp': 'Loading ground texture... ',
  };
  const loaded = 'Success';

  const logLines = [];
  let storageRefused = false;
  let frames = 0;
  let saves = 0;
  let trial = null;

  if (framed) {
    root.classList.add('framed');
  }
  root.dataset.state = 'starting';

  // ---- The frame's neighbours ------------------------------------------------------------

  // The side-by-side page hears what its frames do through messages from the same origin.
  function tellParent(message) {
    if (framed) {
      window.parent.postMessage(Object.assign({ noisescene: program }, message), location.origin);
    }
  }

  // A title set by the program (glut_gaps.js) is the title of the page; the side-by-side
  // page shows it over the frame.
  new MutationObserver(() => tellParent({ title: document.title })).observe(document.head, {
    childList: true,
    subtree: true,
    characterData: true,
  });

  // ---- Without WebGL ---------------------------------------------------------------------

  // The programs are built for WebGL 2 (glut_gaps.js, gap 7) and take WebGL 1 where that is
  // all there is; emscripten chooses by whether the browser knows WebGL 2 at all.
  function webglVersion() {
    try {
      if (document.createElement('canvas').getContext('webgl2') !== null) {
        return 2;
      }
      return document.createElement('canvas').getContext('webgl') !== null ? 1 : 0;
    } catch (error) {
      return 0;
    }
  }

  const webgl = webglVersion();
  if (webgl === 1) {
    delete window.WebGL2RenderingContext;
  }
  if (webgl === 0) {
    canvas.remove();
    document.getElementById('nowebgl').hidden = false;
    root.dataset.state = 'no-webgl';
    return;
  }

  // ---- Canvas, keys and mouse ------------------------------------------------------------

  // The last frame stays readable after it is shown, for a page or a test that reads the
  // canvas back (noisescene.pixels below).
  const getContext = canvas.getContext.bind(canvas);
  canvas.getContext = (type, attributes) =>
    getContext(type, Object.assign({}, attributes, { preserveDrawingBuffer: true }));

  // GLUT listens on the whole window; a key goes to the program only while its canvas has
  // the focus, as a key goes to the focused window on a desktop.
  for (const type of ['keydown', 'keyup', 'keypress']) {
    window.addEventListener(
      type,
      (event) => {
        if (document.activeElement !== canvas) {
          event.stopImmediatePropagation();
        }
      },
      true
    );
  }
  // A right-button hold is a glide backward in sceneview, not a menu.
  canvas.addEventListener('contextmenu', (event) => event.preventDefault());
  canvas.addEventListener('mousedown', () => canvas.focus());

  function appendLog(line) {
    logLines.push(line);
    log.textContent += line + '\n';
    log.scrollTop = log.scrollHeight;
  }

  // ---- The folder ------------------------------------------------------------------------

  // Where nothing can be stored, the files live in memory until the page is closed: in the
  // side-by-side page's window, so that both frames, and a restarted sceneview, share them.
  // Once storing has failed there, the files in memory are the newest, whatever IndexedDB
  // still holds.
  // What the top page keeps is made of its own kinds of object, so that it outlives the
  // frame that made it.
  function topWindow() {
    try {
      return window.top.location.origin === location.origin ? window.top : window;
    } catch (crossOrigin) {
      return window;
    }
  }
  const top = topWindow();

  function sharedMemory() {
    if (!top.noisesceneMemory) {
      const shared = new top.Object();
      shared.files = new top.Map();
      shared.refused = false;
      top.noisesceneMemory = shared;
    }
    return top.noisesceneMemory;
  }
  const memory = sharedMemory();

  function topCopy(bytes) {
    const copy = new top.Uint8Array(bytes.length);
    copy.set(bytes);
    return copy;
  }

  function refuseStorage(reason) {
    console.warn('noisescene: the browser keeps no files for this page:', reason);
    memory.refused = true;
    if (storageRefused) {
      return;
    }
    storageRefused = true;
    root.dataset.storage = 'refused';
    if (framed) {
      tellParent({ storage: 'refused' });
    } else {
      document.getElementById('storage').hidden = false;
    }
  }

  function fs() {
    return Module.FS;
  }

  function exists(path) {
    return fs().analyzePath(path).exists;
  }

  // Writes the folder's Textures/ and the files at paths, as they are in memory now, to
  // IndexedDB in one transaction. Resolves true when they are stored, false when the
  // browser refused (and the page says so).
  function persist(paths) {
    for (const path of paths) {
      memory.files.set(path, topCopy(fs().readFile(path)));
    }
    if (storageRefused) {
      return Promise.resolve(false);
    }
    const IDBFS = fs().filesystems.IDBFS;
    return new Promise((resolve) => {
      IDBFS.getDB(folder, (error, db) => {
        if (error) {
          refuseStorage(error);
          resolve(false);
          return;
        }
        let transaction;
        try {
          transaction = db.transaction([IDBFS.DB_STORE_NAME], 'readwrite');
        } catch (thrown) {
          refuseStorage(thrown);
          resolve(false);
          return;
        }
        const store = transaction.objectStore(IDBFS.DB_STORE_NAME);
        const fail = (reason) => {
          try {
            transaction.abort();
          } catch (already) {
            // An aborted transaction reports through onabort all the same.
          }
          refuseStorage(reason);
        };
        transaction.oncomplete = () => resolve(true);
        transaction.onerror = (event) => event.preventDefault();
        transaction.onabort = () => {
          refuseStorage(transaction.error || 'the transaction was aborted');
          resolve(false);
        };
        for (const path of [textureDir].concat(paths)) {
          IDBFS.loadLocalEntry(path, (loadError, entry) => {
            if (loadError) {
              fail(loadError);
              return;
            }
            IDBFS.storeRemoteEntry(store, path, entry, (storeError) => {
              if (storeError) {
                fail(storeError);
              }
            });
          });
        }
      });
    });
  }

  // The folder as the browser keeps it, into memory.
  function populate() {
    const FS = fs();
    FS.mkdir(folder);
    // emscripten's IndexedDB file system ends the program (an assertion) where there is no
    // IndexedDB at all, so it is not mounted then.
    if (typeof indexedDB === 'undefined' || !indexedDB) {
      refuseStorage('no IndexedDB');
      return Promise.resolve();
    }
    FS.mount(FS.filesystems.IDBFS, {}, folder);
    return new Promise((resolve) => {
      FS.syncfs(true, (error) => {
        if (error) {
          refuseStorage(error);
        }
        resolve();
      });
    });
  }

  function writeFile(path, bytes) {
    fs().mkdirTree(path.slice(0, path.lastIndexOf('/')));
    fs().writeFile(path, bytes);
  }

  async function shipped(texture) {
    const response = await fetch('shipped/' + texture);
    if (!response.ok) {
      throw new Error('shipped/' + texture + ': ' + response.status);
    }
    return new Uint8Array(await response.arrayBuffer());
  }

  // The shipped textures go in where a file of that name is missing; a file that is there
  // is never replaced.
  async function seed() {
    const seeded = [];
    for (const texture of textures) {
      const path = textureDir + '/' + texture;
      if (exists(path)) {
        continue;
      }
      try {
        writeFile(path, await shipped(texture));
        seeded.push(path);
      } catch (error) {
        // The program then says that it finds no file, as it would anywhere else.
        console.warn('noisescene: could not fetch the shipped texture:', error);
      }
    }
    if (seeded.length > 0) {
      await persist(seeded);
    }
  }

  async function prepareFolder() {
    Module.addRunDependency('noisescene-folder');
    try {
      await populate();
      fs().mkdirTree(textureDir);
      if (memory.refused) {
        refuseStorage('refused earlier on this page');
        for (const [path, bytes] of memory.files) {
          writeFile(path, bytes);
        }
      }
      await seed();
      if (program === 'sceneview') {
        startTrial();
      } else {
        watchSaves();
      }
      // sceneview reads Textures/ in the folder it runs in; noisegen runs in that Textures/,
      // so that the Noise.bmp it saves is the one sceneview shows.
      fs().chdir(program === 'noisegen' ? textureDir : folder);
    } catch (error) {
      console.error('noisescene: the folder could not be prepared:', error);
    } finally {
      Module.removeRunDependency('noisescene-folder');
    }
  }

  // ---- noisegen's save -------------------------------------------------------------------

  // s saves Noise.bmp, in place or through a temporary file and a rename. After every key the
  // program has handled, a Noise.bmp that is no longer the file it was (another file, or
  // written since) was saved: it is stored, offered as a download, and the side-by-side page
  // restarts sceneview with it.
  // '' where there is no regular file: a save refused by a folder in its place, say, leaves
  // only its console line.
  function fileIdentity(path) {
    const found = fs().analyzePath(path);
    if (!found.exists || !fs().isFile(found.object.mode)) {
      return '';
    }
    return found.object.id + ':' + found.object.timestamp;
  }

  function watchSaves() {
    let known = fileIdentity(noisePath);
    // After GLUT's own listener, which handles the key in the capturing phase.
    window.addEventListener('keydown', () => {
      const now = fileIdentity(noisePath);
      if (now !== known && now !== '') {
        known = now;
        offerSave(fs().readFile(noisePath));
      }
    });
  }

  let downloadUrl = null;

  function offerSave(bytes) {
    persist([noisePath]).then(() => {
      const link = document.getElementById('download');
      if (downloadUrl) {
        URL.revokeObjectURL(downloadUrl);
      }
      downloadUrl = URL.createObjectURL(new Blob([bytes], { type: 'image/bmp' }));
      link.href = downloadUrl;
      link.download = 'Noise.bmp';
      link.hidden = false;
      link.click();
      saves += 1;
      root.dataset.saves = String(saves);
      tellParent({ saved: saves });
    });
  }

  // ---- sceneview's texture picker --------------------------------------------------------

  // A picked file is tried before it takes a place in the folder: the page starts sceneview
  // again with the file in memory, and keeps it only if sceneview loads it. A file it
  // refuses leaves its console line in the log, its boxes or ground in plain colour for this
  // run, and the folder as it was. The pick waits for the restart in the side-by-side page's
  // window, or in the session's storage on a page of its own.
  const pickKey = 'noisescene-pick';

  function stagePick(pick) {
    if (top !== window) {
      const staged = new top.Object();
      staged.name = pick.name;
      staged.bytes = topCopy(pick.bytes);
      top.noisescenePick = staged;
      return true;
    }
    try {
      let text = '';
      for (let i = 0; i < pick.bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, pick.bytes.subarray(i, i + 0x8000));
      }
      sessionStorage.setItem(pickKey, JSON.stringify({ name: pick.name, data: btoa(text) }));
      return true;
    } catch (error) {
      return false;
    }
  }

  function takePick() {
    const pick = top.noisescenePick;
    if (pick) {
      top.noisescenePick = null;
      return { name: pick.name, bytes: pick.bytes };
    }
    try {
      const staged = sessionStorage.getItem(pickKey);
      if (staged) {
        sessionStorage.removeItem(pickKey);
        const { name, data } = JSON.parse(staged);
        const text = atob(data);
        const bytes = new Uint8Array(text.length);
        for (let i = 0; i < text.length; i++) {
          bytes[i] = text.charCodeAt(i);
        }
        return { name, bytes };
      }
    } catch (error) {
      // Nothing staged that can be read.
    }
    return null;
  }

  function startTrial() {
    const pick = takePick();
    if (!pick || !textures.includes(pick.name)) {
      return;
    }
    const path = textureDir + '/' + pick.name;
    trial = { name: pick.name, path, previous: exists(path) ? fs().readFile(path) : null };
    writeFile(path, pick.bytes);
  }

  function pickStatus(text) {
    document.getElementById('pick-status').textContent = text;
  }

  // Once sceneview has drawn its first frame, its start-up lines are in the log.
  function judgeTrial() {
    if (!trial) {
      return;
    }
    const line = logLines.find((l) => l.startsWith(loadLines[trial.name]));
    const name = 'Textures/' + trial.name;
    if (line === loadLines[trial.name] + loaded) {
      persist([trial.path]).then(() => {
        pickStatus(name + ' is now the picked file.');
        root.dataset.pick = 'kept';
      });
    } else {
      if (trial.previous) {
        writeFile(trial.path, trial.previous);
      } else {
        fs().unlink(trial.path);
      }
      pickStatus(
        name + ' is unchanged: sceneview does not take the picked file (see its line above).'
      );
      root.dataset.pick = 'refused';
    }
  }

  function restart() {
    location.reload();
  }

  function setUpPicker() {
    for (const texture of textures) {
      const input = document.getElementById(texture === 'Noise.bmp' ? 'pick-noise' : 'pick-grass');
      input.addEventListener('change', async () => {
        const file = input.files[0];
        if (!file) {
          return;
        }
        const bytes = new Uint8Array(await file.arrayBuffer());
        if (stagePick({ name: texture, bytes })) {
          restart();
        } else {
          pickStatus(
            'The picked file cannot be tried: ' +
              'this browser keeps nothing while the page starts again.'
          );
        }
      });
    }
    document.getElementById('reset').addEventListener('click', async () => {
      try {
        const paths = [];
        for (const texture of textures) {
          const path = textureDir + '/' + texture;
          writeFile(path, await shipped(texture));
          paths.push(path);
        }
        await persist(paths);
        restart();
      } catch (error) {
        pickStatus('The shipped textures could not be fetched: ' + error.message);
      }
    });
  }

  // ---- The program -----------------------------------------------------------------------

  function onFrameDone() {
    frames += 1;
    root.dataset.frames = String(frames);
    if (frames === 1) {
      if (program === 'sceneview') {
        judgeTrial();
      }
      root.dataset.state = 'running';
      tellParent({ state: 'running' });
    }
  }

  // What a test or a curious reader may ask the page (see tests/web/).
  window.noisescene = {
    // The canvas's last frame as RGBA bytes, the top row first, in base64.
    pixels() {
      const gl = Module.ctx;
      const width = canvas.width;
      const height = canvas.height;
      const rgba = new Uint8Array(width * height * 4);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
      let text = '';
      for (let y = height - 1; y >= 0; y--) {
        text += String.fromCharCode.apply(null, rgba.subarray(y * width * 4, (y + 1) * width * 4));
      }
      return { width, height, rgba: btoa(text) };
    },
    // A file of the folder as this page holds it in memory, in base64; null if missing.
    readFile(path) {
      if (!exists(path)) {
        return null;
      }
      const bytes = fs().readFile(path);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    },
    logLines,
  };

  window.Module = {
    canvas,
    print: appendLog,
    printErr: (line) => console.warn(line),
    preRun: [prepareFolder],
    onFrameDone,
    // An engine that cannot compile the program (no WebAssembly SIMD, say) ends up here too.
    onAbort: (what) => {
      root.dataset.state = 'failed';
      document.getElementById('stopped').hidden = false;
      console.error('noisescene: the program stopped:', what);
    },
  };

  if (program === 'sceneview') {
    setUpPicker();
  }
  if (!framed) {
    canvas.focus();
  }
  const script = document.createElement('script');
  script.src = program + '.js';
  document.body.appendChild(script);
})();
