// Keys to the focused canvas, and the buttons of the keys, which press them through the
// program's own GLUT keyboard callback (Module.glutKeyboard, from glut_gaps.js): they do
// exactly what the keyboard does. The buttons are enabled once the program runs.
import { canvas } from './context.js';

export const keyButtons = [...document.querySelectorAll('button.key')];

// After every key the program has handled (noisegen's page looks for a save).
const afterKeyHandlers = [];
export function afterKey(handler) {
  afterKeyHandlers.push(handler);
}
export function keyHandled() {
  for (const handler of afterKeyHandlers) {
    handler();
  }
}

// Enter and Space on a focused button of the page other than a key's (sceneview's Forward
// and Backward): handler(event, button) for every keydown and keyup there.
const buttonKeyHandlers = [];
export function onButtonKey(handler) {
  buttonKeyHandlers.push(handler);
}

function pressKey(key) {
  if (Module.glutKeyboard && Module.glutKeyboard(key.charCodeAt(0))) {
    keyHandled();
  }
}

// On a key's button the browser makes a click of Enter and Space (below), once for a held
// Enter.
function keyOnButton(event) {
  const button = document.activeElement;
  if (event.key !== 'Enter' && event.key !== ' ') {
    return;
  }
  if (keyButtons.includes(button)) {
    if (event.type === 'keydown' && event.repeat) {
      event.preventDefault();
    }
    return;
  }
  for (const handler of buttonKeyHandlers) {
    handler(event, button);
  }
}

export function routeKeys() {
  // GLUT listens on the whole window; a key goes to the program only while its canvas has
  // the focus, as a key goes to the focused window on a desktop. A focused button of the
  // page takes Enter and Space itself.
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

  // A finger, a pen or the mouse's main button presses a key as it comes down on its
  // button, as a key of a keyboard is pressed as it goes down: at once (a browser hands the
  // page a finger coming up a frame later than one going down), once for every finger,
  // however they overlap, and whether or not the browser makes a click of it. Enter and
  // Space press it through the click they make, which no pointer makes (its detail is 0).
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
}

export function enableButtons() {
  for (const button of document.querySelectorAll('button.key, button.hold')) {
    button.disabled = false;
  }
}
