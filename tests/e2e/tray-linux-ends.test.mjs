// The Linux launcher ended in ways other than 退出 or a quit signal: killed (SIGKILL, as a crash
// ends it) and its X server gone (a session that ends by closing it). Its service's tree ends with
// it, and the next start runs one service, never a second beside what was left.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, exited, running, startDesktop, test, waitFor } from '../lib/harness.mjs';
import { alive, assertDistCurrent, killLauncherAndAwaitItsService, fixtureScript, linuxLauncherBuilt, makeLinuxInstall, processEnv, startLauncher, startWatcher } from './tray-linux-lib.mjs';

const needs = linuxLauncherBuilt() ? false : 'dist/linux/veltro is not built (./run build)';
before(assertDistCurrent);

const pidIn = (install, file) => {
  const path = join(install.dataHome, file);
  return existsSync(path) && Number(readFileSync(path, 'utf8')) || 0;
};

// Every process that carries this install's VELTRO_APP and runs its script: its services.
function servicesOf(install) {
  const script = join(install.resources, 'veltro-run.mjs');
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => {
    try {
      return alive(pid) && processEnv(pid).VELTRO_APP === install.exe &&
        readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(script);
    } catch {
      return false;
    }
  });
}

// A launcher whose service has started a child in its own group, both running.
async function launcherWithChild(t) {
  const desktop = await startDesktop(t);
  await startWatcher(t, desktop);
  const install = makeLinuxInstall(t, desktop, { script: fixtureScript('with-child') });
  const launcher = startLauncher(t, install);
  const state = await waitFor('the service to write its state', () => install.readState());
  const child = await waitFor('child.pid', () => pidIn(install, 'child.pid'));
  return { desktop, install, launcher, state, child };
}

test('SIGKILL to the launcher ends its service and the child in the service\'s group', { needs }, async (t) => {
  const { launcher, state, child } = await launcherWithChild(t);
  assert.ok(alive(state.pid) && alive(child));
  await killLauncherAndAwaitItsService(launcher, state.pid, child);
});

test('a killed launcher\'s helpers in sessions of their own are ended by the next start, which runs one service', { needs, timeout: 150_000 }, async (t) => {
  const desktop = await startDesktop(t);
  await startWatcher(t, desktop);
  // Its first run leaves a helper and exits, the restart serves with a second helper.
  const install = makeLinuxInstall(t, desktop, { script: fixtureScript('session-helpers') });
  const first = startLauncher(t, install);
  const state = await waitFor('the restarted service to serve', () => { const s = install.readState(); return s?.url && s; }, { timeout: 30_000 });
  const helpers = [pidIn(install, 'helper-1.pid'), pidIn(install, 'helper-2.pid')];
  first.kill('SIGKILL');
  await exited(first);
  await waitFor('the killed launcher\'s service to end', () => !alive(state.pid), { timeout: 10_000 });
  for (const pid of helpers) assert.ok(alive(pid), `helper ${pid} (a session of its own) outlives a killed launcher`);

  const second = startLauncher(t, install);
  await waitFor('the left helpers to be ended by the next start', (seen) => {
    if (!running(second)) throw new Error(`the second launcher ended: ${second.errText()}`);
    seen(helpers.map(alive));
    return helpers.every((pid) => !alive(pid));
  }, { timeout: 20_000 });
  const next = await waitFor('the new service to serve', () => { const s = install.readState(); return s?.url && s.pid !== state.pid && s; }, { timeout: 30_000 });
  assert.deepEqual(servicesOf(install), [next.pid], 'one service runs');
  assert.ok(alive(pidIn(install, 'helper-3.pid')), 'the new service\'s own helper runs');
});

test('the X server gone under a running launcher: Quit\'s clean-up runs (the service\'s group, the state file) and it ends with code 0', { needs }, async (t) => {
  const { desktop, install, launcher, state, child } = await launcherWithChild(t);
  // SIGTERM: the server ends and every client loses its display. Nothing below waits on a
  // condition, which would fail at once on the X server's end.
  await desktop.stop();
  const end = await exited(launcher, { timeout: 20_000 });
  assert.equal(end.code, 0, `the launcher's exit code (standard error: ${launcher.errText()})`);
  assert.equal(alive(state.pid), false, 'the service has ended');
  assert.equal(alive(child), false, 'the child in its group has ended');
  assert.equal(existsSync(install.statePath), false, 'state.json removed');
});
