// The native programs' answers, from tests/tools/web_reference of the g++ test build (or
// the program WEB_REFERENCE names): what the browser build must match.
'use strict';

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..', '..');
const tool = process.env.WEB_REFERENCE ||
  path.join(root, 'build', 'test-gcc', 'tests', 'tools', 'web_reference');

// use(dir) in a scratch folder of its own, removed afterwards whatever use does.
function inScratch(use) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'noisescene-web-'));
  try {
    return use(dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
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

// run(args) for a command that must succeed: what it printed.
function runToEnd(args) {
  const result = run(args);
  if (result.status !== 0) {
    throw new Error(`web_reference ${args[0]} failed: ${result.stdout}${result.stderr}`);
  }
  return result.stdout;
}

// { name: keys } -> { name: { rgb, bmp } }: the picture noisegen shows after the keys (RGB,
// top row first) and the file its saveBMP writes then.
function noisegenPictures(table) {
  return inScratch((dir) => {
    const args = ['noisegen', dir];
    for (const [name, keys] of Object.entries(table)) {
      args.push(name, keys);
    }
    runToEnd(args);
    const pictures = {};
    for (const name of Object.keys(table)) {
      pictures[name] = {
        rgb: fs.readFileSync(path.join(dir, `${name}.rgb`)),
        bmp: fs.readFileSync(path.join(dir, `${name}.bmp`)),
      };
    }
    return pictures;
  });
}

// The two lines the native sceneview prints at start in a folder whose Textures/ holds
// these files ({ 'Noise.bmp': bytes, 'Grass.bmp': bytes }; a missing name is no file).
function sceneLines(files) {
  return inScratch((dir) => {
    fs.mkdirSync(path.join(dir, 'Textures'));
    for (const [name, bytes] of Object.entries(files)) {
      fs.writeFileSync(path.join(dir, 'Textures', name), bytes);
    }
    return runToEnd(['scene-lines', dir]);
  });
}

// What the native noisegen prints for `s` at start in a folder where Noise.bmp is a folder:
// its line for a save that cannot be made.
function saveLinesWithAFolderInTheWay() {
  return inScratch((dir) => {
    fs.mkdirSync(path.join(dir, 'Noise.bmp'));
    return runToEnd(['save-lines', dir]);
  });
}

// Writes the picture (PNG bytes, or raw RGB 640 x 480) and the textures (bytes or null) to
// files and runs one of the tool's scene commands on them: its JSON, and passes.
function sceneCommand(command, picture, middle, cube, ground) {
  return inScratch((dir) => {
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
  });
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
