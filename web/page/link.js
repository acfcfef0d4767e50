// noisegen's picture named by the page's address: `#keys=` and the keys that made it, the
// characters of the README's keys table, percent-encoded where a URL needs it. A public
// interface: an address made once opens the same picture in every later build. Which keys
// change the settings is the program's to say (noisegen/key_path.h); this only reads and
// writes the fragment.

// A link is anyone's input, and each key of it the page applies is a step of the settings.
export const linkLimit = 1000;

const prefix = '#keys=';

// What a fragment (location.hash) asks for: null for none, { keys } with the keys as code
// points, or { refused } with the reason, a sentence's end ("it holds ...").
export function readLink(hash) {
  if (hash === '' || hash === '#') {
    return null;
  }
  if (!hash.startsWith(prefix)) {
    return { refused: 'it does not start with #keys=' };
  }
  let keys;
  try {
    keys = decodeURIComponent(hash.slice(prefix.length));
  } catch (malformed) {
    return { refused: 'its percent-encoding is invalid' };
  }
  const points = [...keys];
  if (points.length > linkLimit) {
    return {
      refused: `it holds ${points.length.toLocaleString('en')} keys, ` +
        `more than ${linkLimit.toLocaleString('en')}`,
    };
  }
  return { keys: points };
}

// The fragment that names the picture of keys; none for the start picture.
export function linkFragment(keys) {
  return keys === '' ? '' : prefix + encodeURIComponent(keys);
}

// href with its fragment replaced by fragment.
export function addressWith(href, fragment) {
  const hash = href.indexOf('#');
  return (hash < 0 ? href : href.slice(0, hash)) + fragment;
}

// The line a refused link leaves on the page.
export function refusalNotice(reason) {
  return `The link was not used, so this is the start picture: ${reason}.`;
}
