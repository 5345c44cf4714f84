// The state file: written atomically, "url" only once the server listens, removed on SIGTERM.
import { holdsFor, test } from '../../tests/lib/harness.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { writeFileAtomic, decodeRecord } from '../veltro-run.mjs';
import { tmpDir, startService, request, STATE_FIELDS } from '../test-lib/harness.mjs';

const RECORDER = pathToFileURL(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'test-lib', 'record-writes.mjs')).href;

test('every version of state.json is whole, and "url" comes only after listening', async (t) => {
  const home = tmpDir(t);
  const dir = path.join(home, 'veltro-launcher');
  fs.mkdirSync(dir, { recursive: true });
  const record = path.join(home, 'record.jsonl');
  const statePath = path.join(dir, 'state.json');

  // A reader that never stops while the service starts, like the launcher's watch but faster.
  const names = new Set();
  const watcher = fs.watch(dir, (_, name) => { if (name) names.add(name); });
  const reads = [];
  let reading = true;
  const reader = (async () => {
    while (reading) {
      try { reads.push(await fsp.readFile(statePath, 'utf8')); } catch { /* not there yet */ }
      await new Promise((r) => setImmediate(r));
    }
  })();

  const svc = await startService(t, {
    home, nodeArgs: ['--import', RECORDER], env: { VELTRO_TEST_RECORD: record },
  });
  // The reader goes on a little after the address is out, while no read may be torn.
  const whole = (text) => decodeRecord(text, STATE_FIELDS).error === null;
  await holdsFor('every read of state.json is whole', () => reads.every(whole), 200, { every: 20 });
  reading = false;
  await reader;
  watcher.close();

  const events = fs.readFileSync(record, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const writes = events.filter((e) => e.event === 'write');
  const listenAt = events.findIndex((e) => e.event === 'listening');
  assert.ok(writes.length >= 1, 'state.json was written');
  assert.ok(listenAt >= 0, 'the server listened');
  for (const [i, e] of events.entries()) {
    if (e.event !== 'write') continue;
    assert.equal(path.dirname(e.from), dir, 'temporary file in the same folder');
    assert.notEqual(path.basename(e.from), 'state.json');
    const { values, error } = decodeRecord(e.text, STATE_FIELDS, { pid: 0, port: 0, url: '' });
    assert.equal(error, null, e.text);
    assert.equal(values.pid, svc.child.pid);
    assert.equal(values.port, events[listenAt].port);
    if (values.url) {
      assert.ok(i > listenAt, `"url" written before the server listened: ${e.text}`);
      assert.equal(values.url, `http://127.0.0.1:${values.port}/`);
    }
  }
  assert.ok(JSON.parse(writes.at(-1).text).url, 'the last version has the url');
  assert.equal(JSON.parse(writes[0].text).url, undefined, 'the first version has no url yet');

  assert.ok(reads.length > 0, 'the reader saw the file');
  for (const text of reads) {
    assert.equal(decodeRecord(text, STATE_FIELDS).error, null, `torn read: ${JSON.stringify(text)}`);
  }
  // Each version went through a file of another name in the folder, which the watcher saw come and
  // which is gone now.
  const temporaries = new Set(writes.map((e) => path.basename(e.from)));
  for (const name of temporaries) assert.ok(names.has(name), `the temporary file ${name} was not seen: ${[...names]}`);
  assert.deepEqual(fs.readdirSync(dir).filter((n) => temporaries.has(n)), [], 'no temporary file left');

  const res = await request(`${svc.url}time-tracker/api/health`);
  assert.equal(res.status, 200);
});

test('SIGTERM removes the state file that names the service', async (t) => {
  const svc = await startService(t);
  assert.ok(fs.existsSync(svc.statePath));
  const { code } = await svc.kill('SIGTERM');
  assert.equal(code, 0);
  assert.ok(!fs.existsSync(svc.statePath));
  assert.match(fs.readFileSync(path.join(svc.home, 'veltro-launcher', 'veltro.log'), 'utf8'), /stop \(SIGTERM\)/);
});

test('SIGTERM leaves a state file that a newer service wrote', async (t) => {
  const svc = await startService(t);
  const newer = JSON.stringify({ pid: svc.child.pid + 1, port: 1, url: 'http://127.0.0.1:1/' });
  fs.writeFileSync(svc.statePath, newer);
  await svc.kill('SIGTERM');
  assert.equal(fs.readFileSync(svc.statePath, 'utf8'), newer);
});

// A rename that fails like Windows does while a reader holds the target open.
function flakyFs(codes) {
  const calls = [];
  return {
    calls,
    fsImpl: {
      open: fsp.open,
      rm: fsp.rm,
      rename: async (from, to) => {
        calls.push(from);
        const code = codes.shift();
        if (code) throw Object.assign(new Error(code), { code });
        return fsp.rename(from, to);
      },
    },
  };
}

test('atomic write retries a busy target and gives up cleanly', async (t) => {
  const cases = [
    { name: 'EPERM twice, then done', codes: ['EPERM', 'EPERM'], ok: true, renames: 3 },
    { name: 'EBUSY and EACCES, then done', codes: ['EBUSY', 'EACCES'], ok: true, renames: 3 },
    { name: 'busy for good', codes: Array(10).fill('EBUSY'), ok: false, renames: 5 },
    { name: 'other errors are not retried', codes: ['ENOENT'], ok: false, renames: 1 },
  ];
  for (const c of cases) {
    const dir = tmpDir(t);
    const file = path.join(dir, 'state.json');
    fs.writeFileSync(file, 'old');
    const { calls, fsImpl } = flakyFs([...c.codes]);
    const run = writeFileAtomic(file, 'new', { fsImpl, attempts: 5, delayMs: 1 });
    if (c.ok) await run;
    else await assert.rejects(run, c.name);
    assert.equal(calls.length, c.renames, c.name);
    assert.equal(fs.readFileSync(file, 'utf8'), c.ok ? 'new' : 'old', c.name);
    assert.deepEqual(fs.readdirSync(dir), ['state.json'], `${c.name}: temporary file removed`);
  }
});
