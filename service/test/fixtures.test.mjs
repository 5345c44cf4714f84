// The fixture services behave as their README says, since other suites rely on them.
import { exited as exitedOf, holdsFor, spawnChild, test } from '../../tests/lib/harness.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { tmpDir, childEnv, readState, request, waitFor, ROOT } from '../test-lib/harness.mjs';

const FIXTURES = path.join(ROOT, 'tests', 'fixtures', 'services');

function run(t, name, env = {}) {
  const home = tmpDir(t);
  // The fixture runs in a process group of its own; a child it starts goes with it at the end.
  const child = spawnChild(t, process.execPath, [path.join(FIXTURES, name)], { env: childEnv({ KORVI_HOME: home, ...env }) });
  let done = false;
  child.once('exit', () => { done = true; });
  const dir = path.join(home, 'veltro-launcher');
  return {
    child, home, dir, get exited() { return exitedOf(child).then((r) => r.code); }, get stderr() { return child.errText(); }, get done() { return done; },
    state: () => readState(path.join(dir, 'state.json')),
    log: () => fs.readFileSync(path.join(dir, 'veltro.log'), 'utf8'),
    withUrl: () => waitFor(`${name} state`, () => {
      const s = readState(path.join(dir, 'state.json'));
      return s?.values.url ? s.values : null;
    }),
  };
}

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
const connects = (port) => new Promise((resolve) => {
  const s = net.connect(port, '127.0.0.1', () => { s.destroy(); resolve(true); });
  s.on('error', () => resolve(false));
});

test('exit-now exits 0 at once, logs its start, writes no state', async (t) => {
  const f = run(t, 'exit-now.mjs');
  assert.equal(await f.exited, 0);
  assert.match(f.log(), /exit-now started/);
  assert.equal(f.state(), null);
});

test('exit-on-cue runs until its cue appears, then exits 0', async (t) => {
  const f = run(t, 'exit-on-cue.mjs');
  await waitFor('the start line', () => fs.existsSync(path.join(f.dir, 'veltro.log')) && /exit-on-cue started/.test(f.log()));
  await holdsFor('it runs without a cue', () => !f.done, 500);
  assert.equal(f.state(), null);
  fs.writeFileSync(path.join(f.dir, 'cue'), '');
  assert.equal(await f.exited, 0);
  assert.match(f.log(), /exit-on-cue exiting/);
});

test('stale-state names a dead pid and a closed port, then exits or stays', async (t) => {
  for (const stay of [false, true]) {
    const f = run(t, 'stale-state.mjs', stay ? { VELTRO_FIXTURE_STAY: '1' } : {});
    const s = await f.withUrl();
    assert.notEqual(s.pid, f.child.pid);
    assert.equal(alive(s.pid), false, 'pid is dead');
    assert.equal(await connects(s.port), false, 'port is closed');
    if (stay) {
      await holdsFor('the fixture stays', () => !f.done, 300);
    } else {
      assert.equal(await f.exited, 0);
    }
  }
});

test('half-state leaves a torn state file and crashes with exit code 1', async (t) => {
  const f = run(t, 'half-state.mjs');
  assert.equal(await f.exited, 1);
  assert.match(f.stderr, /crashed on purpose/);
  const s = f.state();
  assert.ok(s.error, 'the launcher would find it malformed');
  assert.deepEqual(s.values, { pid: 0, port: 0, url: '' });
});

test('with-child serves and keeps a child process of its own', async (t) => {
  const f = run(t, 'with-child.mjs');
  const s = await f.withUrl();
  assert.equal(s.pid, f.child.pid);
  assert.equal((await request(s.url)).status, 200);
  const childPid = Number(fs.readFileSync(path.join(f.dir, 'child.pid'), 'utf8'));
  t.after(() => { try { process.kill(childPid, 'SIGKILL'); } catch { /* gone */ } });
  assert.ok(alive(childPid));
  if (process.platform === 'linux') {
    const ppid = Number(fs.readFileSync(`/proc/${childPid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
    assert.equal(ppid, f.child.pid, 'a child of the service itself');
  }
});

// Run here without a controlling terminal (spawnChild starts a session of its own), as the launcher
// starts a service.
test('terminal-user finds no terminal, ignores SIGHUP, keeps a child and serves', async (t) => {
  const f = run(t, 'terminal-user.mjs');
  const s = await f.withUrl();
  assert.equal(s.pid, f.child.pid);
  assert.equal((await request(s.url)).status, 200);
  assert.equal(fs.readFileSync(path.join(f.dir, 'terminal.txt'), 'utf8'), 'none');
  const childPid = Number(fs.readFileSync(path.join(f.dir, 'child.pid'), 'utf8'));
  t.after(() => { try { process.kill(childPid, 'SIGKILL'); } catch { /* gone */ } });
  assert.ok(alive(childPid));
  process.kill(s.pid, 'SIGHUP');
  await waitFor('the SIGHUP to be logged', () => /SIGHUP ignored/.test(f.log()));
  assert.equal(f.done, false, 'still running');
});

test('session-helpers leaves a helper in its own session, then serves on its second run', async (t) => {
  const first = run(t, 'session-helpers.mjs');
  assert.equal(await first.exited, 0);
  const helper1 = Number(fs.readFileSync(path.join(first.dir, 'helper-1.pid'), 'utf8'));
  t.after(() => { try { process.kill(helper1, 'SIGKILL'); } catch {} });
  assert.ok(alive(helper1), 'the first helper outlives its service');
  assert.equal(first.state(), null);
  const second = run(t, 'session-helpers.mjs', { KORVI_HOME: first.home });
  const s = await waitFor('the second run\'s state', () => {
    const read = readState(path.join(first.dir, 'state.json'));
    return read?.values.url ? read.values : null;
  });
  assert.equal(s.pid, second.child.pid);
  const helper2 = Number(fs.readFileSync(path.join(first.dir, 'helper-2.pid'), 'utf8'));
  t.after(() => { try { process.kill(helper2, 'SIGKILL'); } catch {} });
  // A session of its own: it leads its group, apart from the service's.
  const group = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[2]);
  assert.equal(group(helper2), helper2);
  assert.notEqual(group(helper2), group(second.child.pid));
  assert.equal((await request(s.url)).status, 200);
});
