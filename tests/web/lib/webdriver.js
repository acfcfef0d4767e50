// A small client of the W3C WebDriver protocol over node's fetch, for the driver of a browser
// that speaks only that (WebKitGTK's WebKitWebDriver): the driver started on a free port of
// 127.0.0.1, one session, and the few commands the tests use. The driver is stopped by its
// process id, and with it the browser it started.
'use strict';

const { spawn } = require('node:child_process');
const { track } = require('./cleanup');
// A port that nothing listens on now (the driver takes it a moment later).
const { freePort } = require('./server');

// What the protocol calls a reference to an element, in a command's body or answer.
const elementKey = 'element-6066-11e4-a52e-4f735466cecf';

class Session {
  constructor(driver, base, id) {
    this.driver = driver;
    this.base = base;
    this.id = id;
  }

  // Starts the driver (argv: its program and options, without the port) and a session with
  // these capabilities; env for the driver and the browser it starts. A driver that ends at
  // once is tried again on another port, as another program may have taken the free one first.
  static async start(argv, capabilities, options = {}) {
    for (let tries = 1; ; tries++) {
      try {
        return await Session.startOnPort(await freePort(), argv, capabilities, options);
      } catch (error) {
        if (!error.driverEnded || tries === 3) {
          throw error;
        }
      }
    }
  }

  static async startOnPort(port, argv, capabilities, { env, timeoutMs = 60000 }) {
    const driver = track(spawn(argv[0], [...argv.slice(1), `--port=${port}`],
      { env, stdio: ['ignore', 'pipe', 'pipe'] }));
    driver.said = '';
    const keep = (chunk) => {
      driver.said = (driver.said + chunk).slice(-4000);
    };
    driver.stdout.on('data', keep);
    driver.stderr.on('data', keep);
    driver.exited = new Promise((resolve) => driver.once('exit', resolve));
    driver.once('error', (error) => keep(`cannot start ${argv[0]}: ${error.message}\n`));
    const base = `http://127.0.0.1:${port}`;
    const session = new Session(driver, base, null);
    try {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        if (driver.exitCode !== null || driver.signalCode !== null) {
          throw Object.assign(new Error(`${argv[0]} ended: ${driver.said.trim()}`),
            { driverEnded: true });
        }
        try {
          // Bounded, as whatever holds the port may never answer.
          if ((await session.command('GET', '/status', undefined, 2000)).ready) {
            break;
          }
        } catch {
          // not listening yet
        }
        if (Date.now() > deadline) {
          throw new Error(`${argv[0]} did not answer in time: ${driver.said.trim()}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      const created = await session.command('POST', '/session', { capabilities });
      session.id = created.sessionId;
      session.capabilities = created.capabilities;
      return session;
    } catch (error) {
      await session.stopDriver();
      throw error;
    }
  }

  // A command of the protocol: its answer's value, or an error with the driver's message.
  async command(method, path, body, timeoutMs) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      signal: timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok || (answer.value && answer.value.error)) {
      const { error, message } = answer.value || {};
      throw new Error(`WebDriver ${method} ${path}: ${error}: ${message}`);
    }
    return answer.value;
  }

  // A command on this session.
  async call(method, path, body) {
    return this.command(method, `/session/${this.id}${path}`, body);
  }

  async setTimeouts(timeouts) {
    await this.call('POST', '/timeouts', timeouts);
  }

  async navigate(url) {
    await this.call('POST', '/url', { url });
  }

  async refresh() {
    await this.call('POST', '/refresh', {});
  }

  async title() {
    return this.call('GET', '/title');
  }

  // Runs the body of a function in the current frame with these arguments; its result once
  // any promise it returns has settled.
  async execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  async findElement(selector) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: selector });
    return found[elementKey];
  }

  async findElements(selector) {
    const found = await this.call('POST', '/elements', { using: 'css selector', value: selector });
    return found.map((reference) => reference[elementKey]);
  }

  async click(element) {
    await this.call('POST', `/element/${element}/click`, {});
  }

  // Into the frame of an element of the current frame, or back to the top with null.
  async switchToFrame(element) {
    await this.call('POST', '/frame', { id: element === null ? null : { [elementKey]: element } });
  }

  // Key presses as one source of input actions: keys is a list of { down } and { up } steps
  // with their key values (such as 'R', or '\uE008' for Shift).
  async keys(steps) {
    const actions = steps.map((step) => (step.down !== undefined
      ? { type: 'keyDown', value: step.down }
      : { type: 'keyUp', value: step.up }));
    await this.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    await this.call('DELETE', '/actions');
  }

  async stopDriver() {
    const driver = this.driver;
    if (driver.exitCode === null && driver.signalCode === null) {
      driver.kill('SIGTERM');
      const timer = setTimeout(() => driver.kill('SIGKILL'), 10000);
      await driver.exited;
      clearTimeout(timer);
    }
  }

  // Ends the session (which closes the browser) and then the driver.
  async quit() {
    if (this.id) {
      try {
        await this.call('DELETE', '');
      } catch {
        // the driver is stopped below all the same
      }
      this.id = null;
    }
    await this.stopDriver();
  }
}

module.exports = { Session, elementKey };
