// A program page as a frame of the side-by-side page: it tells that page its height, so the
// frame is as tall as what it shows, and its title, which the side-by-side page shows over
// the frame.
import { framed, root, tellParent } from './context.js';

export function joinParent() {
  if (framed) {
    root.classList.add('framed');
  }
  if (framed && window.ResizeObserver) {
    const main = document.querySelector('main');
    new ResizeObserver(() => {
      tellParent({ height: Math.ceil(main.getBoundingClientRect().height) });
    }).observe(main);
  }
  // A title set by the program (glut_gaps.js) is the title of the page.
  new MutationObserver(() => tellParent({ title: document.title })).observe(document.head, {
    childList: true,
    subtree: true,
    characterData: true,
  });
}
