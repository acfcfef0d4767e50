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
  // The side-by-side page makes each frame as tall as what it shows.
  if (framed && window.ResizeObserver) {
    const main = document.querySelector('main');
    new ResizeObserver(() => {
      tellParent({ height: Math.ceil(main.getBoundingClientRect().height) });
    }).observe(main);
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
    // And the buttons of a program that never runs.
    for (const keys of document.querySelectorAll('.keys')) {
      keys.remove();
    }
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
  // the focus, as a key goes to the focused window on a desktop. A focused button of the
  // page takes Enter and Space itself (below).
  for (const type of ['keydown', 'keyup', 'keypress']) {
    window.addEventListener(
      type,
      (event) => {
        if (document.activeElement !== canvas) {
          event.stopImmediatePropagation();
          keyOnButton(event);
        }
      },
      true
    );
  }
  // A right-button hold is a glide backward in sceneview, not a menu.
  canvas.addEventListener('contextmenu', (event) => event.preventDefault());
  canvas.addEventListener('mousedown', () => canvas.focus());

  // ---- Buttons and touch -----------------------------------------------------------------

  // The buttons of the keys press them through the program's own keyboard callback, and
  // touch and the Forward and Backward buttons hold its mouse buttons through its mouse and
  // motion callbacks (glut_gaps.js, gap 11): they do exactly what the keyboard and the mouse
  // do. They are enabled once the program runs.
  const glutLeftButton = 0;
  const glutRightButton = 2;
  const glutDown = 0;
  const glutUp = 1;
  const keyButtons = [...document.querySelectorAll('button.key')];
  const holdButtons = [...document.querySelectorAll('button.hold')];
  // After every key the program has handled (noisegen's page looks for a save).
  let afterKey = () => {};

  function pressKey(key) {
    if (Module.glutKeyboard && Module.glutKeyboard(key.charCodeAt(0))) {
      afterKey();
    }
  }

  // A finger, a pen or the mouse's main button presses a key as it comes down on its button,
  // as a key of a keyboard is pressed as it goes down: at once (a browser hands the page a
  // finger coming up a frame later than one going down), once for every finger, however
  // they overlap, and whether or not the browser makes a click of it. Enter and Space press
  // it through the click they make, which no pointer makes (its detail is 0).
  for (const button of keyButtons) {
    button.addEventListener('pointerdown', (event) => {
      if (event.button === 0) {
        pressKey(button.dataset.key);
      }
    });
    button.addEventListener('click', (event) => {
      if (event.detail === 0) {
        pressKey(button.dataset.key);
      }
    });
    button.addEventListener('contextmenu', (event) => event.preventDefault());
  }

  // What holds sceneview's mouse buttons now: null, or { what: 'drag' | 'left' | 'right',
  // source: the pointer's id or 'keyboard', button: the Forward or Backward button }. One at
  // a time; the root element's data-held tells which ('none', 'drag', 'forward',
  // 'backward').
  let held = null;
  // Fingers and pens on the page. While more than one is down nothing is held, and nothing
  // new is taken until all are up.
  const pointersDown = new Set();
  let severalPointers = false;

  function showHeld() {
    const names = { drag: 'drag', [glutLeftButton]: 'forward', [glutRightButton]: 'backward' };
    root.dataset.held = held ? names[held.what] : 'none';
    for (const button of holdButtons) {
      button.classList.toggle('held', held !== null && held.button === button);
    }
  }

  // sceneview's canvas point under a pointer, in the canvas's own pixels however large the
  // page shows it.
  function canvasPoint(event) {
    const box = canvas.getBoundingClientRect();
    return {
      x: Math.round(((event.clientX - box.left) * canvas.width) / box.width),
      y: Math.round(((event.clientY - box.top) * canvas.height) / box.height),
    };
  }

  function release() {
    if (!held) {
      return;
    }
    const was = held;
    held = null;
    if (was.what === 'drag') {
      // Both up between two frames, so that no frame glides with one of them.
      Module.glutMouse(glutRightButton, glutUp, was.x, was.y);
      Module.glutMouse(glutLeftButton, glutUp, was.x, was.y);
    } else {
      Module.glutMouse(was.what, glutUp, canvas.width / 2, canvas.height / 2);
    }
    showHeld();
  }

  function canHold() {
    return held === null && !severalPointers && !holdButtons.some((b) => b.disabled);
  }

  // A drag with both buttons held turns the view without gliding; a finger drags so.
  function startDrag(event) {
    const { x, y } = canvasPoint(event);
    held = { what: 'drag', source: event.pointerId, x, y };
    Module.glutMouse(glutLeftButton, glutDown, x, y);
    Module.glutMouse(glutRightButton, glutDown, x, y);
    showHeld();
  }

  function hold(button, source) {
    const what = button.dataset.button === 'left' ? glutLeftButton : glutRightButton;
    held = { what, source, button };
    Module.glutMouse(what, glutDown, canvas.width / 2, canvas.height / 2);
    showHeld();
  }

  function setUpTouch() {
    window.addEventListener(
      'pointerdown',
      (event) => {
        if (event.pointerType === 'mouse') {
          return;
        }
        pointersDown.add(event.pointerId);
        if (pointersDown.size > 1) {
          severalPointers = true;
          release();
        }
      },
      true
    );
    for (const type of ['pointerup', 'pointercancel']) {
      window.addEventListener(
        type,
        (event) => {
          pointersDown.delete(event.pointerId);
          if (pointersDown.size === 0) {
            severalPointers = false;
          }
        },
        true
      );
    }
    // The mouse keeps GLUT's own table; the page takes fingers and pens.
    canvas.addEventListener('pointerdown', (event) => {
      if (event.pointerType === 'mouse') {
        return;
      }
      // No mouse events after it: GLUT would take them for a held left button.
      event.preventDefault();
      canvas.focus();
      if (canHold()) {
        canvas.setPointerCapture(event.pointerId);
        startDrag(event);
      }
    });
    canvas.addEventListener('pointermove', (event) => {
      if (!held || held.source !== event.pointerId) {
        return;
      }
      const { x, y } = canvasPoint(event);
      if (x !== held.x || y !== held.y) {
        held.x = x;
        held.y = y;
        Module.glutMotion(x, y);
      }
    });
    for (const button of holdButtons) {
      button.addEventListener('pointerdown', (event) => {
        if (event.pointerType === 'mouse' && event.button !== 0) {
          return;
        }
        // No mouse events after it either: GLUT would turn the view as the pointer moves.
        event.preventDefault();
        if (canHold()) {
          // Its release reaches the button wherever the pointer then is.
          button.setPointerCapture(event.pointerId);
          hold(button, event.pointerId);
        }
      });
      button.addEventListener('contextmenu', (event) => event.preventDefault());
    }
    for (const element of [canvas, ...holdButtons]) {
      for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
        element.addEventListener(type, (event) => {
          if (held && held.source === event.pointerId) {
            release();
          }
        });
      }
    }
    // A page that is hidden hears no release: everything held is let go, the mouse's too.
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) {
        release();
        if (Module.glutReleaseMouse) {
          Module.glutReleaseMouse();
        }
      }
    });
    window.addEventListener('pagehide', release);
    showHeld();
  }

  // Enter and Space on a focused button of the page, which no key of the program sees: on a
  // key's button the browser makes a click of them, once for a held Enter; Forward and
  // Backward glide while one is held.
  function keyOnButton(event) {
    const button = document.activeElement;
    if (event.key !== 'Enter' && event.key !== ' ') {
      return;
    }
    if (keyButtons.includes(button)) {
      if (event.type === 'keydown' && event.repeat) {
        event.preventDefault();
      }
    } else if (holdButtons.includes(button)) {
      event.preventDefault();
      if (event.type === 'keydown' && !event.repeat && canHold()) {
        hold(button, 'keyboard');
      } else if (event.type === 'keyup' && held && held.source === 'keyboard') {
        release();
      }
    }
  }
  for (const button of holdButtons) {
    button.addEventListener('blur', () => {
      if (held && held.source === 'keyboard') {
        release();
      }
    });
  }

  function enableButtons() {
    for (const button of [...keyButtons, ...holdButtons]) {
      button.disabled = false;
    }
  }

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
    afterKey = () => {
      const now = fileIdentity(noisePath);
      if (now !== known && now !== '') {
        known = now;
        offerSave(fs().readFile(noisePath));
      }
    };
    // After GLUT's own listener, which handles the key in the capturing phase.
    window.addEventListener('keydown', () => afterKey());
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
      enableButtons();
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
    setUpTouch();
  }
  if (!framed) {
    canvas.focus();
  }
  const script = document.createElement('script');
  script.src = program + '.js';
  document.body.appendChild(script);
})();
