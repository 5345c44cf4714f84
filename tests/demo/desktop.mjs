// The desktop a display-less demo gives the programs, as a user's session has it: a window manager
// (openbox), which keeps a window that asks to float above the others there, and an X system tray
// (trayer) at the bottom right of the screen for the launcher's icon, on a plain desktop colour.
import { running, spawnChild, waitFor } from '../lib/harness.mjs';
import { windowsOfClass, windowsTitled } from '../e2e/tray-linux-lib.mjs';
import { ancestors, query, viewable, windowManagerRuns } from './x11.mjs';

export const TRAY_HEIGHT = 32;
const DESKTOP_COLOUR = '#3c4a5a';

// `env` reaches the display. Resolves once openbox manages windows.
export async function startWindowManager(scope, env) {
  const desktop = { display: env.DISPLAY };
  const openbox = spawnChild(scope, 'openbox', ['--sm-disable'], { env, stderr: 'ignore', vital: 'the window manager (openbox)' });
  await waitFor('the window manager', () => {
    if (!running(openbox)) throw new Error('openbox ended');
    return windowManagerRuns(desktop);
  });
  query(desktop, 'xsetroot', ['-solid', DESKTOP_COLOUR]);
  return openbox;
}

// Resolves once the tray owns the display's system tray selection. Its strut keeps other windows
// (and the floating window's visible area) off it.
export async function startSystemTray(scope, env) {
  const trayer = spawnChild(scope, 'trayer', [
    '--edge', 'bottom', '--align', 'right', '--widthtype', 'pixel', '--width', '96', '--height', String(TRAY_HEIGHT),
    '--SetDockType', 'true', '--SetPartialStrut', 'true', '--tint', '0x263040', '--transparent', 'true', '--alpha', '0',
  ], { env, vital: 'the system tray (trayer)' });
  await waitFor('the system tray', () => {
    if (!running(trayer)) throw new Error(`trayer ended: ${trayer.errText()}`);
    return windowsOfClass({ display: env.DISPLAY }, 'trayer').length > 0;
  });
  return trayer;
}

// The launcher's XEmbed icon as the system tray shows it: a window named after the launcher, inside
// the tray's window, shown. Null while there is none.
export function embeddedIcon(desktop, name = 'Veltro') {
  const trays = new Set(windowsOfClass(desktop, 'trayer').map(Number));
  return windowsTitled(desktop, name).find((id) => viewable(desktop, id) && ancestors(desktop, id).some((a) => trays.has(a))) ?? null;
}
