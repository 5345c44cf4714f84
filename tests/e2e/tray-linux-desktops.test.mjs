// The Linux launcher on desktops as users have them installed: GNOME without a status area (no
// watcher, no X tray), where the menu's commands are the desktop entry's actions; a watcher that no
// panel hosts; and another user of the machine who takes names first.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, readlinkSync, statSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { before, exited, holdsFor, running, spawnChild, startDesktop, test, waitFor } from '../lib/harness.mjs';
import {
  ROOT, TOOLS, alive, assertDistCurrent, boxesOf, isTopLevel, linuxLauncherBuilt, lockFolder, makeLinuxInstall, pressBox, startLauncher,
  startWatcher, windowsOfClass, windowsTitled,
} from './tray-linux-lib.mjs';

const needs = linuxLauncherBuilt() ? false : 'dist/linux/veltro is not built (./run build)';
before(assertDistCurrent);

const ENTRY = join(ROOT, 'packaging', 'debian', 'com.korvi.Veltro.desktop');

// The launchers of this install that run now: processes whose program is its Veltro.
function launchersOf(install) {
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === install.exe && alive(pid);
    } catch {
      return false;
    }
  });
}

// Runs the desktop entry's action as a desktop does, with the install's `veltro` on PATH; waits
// for what it started to end and gives the last exit code.
function runAction(t, install, action) {
  const child = spawnChild(t, join(TOOLS, 'desktop_action'), ['--wait', ENTRY, action], { env: install.env, stdout: 'pipe' });
  return {
    child,
    async ended() {
      const end = await exited(child, { timeout: 30_000 });
      assert.equal(end.code, 0, `desktop_action ${action}: ${child.errText()}`);
      const codes = [...child.outText().matchAll(/^ended (\d+) (-?\d+)$/gm)].map((m) => Number(m[2]));
      return codes.at(-1);
    },
  };
}

test('no status area: the desktop entry\'s actions 状态, 退出 and 打开 reach the launcher, or say that none runs', { needs, timeout: 180_000 }, async (t) => {
  const desktop = await startDesktop(t); // no watcher, no X tray
  const install = makeLinuxInstall(t, desktop);
  symlinkSync(install.exe, join(install.bin, 'veltro')); // as the Debian package installs it

  // 状态 with none running: a box says so, and nothing starts.
  const status = runAction(t, install, 'status');
  const asker = await waitFor('the 状态 start', () => launchersOf(install)[0]);
  const none = await waitFor('its box', () => boxesOf(desktop, asker)[0]);
  assert.deepEqual(none.texts, [`Veltro 状态：未运行\n日志：${install.logPath}`]);
  pressBox(desktop, asker);
  assert.equal(await status.ended(), 0);
  // 退出 with none running: nothing at all.
  assert.equal(await runAction(t, install, 'quit').ended(), 0);
  assert.equal(install.readState(), null, 'no service was started');
  assert.deepEqual(install.browserStarts(), []);

  // 打开 with none running starts the launcher, which opens the page.
  runAction(t, install, 'open');
  const launcher = await waitFor('the launcher', () => launchersOf(install)[0]);
  await waitFor('the page', () => install.browserStarts().length === 1);
  const state = install.readState();
  // 打开 again: handed over, the running launcher opens the page again.
  assert.equal(await runAction(t, install, 'open').ended(), 0);
  await waitFor('the page again', () => install.browserStarts().length === 2);
  // 状态: the running launcher's status box.
  assert.equal(await runAction(t, install, 'status').ended(), 0);
  const box = await waitFor('the status box of the running launcher', () => boxesOf(desktop, launcher)[0]);
  assert.deepEqual(box.texts, [`Veltro 状态：运行中（PID ${state.pid}，端口 ${state.port}）\n日志：${install.logPath}`]);
  pressBox(desktop, launcher);
  await waitFor('the box to close', () => boxesOf(desktop, launcher).length === 0);
  // 退出: the launcher ends with its service.
  assert.equal(await runAction(t, install, 'quit').ended(), 0);
  await waitFor('the launcher and its service to end', () => !alive(launcher) && !alive(state.pid), { timeout: 15_000 });
  assert.equal(existsSync(install.statePath), false, 'state.json removed');
  assert.deepEqual(launchersOf(install), []);
});

