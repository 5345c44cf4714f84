// The launcher as a native Linux program, on a private X server and session bus, with the real
// node and the reference service: its StatusNotifierItem read and its menu clicked as a panel does,
// its boxes read over the accessibility bus, its service, single instance and Quit.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { before, exited, holdsFor, pixel, running, screenshot, spawnChild, startDesktop, startSessionBus, startXvfb, tempDir, test, waitFor } from '../lib/harness.mjs';
import {
  alive, assertDistCurrent, boxesOf, clickEntry, entryIds, fixtureScript, itemMenu, itemProps, linuxLauncherBuilt, makeLinuxInstall,
  isTopLevel, pressBox, processEnv, processFds, processGroup, SHOTS, startLauncher, startWatcher, windowsOfClass, windowsShown, windowsTitled, xTool,
} from './tray-linux-lib.mjs';

const needs = linuxLauncherBuilt() ? false : 'dist/linux/veltro is not built (./run build)';
before(assertDistCurrent); // a suite of this build's launcher: dist/ must be its copy

// The launcher registered with the watcher: its bus name and properties.
async function registeredItem(desktop, watcher, launcher) {
  const service = await waitFor('the item to register with the watcher', (seen) => {
    if (!running(launcher)) throw new Error(`the launcher ended: ${launcher.errText()}`);
    seen(watcher.registered());
    return watcher.registered().at(-1);
  });
  return service;
}

async function quit(desktop, service, menuPath, launcher) {
  clickEntry(desktop, service, menuPath, entryIds(itemMenu(desktop, service, menuPath))['退出']);
  return exited(launcher);
}

test('first start: the item, the service with VELTRO_APP and nothing inherited, the page once it answers, Status and Quit', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop);
  const launcher = startLauncher(t, install);
  const service = await registeredItem(desktop, watcher, launcher);
  assert.match(service, /^org\.kde\.StatusNotifierItem-\d+-1$/);

  // The service writes its state twice: its pid and port, then its address once it listens.
  const state = await waitFor('the service to write its address', () => { const s = install.readState(); return s?.url && s; });
  const started = await waitFor('the page to open', () => install.browserStarts()[0]);
  assert.deepEqual(started, [
    `--app=${state.url}`,
    `--user-data-dir=${join(install.home, '.local', 'share', 'Veltro', 'BrowserProfile')}`,
    '--no-first-run',
  ]);

  // The service: the launcher's environment plus VELTRO_APP, a process group of its own, the null
  // device on 0/1/2 and none of the launcher's descriptors.
  const env = processEnv(state.pid);
  assert.equal(env.VELTRO_APP, install.exe);
  assert.equal(env.HOME, install.home);
  assert.equal(processGroup(state.pid), state.pid);
  const fds = processFds(state.pid);
  for (const fd of ['0', '1', '2']) assert.equal(fds[fd], '/dev/null', `fd ${fd}`);
  const launcherFds = new Set(Object.values(processFds(launcher.pid)).filter((l) => /^(socket|pipe):|^\//.test(l) && l !== '/dev/null'));
  const inherited = Object.values(fds).filter((l) => launcherFds.has(l));
  assert.deepEqual(inherited, [], 'descriptors of the launcher in the service');

  // What a panel reads.
  const props = await waitFor('the tooltip with the port', (seen) => {
    const p = itemProps(desktop, service);
    seen(p.ToolTip);
    return p.ToolTip.title === `Veltro · 运行中 :${state.port}` && p;
  });
  assert.equal(props.Id, 'Veltro');
  assert.equal(props.Status, 'Active');
  assert.equal(props.Category, 'ApplicationStatus');
  assert.equal(props.ItemIsMenu, true);
  assert.equal(props.Menu, '/MenuBar');
  assert.deepEqual(props.IconPixmap.map((i) => i.width), [16, 24, 32, 48, 64]);
  for (const image of props.IconPixmap) {
    assert.equal(image.bytes, image.width * image.height * 4);
    assert.ok(image.opaque > image.width * image.height * 0.2, `the ${image.width} px image shows something`);
  }
  const menu = itemMenu(desktop, service, props.Menu);
  assert.deepEqual(menu.root.children.map((c) => [c.label, c.type]), [
    ['打开 Veltro', 'standard'], ['状态', 'standard'], ['', 'separator'], ['退出', 'standard'],
  ]);

  // 状态: a box with the real pid and port, titled with the product's name.
  clickEntry(desktop, service, props.Menu, entryIds(menu)['状态']);
  const box = await waitFor('the status box', (seen) => {
    const all = boxesOf(desktop, launcher.pid);
    seen(all);
    return all[0];
  });
  assert.deepEqual(box.texts, [`Veltro 状态：运行中（PID ${state.pid}，端口 ${state.port}）\n日志：${install.logPath}`]);
  assert.deepEqual(box.buttons, ['OK']);
  assert.equal(box.images, 1, 'the information icon');
  assert.equal(box.role, 'alert'); // GTK's information message dialog
  assert.equal(windowsTitled(desktop, 'Veltro', { visible: true }).length, 1, 'one shown window titled Veltro: the box');
  pressBox(desktop, launcher.pid);
  await waitFor('the box to close', () => boxesOf(desktop, launcher.pid).length === 0);

  // 打开 opens the page again.
  clickEntry(desktop, service, props.Menu, entryIds(menu)['打开 Veltro']);
  await waitFor('a second browser start', () => install.browserStarts().length === 2);

  const end = await quit(desktop, service, props.Menu, launcher);
  assert.equal(end.code, 0);
  assert.equal(alive(state.pid), false, 'the service has ended');
  assert.equal(existsSync(install.statePath), false, 'state.json removed');
});

