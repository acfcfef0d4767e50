// The keys the browser tests type, kept once for every engine's run: each sequence is typed
// into a freshly started noisegen and must give the native picture for those keys.
'use strict';

// Capitals go with Shift held.
const noisegenSequences = [
  { name: 'start', keys: '' },
  { name: 'turbulence', keys: '1' },
  { name: 'turbulence-off-again', keys: '11' },
  { name: 'marble', keys: '2' },
  { name: 'turbulent-marble', keys: '12' },
  { name: 'marble-smaller', keys: '2pp' },
  { name: 'less-red', keys: 'RRR' },
  { name: 'tints-down-and-up', keys: 'RRGGGGBbrg' },
  { name: 'larger-more-detail', keys: 'PPoooo' },
  { name: 'one-octave', keys: 'OOOOO' },
  { name: 'smaller', keys: 'ppp' },
  // Keys without a command, a capital among them, redraw the same picture.
  { name: 'keys-without-a-command', keys: 'x9 Z' },
];

// Saved in noisegen on the side-by-side page: marble bands at a quarter of the period, less
// red, nothing like the shipped clouds on sceneview's boxes.
const savedKeys = '2ppRRRs';

// A link to noisegen's picture, the keys whose native picture it names, and a key typed after
// it that changes the picture (and the address) again.
const noisegenLink = { hash: '#keys=12ppRRGo', keys: '12ppRRGo', next: 'R' };

// A link the page does not use, and the one line it says then.
const refusedLink = {
  hash: '#keys=%ZZ',
  line: 'The link was not used, so this is the start picture: its percent-encoding is invalid.',
};

module.exports = { noisegenSequences, savedKeys, noisegenLink, refusedLink };
