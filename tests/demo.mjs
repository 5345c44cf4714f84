// ./run demo: the whole system against the reference service.
//   Linux:   the reference service, and KorviTimeFloat showing its floating page.
//   Windows: Veltro.exe under Wine in a virtual desktop, starting the real node.exe with the service
//            from dist/windows; its tray icon sits at the right end of the Wine taskbar.
// On a display it runs until Ctrl-C. Without one (./run starts a private Xvfb) it takes
// screenshots into build/demo/ after a short while; VELTRO_DEMO_SECONDS ends it after that long.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, WINE_ENV, sleep, winPath, waitFor } from './e2e/tray-lib.mjs';

const out = join(ROOT, 'build', 'demo');
mkdirSync(out, { recursive: true });
const home = mkdtempSync(join(tmpdir(), 'veltro-demo-'));
const children = [];
const stop = () => {
  for (const c of children) c.kill('SIGTERM');
  spawnSync('wineserver', ['-k'], { env: { ...process.env, ...WINE_ENV } });
};
process.on('SIGINT', () => { stop(); process.exit(0); });
process.on('SIGTERM', () => { stop(); process.exit(0); });

// Linux: the service and the floating window.
const linuxHome = join(home, 'linux');
const service = spawn(process.execPath, [join(ROOT, 'service', 'veltro-run.mjs')], {
  env: { ...process.env, KORVI_HOME: linuxHome }, stdio: 'ignore',
});
children.push(service);
const statePath = join(linuxHome, 'veltro-launcher', 'state.json');
const state = await waitFor(() => {
  try {
    const s = JSON.parse(readFileSync(statePath, 'utf8'));
    return s.url ? s : null;
  } catch { return null; }
}, 20000);
if (!state) throw new Error('the reference service did not start');
console.log(`[demo] service (Linux): ${state.url}`);

const floatBin = join(ROOT, 'dist', 'linux', 'KorviTimeFloat');
if (existsSync(floatBin)) {
  const floatUrl = new URL('/time-tracker/float', state.url).href;
  const win = spawn(floatBin, ['--url', floatUrl, '--pid-file', join(home, 'float.pid')], {
    stdio: 'inherit',
    env: { ...process.env, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') },
  });
  children.push(win);
  console.log(`[demo] KorviTimeFloat --url ${floatUrl}`);
}

// Windows: the launcher in a Wine desktop.
const winHome = join(home, 'windows');
const exe = join(ROOT, 'dist', 'windows', 'Veltro.exe');
const tray = spawn('wine', ['explorer', '/desktop=Veltro,1024x768', winPath(exe)], {
  env: { ...process.env, ...WINE_ENV, KORVI_HOME: winPath(winHome) }, stdio: 'ignore',
});
children.push(tray);
console.log('[demo] Veltro.exe under Wine: a Wine desktop window; click the tray icon at its bottom right');
const winState = await waitFor(() => {
  try {
    const s = JSON.parse(readFileSync(join(winHome, 'veltro-launcher', 'state.json'), 'utf8'));
    return s.url ? s : null;
  } catch { return null; }
}, 90000, 500);
console.log(winState ? `[demo] service (Windows node.exe): ${winState.url}` : '[demo] the Windows service did not come up');

if (process.env.VELTRO_DEMO_HEADLESS === '1' || process.env.VELTRO_DEMO_SECONDS) {
  await sleep(8000);
  const shot = join(out, 'demo.png');
  spawnSync('import', ['-window', 'root', shot]);
  console.log(`[demo] screenshot: ${shot}`);
}
const seconds = Number(process.env.VELTRO_DEMO_SECONDS ?? 0);
if (seconds > 0) {
  await sleep(seconds * 1000);
  stop();
  process.exit(0);
}
console.log('[demo] running; press Ctrl-C to stop');
