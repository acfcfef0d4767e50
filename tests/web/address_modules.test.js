// The plain parts of the address of noisegen's picture and of its PNG, under node: the
// fragment read and written (web/page/link.js), and the PNG file (web/page/png.js), which
// ImageMagick and Python's zlib read back.
'use strict';

const assert = require('node:assert/strict');
const { before, describe, it } = require('node:test');

const { pageModule } = require('./lib/module');
const { magickHeader, magickPixels, tool } = require('./lib/tools');

describe('the fragment of a link', () => {
  let link;
  before(async () => {
    link = await pageModule('link.js');
  });

  const keys = (text) => ({ keys: [...text] });
  const cases = [
    { hash: '', read: null },
    { hash: '#', read: null },
    { hash: '#keys=', read: keys('') },
    { hash: '#keys=1ppRRGo', read: keys('1ppRRGo') },
    // Percent-encoded, as a URL may carry any of them; the page leaves skipping to the program.
    { hash: '#keys=%31%32%20s', read: keys('12 s') },
    { hash: '#keys=%C3%A9R%F0%9F%98%80', read: keys('éR😀') },
    { hash: '#keys=' + 'oO'.repeat(500), read: keys('oO'.repeat(500)) },
    // A character is one key, however many code units it takes.
    { hash: '#keys=' + '%F0%9F%98%80'.repeat(1000), read: keys('😀'.repeat(1000)) },
    { hash: '#keys=' + 'p'.repeat(1001), read: { refused: 'it holds 1,001 keys, more than 1,000' } },
    { hash: '#keys=%E0%A4%A', read: { refused: 'its percent-encoding is invalid' } },
    { hash: '#keys=%ZZ', read: { refused: 'its percent-encoding is invalid' } },
    { hash: '#keys=%C3', read: { refused: 'its percent-encoding is invalid' } },
    { hash: '#key=1', read: { refused: 'it does not start with #keys=' } },
    { hash: '#KEYS=1', read: { refused: 'it does not start with #keys=' } },
    { hash: '#1pp', read: { refused: 'it does not start with #keys=' } },
  ];
  for (const c of cases) {
    it(`reads ${JSON.stringify(c.hash.slice(0, 24))}${c.hash.length > 24 ? '...' : ''}`, () => {
      assert.deepEqual(link.readLink(c.hash), c.read);
    });
  }

  it('writes the keys back as a fragment that reads as the same keys', () => {
    for (const text of ['1', '12ppRRGo', 'oooooooooo', 'PpPpP']) {
      const fragment = link.linkFragment(text);
      assert.equal(fragment, '#keys=' + text);
      assert.deepEqual(link.readLink(fragment), keys(text));
    }
    // The start picture has no fragment at all.
    assert.equal(link.linkFragment(''), '');
  });

  it('puts a fragment in place of an address\'s own', () => {
    const table = [
      ['http://h/noisegen.html', '#keys=1', 'http://h/noisegen.html#keys=1'],
      ['http://h/noisegen.html#keys=1p', '#keys=2', 'http://h/noisegen.html#keys=2'],
      ['http://h/?a=b#x#y', '', 'http://h/?a=b'],
      ['http://h/', '#keys=R', 'http://h/#keys=R'],
    ];
    for (const [href, fragment, address] of table) {
      assert.equal(link.addressWith(href, fragment), address);
    }
  });
});

describe('the PNG writer', () => {
  let png;
  before(async () => {
    png = await pageModule('png.js');
  });

  it('gives the check values of CRC-32 and Adler-32', () => {
    const ascii = (text) => new TextEncoder().encode(text);
    // The CRC-32 check value of its catalogue, and Adler-32's of its first description.
    assert.equal(png.crc32(ascii('123456789')), 0xcbf43926);
    assert.equal(png.adler32(ascii('Wikipedia')), 0x11e60398);
    assert.equal(png.adler32(new Uint8Array(0)), 1);
    // Past one reduction of the sums: 100000 bytes of 0xff, as zlib computes it.
    const long = new Uint8Array(100000).fill(0xff);
    const zlibAdler = tool('python3', ['-c',
      'import sys, zlib; print(zlib.adler32(sys.stdin.buffer.read()))'], long);
    assert.equal(png.adler32(long), Number(zlibAdler.toString().trim()));
  });

  it('writes a zlib stream that zlib inflates, in one block or several', () => {
    for (const length of [0, 1, 65535, 65536, 200000]) {
      const data = new Uint8Array(length);
      for (let i = 0; i < length; i++) {
        data[i] = (i * 7919) >>> 3;
      }
      const inflated = tool('python3', ['-c',
        'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'],
      png.zlibStored(data));
      assert.ok(Buffer.from(data).equals(inflated), `${length} bytes`);
    }
  });

  it('writes a PNG that ImageMagick reads as the same pixels, the top row first', () => {
    for (const [width, height] of [[3, 2], [1, 1], [256, 256], [300, 77]]) {
      const rgb = new Uint8Array(width * height * 3);
      for (let i = 0; i < rgb.length; i++) {
        rgb[i] = (i * 31 + (i >> 8)) & 0xff;
      }
      const file = Buffer.from(png.encodePng(width, height, rgb));
      // 8 bits a channel, colour type 2: RGB.
      assert.equal(magickHeader(file), `PNG ${width} ${height} 8 2`);
      assert.ok(magickPixels(file).equals(Buffer.from(rgb)), `${width} x ${height}`);
    }
  });

  it('refuses bytes that are not the picture\'s size', () => {
    assert.throws(() => png.encodePng(2, 2, new Uint8Array(11)), RangeError);
  });
});
