// noisegen's picture in the address of the page the user is on (noisegen's own, or the
// side-by-side page it is a frame of): a link's keys applied before the first frame, the
// address kept up with the keys as they are typed or tapped, the "Link to this picture"
// control, and the picture as noisegen.png. The keys come from the program itself
// (web/noisegen_address.cpp); link.js reads and writes the fragment, png.js writes the file.
import { framed, root, tellParent, top } from './context.js';
import { afterKey } from './keys.js';
import { addressWith, linkFragment, readLink, refusalNotice } from './link.js';
import { encodePng } from './png.js';

// The side-by-side page's address where this page is its frame, otherwise this page's.
function addressPage() {
  return framed && top !== window ? top : window;
}

// The program's keys when the address was last made (or the link read): a key that leaves
// them as they were leaves the address as it is, a link's own spelling of it too.
let addressKeys = null;
// The fragment this page has put in its own address.
let shownFragment = null;

function programKeys() {
  const heap = Module.HEAPU8;
  let at = Module._noisegen_address_keys();
  let keys = '';
  while (heap[at] !== 0) {
    keys += String.fromCharCode(heap[at++]);
  }
  return keys;
}

function followKeys() {
  const keys = programKeys();
  if (keys === addressKeys) {
    return;
  }
  addressKeys = keys;
  const fragment = linkFragment(keys);
  shownFragment = fragment;
  const address = addressWith(addressPage().location.href, fragment);
  if (addressPage() === window) {
    // One entry for the whole picture, not one per key.
    history.replaceState(history.state, '', address);
  } else {
    tellParent({ address });
  }
}

// Before the first frame (the program's postRun): a link's keys on the start settings and
// one picture of them, or the start picture and one line that says why not.
export function openLink() {
  const link = readLink(addressPage().location.hash);
  shownFragment = addressPage().location.hash;
  if (link === null) {
    root.dataset.link = 'none';
  } else if (link.refused) {
    const notice = document.getElementById('link-notice');
    notice.textContent = refusalNotice(link.refused);
    notice.hidden = false;
    root.dataset.link = 'refused';
  } else {
    const units = Module.HEAPU16;
    const at = Module._noisegen_link_keys() / 2;
    // A code point beyond 16 bits is no key either way; the program skips it.
    link.keys.forEach((key, i) => {
      units[at + i] = Math.min(key.codePointAt(0), 0xffff);
    });
    Module._noisegen_open_link(link.keys.length);
    root.dataset.link = 'opened';
  }
  addressKeys = programKeys();
  afterKey(followKeys);
  // After GLUT's own listener, which handles a typed key in the capturing phase.
  window.addEventListener('keydown', followKeys);
  // An address changed by hand, on this page alone: the page opens it as it would a link.
  if (addressPage() === window) {
    window.addEventListener('hashchange', () => {
      if (location.hash !== shownFragment) {
        location.reload();
      }
    });
  }
}

function say(text) {
  document.getElementById('share-status').textContent = text;
}

async function shareAddress() {
  const url = addressPage().location.href;
  if (navigator.share) {
    try {
      await navigator.share({ title: document.title, url });
      say('');
      return;
    } catch (error) {
      if (error.name === 'AbortError') {
        return;
      }
    }
  }
  try {
    await navigator.clipboard.writeText(url);
    say('The link is copied: ' + url);
  } catch (refused) {
    say('Copy this link: ' + url);
  }
}

let pngUrl = null;

// The PNG of the image in the program's memory, made as the link is followed: its href is
// the file from then on.
function offerPng(event) {
  const width = Module._noisegen_image_width();
  const height = Module._noisegen_image_height();
  const at = Module._noisegen_image_pixels();
  let png;
  try {
    png = encodePng(width, height, Module.HEAPU8.subarray(at, at + width * height * 3));
  } catch (error) {
    event.preventDefault();
    console.error('noisescene: no PNG of the picture:', error);
    return;
  }
  if (pngUrl) {
    URL.revokeObjectURL(pngUrl);
  }
  pngUrl = URL.createObjectURL(new Blob([png], { type: 'image/png' }));
  event.currentTarget.href = pngUrl;
}

// Once the program runs.
export function offerPictureLinks() {
  const share = document.getElementById('share');
  share.addEventListener('click', shareAddress);
  share.disabled = false;
  const png = document.getElementById('png');
  // A link needs an address before it is followed; the file's own is put in as it is.
  png.href = 'noisegen.png';
  png.addEventListener('click', offerPng);
}
