// Standard tools that read what the pages write: ImageMagick for a PNG, Python's zlib.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');

// bytes through a tool: its standard output, or a failed assertion with its error.
function tool(command, args, bytes) {
  const result = spawnSync(command, args, { input: bytes, maxBuffer: 1 << 24 });
  assert.equal(result.error, undefined, `${command}: ${result.error}`);
  assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stderr}`);
  return result.stdout;
}

// A PNG's pixels as ImageMagick reads them: RGB, 8 bits a channel, the top row first.
function magickPixels(png) {
  return tool('convert', ['png:-', '-depth', '8', 'rgb:-'], png);
}

// What ImageMagick says of a PNG: "PNG width height bit-depth colour-type", the last two as
// the file's header has them.
function magickHeader(png) {
  return tool('identify', ['-format',
    '%m %w %h %[png:IHDR.bit-depth-orig] %[png:IHDR.color-type-orig]', 'png:-'], png).toString();
}

module.exports = { tool, magickPixels, magickHeader };