test('Quit ends the whole group: the service and the child it started', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop, { script: fixtureScript('with-child') });
  const launcher = startLauncher(t, install);
  const service = await registeredItem(desktop, watcher, launcher);
  const state = await waitFor('the state file', () => install.readState());
  const childPid = Number(await waitFor('child.pid', () => existsSync(join(install.dataHome, 'child.pid')) && readFileSync(join(install.dataHome, 'child.pid'), 'utf8')));
  assert.ok(alive(childPid));
  assert.equal(processGroup(childPid), state.pid, "the service's child is in its group");
  const end = await quit(desktop, service, '/MenuBar', launcher);
  assert.equal(end.code, 0);
  await waitFor('the service and its child to be gone', () => !alive(state.pid) && !alive(childPid), { timeout: 10_000 });
  assert.equal(existsSync(install.statePath), false);
});

test('a service that exits at once is started 1 + 3 times, and the launcher stays', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop, { script: fixtureScript('exit-now') });
  const launcher = startLauncher(t, install);
  await registeredItem(desktop, watcher, launcher);
  await waitFor('four starts', (seen) => {
    seen(install.logLines('exit-now started'));
    return install.logLines('exit-now started') === 4;
  }, { timeout: 60_000 });
  // The budget is spent: no fifth start within the next pauses, and the tray stays.
  await holdsFor('four starts and a running launcher', () => install.logLines('exit-now started') === 4 && running(launcher), 5000);
});

test('a service that already answers is adopted, opened, and ended by Quit', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop);
  // The service as an earlier launcher left it: started from the same node, in its own group.
  const earlier = spawnChild(t, join(install.bin, 'node'), [join(install.resources, 'veltro-run.mjs')], {
    env: { ...install.env, VELTRO_APP: install.exe },
  });
  const state = await waitFor('the running service', () => { const s = install.readState(); return s?.url && s; });
  const launcher = startLauncher(t, install);
  const service = await registeredItem(desktop, watcher, launcher);
  await waitFor('the page to open', () => install.browserStarts().length === 1);
  assert.equal(install.browserStarts()[0][0], `--app=${state.url}`);
  await holdsFor('no second service', () => install.readState()?.pid === state.pid && install.logLines('listening') <= 1, 2000);
  const end = await quit(desktop, service, '/MenuBar', launcher);
  assert.equal(end.code, 0);
  await waitFor('the adopted service to end', () => !running(earlier));
  assert.equal(existsSync(install.statePath), false);
});

test('a second start opens the page; with --autostart it ends at once and shows nothing', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop);
  const first = startLauncher(t, install);
  await registeredItem(desktop, watcher, first);
  await waitFor('the first page', () => install.browserStarts().length === 1);

  const second = startLauncher(t, install);
  await waitFor('the second start to end', () => !running(second));
  assert.equal(second.exitCode, 0);
  await waitFor('the page opened by the second start', () => install.browserStarts().length === 2);

  const third = startLauncher(t, install, ['--AutoStart']);
  await waitFor('the third start to end', () => !running(third));
  assert.equal(third.exitCode, 0);
  await holdsFor('no page and no box from --autostart', () => install.browserStarts().length === 2 && boxesOf(desktop, third.pid).length === 0 && watcher.registered().length === 1, 2000);
  assert.ok(running(first));
});

