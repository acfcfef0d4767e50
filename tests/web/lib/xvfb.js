// A virtual X server of the test's own, for the browsers that draw WebGL only with a display
// (Firefox and WebKitGTK, whose GL is then Mesa's, in software). Xvfb picks a free display
// number itself and tells it through -displayfd; the server is stopped by its process id.
'use strict';

const { spawn } = require('node:child_process');

const { track } = require('./cleanup');

// start() -> { display: ':N', env: { ...process.env, DISPLAY }, stop() }
async function start({ screen = '1280x1024x24', timeoutMs = 30000 } = {}) {
  const server = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten',
    'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] }));
  let said = '';
  server.stderr.on('data', (chunk) => {
    said = (said + chunk).slice(-2000);
  });
  const exited = new Promise((resolve) => server.once('exit', resolve));
  const stop = async () => {
    if (server.exitCode === null && server.signalCode === null) {
      server.kill('SIGTERM');
      const timer = setTimeout(() => server.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    }
  };
  let number = '';
  try {
    number = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('Xvfb told no display in time')),
        timeoutMs);
      server.once('error', (error) => {
        clearTimeout(timer);
        reject(new Error(`Xvfb could not be started: ${error.message}`));
      });
      server.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`Xvfb ended (${code}) before it took clients: ${said.trim()}`));
      });
      let text = '';
      server.stdio[3].on('data', (chunk) => {
        text += chunk;
        // The number and a line end once the server accepts clients.
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
    });
  } catch (error) {
    await stop();
    throw error;
  }
  server.stdio[3].destroy();
  const display = `:${number}`;
  return { display, env: { ...process.env, DISPLAY: display }, pid: server.pid, stop };
}

module.exports = { start };
