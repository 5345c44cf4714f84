// The tracker's state survives a hard kill and a restart; a broken store does not stop the start.
import { test } from '../../tests/lib/harness.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startService, request, postJson, tmpDir } from '../test-lib/harness.mjs';

const api = (svc, p) => `${svc.url}time-tracker/api/${p}`;

test('running timer and entries survive SIGKILL and restart', async (t) => {
  const home = tmpDir(t);
  let svc = await startService(t, { home });
  const started = (await postJson(api(svc, 'timer/start'), { note: '第一段' })).json.running;
  // Killed right after the answer: what was answered must be on disk already.
  assert.equal((await svc.kill('SIGKILL')).signal, 'SIGKILL');

  svc = await startService(t, { home });
  let view = (await request(api(svc, 'timer'))).json;
  assert.deepEqual(view.running, started);
  const stopped = (await postJson(api(svc, 'timer/stop'), {})).json.stopped;
  await postJson(api(svc, 'timer/start'), { note: '第二段' });
  const second = (await request(api(svc, 'timer'))).json.running;
  await svc.kill('SIGKILL');

  svc = await startService(t, { home });
  view = (await request(api(svc, 'timer'))).json;
  assert.deepEqual(view.entries, [stopped]);
  assert.deepEqual(view.running, second);
  assert.equal((await request(api(svc, 'health'))).status, 200);
});

test('a restart after SIGKILL rewrites the stale state file with its own pid and port', async (t) => {
  const home = tmpDir(t);
  const first = await startService(t, { home });
  await first.kill('SIGKILL');
  // The dead service's file is still there; the harness waits for the new pid in it.
  const second = await startService(t, { home });
  assert.notEqual(second.state.pid, first.state.pid);
  assert.equal((await request(`${second.url}time-tracker/api/health`)).status, 200);
});

test('a broken store is moved aside and the service starts empty', async (t) => {
  const cases = ['{"entries": [', '[]', '{"running": null}', ''];
  for (const text of cases) {
    const home = tmpDir(t);
    fs.writeFileSync(path.join(home, 'time-tracker.json'), text);
    const svc = await startService(t, { home });
    const view = (await request(api(svc, 'timer'))).json;
    assert.equal(view.running, null, text);
    assert.deepEqual(view.entries, [], text);
    const aside = fs.readdirSync(home).filter((n) => n.startsWith('time-tracker.json.broken-'));
    assert.equal(aside.length, 1, text);
    assert.equal(fs.readFileSync(path.join(home, aside[0]), 'utf8'), text, 'kept as it was');
    assert.equal((await postJson(api(svc, 'timer/start'), {})).status, 200, text);
    await svc.kill('SIGKILL');
  }
});
