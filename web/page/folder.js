// The folder both programs share: emscripten's IndexedDB file system, mounted at /noisescene
// in both programs. One IndexedDB database per origin, named after the mount point, holds
// Textures/ with Noise.bmp and Grass.bmp. Each program page reads all of it into memory
// before main runs and writes back only the files it changed, one by one: a whole-tree sync
// from one page would put back its own older copy of a file that the other page has changed
// since.
import { base64, framed, fromBase64, program, root, tellParent, top, topCopy } from './context.js';

const folder = '/noisescene';
export const textureDir = folder + '/Textures';
export const textures = ['Noise.bmp', 'Grass.bmp'];

let storageRefused = false;

// The files this page has handed to IndexedDB and not yet seen stored: path → the
// modification time of the copy handed.
const unstored = new Map();

function modified(path) {
  return fs().stat(path).mtime.getTime();
}

// Where nothing can be stored, the files live in memory until the page is closed: in the
// side-by-side page's window, so that both frames, and a restarted sceneview, share them.
// Once storing has failed there, the files in memory are the newest, whatever IndexedDB
// still holds. What the top page keeps is made of its own kinds of object, so that it
// outlives the frame that made it.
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

export function fs() {
  return Module.FS;
}

export function exists(path) {
  return fs().analyzePath(path).exists;
}

export function writeFile(path, bytes) {
  fs().mkdirTree(path.slice(0, path.lastIndexOf('/')));
  fs().writeFile(path, bytes);
}

// A transaction is committed as soon as its requests are all made, not once the page has
// seen their answers: a page left for the browser's back-forward cache is frozen with what
// it has under way, and WebKit keeps a frozen page's unfinished transaction open until the
// page is thrown away, so that the folder's next page (noisegen's, sceneview's, either one
// reloaded) waits on it and never starts. Committed, it finishes without the page.
function commitNow(transaction) {
  if (typeof transaction.commit === 'function') {
    transaction.commit();
  }
}

// Writes the folder's Textures/ and the files at paths, as they are in memory now, to
// IndexedDB in one transaction. Resolves true when they are stored, false when the
// browser refused (and the page says so).
export function persist(paths) {
  for (const path of paths) {
    memory.files.set(path, topCopy(fs().readFile(path)));
  }
  if (storageRefused) {
    return Promise.resolve(false);
  }
  const handed = new Map(paths.map((path) => [path, modified(path)]));
  for (const [path, time] of handed) {
    unstored.set(path, time);
  }
  const settled = (wasStored) => {
    for (const [path, time] of handed) {
      if (unstored.get(path) === time) {
        unstored.delete(path);
      }
    }
    return wasStored;
  };
  const IDBFS = fs().filesystems.IDBFS;
  const written = new Promise((resolve) => {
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
      let failed = false;
      const fail = (reason) => {
        failed = true;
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
      // Each entry is read from memory and put as it is reached, within this task.
      if (!failed) {
        commitNow(transaction);
      }
    });
  });
  return written.then(settled);
}

// A page left for the browser's back-forward cache is frozen with its transactions, and
// WebKit hands the database nothing more of a frozen page's: what it had not yet handed
// waits for the page to be shown again, and is lost with it if it never is. So a page left
// with files unstored notes them in the origin's local storage, which takes them at once,
// and the folder's next page to start takes from the note each file newer than the folder's
// own and stores it. A file the folder holds as new or newer leaves the note. Only the
// folder's textures are taken from it.
const noteKey = 'noisescene-unstored';
const notable = new Set(textures.map((texture) => textureDir + '/' + texture));

// The note as { path: { time, data } }; {} where there is none or it cannot be read.
function readNote() {
  try {
    const note = JSON.parse(localStorage.getItem(noteKey));
    return note && typeof note === 'object' ? note : {};
  } catch (error) {
    return {};
  }
}

function writeNote(note) {
  if (Object.keys(note).length === 0) {
    localStorage.removeItem(noteKey);
  } else {
    localStorage.setItem(noteKey, JSON.stringify(note));
  }
}

function noteUnstored() {
  if (unstored.size === 0 || storageRefused) {
    return;
  }
  try {
    const note = readNote();
    for (const path of unstored.keys()) {
      if (!exists(path)) {
        continue;
      }
      const time = modified(path);
      if (!(note[path]?.time >= time)) {
        note[path] = { time, data: base64(fs().readFile(path)) };
      }
    }
    writeNote(note);
  } catch (error) {
    console.warn('noisescene: files not yet stored could not be noted:', error);
  }
}

