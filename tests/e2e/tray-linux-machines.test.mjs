// The Linux launcher on machines as users have them, not as the bench has them: programs behind
// links to a multi-call program (snaps), other node processes and other servers where a stale state
// file points, logout and plain kills, panels that answer late or not at first, helpers in sessions
// of their own, and no browser at all.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync, symlinkSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { before, exited, holdsFor, running, scopeOf, spawnChild, startDesktop, test, waitFor } from '../lib/harness.mjs';
import {
  alive, assertDistCurrent, boxesOf, clickEntry, entryIds, fixtureScript, itemMenu, linuxLauncherBuilt, makeLinuxInstall,
  pressBox, processEnv, startLauncher, startWatcher, TOOLS,
} from './tray-linux-lib.mjs';

const needs = linuxLauncherBuilt() && existsSync(join(TOOLS, 'multicall')) ? false : 'dist/linux/veltro or tests/tools/multicall is not built (./run build)';
before(assertDistCurrent); // a suite of this build's launcher: dist/ must be its copy

async function registered(watcher, launcher) {
  return waitFor('the item to register with the watcher', (seen) => {
    if (!running(launcher)) throw new Error(`the launcher ended: ${launcher.errText()}`);
    seen(watcher.registered());
    return watcher.registered().at(-1);
  });
}

async function quit(desktop, service, launcher) {
  clickEntry(desktop, service, '/MenuBar', entryIds(itemMenu(desktop, service, '/MenuBar'))['退出']);
  return exited(launcher);
}

// The state file once the launcher's own service has written its address into it.
const ourState = (install) => waitFor('our service\'s address in the state file', () => {
  const s = install.readState();
  return s?.url && alive(s.pid) && processEnv(s.pid).VELTRO_APP === install.exe && s;
});

// An HTTP server of the test's own on a loopback port.
async function otherServer(t) {
  const server = createServer((req, res) => res.end('another server\n'));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  scopeOf(t).defer(() => new Promise((r) => { server.closeAllConnections(); server.close(r); }));
  return server.address().port;
}

test('a browser and a node reached through a chain of links to a multi-call program start under the name they were found by', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop, { browser: null });
  // bin/node -> links/node -> multicall, bin/chromium -> links/chromium -> multicall: as /snap/bin/*
  // are links to /usr/bin/snap, which picks its job from the name it was started by.
  const links = join(install.dir, 'links');
  mkdirSync(links);
  rmSync(join(install.bin, 'node'));
  for (const name of ['node', 'chromium']) {
    symlinkSync(join(TOOLS, 'multicall'), join(links, name));
    symlinkSync(join(links, name), join(install.bin, name));
  }
  const record = join(install.dir, 'multicall.jsonl');
  const launcher = startLauncher(t, install, [], { MULTICALL_RECORD: record, MULTICALL_NODE: process.execPath });
  const service = await registered(watcher, launcher);
  const state = await ourState(install);
  const starts = await waitFor('the browser\'s start', () => {
    const lines = existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
    return lines.length === 2 && lines;
  });
  assert.deepEqual(starts[0], { argv0: join(install.bin, 'node'), args: [join(install.resources, 'veltro-run.mjs')] });
  assert.deepEqual(starts[1], {
    argv0: join(install.bin, 'chromium'),
    args: [`--app=${state.url}`, `--user-data-dir=${join(install.home, '.local', 'share', 'Veltro', 'BrowserProfile')}`, '--no-first-run'],
  });
  assert.equal((await quit(desktop, service, launcher)).code, 0);
  assert.equal(alive(state.pid), false);
});

test('a stale state file naming a node process of the user that runs another script: it is not adopted and survives 退出', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop);
  // The user's own dev server on the system's node, listening where the stale state file points.
  const devScript = join(install.dir, 'dev-server.mjs');
  writeFileSync(devScript, `import { createServer } from 'node:http';\nimport { writeFileSync } from 'node:fs';\n` +
    `const s = createServer((q, r) => r.end('dev')).listen(0, '127.0.0.1', () => writeFileSync(process.argv[2], String(s.address().port)));\n`);
  const portFile = join(install.dir, 'dev.port');
  const dev = spawnChild(t, join(install.bin, 'node'), [devScript, portFile], { env: { ...install.env }, vital: 'the dev server' });
  const port = Number(await waitFor('the dev server', () => existsSync(portFile) && readFileSync(portFile, 'utf8')));
  mkdirSync(install.dataHome, { recursive: true });
  writeFileSync(install.statePath, JSON.stringify({ pid: dev.pid, port, url: `http://127.0.0.1:${port}/` }));
  const launcher = startLauncher(t, install);
  const service = await registered(watcher, launcher);
  const state = await ourState(install);
  assert.notEqual(state.pid, dev.pid, 'our service was started');
  await waitFor('our page', () => install.browserStarts().length === 1);
  assert.equal(install.browserStarts()[0][0], `--app=${state.url}`);
  // The state file names the dev server again (as a crash of ours would leave it): 退出 leaves it alone.
  writeFileSync(install.statePath, JSON.stringify({ pid: dev.pid, port, url: `http://127.0.0.1:${port}/` }));
  assert.equal((await quit(desktop, service, launcher)).code, 0);
  await holdsFor('the dev server runs on', () => running(dev), 1000);
  assert.equal(alive(state.pid), false, 'our service has ended');
});

