// The check that ends ./run test and ./run bench (tests/leftovers.mjs): a process the run left
// running is named, ended and fails the run; processes of other runs are left alone.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { exited, running, tempDir, test, waitFor } from '../lib/harness.mjs';

const CHECK = join(dirname(fileURLToPath(import.meta.url)), '..', 'leftovers.mjs');

// A process in a session of its own (as a daemon is), which nothing of the test's ends; the test
// ends it itself if the check does not.
function leakProgram(t, program, args, env) {
  const child = spawn(program, args, { env, detached: true, stdio: 'ignore' });
  t.after(() => child.kill('SIGKILL'));
  return child;
}
const leak = (t, args, env) => leakProgram(t, 'sleep', args, env);

const check = (id, scratch) => spawnSync(process.execPath, [CHECK, id, ...(scratch ? [scratch] : [])], { encoding: 'utf8', timeout: 30_000 });

test('a process that carries the run\'s id, or names its scratch folder, is named, ended and fails the check', async (t) => {
  const id = `leftovers-test-${process.pid}`;
  const scratch = tempDir(t, 'run');
  const byId = leak(t, ['61'], { ...process.env, VELTRO_RUN_ID: id });
  // Started with an environment of its own, as the Linux launcher is: found by the folder it names.
  const byFolder = leak(t, ['62'], { PATH: process.env.PATH, HOME: scratch });
  const other = leak(t, ['63'], { ...process.env, VELTRO_RUN_ID: `${id}-another-run` });
  await waitFor('the processes to start', () => [byId, byFolder, other].every((c) => c.pid && running(c)));
  const r = check(id, scratch);
  assert.equal(r.status, 1, r.stdout + r.stderr);
  const named = r.stdout.split('\n').filter(Boolean);
  assert.equal(named.length, 2, r.stdout);
  assert.ok(named.some((l) => /^\[run\] left running: pid \d+ \(sleep\): sleep 61$/.test(l)), r.stdout);
  assert.ok(named.some((l) => /^\[run\] left running: pid \d+ \(sleep\): sleep 62$/.test(l)), r.stdout);
  for (const ended of [byId, byFolder]) assert.equal((await exited(ended, { timeout: 10_000 })).signal, 'SIGKILL');
  assert.ok(running(other), "another run's process is left alone");
  assert.equal(check(id, scratch).status, 0, 'nothing is left once they are ended');
});

test("after the Windows layer only Windows programs count, Wine's own services excepted; at the end every process does", async (t) => {
  const id = `leftovers-wine-${process.pid}`;
  const dir = tempDir(t, 'wine-names');
  // Stand-ins named as Wine names its processes (the name of the Windows program they run).
  const named = (name) => {
    const program = join(dir, name);
    copyFileSync('/bin/sleep', program);
    return leakProgram(t, program, ['64'], { ...process.env, VELTRO_RUN_ID: id });
  };
  const services = named('services.exe');
  const launcher = named('Veltro.exe');
  // What the layers beside the Windows one run meanwhile (a build, the fuzzers) carries the id too.
  const building = leak(t, ['65'], { ...process.env, VELTRO_RUN_ID: id });
  await waitFor('the processes to start', () => [services, launcher, building].every((c) => c.pid && running(c)));
  const windows = spawnSync(process.execPath, [CHECK, '--windows-programs', id], { encoding: 'utf8', timeout: 30_000 });
  assert.equal(windows.status, 1, windows.stdout + windows.stderr);
  assert.match(windows.stdout, /^\[run\] left running: pid \d+ \(Veltro\.exe\): /m);
  assert.equal(windows.stdout.split('\n').filter(Boolean).length, 1, windows.stdout);
  assert.equal((await exited(launcher, { timeout: 10_000 })).signal, 'SIGKILL');
  assert.ok(running(services), "Wine's service is left to the run");
  assert.ok(running(building), 'what runs beside the Windows layer is left to run');
  const strict = check(id);
  assert.equal(strict.status, 1, strict.stdout + strict.stderr);
  assert.match(strict.stdout, /\(services\.exe\)/);
  assert.match(strict.stdout, /\(sleep\): sleep 65$/m);
});

test('processes that cannot be listed fail the check and say so, instead of reading as none', (t) => {
  const r = spawnSync(process.execPath, [CHECK, 'some-run'], { encoding: 'utf8', timeout: 30_000,
    env: { ...process.env, VELTRO_PROC: join(tempDir(t, 'no-proc'), 'missing') } });
  assert.equal(r.status, 2, r.stdout + r.stderr);
  assert.match(r.stdout, /^\[run\] the processes could not be listed: ENOENT/);
});