test('a start after the first was killed runs as the first instance', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop);
  const first = startLauncher(t, install);
  await registeredItem(desktop, watcher, first);
  first.kill('SIGKILL');
  await exited(first);
  const second = startLauncher(t, install);
  await waitFor('the second launcher to register its own item', () => watcher.registered().length === 2);
  assert.ok(running(second));
  assert.match(watcher.registered()[1], new RegExp(`-${second.pid}-1$`));
});

test('no watcher and no X tray: the service runs, the page opens, and no box blocks anything', { needs, timeout: 180_000 }, async (t) => {
  const desktop = await startDesktop(t);
  const install = makeLinuxInstall(t, desktop);
  const launcher = startLauncher(t, install);
  await waitFor('the page', () => install.browserStarts().length === 1);
  // The icon is tried every second for a minute (a panel may come late); then the user is told
  // where the commands are in a notification (tray-linux-desktops), never in a box.
  await holdsFor('no box for a minute and more', () => {
    if (!running(launcher)) throw new Error(`the launcher ended: ${launcher.errText()}`);
    return boxesOf(desktop, launcher.pid).length === 0;
  }, 65_000, { every: 1000 });
  // A panel that comes later gets the item.
  const watcher = await startWatcher(t, desktop);
  await waitFor('the late registration', () => watcher.registered().length === 1);
});

test('no watcher but an X system tray: the XEmbed icon named after the program, no box, nothing on standard error, and its menu ends the launcher', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const tray = spawnChild(t, 'trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120', '--height', '32'], { env: { ...process.env, ...desktop.env }, vital: 'the X system tray (trayer)' });
  await waitFor('the X system tray', () => {
    if (!running(tray)) throw new Error(`trayer ended: ${tray.errText()}`);
    return windowsOfClass(desktop, 'trayer').length > 0;
  });
  const install = makeLinuxInstall(t, desktop);
  // Started as the Debian package starts it: through a link of another name on the PATH.
  symlinkSync(install.exe, join(install.bin, 'veltro'));
  const shownBefore = windowsShown(desktop);
  const launcher = spawnChild(t, join(install.bin, 'veltro'), [], { env: install.env, cwd: install.dir });
  const icon = await waitFor('the icon window inside the tray', (seen) => {
    if (!running(launcher)) throw new Error(`the launcher ended: ${launcher.errText()}`);
    const windows = windowsTitled(desktop, 'Veltro');
    seen(windows);
    return windows.find((w) => !isTopLevel(desktop, w));
  });
  await waitFor('the page', () => install.browserStarts().length === 1);
  await holdsFor('no box', () => boxesOf(desktop, launcher.pid).length === 0, 2000);
  assert.match(xTool(desktop, 'xprop', ['-id', icon, 'WM_CLASS']), /= "Veltro", "Veltro"$/m);
  const state = install.readState();

  // A click on the icon brings the menu; Up picks the last entry, 退出.
  const geometry = xTool(desktop, 'xdotool', ['getwindowgeometry', '--shell', icon]);
  const at = Object.fromEntries(geometry.trim().split('\n').map((l) => l.split('=')));
  xTool(desktop, 'xdotool', ['mousemove', String(Number(at.X) + Number(at.WIDTH) / 2), String(Number(at.Y) + Number(at.HEIGHT) / 2), 'click', '1']);
  await waitFor('the menu', () => windowsShown(desktop).length > shownBefore.length);
  xTool(desktop, 'xdotool', ['key', 'Up', 'Return']);
  assert.equal((await exited(launcher)).code, 0);
  assert.equal(alive(state.pid), false, 'the service has ended');
  assert.equal(existsSync(install.statePath), false);
  assert.equal(launcher.errText(), '', 'standard error (GTK says nothing while it embeds the icon)');
});

