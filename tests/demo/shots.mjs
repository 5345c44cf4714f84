// The demo's pictures of a display-less run, each taken once what it shows is on the screen:
//   demo.png         the status area with Veltro's icon, the browser's window with the page, and the
//                    floating bar with its running clock
//   demo-menu.png    the icon's menu open: 打开 Veltro, 状态, 退出
//   demo-status.png  the box 状态 shows
// and a small copy of the first (demo-small.png), as docs/demo.png shows it in the README.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { screenshot, sleep, waitFor, x11 } from '../lib/harness.mjs';
import { geometry } from '../e2e/float-harness.mjs';
import { windowsShown } from '../e2e/tray-linux-lib.mjs';
import { embeddedIcon } from './desktop.mjs';
import { clientsOf } from './x11.mjs';

const centre = (g) => [Math.round(g.x + g.width / 2), Math.round(g.y + g.height / 2)];

// The mean brightness (0 to 1) of a part of a picture.
function brightness(file, g) {
  const r = spawnSync('convert', [file, '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8', timeout: 60_000 });
  return Number(r.stdout);
}

// Takes screenshots into `file` until the window is drawn: mostly light, as GTK's menus and boxes
// are (an X window is black until its first paint).
async function drawn(desktop, id, file, what) {
  await waitFor(what, (seen) => {
    screenshot(desktop, file);
    const mean = brightness(file, geometry(desktop, String(id)));
    seen(mean);
    return mean > 0.6;
  }, { every: 300 });
  return file;
}

// Takes the three pictures into `folder` and leaves the screen as it found it (menu and box closed).
// `demo`: from startLinuxDemo. `settle`: how long the windows get to draw their pages first.
export async function takeDemoShots(demo, folder, { settle = 8000 } = {}) {
  const { desktop } = demo;
  const main = join(folder, 'demo.png');
  const icon = await waitFor('the icon in the system tray', () => embeddedIcon(desktop), { timeout: 60_000 });
  await sleep(settle); // the pages load and draw; the clock ticks
  screenshot(desktop, main);
  spawnSync('convert', [main, '-resize', '50%', join(folder, 'demo-small.png')], { timeout: 60_000 });

  // The menu: a click on the icon, as a user opens it.
  const shownBefore = new Set(windowsShown(desktop));
  x11(desktop, 'xdotool', ['mousemove', ...centre(geometry(desktop, icon)).map(String), 'click', '1']);
  const menu = await waitFor('the menu', () => windowsShown(desktop).find((id) => !shownBefore.has(id)));
  const menuShot = await drawn(desktop, menu, join(folder, 'demo-menu.png'), 'the menu drawn');
  // The pointer leaves the icon, whose tooltip would otherwise show in the next picture.
  x11(desktop, 'xdotool', ['mousemove', '0', '0']);

  // 状态, the second entry, picked from the keyboard.
  x11(desktop, 'xdotool', ['key', 'Down', 'Down', 'Return']);
  const box = await waitFor('the status box', () => clientsOf(desktop, demo.launcher.pid)[0]);
  const statusShot = await drawn(desktop, box, join(folder, 'demo-status.png'), 'the status box drawn');
  x11(desktop, 'xdotool', ['windowactivate', '--sync', String(box), 'key', 'Return']);
  await waitFor('the status box to close', () => clientsOf(desktop, demo.launcher.pid).length === 0);
  return { main, menu: menuShot, status: statusShot, icon };
}
