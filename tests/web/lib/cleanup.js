// What a test starts or makes that node would leave behind when it is ended: a SIGINT or
// SIGTERM ends node at once, without anyone's cleanup. Each child tracked here gets a SIGTERM,
// and each folder is removed, when node exits for any reason; on those signals node exits
// non-zero.
'use strict';

const fs = require('node:fs');

const running = new Set();
const folders = new Set();

function cleanUp() {
  for (const child of running) {
    try {
      child.kill('SIGTERM');
    } catch {
      // already gone
    }
  }
  running.clear();
  for (const folder of folders) {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  folders.clear();
}

process.on('exit', cleanUp);
for (const [signal, status] of [['SIGINT', 130], ['SIGTERM', 143]]) {
  process.on(signal, () => {
    cleanUp();
    process.exit(status);
  });
}

// Tracks a child of child_process.spawn until it has exited.
function track(child) {
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

// A folder removed at exit unless remove() has removed it before.
function removeOnExit(folder) {
  folders.add(folder);
  return {
    folder,
    // A browser's helper processes may go on writing in its home for a moment after the
    // browser was told to quit, so that a folder emptied may fill again: the removal is
    // tried again, for five seconds or so in all.
    remove: () => {
      folders.delete(folder);
      fs.rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

module.exports = { track, removeOnExit };
