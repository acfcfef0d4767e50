// A program page as a frame of the side-by-side page (framed.js marks it so): it tells that
// page its height, so the frame is as tall as what it shows, and its title, which the
// side-by-side page shows over the frame.
import { framed, tellParent } from './context.js';

export function joinParent() {
  if (framed) {
    const main = document.querySelector('main');
    const tellHeight = () => {
      tellParent({ height: Math.ceil(main.getBoundingClientRect().height) });
    };
    // At once, and whenever it changes.
    tellHeight();
    if (window.ResizeObserver) {
      new ResizeObserver(tellHeight).observe(main);
    }
  }
  // A title set by the program (glut_gaps.js) is the title of the page.
  new MutationObserver(() => tellParent({ title: document.title })).observe(document.head, {
    childList: true,
    subtree: true,
    characterData: true,
  });
}
