// The KorviTimeFloat end-to-end suites' own pieces: the reference service in a scratch home, the
// program itself, and X11 read-outs. Everything is made per test and undone when the test ends.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import {
  exited, passableToOthers, running, scopeOf, screenshot as shootDesktop, spawnChild, startSessionBus, stopChild, tempDir,
  waitFor, x11,
} from '../lib/harness.mjs';

export const ROOT = process.env.VELTRO_ROOT ?? path.resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
export const BUILD = process.env.VELTRO_BUILD ?? path.join(ROOT, 'build/linux');
export const BINARY = path.join(BUILD, 'float-window/KorviTimeFloat');
export const SHOTS = path.join(BUILD, 'float-e2e-shots');
export const SCREEN = { width: 1440, height: 900 };

// X11 rectangle of an AppKit frame (origin lower-left) on the SCREEN.height-high screen.
export const x11Rect = (x, y, width, height) => ({ x, y: SCREEN.height - y - height, width, height });

function getJson(url) {
  const client = url.startsWith('https:') ? https : http;
  return new Promise((resolve, reject) => {
    client.get(url, { rejectUnauthorized: false, agent: false }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => {
        try {
          resolve(JSON.parse(body));
        } catch (e) {
          reject(e);
        }
      });
    }).on('error', reject);
  });
}

// A self-signed certificate for the loopback names, as a user makes one for a service on 127.0.0.1.
export function selfSignedCertificate(t) {
  const dir = tempDir(t, 'tls');
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost,IP:127.0.0.2'], { stdio: 'ignore', timeout: 60_000 });
  return { cert, key };
}

// The reference service in its own data home; resolves once it has written its address.
export async function startService(t, { tls } = {}) {
  const home = tempDir(t, 'service');
  const args = [path.join(ROOT, 'service/veltro-run.mjs')];
  if (tls) args.push('--tls-cert', tls.cert, '--tls-key', tls.key);
  const child = spawnChild(t, process.execPath, args, { env: { ...process.env, KORVI_HOME: home } });
  const statePath = path.join(home, 'veltro-launcher/state.json');
  const state = await waitFor('the service to write its address', (seen) => {
    if (!running(child)) throw new Error(`the service ended: ${child.errText()}`);
    const s = JSON.parse(fs.readFileSync(statePath, 'utf8'));
    seen(s);
    return s.url ? s : null;
  });
  const origin = new URL(state.url).origin;
  const service = {
    child,
    origin,
    floatUrl: `${origin}/time-tracker/float`,
    // What the floating pages reported, oldest first (the test's client takes a self-signed certificate).
    async events(since = 0) {
      return (await getJson(`${origin}/time-tracker/api/float-events?since=${since}`)).events;
    },
    // The first report of `kind` from the page at `href` (and matching `also`, when given).
    report(kind, href, also = () => true, { timeout } = {}) {
      return waitFor(`the page ${href} to report "${kind}"`, async (seen) => {
        const events = await service.events();
        seen(events.slice(-3));
        return events.find((e) => e.kind === kind && e.href === href && also(e));
      }, { timeout });
    },
    stop: () => stopChild(child),
  };
  return service;
}

// One run of the program with private settings, data and cache folders under `profile`. `user`
// (see unprivilegedUser) runs it as that user; `env` adds to (or, undefined, removes from) its
// environment.
export function startFloat(t, desktop, args, { profile = tempDir(t, 'float'), user, env: extra } = {}) {
  const env = {
    ...process.env,
    ...desktop.env,
    ...extra,
    XDG_CONFIG_HOME: path.join(profile, 'config'),
    XDG_DATA_HOME: path.join(profile, 'data'),
    XDG_CACHE_HOME: path.join(profile, 'cache'),
    ...user?.env,
  };
  const child = spawnChild(t, user ? programFor(t) : BINARY, args, { env, uid: user?.uid, gid: user?.gid });
  return {
    child,
    profile,
    started: Date.now(),
    // Its exit, waited for at most a minute.
    get done() {
      return exited(child);
    },
    running: () => running(child),
    stderr: () => child.errText(),
    stop: (signal) => stopChild(child, signal),
  };
}

// The program and what it loads from beside it, copied where another user may run them: the
// checkout may lie in a folder of root's alone (a clone in /root).
function programFor(t) {
  const dir = tempDir(t, 'program');
  for (const name of ['KorviTimeFloat', 'korvi-web-extension', 'korvi-gio-modules'])
    fs.cpSync(path.join(path.dirname(BINARY), name), path.join(dir, name), { recursive: true });
  fs.chmodSync(dir, 0o755);
  passableToOthers(dir);
  return path.join(dir, 'KorviTimeFloat');
}

