// sceneview by touch: a finger on the picture and the Forward and Backward buttons hold its
// mouse buttons through its own mouse and motion callbacks (glut_gaps.js, gap 11), as the
// mouse does; the mouse keeps GLUT's own listeners.
import { canvas, root } from './context.js';
import { onButtonKey } from './keys.js';

const glutLeftButton = 0;
const glutRightButton = 2;
const glutDown = 0;
const glutUp = 1;
const holdButtons = [...document.querySelectorAll('button.hold')];

// What holds sceneview's mouse buttons now: null, or { what: 'drag' | the GLUT button,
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

function countPointers() {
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
}

function dragOnCanvas() {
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
}

function holdOnButtons() {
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
    button.addEventListener('blur', () => {
      if (held && held.source === 'keyboard') {
        release();
      }
    });
  }
  // Forward and Backward glide while Enter or Space is held on them.
  onButtonKey((event, button) => {
    if (!holdButtons.includes(button)) {
      return;
    }
    event.preventDefault();
    if (event.type === 'keydown' && !event.repeat && canHold()) {
      hold(button, 'keyboard');
    } else if (event.type === 'keyup' && held && held.source === 'keyboard') {
      release();
    }
  });
}

export function setUpTouch() {
  countPointers();
  dragOnCanvas();
  holdOnButtons();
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
