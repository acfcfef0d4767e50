// sceneview's texture picker. A picked file is tried before it takes a place in the folder:
// the page starts sceneview again with the file in memory, and keeps it only if sceneview
// loads it. A file it refuses leaves its console line in the log, its boxes or ground in
// plain colour for this run, and the folder as it was. The pick waits for the restart in
// the side-by-side page's window, or in the session's storage on a page of its own.
import { base64, fromBase64, logLines, root, top, topCopy } from './context.js';
import { exists, fs, persist, shipped, textureDir, textures, writeFile } from './folder.js';

// sceneview's start-up lines for each texture it loads, and the word of a good load.
const loadLines = {
  'Noise.bmp': 'Loading cube texture... ',
  'Grass.bmp': 'Loading ground texture... ',
};
const loaded = 'Success';
const pickKey = 'noisescene-pick';
let trial = null;

function stagePick(pick) {
  if (top !== window) {
    const staged = new top.Object();
    staged.name = pick.name;
    staged.bytes = topCopy(pick.bytes);
    top.noisescenePick = staged;
    return true;
  }
  try {
    sessionStorage.setItem(pickKey, JSON.stringify({ name: pick.name, data: base64(pick.bytes) }));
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
      return { name, bytes: fromBase64(data) };
    }
  } catch (error) {
    // Nothing staged that can be read.
  }
  return null;
}

// Once the folder is ready, before main: the picked file, if any, in its place for this run.
export function startTrial() {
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
export function judgeTrial() {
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

export function setUpPicker() {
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