// The user "nobody", for the cases that need a program without root's rights (a file it may not
// read, a process it may not signal) while the suite runs as root, as CI does: `folder` (made and
// given to that user) is its profile, and it gets a session bus of its own (root's refuses it).
// Null when the suite does not run as root: then the suite's own user has no such rights already.
export async function unprivilegedUser(t, folder) {
  if (process.getuid() !== 0) return null;
  const user = { uid: 65534, gid: 65534 };
  fs.mkdirSync(folder, { recursive: true });
  // The scratch folders above it (the run's too) are root's alone: the user may pass through them.
  passableToOthers(folder);
  fs.chownSync(folder, user.uid, user.gid);
  fs.chmodSync(folder, 0o700); // as a runtime folder must be
  const bus = spawnChild(t, 'dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    ...user, stdout: 'pipe', stderr: 'ignore', vital: "nobody's session bus",
  });
  const address = await waitFor("nobody's session bus", () => bus.outText().split('\n')[0].trim(), { timeout: 20_000 });
  return { ...user, env: { HOME: folder, XDG_RUNTIME_DIR: folder, DBUS_SESSION_BUS_ADDRESS: address } };
}

// The program's visible top-level windows, by process id.
export function windowsOf(desktop, pid) {
  try {
    return x11(desktop, 'xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

// The windows the program shows while it runs, looked for until it ends: for a start that must end
// without a window (once it has ended, no window of it can be found any more). Its exit: { code, signal }.
export async function windowsUntilEnd(desktop, f, timeout = 60_000) {
  const seen = new Set();
  await waitFor(`${f.child.pid} to end`, () => {
    for (const w of windowsOf(desktop, f.child.pid)) seen.add(w);
    return !f.running();
  }, { timeout, every: 20 });
  return { windows: [...seen], ...(await f.done) };
}

export function waitWindow(desktop, f) {
  return waitFor(`a window of ${f.child.pid}`, () => {
    if (!f.running()) throw new Error(`the program ended: ${JSON.stringify(f.stderr())}`);
    return windowsOf(desktop, f.child.pid)[0];
  });
}

export function geometry(desktop, id) {
  if (!id) throw new Error('no window');
  const info = x11(desktop, 'xwininfo', ['-id', id]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

// Waits until the window has exactly this X11 geometry.
export function waitGeometry(desktop, id, expected, what = JSON.stringify(expected)) {
  return waitFor(`the window at ${what}`, (seen) => {
    const g = geometry(desktop, id);
    seen(g);
    return Object.keys(expected).every((k) => g[k] === expected[k]) ? g : null;
  });
}

export function property(desktop, id, name) {
  return x11(desktop, 'xprop', ['-id', id, name]);
}

export function screenshot(desktop, name) {
  return shootDesktop(desktop, path.join(SHOTS, `${name}.png`));
}

// Takes screenshots until `check(file)` holds; returns the file.
export function waitScreen(desktop, name, what, check) {
  return waitFor(what, (seen) => {
    const file = screenshot(desktop, name);
    const v = check(file, seen);
    return v ? file : null;
  }, { every: 300 });
}

export function readPid(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
}

// ---- monitors that change while the window runs --------------------------------------------------

const DUMMY_DRIVER = '/usr/lib/xorg/modules/drivers/dummy_drv.so';
// What a hand-run lacks for startMonitors, or false.
export const monitorsMissing = !fs.existsSync('/usr/lib/xorg/Xorg') || !fs.existsSync(DUMMY_DRIVER)
  ? 'Xorg with the dummy video driver (Debian: xserver-xorg-core, xserver-xorg-video-dummy)'
  : false;

// A private X server whose monitors change at run time, as a laptop's do: Xorg with the dummy video
// driver, whose outputs (DUMMY0 …) xrandr switches on, off and between modes (Xvfb's screen is one
// fixed monitor). Its own configuration, log and an empty configuration folder in the test's scratch
// folder; no input devices, no TCP, no virtual terminal switching. `outputs`: [name, mode, where]
// in order, the first the primary monitor, e.g. ['DUMMY1', '1920x1080', '--right-of', 'DUMMY0'].
// With a session bus, like startDesktop; `xrandr(...args)` runs xrandr on it.
export async function startMonitors(t, outputs) {
  const dir = tempDir(t, 'xorg');
  fs.mkdirSync(path.join(dir, 'xorg.conf.d'));
  fs.writeFileSync(path.join(dir, 'xorg.conf'), `Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 131072
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5-1000
  VertRefresh 5-200
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2160
  EndSubSection
EndSection
`);
  let display;
  for (let n = 400 + (process.pid % 200); !display; n++) {
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const server = spawnChild(t, 'Xorg', [`:${n}`, '-noreset', '-nolisten', 'tcp', '-novtswitch', '-sharevts',
      '-config', path.join(dir, 'xorg.conf'), '-configdir', path.join(dir, 'xorg.conf.d'),
      '-logfile', path.join(dir, 'xorg.log')], { stderr: 'ignore' });
    // Ended with SIGTERM first, so that it removes its lock and socket.
    scopeOf(t).defer(() => stopChild(server));
    const ready = await waitFor(`Xorg on :${n}`, () => {
      if (!running(server)) return 'ended';
      return spawnSync('xdpyinfo', ['-display', `:${n}`], { stdio: 'ignore', timeout: 10_000 }).status === 0 && 'ready';
    }, { timeout: 30_000 });
    if (ready === 'ready') {
      display = `:${n}`;
      scopeOf(t).keepAlive(server, `Xorg on ${display}`);
    } // else another server took the number: try the next
  }
  const desktop = { display };
  const xrandr = (...args) => x11(desktop, 'xrandr', args);
  for (const [index, [name, mode, ...where]] of outputs.entries()) {
    if (index > 0) xrandr('--addmode', name, mode);
    xrandr('--output', name, '--mode', mode, ...where, ...(index === 0 ? ['--primary'] : []));
  }
  const bus = await startSessionBus(t, { env: { DISPLAY: display, XDG_RUNTIME_DIR: tempDir(t, 'runtime') } });
  return { display, xrandr, busAddress: bus.address, env: { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus.address } };
}

// ---- Wayland sessions -------------------------------------------------------------------------

// A Wayland session as most Linux desktops now run one: Weston's headless backend with one output
// of SCREEN's size, a session bus, and, as asked, an X display beside it. `xwayland: 'rootless'` is
// Weston's own Xwayland with Weston as its window manager (as GNOME and KDE start one); 'rootful'
// is an Xwayland server with a screen of its own and a window manager that honours places (as
// GNOME's and KDE's do); none leaves the session without an X display. `env` reaches all three and
// names no X display unless there is one.
export async function startWaylandSession(t, { xwayland } = {}) {
  const runtime = tempDir(t, 'wayland-runtime');
  fs.chmodSync(runtime, 0o700);
  const socket = 'korvi-wayland-0';
  const log = path.join(runtime, 'weston.log');
  const args = ['--backend=headless-backend.so', `--socket=${socket}`, '--idle-time=0',
    `--width=${SCREEN.width}`, `--height=${SCREEN.height}`, `--log=${log}`];
  if (xwayland === 'rootless') args.push('--xwayland');
  const base = { ...process.env, XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: socket, DISPLAY: undefined };
  const weston = spawnChild(t, 'weston', args, { env: base, stderr: 'ignore' });
  // Ended with SIGTERM first, so that it removes its X display's lock and socket.
  scopeOf(t).defer(() => stopChild(weston));
  await waitFor('Weston to listen', () => {
    if (!running(weston)) throw new Error(`weston ended: ${fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''}`);
    return fs.existsSync(path.join(runtime, socket));
  }, { timeout: 20_000 });
  let display;
  if (xwayland === 'rootless') {
    // Weston picks a free display number and says which.
    display = await waitFor('Weston\'s Xwayland to listen', () => {
      const m = /xserver listening on display (:\d+)/.exec(fs.readFileSync(log, 'latin1'));
      return m && m[1];
    }, { timeout: 20_000 });
  } else if (xwayland === 'rootful') {
    for (let n = 150 + (process.pid % 200); !display; n++) {
      if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
      const server = spawnChild(t, 'Xwayland', [`:${n}`, '-noreset', '-nolisten', 'tcp'], { env: base, stderr: 'ignore' });
      scopeOf(t).defer(() => stopChild(server));
      const ready = await waitFor(`Xwayland on :${n}`, () => {
        if (!running(server)) return 'ended';
        return spawnSync('xdpyinfo', ['-display', `:${n}`], { stdio: 'ignore', timeout: 20_000 }).status === 0 && 'ready';
      }, { timeout: 20_000 });
      if (ready === 'ready') display = `:${n}`; // else another server took the number: try the next
    }
    spawnChild(t, 'openbox', ['--sm-disable'], { env: { ...base, DISPLAY: display }, stderr: 'ignore' });
    await waitFor('the window manager', () => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(
      x11({ display }, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])));
  }
  const bus = await startSessionBus(t, { env: { DISPLAY: display, XDG_RUNTIME_DIR: runtime } });
  return {
    display,
    env: { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: socket, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus.address },
  };
}
