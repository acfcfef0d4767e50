// noisegen's save. s saves Noise.bmp, in place or through a temporary file and a rename.
// After every key the program has handled, a Noise.bmp that is no longer the file it was
// (another file, or written since) was saved: it is stored, offered as a download, and the
// side-by-side page restarts sceneview with it.
import { root, tellParent } from './context.js';
import { fs, persist, textureDir } from './folder.js';
import { afterKey } from './keys.js';

const noisePath = textureDir + '/Noise.bmp';
let saves = 0;
let downloadUrl = null;

// '' where there is no regular file: a save refused by a folder in its place, say, leaves
// only its console line.
function fileIdentity(path) {
  const found = fs().analyzePath(path);
  if (!found.exists || !fs().isFile(found.object.mode)) {
    return '';
  }
  return found.object.id + ':' + found.object.timestamp;
}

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

// Once the folder is ready, before main.
export function watchSaves() {
  let known = fileIdentity(noisePath);
  const check = () => {
    const now = fileIdentity(noisePath);
    if (now !== known && now !== '') {
      known = now;
      offerSave(fs().readFile(noisePath));
    }
  };
  afterKey(check);
  // After GLUT's own listener, which handles the key in the capturing phase.
  window.addEventListener('keydown', check);
}
