// The demo on Linux, as a user sees it: Veltro, from its app folder, starts the reference service,
// shows its icon in the status area and opens the page in Chromium's application mode; a timer runs
// (as if the user had pressed 开始计时); KorviTimeFloat shows the floating bar with its running clock,
// above the browser's window and where it hides none of the page.
import { mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { killProcessesNaming, running, scopeOf, spawnChild, tempDir, waitFor, x11 } from '../lib/harness.mjs';
import { geometry } from '../e2e/float-harness.mjs';
import { ROOT } from '../e2e/tray-lib.mjs';
import { query } from './x11.mjs';

export const FLOAT_BINARY = join(ROOT, 'dist', 'linux', 'KorviTimeFloat');
export const LAUNCHER_APP = join(ROOT, 'dist', 'linux', 'veltro');
export const DEMO_NOTE = '写周报';

// The service's state file once it holds the address the service listens on, else null.
export function readServiceState(file) {
  try {
    const state = JSON.parse(readFileSync(file, 'utf8'));
    return state.url ? state : null;
  } catch {
    return null;
  }
}

// KorviTimeFloat showing the service's floating page, with settings and data under `home`.
export function startFloatingBar(scope, { home, env, url, log = () => {} }) {
  const floatUrl = new URL('/time-tracker/float', url).href;
  const float = spawnChild(scope, FLOAT_BINARY, ['--url', floatUrl, '--pid-file', join(home, 'float.pid')], {
    env: { ...env, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') },
    stderr: 'inherit',
  });
  log(`KorviTimeFloat --url ${floatUrl}`);
  return float;
}

// A PATH entry holding the demo's chromium (tests/demo/chromium) under the name the launcher looks for.
function browserWrapper(home) {
  const bin = join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  symlinkSync(join(ROOT, 'tests', 'demo', 'chromium'), join(bin, 'chromium'));
  return bin;
}

// The first shown window that xdotool finds with these search arguments, or null.
function shownWindow(desktop, search) {
  try {
    return query(desktop, 'xdotool', ['search', '--onlyvisible', ...search]).split('\n').find(Boolean) ?? null;
  } catch {
    return null; // xdotool exits 1 when nothing matches
  }
}

// Starts everything; `scope`: a test context or a Scope; `env` reaches the display and a session
// bus. `app`: the launcher's folder. `launcherStderr`: 'pipe' (kept in launcher.errText()) or 'inherit'.
export async function startLinuxDemo(scope, { home, env, app = LAUNCHER_APP, launcherStderr = 'pipe', log = () => {} }) {
  const desktop = { display: env.DISPLAY };
  // The service and the browser run in sessions of their own; they carry `home` in their environment.
  scopeOf(scope).defer(() => killProcessesNaming(home));
  env = {
    ...env,
    KORVI_HOME: join(home, 'data-home'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_RUNTIME_DIR: env.XDG_RUNTIME_DIR || tempDir(scope, 'runtime'), // the single-instance lock
  };
  env.PATH = `${browserWrapper(home)}:${env.PATH}`;

  const launcher = spawnChild(scope, join(app, 'Veltro'), [], { env, stderr: launcherStderr });
  log('Veltro (Linux): its icon is in the status area; click it for 打开, 状态 and 退出');
  const state = await waitFor('the service that Veltro starts', () => {
    if (!running(launcher)) throw new Error(`Veltro ended: ${launcher.errText()}`);
    return readServiceState(join(env.KORVI_HOME, 'veltro-launcher', 'state.json'));
  }, { timeout: 60_000 });
  log(`service (Linux, started by Veltro): ${state.url}`);
  await startTimer(state.url);

  const float = startFloatingBar(scope, { home, env, url: state.url, log });

  const browser = await waitFor('the browser window', () => shownWindow(desktop, ['--class', 'chromium']), { timeout: 60_000 });
  const floating = await waitFor('the floating window', () => {
    if (!running(float)) throw new Error('KorviTimeFloat ended');
    return shownWindow(desktop, ['--pid', String(float.pid)]);
  });
  await placeOver(desktop, floating, browser);
  return { env, launcher, float, state, browser, floating, desktop, geometry: (id) => geometry(desktop, id) };
}

// Where a user puts the floating bar: over the browser's bottom right corner, where the page has
// nothing to show, so that it is seen above the browser and hides none of the page.
const BAR_INSET = 24;
async function placeOver(desktop, floating, browser) {
  const page = geometry(desktop, browser);
  const bar = geometry(desktop, floating);
  const x = page.x + page.width - bar.width - BAR_INSET;
  const y = page.y + page.height - bar.height - BAR_INSET;
  x11(desktop, 'xdotool', ['windowmove', '--sync', floating, String(x), String(y)]);
  await waitFor('the floating bar in its place', (seen) => {
    const at = geometry(desktop, floating);
    seen(at);
    return at.x === x && at.y === y;
  });
}

// What the user does first: 开始计时 with a note, so that the page and the bar show a running clock.
async function startTimer(url) {
  const res = await fetch(new URL('/time-tracker/api/timer/start', url), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ note: DEMO_NOTE }),
  });
  if (!res.ok) throw new Error(`starting the timer: HTTP ${res.status} ${await res.text()}`);
}
