// What every part of a program page shares: which program it is, its elements, whether it
// is a frame of the side-by-side page, and the log of the program's console lines.

export const program = document.body.dataset.program;
export const root = document.documentElement;
export const canvas = document.getElementById('canvas');
export const framed = window.parent !== window;

// The program's console lines, as the log shows them (sceneview's picker reads its own).
export const logLines = [];
const log = document.getElementById('log');

export function appendLog(line) {
  logLines.push(line);
  log.textContent += line + '\n';
  log.scrollTop = log.scrollHeight;
}

// The side-by-side page hears what its frames do through messages from the same origin.
export function tellParent(message) {
  if (framed) {
    window.parent.postMessage(Object.assign({ noisescene: program }, message), location.origin);
  }
}

// The side-by-side page's window where it is of this origin, so that what both frames share
// outlives either frame; otherwise this page's own.
function topWindow() {
  try {
    return window.top.location.origin === location.origin ? window.top : window;
  } catch (crossOrigin) {
    return window;
  }
}
export const top = topWindow();

// bytes copied into an array of the top window's own kind, which outlives this frame.
export function topCopy(bytes) {
  const copy = new top.Uint8Array(bytes.length);
  copy.set(bytes);
  return copy;
}

// bytes as base64, in slices small enough for one call's arguments.
export function base64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

// base64 text as bytes; throws where the text is not base64.
export function fromBase64(data) {
  const text = atob(data);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    bytes[i] = text.charCodeAt(i);
  }
  return bytes;
}
