// ./run demo: the whole system against the reference service.
//   ./run demo          (Linux) Veltro, the native launcher from dist/linux/veltro: it starts the
//                       reference service, shows its icon in the session's status area and opens
//                       the page in Chromium's application mode; KorviTimeFloat shows the floating
//                       page beside it.
//   ./run demo windows  the service and KorviTimeFloat on Linux, and Veltro.exe under Wine in a
//                       virtual desktop, starting the real node.exe with the service from
//                       dist/windows; its tray icon sits at the right end of the Wine taskbar.
// On a display it runs until Ctrl-C. Without one (./run starts a private Xvfb) it takes
// screenshots into build/demo/ after a short while; VELTRO_DEMO_SECONDS ends it after that long.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Scope, killProcessesNaming, sleep, spawnChild, startSessionBus, tempDir, waitFor } from './lib/harness.mjs';
import { ROOT, winPath, wineSession } from './e2e/tray-lib.mjs';

const mode = process.argv[2] ?? 'linux';
const out = join(ROOT, 'build', 'demo');
mkdirSync(out, { recursive: true });
const scope = new Scope();
const home = tempDir(scope, 'demo');
// The service and the browser that Veltro starts run in sessions of their own; they carry the
// demo's folder in their environment.
scope.defer(() => killProcessesNaming(home));
const headless = process.env.VELTRO_DEMO_HEADLESS === '1';
const stop = async () => {
  await scope.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

const readUrl = (file) => {
  try {
    const s = JSON.parse(readFileSync(file, 'utf8'));
    return s.url ? s : null;
  } catch {
    return null;
  }
};

async function startFloat(url) {
  const floatBin = join(ROOT, 'dist', 'linux', 'KorviTimeFloat');
  if (!existsSync(floatBin)) return;
  const floatUrl = new URL('/time-tracker/float', url).href;
  spawnChild(scope, floatBin, ['--url', floatUrl, '--pid-file', join(home, 'float.pid')], {
    env: { ...process.env, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') }, stderr: 'inherit',
  });
  console.log(`[demo] KorviTimeFloat --url ${floatUrl}`);
}

async function finish(shotName) {
  if (headless || process.env.VELTRO_DEMO_SECONDS) {
    await sleep(8000); // let the windows draw before the picture
    const shot = join(out, shotName);
    spawnSync('import', ['-window', 'root', shot]);
    console.log(`[demo] screenshot: ${shot}`);
  }
  const seconds = Number(process.env.VELTRO_DEMO_SECONDS ?? 0);
  if (seconds > 0) {
    await sleep(seconds * 1000);
    await stop();
  }
  console.log('[demo] running; press Ctrl-C to stop');
}

if (mode === 'linux') {
  const env = { ...process.env, KORVI_HOME: join(home, 'data-home'), XDG_DATA_HOME: join(home, 'data') };
  if (!env.DBUS_SESSION_BUS_ADDRESS) env.DBUS_SESSION_BUS_ADDRESS = (await startSessionBus(scope)).address;
  if (!env.XDG_RUNTIME_DIR) env.XDG_RUNTIME_DIR = tempDir(scope, 'runtime'); // the single-instance lock
  if (headless) {
    // A private X server has no panel: an XEmbed system tray stands in, so the icon shows.
    spawnChild(scope, 'trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'pixel', '--width', '64', '--height', '32'], { env });
    await sleep(1000);
  }
  if (process.getuid?.() === 0) {
    // Chromium refuses to run as root without its sandbox switch; the demo adds it on its own PATH.
    const bin = join(home, 'bin');
    mkdirSync(bin);
    writeFileSync(join(bin, 'chromium'), '#!/bin/sh\nexec /usr/bin/chromium --no-sandbox "$@"\n');
    chmodSync(join(bin, 'chromium'), 0o755);
    env.PATH = `${bin}:${env.PATH}`;
  }
  spawnChild(scope, join(ROOT, 'dist', 'linux', 'veltro', 'Veltro'), [], { env, stderr: 'inherit' });
  console.log('[demo] Veltro (Linux): its icon is in the status area; click it for 打开, 状态 and 退出');
  const state = await waitFor('the service that Veltro starts', () => readUrl(join(env.KORVI_HOME, 'veltro-launcher', 'state.json')), { timeout: 60_000 });
  console.log(`[demo] service (Linux, started by Veltro): ${state.url}`);
  await startFloat(state.url);
  await finish('demo.png');
} else {
  // Linux: the service and the floating window.
  const linuxHome = join(home, 'linux');
  spawnChild(scope, process.execPath, [join(ROOT, 'service', 'veltro-run.mjs')], { env: { ...process.env, KORVI_HOME: linuxHome } });
  const state = await waitFor('the reference service', () => readUrl(join(linuxHome, 'veltro-launcher', 'state.json')));
  console.log(`[demo] service (Linux): ${state.url}`);

  await startFloat(state.url);

  // Windows: the launcher in a Wine desktop on this display.
  const winHome = join(home, 'windows');
  const wine = await wineSession(scope, { display: process.env.DISPLAY ?? false });
  wine.start('explorer', ['/desktop=Veltro,1024x768', winPath(join(ROOT, 'dist', 'windows', 'Veltro.exe'))], {
    env: { KORVI_HOME: winPath(winHome) },
  });
  console.log('[demo] Veltro.exe under Wine: a Wine desktop window; click the tray icon at its bottom right');
  const winState = await waitFor('the Windows service', () => readUrl(join(winHome, 'veltro-launcher', 'state.json')),
    { timeout: 120_000, every: 500 }).catch(() => null);
  console.log(winState ? `[demo] service (Windows node.exe): ${winState.url}` : '[demo] the Windows service did not come up');

  await finish('demo-windows.png');
}
