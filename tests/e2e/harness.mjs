// Runs the real application under Xvfb and drives it through WebKitWebDriver.
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

export const repo = resolve(import.meta.dirname, '../..');
export const appBinary = resolve(repo, process.env.ORNIVO_APP ?? 'build/ornivo-automation');
export const helperBinary = resolve(repo, process.env.ORNIVO_TEST_X ?? 'build/ornivo-test-x');
const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, check, timeoutMs = 10000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

function freeDisplay() {
  for (let n = 90 + (process.pid % 200); n < 1000; n++) {
    if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return n;
  }
  throw new Error('no free X display number');
}

function stop(child) {
  return new Promise((done) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return done();
    const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
    child.once('exit', () => {
      clearTimeout(timer);
      done();
    });
    child.kill('SIGTERM');
  });
}

// One X display with its own home for the application's profile; `screen`
// its size (WIDTHxHEIGHT), `scale` the GDK_SCALE the application gets.
export class Display {
  static async start({ screen = '1920x1080', scale = 1 } = {}) {
    const display = new Display();
    for (let attempt = 0; ; attempt++) {
      const number = freeDisplay();
      const xvfb = spawn('Xvfb', [`:${number}`, '-screen', '0', `${screen}x24`, '-nolisten', 'tcp'], {
        stdio: 'ignore',
      });
      const up = await waitFor('Xvfb', () => xvfb.exitCode !== null || existsSync(`/tmp/.X11-unix/X${number}`), 10000)
        .catch(() => false);
      if (up && xvfb.exitCode === null) {
        display.xvfb = xvfb;
        display.name = `:${number}`;
        break;
      }
      await stop(xvfb);
      if (attempt > 5) throw new Error('Xvfb did not start');
    }
    display.home = mkdtempSync(join(tmpdir(), 'ornivo-e2e-'));
    // The application's scratch folder goes in here too: WebDriver ends the
    // application with SIGKILL, which leaves no chance to remove it.
    mkdirSync(join(display.home, 'tmp'));
    display.env = {
      ...process.env,
      DISPLAY: display.name,
      XDG_CONFIG_HOME: join(display.home, 'config'),
      XDG_DATA_HOME: join(display.home, 'data'),
      XDG_CACHE_HOME: join(display.home, 'cache'),
      XDG_RUNTIME_DIR: display.home,
      TMPDIR: join(display.home, 'tmp'),
      GDK_BACKEND: 'x11',
      GDK_SCALE: String(scale),
      NO_AT_BRIDGE: '1',
    };
    delete display.env.WAYLAND_DISPLAY;
    return display;
  }

  async x(cmd, ...args) {
    const { stdout } = await run(cmd, args, { env: this.env });
    return stdout;
  }

  spawn(cmd, args, options = {}) {
    return spawn(cmd, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'], ...options });
  }

  async stop() {
    await stop(this.xvfb);
    rmSync(this.home, { recursive: true, force: true });
  }
}

// A WebDriver session on the application, on its own display.
export class App {
  // `binary` replaces the application executable (a wrapper around it, say);
  // `screen` and `scale` set up the display it starts when none is given.
  static async start({ display, binary = appBinary, screen, scale } = {}) {
    const app = new App();
    app.display = display ?? (await Display.start({ screen, scale }));
    app.ownsDisplay = !display;
    const port = await freePort();
    app.driver = app.display.spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1']);
    app.driverLog = '';
    app.driver.stderr.on('data', (d) => (app.driverLog += d));
    app.base = `http://127.0.0.1:${port}`;
    try {
      await waitFor('WebKitWebDriver', () => fetch(`${app.base}/status`).then((r) => r.ok, () => false), 15000);
      const created = await app.request('POST', '/session', {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: [] },
            timeouts: { pageLoad: 15000, script: 300000 },
          },
        },
      }, 60000);
      app.session = `/session/${created.sessionId}`;
      await waitFor('the entry page', () => app.run('return document.readyState === "complete" && !!window.ornivo'));
    } catch (error) {
      // A failed start must not leave the driver or the display running.
      await app.stop();
      throw error;
    }
    return app;
  }

  async request(method, path, body, timeoutMs = 320000) {
    const response = await fetch(this.base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(timeoutMs),
    });
    const answer = await response.json();
    if (!response.ok) {
      const v = answer.value ?? {};
      throw new Error(`WebDriver ${method} ${path}: ${v.error}: ${v.message}`);
    }
    return answer.value;
  }

  // Runs a function body in the page; `args` become its arguments.
  run(script, ...args) {
    return this.request('POST', `${this.session}/execute/sync`, { script, args });
  }

  // Runs an async function body in the page and returns what it returns.
  runAsync(body, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.stack || e) }));`;
    return this.request('POST', `${this.session}/execute/async`, { script, args }).then((r) => {
      if (!r.ok) throw new Error(`page script failed: ${r.e}`);
      return r.v;
    });
  }

  // xdotool's search walks every window and fails with BadWindow when one
  // (a helper's, a closing dialog's) goes away mid-walk: look again then.
  async windowId() {
    for (let attempt = 1; ; attempt++) {
      try {
        const ids = (await this.display.x('xdotool', 'search', '--onlyvisible', '--name', '^Ornivo$')).trim().split('\n');
        return ids[0];
      } catch (error) {
        if (attempt >= 5 || !/BadWindow/.test(String(error))) throw error;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }

  async stop() {
    if (this.session) await this.request('DELETE', this.session, undefined, 15000).catch(() => {});
    await stop(this.driver);
    if (this.ownsDisplay) await this.display.stop();
  }
}
