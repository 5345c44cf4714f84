// The Linux launcher run by ordinary users, with another user beside them and root on the same
// machine: only its own user's processes are ever its, every start of one user finds the one lock
// whatever its environment, and its service has no terminal and ends with it even on a runtime that
// changes its ids. Two throw-away users of the suite's own (veltro-e2e-user, veltro-e2e-other) are
// made for it and removed after it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, exited, passableToOthers, running, spawnChild, startDesktop, tempDir, test, waitFor } from '../lib/harness.mjs';
import { ROOT, alive, assertDistCurrent, killLauncherAndAwaitItsService, linuxLauncherBuilt, makeLinuxInstall, processEnv, removeLockFiles, startLauncher, startWatcher } from './tray-linux-lib.mjs';

const SETPRIV = '/usr/bin/setpriv';
const needs = !linuxLauncherBuilt() ? 'dist/linux/veltro is not built (./run build)'
  : process.getuid() !== 0 ? 'root, to make the users it runs the launcher as'
    : spawnSync(SETPRIV, ['--version'], { timeout: 10_000 }).status !== 0 ? 'setpriv (util-linux)' : false;
before(assertDistCurrent);

const USER = 'veltro-e2e-user';
const OTHER = 'veltro-e2e-other';
const users = {};

// The user `name`, made when missing: { name, uid, gid, home }.
function makeUser(name) {
  if (spawnSync('id', ['-u', name], { timeout: 10_000 }).status !== 0) {
    const r = spawnSync('useradd', ['--create-home', '--user-group', '--shell', '/usr/sbin/nologin', name], { encoding: 'utf8', timeout: 60_000 });
    if (r.status !== 0) throw new Error(`useradd ${name}: ${r.stderr}`);
  }
  const [, , uid, gid, , home] = readFileSync('/etc/passwd', 'utf8').split('\n').map((l) => l.split(':')).find((f) => f[0] === name);
  return { name, uid: Number(uid), gid: Number(gid), home };
}

before(() => {
  if (needs) return;
  users.user = makeUser(USER);
  users.other = makeUser(OTHER);
});
after(() => {
  if (needs) return;
  for (const name of [USER, OTHER]) spawnSync('userdel', ['--remove', name], { encoding: 'utf8', timeout: 60_000 });
});

// The install, readable by every user (its scratch folder is made for root alone, and so may be the
// run's, the checkout and the node the suite runs on: a clone and a cache in root's home), running
// the fixture service `fixture` from a copy of its own, its node still reached through a link.
function sharedInstall(t, desktop, fixture) {
  const install = makeLinuxInstall(t, desktop);
  chmodSync(install.dir, 0o755);
  // The fixtures with what they import, laid out as in the checkout.
  const tree = join(install.dir, 'tree');
  cpSync(join(ROOT, 'tests', 'fixtures', 'services'), join(tree, 'tests', 'fixtures', 'services'), { recursive: true });
  cpSync(join(ROOT, 'service', 'veltro-run.mjs'), join(tree, 'service', 'veltro-run.mjs'));
  writeFileSync(join(install.resources, 'veltro-run.mjs'),
    `import ${JSON.stringify(pathToFileURL(join(tree, 'tests', 'fixtures', 'services', `${fixture}.mjs`)).href)};\n`);
  passableToOthers(install.dir);
  const node = join(install.dir, 'runtime', 'node');
  mkdirSync(dirname(node));
  copyFileSync(process.execPath, node);
  chmodSync(node, 0o755);
  rmSync(join(install.bin, 'node'));
  symlinkSync(node, join(install.bin, 'node'));
  return install;
}

// `install`'s launcher run as `user`, with that user's home and no session bus it may use.
function startAs(t, user, install, args = [], env = {}) {
  const { XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, ...rest } = install.env;
  const launcher = spawnChild(t, SETPRIV, ['--reuid', String(user.uid), '--regid', String(user.gid), '--init-groups', '--', install.exe, ...args], {
    env: { ...rest, HOME: user.home, NO_AT_BRIDGE: '1', ...env },
    cwd: '/',
  });
  t.after(() => {
    rmSync(join(user.home, '.veltro-client'), { recursive: true, force: true });
    removeLockFiles(install.mutex, user);
  });
  return launcher;
}

const dataHome = (user) => join(user.home, '.veltro-client', 'veltro-launcher');
const stateOf = (user) => {
  try {
    const s = JSON.parse(readFileSync(join(dataHome(user), 'state.json'), 'utf8'));
    return s.url ? s : null;
  } catch {
    return null;
  }
};
const pidIn = (user, file) => {
  const path = join(dataHome(user), file);
  return existsSync(path) && Number(readFileSync(path, 'utf8')) || 0;
};

// The services of `install` that `uid` runs: processes of that user that carry its VELTRO_APP and
// run its script.
function servicesOf(install, uid) {
  const script = join(install.resources, 'veltro-run.mjs');
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => {
    try {
      return alive(pid) && processEnv(pid).VELTRO_APP === install.exe &&
        readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(script) &&
        /\nUid:\t(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1] === String(uid);
    } catch {
      return false;
    }
  });
}

