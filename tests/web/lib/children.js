// Processes a test starts that node would leave behind when it is ended: a SIGINT or SIGTERM
// ends node at once, without running anyone's cleanup. Each one tracked here gets a SIGTERM
// when node exits for any reason, and on those signals node exits non-zero.
'use strict';

const running = new Set();

function stopAll() {
  for (const child of running) {
    try {
      child.kill('SIGTERM');
    } catch {
      // already gone
    }
  }
  running.clear();
}

process.on('exit', stopAll);
for (const [signal, status] of [['SIGINT', 130], ['SIGTERM', 143]]) {
  process.on(signal, () => {
    stopAll();
    process.exit(status);
  });
}

// Tracks a child of child_process.spawn until it has exited.
function track(child) {
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

module.exports = { track };