// Every start of one user with its runtime folder sees one lock: the second only opens the page.
test('one lock per user: a second start with the same runtime folder only opens the page', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop); // a winMutex of its own: the lock is seen machine-wide
  const first = startLauncher(t, install);
  await registeredItem(desktop, watcher, first);
  await waitFor('the first page', () => install.browserStarts().length === 1);
  for (const args of [[], ['--AutoStart']]) {
    const second = startLauncher(t, install, args);
    await waitFor('the second start to end', () => !running(second));
    assert.equal(second.exitCode, 0, `arguments ${args}`);
  }
  await waitFor('the page opened by the second start', () => install.browserStarts().length === 2);
  await holdsFor('one item, and no page from the second start with --autostart', () =>
    watcher.registered().length === 1 && running(first) && install.browserStarts().length === 2, 1000);
});

// xfce4-panel with its status tray alone at the right end of a bar across the top of the screen.
const PANEL_XML = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/><value type="int" value="2"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/><property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
`;
const hasPanel = spawnSync('which', ['xfce4-panel'], { stdio: 'ignore', timeout: 10_000 }).status === 0;

function gdbus(desktop, args) {
  const r = spawnSync('gdbus', ['call', '--session', ...args], { env: { ...process.env, ...desktop.env }, encoding: 'utf8', timeout: 30_000 });
  return r.status === 0 ? r.stdout : '';
}

test('a real panel: xfce4-panel shows the icon and its menu, and 退出 picked there ends the launcher', { needs: needs || (!hasPanel && 'no xfce4-panel (./run setup installs it)') }, async (t) => {
  const x = await startXvfb(t, { width: 800, height: 500 });
  const config = tempDir(t, 'panel-config');
  mkdirSync(join(config, 'xfce4', 'xfconf', 'xfce-perchannel-xml'), { recursive: true });
  writeFileSync(join(config, 'xfce4', 'xfconf', 'xfce-perchannel-xml', 'xfce4-panel.xml'), PANEL_XML);
  // The panel's settings daemon is started by the bus: it reads them from the bus's XDG_CONFIG_HOME.
  const busEnv = { DISPLAY: x.display, XDG_RUNTIME_DIR: tempDir(t, 'runtime'), XDG_CONFIG_HOME: config };
  const bus = await startSessionBus(t, { env: busEnv });
  const desktop = { ...x, env: { DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address } };
  const panel = spawnChild(t, 'xfce4-panel', ['--disable-wm-check'], { env: { ...process.env, ...busEnv, ...desktop.env }, vital: 'the panel (xfce4-panel)' });
  await waitFor('the panel to own the watcher', () => {
    if (!running(panel)) throw new Error(`xfce4-panel ended: ${panel.errText()}`);
    return gdbus(desktop, ['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.kde.StatusNotifierWatcher']).includes('true');
  }, { timeout: 60_000 });

  const install = makeLinuxInstall(t, desktop);
  const launcher = startLauncher(t, install);
  await waitFor('the item in the panel', (seen) => {
    const items = gdbus(desktop, ['--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems']);
    seen(items);
    return items.includes(`StatusNotifierItem-${launcher.pid}-1`);
  });
  await waitFor('the page', () => install.browserStarts().length === 1);
  // The icon: the art's blue in the panel's right end, where the panel's own grey was.
  const iconShot = join(SHOTS, 'linux-panel-icon.png');
  const blue = await waitFor('the icon drawn in the panel', () => {
    screenshot(desktop, iconShot);
    for (let px = x.width - 24; px < x.width; px += 2) {
      const [r, g, b] = pixel(iconShot, px, 16);
      if (b > 150 && b > r + 60) return [px, r, g, b];
    }
    return null;
  });

  // A click on the icon opens the panel's menu for the item; Up picks the last entry, 退出.
  spawnSync('xdotool', ['mousemove', String(blue[0]), '16', 'click', '1'], { env: { ...process.env, DISPLAY: x.display }, timeout: 30_000 });
  const menuShot = join(SHOTS, 'linux-panel-menu.png');
  await waitFor('the menu below the icon', () => {
    screenshot(desktop, menuShot);
    // The menu's white body under the bar, at the right edge (the root window is black).
    const [r, g, b] = pixel(menuShot, x.width - 40, 60);
    return r > 200 && g > 200 && b > 200;
  });
  spawnSync('xdotool', ['key', 'Up', 'Return'], { env: { ...process.env, DISPLAY: x.display }, timeout: 30_000 });
  const end = await exited(launcher);
  assert.equal(end.code, 0);
  assert.equal(existsSync(install.statePath), false);
});
