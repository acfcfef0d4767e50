// BMP files built in the tests, byte by byte, in the one layout both programs use: a 54-byte
// header (the file header and the 40-byte information header), then the rows, row 0 first,
// three bytes a pixel in blue, green, red order, without padding.
'use strict';

function bmpHeader({ width, height, planes = 1, bitCount = 24, pixelBytes = width * height * 3 }) {
  const header = Buffer.alloc(54);
  header.write('BM', 0, 'latin1');
  header.writeUInt32LE((54 + pixelBytes) >>> 0, 2);
  header.writeUInt32LE(54, 10);
  header.writeUInt32LE(40, 14);
  header.writeUInt32LE(width >>> 0, 18);
  header.writeUInt32LE(height >>> 0, 22);
  header.writeUInt16LE(planes, 26);
  header.writeUInt16LE(bitCount, 28);
  header.writeUInt32LE(pixelBytes >>> 0, 34);
  return header;
}

// A 24-bit picture whose pixel (x, y) is rgb(x, y) = [r, g, b].
function bmpOf(width, height, rgb) {
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = rgb(x, y);
      pixels.set([b, g, r], (y * width + x) * 3);
    }
  }
  return Buffer.concat([bmpHeader({ width, height }), pixels]);
}

module.exports = { bmpHeader, bmpOf };