test('root\'s launcher of the same install (the same VELTRO_APP) leaves another user\'s service and its child alone', { needs, timeout: 90_000 }, async (t) => {
  const desktop = await startDesktop(t);
  await startWatcher(t, desktop);
  const install = sharedInstall(t, desktop, 'with-child');
  const user = startAs(t, users.user, install, ['--autostart']);
  const theirs = await waitFor('the user\'s service to serve', () => {
    if (!running(user)) throw new Error(`the user's launcher ended: ${user.errText()}`);
    return stateOf(users.user);
  });
  const theirChild = await waitFor('its child', () => pidIn(users.user, 'child.pid'));
  // Root starts it (a root session, sudo): its start looks for what a killed launcher left.
  const root = startLauncher(t, install, ['--autostart']);
  const ours = await waitFor('root\'s own service to serve', () => {
    if (!running(root)) throw new Error(`root's launcher ended: ${root.errText()}`);
    const s = install.readState();
    return s?.url && s;
  });
  assert.notEqual(ours.pid, theirs.pid);
  assert.ok(alive(theirs.pid) && alive(theirChild), 'the user\'s service and its child still run');
  // Root's Quit ends root's service alone.
  const quit = startLauncher(t, install, ['--quit']);
  assert.equal((await exited(quit)).code, 0);
  await exited(root, { timeout: 20_000 });
  assert.equal(alive(ours.pid), false, 'root\'s service has ended');
  assert.ok(alive(theirs.pid) && alive(theirChild), 'the user\'s service and its child still run after root\'s Quit');
  assert.deepEqual(servicesOf(install, users.user.uid), [theirs.pid]);
});

test('every start of a user finds its one lock whatever XDG_RUNTIME_DIR says, and another user\'s folders in /tmp take nothing', { needs, timeout: 90_000 }, async (t) => {
  const desktop = await startDesktop(t);
  const install = sharedInstall(t, desktop, 'with-child');
  // The other user makes first the names in /tmp that the user's lock once fell back to.
  const squatted = [0, ...Array.from({ length: 15 }, (_, k) => k + 1)]
    .map((k) => `/tmp/veltro-${users.user.uid}${k ? `-${k}` : ''}`).filter((p) => !existsSync(p));
  t.after(() => squatted.forEach((p) => rmSync(p, { recursive: true, force: true })));
  const made = spawnSync(SETPRIV, ['--reuid', String(users.other.uid), '--regid', String(users.other.gid), '--init-groups', '--', 'mkdir', ...squatted], { encoding: 'utf8', timeout: 10_000 });
  assert.equal(made.status, 0, made.stderr);
  // A session's runtime folder, and later starts with another one and with none (su, ssh, cron).
  const runtime = join(tempDir(t, 'user-runtime'), 'run');
  chmodSync(join(runtime, '..'), 0o755);
  mkdirSync(runtime, { mode: 0o700 });
  chownSync(runtime, users.user.uid, users.user.gid);
  const first = startAs(t, users.user, install, ['--autostart'], { XDG_RUNTIME_DIR: runtime });
  const state = await waitFor('the first start\'s service to serve', () => {
    if (!running(first)) throw new Error(`the first start ended: ${first.errText()}`);
    return stateOf(users.user);
  });
  for (const env of [{}, { XDG_RUNTIME_DIR: '/tmp' }]) {
    const later = startAs(t, users.user, install, ['--autostart'], env);
    const end = await exited(later, { timeout: 15_000, what: `a later start with ${JSON.stringify(env)}` });
    assert.equal(end.code, 0, later.errText());
  }
  assert.ok(running(first));
  assert.deepEqual(servicesOf(install, users.user.uid), [state.pid], 'one service runs');
});

test('a service that uses its terminal finds none, and on a runtime that changes its group ends with its killed launcher', { needs, timeout: 90_000 }, async (t) => {
  const desktop = await startDesktop(t);
  const install = sharedInstall(t, desktop, 'terminal-user');
  // resources/node/node: node, set-group-id to the other user's group, which the user is not in. The
  // kernel clears the parent-death signal of a process that runs such a program.
  const runtime = join(install.resources, 'node', 'node');
  mkdirSync(join(install.resources, 'node'));
  copyFileSync(process.execPath, runtime);
  chownSync(runtime, 0, users.other.gid);
  chmodSync(runtime, 0o2755);
  const launcher = startAs(t, users.user, install, ['--autostart']);
  const state = await waitFor('the service to serve', () => {
    if (!running(launcher)) throw new Error(`the launcher ended: ${launcher.errText()}`);
    return stateOf(users.user);
  });
  assert.equal(readFileSync(join(dataHome(users.user), 'terminal.txt'), 'utf8'), 'none', 'no terminal');
  const gids = /\nGid:\t(\d+)\t(\d+)/.exec(readFileSync(`/proc/${state.pid}/status`, 'utf8'));
  assert.deepEqual([Number(gids[1]), Number(gids[2])], [users.user.gid, users.other.gid], 'its runtime ran set-group-id');
  const child = await waitFor('its child', () => pidIn(users.user, 'child.pid'));
  await killLauncherAndAwaitItsService(launcher, state.pid, child);
});
