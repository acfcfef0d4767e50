// The native programs' answers, from tests/tools/web_reference of the g++ test build (or
// the program WEB_REFERENCE names): what the browser build must match.
'use strict';

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..', '..');
const tool = process.env.WEB_REFERENCE ||
  path.join(root, 'build', 'test-gcc', 'tests', 'tools', 'web_reference');

function scratch() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'noisescene-web-'));
}

function run(args) {
  const result = spawnSync(tool, args, { encoding: 'utf8', timeout: 120000 });
  if (result.error) {
    throw new Error(`${tool}: ${result.error.message} (build it with the g++ test build)`);
  }
  if (result.status === 2) {
    throw new Error(`${tool} ${args.join(' ')}: ${result.stdout}${result.stderr}`);
  }
  return result;
}

// { name: keys } -> { name: { rgb, bmp } }: the picture noisegen shows after the keys (RGB,
// top row first) and the file its saveBMP writes then.
function noisegenPictures(table) {
  const dir = scratch();
  try {
    const args = ['noisegen', dir];
    for (const [name, keys] of Object.entries(table)) {
      args.push(name, keys);
    }
    const result = run(args);
    if (result.status !== 0) {
      throw new Error(`web_reference noisegen failed: ${result.stdout}${result.stderr}`);
    }
    const pictures = {};
    for (const name of Object.keys(table)) {
      pictures[name] = {
        rgb: fs.readFileSync(path.join(dir, `${name}.rgb`)),
        bmp: fs.readFileSync(path.join(dir, `${name}.bmp`)),
      };
    }
    return pictures;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The two lines the native sceneview prints at start in a folder whose Textures/ holds
// these files ({ 'Noise.bmp': bytes, 'Grass.bmp': bytes }; a missing name is no file).
function sceneLines(files) {
  const dir = scratch();
  try {
    fs.mkdirSync(path.join(dir, 'Textures'));
    for (const [name, bytes] of Object.entries(files)) {
      fs.writeFileSync(path.join(dir, 'Textures', name), bytes);
    }
    const result = run(['scene-lines', dir]);
    if (result.status !== 0) {
      throw new Error(`web_reference scene-lines failed: ${result.stderr}`);
    }
    return result.stdout;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// What the native noisegen prints for `s` at start in a folder where Noise.bmp is a folder:
// its line for a save that cannot be made.
function saveLinesWithAFolderInTheWay() {
  const dir = scratch();
  try {
    fs.mkdirSync(path.join(dir, 'Noise.bmp'));
    const result = run(['save-lines', dir]);
    if (result.status !== 0) {
      throw new Error(`web_reference save-lines failed: ${result.stderr}`);
    }
    return result.stdout;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Writes the picture (PNG bytes, or raw RGB 640 x 480) and the textures (bytes or null) to
// files and runs one of the tool's scene commands on them: its JSON, and passes.
function sceneCommand(command, picture, middle, cube, ground) {
  const dir = scratch();
  try {
    const isPng = picture.subarray(0, 4).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47]));
    const pictureFile = path.join(dir, isPng ? 'picture.png' : 'picture.rgb');
    fs.writeFileSync(pictureFile, picture);
    const texture = (name, bytes) => {
      if (!bytes) {
        return '-';
      }
      const file = path.join(dir, name);
      fs.writeFileSync(file, bytes);
      return file;
    };
    const result = run([command, pictureFile, middle, texture('cube.bmp', cube),
      texture('ground.bmp', ground)]);
    let verdict;
    try {
      verdict = JSON.parse(result.stdout);
    } catch {
      throw new Error(`web_reference ${command}: ${result.stdout}${result.stderr}`);
    }
    return { ...verdict, passes: result.status === 0 && verdict.passes === true };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The native scene tests' judgement of a start-pose picture, with these textures.
function judgeScene(picture, projection, cube, ground) {
  return sceneCommand('judge', picture, projection, cube, ground);
}

// The glide distance that best explains a picture of the start pose turned by yaw.
function fitGlide(picture, yaw, cube, ground) {
  return sceneCommand('glide', picture, String(yaw), cube, ground);
}

// A verdict of judgeScene as a line for a failed assertion.
function describeVerdict(v) {
  return `${v.judged - v.matched} of ${v.judged} judged pixels differ, judged per owner ` +
    `(background, ground, boxes 1 to 5) ${v.judgedPerOwner}; first: ` +
    `${(v.firstMismatches || []).slice(0, 3).join('; ')}`;
}

module.exports = {
  noisegenPictures,
  sceneLines,
  saveLinesWithAFolderInTheWay,
  judgeScene,
  fitGlide,
  describeVerdict,
  root,
  tool,
};
