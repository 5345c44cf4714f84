// ./run demo: the whole system against the reference service.
//   Linux:   the reference service, and KorviTimeFloat showing its floating page.
//   Windows: Veltro.exe under Wine in a virtual desktop, starting the real node.exe with the service
//            from dist/windows; its tray icon sits at the right end of the Wine taskbar.
// On a display it runs until Ctrl-C. Without one (./run starts a private Xvfb) it takes
// screenshots into build/demo/ after a short while; VELTRO_DEMO_SECONDS ends it after that long.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Scope, sleep, spawnChild, tempDir, waitFor } from './lib/harness.mjs';
import { ROOT, winPath, wineSession } from './e2e/tray-lib.mjs';

const out = join(ROOT, 'build', 'demo');
mkdirSync(out, { recursive: true });
const scope = new Scope();
const home = tempDir(scope, 'demo');
const stop = async () => {
  await scope.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

const readUrl = (file) => {
  const s = JSON.parse(readFileSync(file, 'utf8'));
  return s.url ? s : null;
};

// Linux: the service and the floating window.
const linuxHome = join(home, 'linux');
spawnChild(scope, process.execPath, [join(ROOT, 'service', 'veltro-run.mjs')], { env: { ...process.env, KORVI_HOME: linuxHome } });
const state = await waitFor('the reference service', () => readUrl(join(linuxHome, 'veltro-launcher', 'state.json')));
console.log(`[demo] service (Linux): ${state.url}`);

const floatBin = join(ROOT, 'dist', 'linux', 'KorviTimeFloat');
if (existsSync(floatBin)) {
  const floatUrl = new URL('/time-tracker/float', state.url).href;
  spawnChild(scope, floatBin, ['--url', floatUrl, '--pid-file', join(home, 'float.pid')], {
    env: { ...process.env, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') }, stderr: 'inherit',
  });
  console.log(`[demo] KorviTimeFloat --url ${floatUrl}`);
}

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

if (process.env.VELTRO_DEMO_HEADLESS === '1' || process.env.VELTRO_DEMO_SECONDS) {
  await sleep(8000); // let both windows draw before the picture
  const shot = join(out, 'demo.png');
  spawnSync('import', ['-window', 'root', shot]);
  console.log(`[demo] screenshot: ${shot}`);
}
const seconds = Number(process.env.VELTRO_DEMO_SECONDS ?? 0);
if (seconds > 0) {
  await sleep(seconds * 1000);
  await stop();
}
console.log('[demo] running; press Ctrl-C to stop');
