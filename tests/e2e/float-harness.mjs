// Shared pieces of the KorviTimeFloat end-to-end suites: a private X server and session bus, the
// reference service in a scratch home, the program itself, and X11 read-outs.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const ROOT = process.env.VELTRO_ROOT ?? path.resolve(import.meta.dirname, '../..');
export const BUILD = process.env.VELTRO_BUILD ?? path.join(ROOT, 'build/linux');
export const BINARY = path.join(BUILD, 'float-window/KorviTimeFloat');
export const SHOTS = path.join(BUILD, 'float-e2e-shots');
export const SCREEN = { width: 1440, height: 900 };

export async function waitFor(what, fn, timeoutMs = 10000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export function scratchDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `float-${name}-`));
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve({ code: child.exitCode, signal: child.signalCode });
    else child.once('exit', (code, signal) => resolve({ code, signal }));
  });
}

async function stopChild(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill(signal);
  const done = exited(child);
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await done;
  clearTimeout(timer);
}

// Xvfb on a display nobody uses, and a session bus of our own, for the length of a suite.
export async function startDesktop() {
  let n = 140 + (process.pid % 200);
  while (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) n++;
  const display = `:${n}`;
  const xvfb = spawn('Xvfb', [display, '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
    stdio: 'ignore',
  });
  await waitFor('Xvfb', () => {
    execFileSync('xdpyinfo', ['-display', display], { stdio: 'ignore' });
    return true;
  });
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const busAddress = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.split('\n')[0].trim());
    });
    bus.once('exit', () => reject(new Error('dbus-daemon ended')));
  });
  return {
    display,
    busAddress,
    async stop() {
      await stopChild(bus);
      await stopChild(xvfb);
    },
  };
}

// The reference service in its own data home; resolves once it has written its address.
export async function startService({ tls } = {}) {
  const home = scratchDir('service');
  const args = [path.join(ROOT, 'service/veltro-run.mjs')];
  if (tls) args.push('--tls-cert', tls.cert, '--tls-key', tls.key);
  const child = spawn(process.execPath, args, { env: { ...process.env, KORVI_HOME: home }, stdio: 'ignore' });
  const statePath = path.join(home, 'veltro-launcher/state.json');
  const state = await waitFor('service state', () => {
    const s = JSON.parse(fs.readFileSync(statePath, 'utf8'));
    return s.url ? s : null;
  });
  const origin = new URL(state.url).origin;
  return {
    child,
    origin,
    floatUrl: `${origin}/time-tracker/float`,
    // What the floating page reported; the test's own client accepts a self-signed certificate.
    events(since = 0) {
      const url = `${origin}/time-tracker/api/float-events?since=${since}`;
      const client = url.startsWith('https:') ? https : http;
      return new Promise((resolve, reject) => {
        client.get(url, { rejectUnauthorized: false }, (res) => {
          let body = '';
          res.on('data', (d) => (body += d));
          res.on('end', () => {
            try {
              resolve(JSON.parse(body).events);
            } catch (e) {
              reject(e);
            }
          });
        }).on('error', reject);
      });
    },
    stop: () => stopChild(child),
  };
}

// One run of the program with private settings, data and cache folders under `profile`.
export function startFloat(desktop, profile, args) {
  const env = {
    ...process.env,
    DISPLAY: desktop.display,
    DBUS_SESSION_BUS_ADDRESS: desktop.busAddress,
    XDG_CONFIG_HOME: path.join(profile, 'config'),
    XDG_DATA_HOME: path.join(profile, 'data'),
    XDG_CACHE_HOME: path.join(profile, 'cache'),
  };
  const child = spawn(BINARY, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const started = Date.now();
  const done = exited(child).then((r) => ({ ...r, at: Date.now() }));
  return {
    child,
    started,
    done,
    stderr: () => stderr,
    stop: (signal) => stopChild(child, signal),
  };
}

function x11(desktop, cmd, args) {
  return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: desktop.display }, encoding: 'utf8' });
}

// The program's visible top-level window, by process id.
export function windowsOf(desktop, pid) {
  try {
    return x11(desktop, 'xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export function waitWindow(desktop, pid, timeoutMs = 15000) {
  return waitFor(`window of ${pid}`, () => windowsOf(desktop, pid)[0], timeoutMs);
}

export function geometry(desktop, id) {
  const info = x11(desktop, 'xwininfo', ['-id', id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

export function property(desktop, id, name) {
  return x11(desktop, 'xprop', ['-id', id, name]);
}

export function screenshot(desktop, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, `${name}.png`);
  x11(desktop, 'import', ['-window', 'root', file]);
  return file;
}

// RGB of one pixel of a screenshot.
export function pixel(file, x, y) {
  const out = execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  const m = /\((\d+),(\d+),(\d+)/.exec(out.split('\n')[1]);
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

export function readPid(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}
