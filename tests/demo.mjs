// ./run demo: the whole system against the reference service.
//   ./run demo          (Linux) Veltro, the native launcher from dist/linux/veltro: it starts the
//                       reference service, shows its icon in the session's status area and opens
//                       the page in Chromium's application mode; a timer runs, and KorviTimeFloat
//                       shows the floating bar with its clock above the browser (tests/demo/linux.mjs).
//   ./run demo windows  the service and KorviTimeFloat on Linux, and Veltro.exe under Wine in a
//                       virtual desktop, starting the real node.exe with the service from
//                       dist/windows; its tray icon sits at the right end of the Wine taskbar.
// On a display it runs until Ctrl-C. Without one (./run starts a private Xvfb) it gives the programs
// a window manager and a system tray (tests/demo/desktop.mjs) and takes screenshots into build/demo/
// (tests/demo/shots.mjs); VELTRO_DEMO_SECONDS ends it that long after.
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Scope, killProcessesNaming, sleep, spawnChild, startSessionBus, tempDir, waitFor } from './lib/harness.mjs';
import { ROOT, winPath, wineSession } from './e2e/tray-lib.mjs';
import { startSystemTray, startWindowManager } from './demo/desktop.mjs';
import { readServiceState, startFloatingBar, startLinuxDemo } from './demo/linux.mjs';
import { takeDemoShots } from './demo/shots.mjs';

const mode = process.argv[2] ?? 'linux';
const out = join(ROOT, 'build', 'demo');
mkdirSync(out, { recursive: true });
const scope = new Scope();
const home = tempDir(scope, 'demo');
// The service and the browser that Veltro starts run in sessions of their own; they carry the
// demo's folder in their environment.
scope.defer(() => killProcessesNaming(home));
const headless = process.env.VELTRO_DEMO_HEADLESS === '1';
const seconds = Number(process.env.VELTRO_DEMO_SECONDS ?? 0);
const stop = async () => {
  await scope.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
const log = (line) => console.log(`[demo] ${line}`);

// The picture of the whole screen, on a display of the user's own too when the demo is timed.
async function screenshotAfterDrawing(name) {
  await sleep(8000); // let the windows draw before the picture
  const shot = join(out, name);
  spawnSync('import', ['-window', 'root', shot], { timeout: 60_000 });
  log(`screenshot: ${shot}`);
}

async function runUntilStopped() {
  if (seconds > 0) {
    await sleep(seconds * 1000);
    await stop();
  }
  log('running; press Ctrl-C to stop');
}

if (mode === 'linux') {
  const env = { ...process.env };
  if (!env.DBUS_SESSION_BUS_ADDRESS) env.DBUS_SESSION_BUS_ADDRESS = (await startSessionBus(scope)).address;
  if (headless) {
    // A private X server has neither a window manager nor a panel.
    await startWindowManager(scope, env);
    await startSystemTray(scope, env);
  }
  const demo = await startLinuxDemo(scope, { home, env, launcherStderr: 'inherit', log });
  if (headless) {
    const shots = await takeDemoShots(demo, out);
    for (const file of [shots.main, shots.menu, shots.status]) log(`screenshot: ${file}`);
  } else if (seconds > 0) await screenshotAfterDrawing('demo.png');
  await runUntilStopped();
} else {
  // Linux: the service and the floating window.
  const linuxHome = join(home, 'linux');
  spawnChild(scope, process.execPath, [join(ROOT, 'service', 'veltro-run.mjs')], { env: { ...process.env, KORVI_HOME: linuxHome } });
  const state = await waitFor('the reference service', () => readServiceState(join(linuxHome, 'veltro-launcher', 'state.json')));
  log(`service (Linux): ${state.url}`);
  startFloatingBar(scope, { home, env: process.env, url: state.url, log });

  // Windows: the launcher in a Wine desktop on this display.
  const winHome = join(home, 'windows');
  const wine = await wineSession(scope, { display: process.env.DISPLAY ?? false });
  wine.start('explorer', ['/desktop=Veltro,1024x768', winPath(join(ROOT, 'dist', 'windows', 'Veltro.exe'))], {
    env: { KORVI_HOME: winPath(winHome) },
  });
  log('Veltro.exe under Wine: a Wine desktop window; click the tray icon at its bottom right');
  const winState = await waitFor('the Windows service', () => readServiceState(join(winHome, 'veltro-launcher', 'state.json')),
    { timeout: 120_000, every: 500 }).catch(() => null);
  log(winState ? `service (Windows node.exe): ${winState.url}` : 'the Windows service did not come up');
  if (headless || seconds > 0) await screenshotAfterDrawing('demo-windows.png');
  await runUntilStopped();
}