test('no status area: at logon (--autostart) no box and no notification; a start by the user says once, in a notification, where the commands are', { needs, timeout: 200_000 }, async (t) => {
  const desktop = await startDesktop(t);
  const server = spawnChild(t, join(TOOLS, 'sni_tool'), ['notifications'], { env: { ...process.env, ...desktop.env }, stdout: 'pipe', vital: 'the notification server (sni_tool)' });
  await waitFor('the notification server', () => server.outText().includes('ready'));
  const notices = () => [...server.outText().matchAll(/^notify (.*)$/gm)].map((m) => JSON.parse(`[${m[1].split('\t').join(',')}]`));
  const atLogon = makeLinuxInstall(t, desktop, { brand: { productName: 'Alpha' } });
  const byUser = makeLinuxInstall(t, desktop, { brand: { productName: 'Beta' } });
  const alpha = startLauncher(t, atLogon, ['--autostart']);
  const beta = startLauncher(t, byUser);
  await waitFor('both services', () => atLogon.readState()?.url && byUser.readState()?.url);
  const notice = await waitFor('the notification', (seen) => {
    for (const [launcher, name] of [[alpha, 'Alpha'], [beta, 'Beta']]) {
      if (!running(launcher)) throw new Error(`${name} ended: ${launcher.errText()}`);
      if (boxesOf(desktop, launcher.pid).length) throw new Error(`${name} shows a box`);
    }
    seen(notices());
    return notices()[0];
  }, { timeout: 120_000, every: 1000 });
  assert.deepEqual(notice, ['Beta', 'Beta', '找不到系统托盘，Beta 的图标无法显示。服务仍在后台运行；在应用程序菜单中右键点击 Beta，即可选择打开、状态或退出。']);
  await holdsFor('nothing more: no box, no second notification', () =>
    notices().length === 1 && boxesOf(desktop, alpha.pid).length === 0 && boxesOf(desktop, beta.pid).length === 0 &&
    running(alpha) && running(beta), 5000, { every: 500 });
  // A panel that comes later still gets both items.
  const watcher = await startWatcher(t, desktop);
  await waitFor('the late registrations', () => watcher.registered().length === 2);
});

test('a watcher that no panel hosts counts as no status area: the icon goes to the X system tray', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  await startWatcher(t, desktop, ['--no-host']);
  const tray = spawnChild(t, 'trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '120', '--height', '32'], { env: { ...process.env, ...desktop.env }, vital: 'the X system tray (trayer)' });
  await waitFor('the X system tray', () => {
    if (!running(tray)) throw new Error(`trayer ended: ${tray.errText()}`);
    return windowsOfClass(desktop, 'trayer').length > 0;
  });
  const install = makeLinuxInstall(t, desktop);
  const launcher = startLauncher(t, install);
  await waitFor('the icon embedded in the X system tray', (seen) => {
    if (!running(launcher)) throw new Error(`the launcher ended: ${launcher.errText()}`);
    const windows = windowsTitled(desktop, 'Veltro');
    seen(windows);
    return windows.find((w) => !isTopLevel(desktop, w));
  });
});

// A script that, as another user, binds the names a launcher of this user would take in the
// machine-wide abstract namespace, and listens on them. Python: Node pads an abstract name to the
// whole address, which makes it another name.
const SQUAT = `
import signal, socket, sys
base, count = sys.argv[1], int(sys.argv[2])
held = []
for k in range(count):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind('\\0' + (base if k == 0 else f'{base}-{k}'))
    s.listen(8)
    held.append(s)
print('ready', flush=True)
signal.pause()
`;

test('another user takes every abstract name first: this user\'s second start still finds the first; the lock is in the user\'s lock folder, which only this user can enter', { needs: needs || (process.getuid() !== 0 && 'needs root to play another user') }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop);
  const squatter = spawnChild(t, 'python3', ['-c', SQUAT, `${install.mutex}-${process.getuid()}`, '16'], { uid: 65534, gid: 65534, stdout: 'pipe' });
  await waitFor('the other user\'s names', () => {
    if (!running(squatter)) throw new Error(`the other user's script ended: ${squatter.errText()}`);
    return squatter.outText().includes('ready');
  });
  const names = readFileSync('/proc/net/unix', 'utf8');
  assert.ok(names.includes(`@${install.mutex}-${process.getuid()}\n`), 'the other user holds the first name');
  const first = startLauncher(t, install);
  await waitFor('the item', () => watcher.registered().length === 1);
  await waitFor('the page', () => install.browserStarts().length === 1);
  const second = startLauncher(t, install);
  assert.equal((await exited(second)).code, 0, 'the second start ends');
  await waitFor('the page opened by the second start', () => install.browserStarts().length === 2);
  await holdsFor('one launcher, one item', () => watcher.registered().length === 1 && running(first), 1000);
  // The lock and its socket, in the user's lock folder that only this user may enter (not the
  // runtime folder its environment names).
  const folder = lockFolder();
  assert.equal(statSync(folder).mode & 0o777, 0o700);
  assert.ok(existsSync(join(folder, `${install.mutex}.lock`)), 'the lock file');
  assert.ok(statSync(join(folder, `${install.mutex}.socket`)).isSocket(), 'the hand-over socket');
  assert.equal(existsSync(join(install.env.XDG_RUNTIME_DIR, `${install.mutex}.lock`)), false);
});
