// The demo as its screenshot shows it (tests/demo/): on a desktop with a window manager and an X
// system tray, Veltro from dist/ starts the service and opens the page in the real browser, and
// KorviTimeFloat shows the floating bar. What the picture must hold is read from the X server: the
// bar shown and above the browser's window in the window manager's stacking order, the launcher's
// icon embedded in the tray; its menu and the status box drawn; and the launcher says nothing on
// standard error.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { before, screenshot, startDesktop, tempDir, test, waitFor, x11 } from '../lib/harness.mjs';
import { assertDistCurrent, BUILD, linuxLauncherBuilt } from './tray-linux-lib.mjs';
import { embeddedIcon, startSystemTray, startWindowManager } from '../demo/desktop.mjs';
import { FLOAT_BINARY, startLinuxDemo } from '../demo/linux.mjs';
import { takeDemoShots } from '../demo/shots.mjs';
import { stackedClients, viewable } from '../demo/x11.mjs';

const SHOTS = join(BUILD, 'demo-e2e-shots');

const needs = !linuxLauncherBuilt() || !existsSync(FLOAT_BINARY) ? 'dist/linux is not built (./run build)'
  : !existsSync('/usr/bin/chromium') ? 'chromium is not installed (./run setup)' : false;
before(assertDistCurrent);

test('the demo: the floating bar above the browser, the icon in the tray and its menu, a quiet launcher', { needs, timeout: 180_000 }, async (t) => {
  const desktop = await startDesktop(t);
  const env = { ...process.env, ...desktop.env };
  delete env.XDG_RUNTIME_DIR; // the demo's own: the launcher's single-instance lock is there
  await startWindowManager(t, env);
  await startSystemTray(t, env);
  const demo = await startLinuxDemo(t, { home: tempDir(t, 'demo'), env });
  await waitFor('the icon embedded in the tray', () => embeddedIcon(desktop), { timeout: 60_000 });
  // The user goes back to the page: the browser comes to the front, and the bar stays above it.
  x11(desktop, 'xdotool', ['windowactivate', '--sync', demo.browser]);
  screenshot(desktop, join(SHOTS, 'stacking.png')); // for whoever reads a failure

  assert.ok(viewable(desktop, demo.floating), 'the floating bar is shown');
  const stacking = stackedClients(desktop);
  const at = (id) => stacking.findIndex((client) => client.id === Number(id));
  assert.notEqual(at(demo.browser), -1, `the browser's window is managed: ${JSON.stringify(stacking)}`);
  assert.ok(at(demo.floating) > at(demo.browser), `the bar is above the browser: ${JSON.stringify(stacking)}`);

  // The demo's other pictures: the icon's menu, and the box its 状态 shows. By the time the box has
  // closed the launcher has long handled the icon's embedding, and whatever that printed is here.
  await takeDemoShots(demo, SHOTS, { settle: 0 });
  assert.equal(demo.launcher.errText(), '', "the launcher's standard error");
});
