// Marks a program page shown in a frame of the side-by-side page (the root element's class
// "framed", which page.css lays out otherwise) before the page is first drawn, so that
// nothing moves once it is shown. A classic script of the head for that reason; everything
// else of the page is in modules, which run only after the page is drawn.
if (window.parent !== window) {
  document.documentElement.classList.add('framed');
}