// Whether an entry of the note is a texture of the folder with its time and its data.
function noted(path, file) {
  return notable.has(path) && Number.isFinite(file?.time) && typeof file.data === 'string';
}

// The note's files, where newer than the folder's, into memory and stored; the note then
// keeps only what the folder does not yet hold.
async function takeNote() {
  const first = readNote();
  if (Object.keys(first).length === 0) {
    return;
  }
  const taken = [];
  const unreadable = new Set();
  for (const [path, file] of Object.entries(first)) {
    if (!noted(path, file) || (exists(path) && modified(path) >= file.time)) {
      continue;
    }
    let bytes;
    try {
      bytes = fromBase64(file.data);
    } catch (notBase64) {
      unreadable.add(path);
      continue;
    }
    writeFile(path, bytes);
    fs().utime(path, file.time, file.time);
    taken.push(path);
  }
  if (taken.length > 0 && !(await persist(taken))) {
    return;
  }
  // Read again: a page left meanwhile may have noted more.
  const note = readNote();
  for (const [path, file] of Object.entries(note)) {
    if (!noted(path, file) || unreadable.has(path) ||
        (exists(path) && modified(path) >= file.time)) {
      delete note[path];
    }
  }
  try {
    writeNote(note);
  } catch (error) {
    // The note stays as it is; a later start takes it again.
  }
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
  const IDBFS = FS.filesystems.IDBFS;
  FS.mount(IDBFS, {}, folder);
  // Every entry in one read-only transaction of two requests, committed at once (emscripten's
  // own syncfs reads them in a read-write one, one request after the other). Keys come in
  // order, a folder before what it holds. The entries are taken as both requests answer:
  // chromium may say a committed transaction is complete before the answers of requests
  // whose values it keeps as blobs (the textures) are ready.
  return new Promise((resolve) => {
    let done = false;
    const finish = (error) => {
      if (!done) {
        done = true;
        if (error) {
          refuseStorage(error);
        }
        resolve();
      }
    };
    IDBFS.getDB(folder, (error, db) => {
      if (error) {
        finish(error);
        return;
      }
      let transaction;
      let paths;
      let entries;
      try {
        transaction = db.transaction([IDBFS.DB_STORE_NAME], 'readonly');
        const store = transaction.objectStore(IDBFS.DB_STORE_NAME);
        paths = store.getAllKeys();
        entries = store.getAll();
        commitNow(transaction);
      } catch (thrown) {
        finish(thrown);
        return;
      }
      const answered = () => {
        if (paths.readyState !== 'done' || entries.readyState !== 'done') {
          return;
        }
        let failure = null;
        paths.result.forEach((path, i) => {
          IDBFS.storeLocalEntry(path, entries.result[i], (storeError) => {
            failure = failure || storeError;
          });
        });
        finish(failure);
      };
      paths.onsuccess = answered;
      entries.onsuccess = answered;
      transaction.onerror = (event) => event.preventDefault();
      transaction.onabort = () => finish(transaction.error || 'the transaction was aborted');
    });
  });
}

export async function shipped(texture) {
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

// Before main: the folder read, with what a page left unstored noted, seeded, then ready
// (whatever the program's page does with it before main runs), and the program in its folder.
export async function prepareFolder(ready) {
  Module.addRunDependency('noisescene-folder');
  window.addEventListener('pagehide', noteUnstored);
  try {
    await populate();
    fs().mkdirTree(textureDir);
    if (memory.refused) {
      refuseStorage('refused earlier on this page');
      for (const [path, bytes] of memory.files) {
        writeFile(path, bytes);
      }
    } else {
      await takeNote();
    }
    await seed();
    ready();
    // sceneview reads Textures/ in the folder it runs in; noisegen runs in that Textures/,
    // so that the Noise.bmp it saves is the one sceneview shows.
    fs().chdir(program === 'noisegen' ? textureDir : folder);
  } catch (error) {
    console.error('noisescene: the folder could not be prepared:', error);
  } finally {
    Module.removeRunDependency('noisescene-folder');
  }
}