test('a stale state file whose port answers another HTTP server: the launcher starts its own service', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop);
  const port = await otherServer(t);
  mkdirSync(install.dataHome, { recursive: true });
  writeFileSync(install.statePath, JSON.stringify({ pid: 999999, port, url: `http://127.0.0.1:${port}/` }));
  const launcher = startLauncher(t, install);
  const service = await registered(watcher, launcher);
  const state = await ourState(install);
  assert.notEqual(state.port, port);
  await waitFor('our page', () => install.browserStarts().length === 1);
  assert.equal(install.browserStarts()[0][0], `--app=${state.url}`, 'not the other server\'s page');
  assert.equal((await quit(desktop, service, launcher)).code, 0);
});

for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  test(`${signal} to the launcher (a logout, a plain kill): the service's tree ended, the state file removed, the item withdrawn, exit code 0`, { needs }, async (t) => {
    const desktop = await startDesktop(t);
    const watcher = await startWatcher(t, desktop);
    const install = makeLinuxInstall(t, desktop, { script: fixtureScript('with-child') });
    const launcher = startLauncher(t, install);
    const service = await registered(watcher, launcher);
    const state = await ourState(install);
    const childPid = Number(await waitFor('child.pid', () => existsSync(join(install.dataHome, 'child.pid')) &&
      readFileSync(join(install.dataHome, 'child.pid'), 'utf8')));
    // The item's name is gone from the bus once the launcher has ended, withdrawn or not: what shows
    // the withdrawal is the launcher giving its name back itself, which a monitor of the bus sees.
    const monitor = spawnChild(t, 'dbus-monitor', ['--session', '--monitor', "member='ReleaseName'"],
      { env: { ...process.env, ...desktop.env }, stdout: 'pipe' });
    await waitFor('the bus monitor', () => monitor.outText().includes('member=NameLost'), { timeout: 20_000 });
    launcher.kill(signal);
    const end = await exited(launcher);
    assert.deepEqual([end.code, end.signal], [0, null]);
    assert.equal(existsSync(install.statePath), false, 'state.json removed');
    await waitFor('the service and its child to be gone', () => !alive(state.pid) && !alive(childPid), { timeout: 10_000 });
    await waitFor(`the launcher to give back its item's name ${service}`, (seen) => {
      seen(monitor.outText().slice(-500));
      return monitor.outText().includes(`member=ReleaseName\n   string "${service}"`);
    }, { timeout: 10_000 });
    assert.throws(() => itemMenu(desktop, service, '/MenuBar'), /ServiceUnknown|NameHasNoOwner|was not provided by any \.service files/,
      'the item is gone from the bus');
  });
}

// A panel that answers slowly, refuses the first registration, or reads the item before it answers:
// the icon still comes, once, and no box says there is no tray (which the launcher would show when
// no tray has taken its icon 60 s after its start).
const NO_TRAY_NOTICE_MS = 60_000;
for (const [what, options] of [
  ['answers the registration after 6 s', ['--reply-after', '6000']],
  // Two: a launcher may try once when it sets its icon and once when it sees the watcher appear.
  ['fails the first two registrations', ['--fail-first', '2']],
  ['reads the item\'s properties before it answers', ['--read-first']],
]) {
  test(`a watcher that ${what}: one icon, no box`, { needs, timeout: 150_000 }, async (t) => {
    const desktop = await startDesktop(t);
    const watcher = await startWatcher(t, desktop, options);
    const install = makeLinuxInstall(t, desktop);
    const launcher = startLauncher(t, install);
    const started = Date.now();
    await registered(watcher, launcher);
    await waitFor('the page', () => install.browserStarts().length === 1);
    // The box that says there is no tray would come 60 s after the start: the check holds past it.
    await holdsFor('one item and no box', () => watcher.registered().length === 1 && boxesOf(desktop, launcher.pid).length === 0 &&
      running(launcher), Math.max(3000, started + NO_TRAY_NOTICE_MS + 5000 - Date.now()), { every: 1000 });
    if (options.includes('--read-first')) assert.match(watcher.output(), /^read \S+ ok$/m);
  });
}

test('no browser and no xdg-open: one box with the address to open by hand', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop, { browser: null }); // PATH holds node alone
  const launcher = startLauncher(t, install);
  await registered(watcher, launcher);
  const state = await ourState(install);
  const box = await waitFor('the box', (seen) => {
    const all = boxesOf(desktop, launcher.pid);
    seen(all);
    return all[0];
  });
  assert.deepEqual(box.texts, [`Veltro 找不到可以打开页面的浏览器，请在浏览器中打开：\n${state.url}`]);
  pressBox(desktop, launcher.pid);
  await holdsFor('no second box', () => boxesOf(desktop, launcher.pid).length === 0 && running(launcher), 2000);
});

test('退出 ends helpers in sessions of their own: one the service runs, and one a service that ended left behind', { needs }, async (t) => {
  const desktop = await startDesktop(t);
  const watcher = await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop, { script: fixtureScript('session-helpers') });
  const launcher = startLauncher(t, install);
  const service = await registered(watcher, launcher);
  const state = await ourState(install); // the second run, after the launcher's restart
  const helpers = [1, 2].map((n) => Number(readFileSync(join(install.dataHome, `helper-${n}.pid`), 'utf8')));
  for (const pid of helpers) assert.ok(alive(pid), `helper ${pid} runs`);
  assert.equal((await quit(desktop, service, launcher)).code, 0);
  await waitFor('the service and both helpers to be gone', () => [state.pid, ...helpers].every((pid) => !alive(pid)), { timeout: 10_000 });
  assert.equal(existsSync(install.statePath), false);
});
