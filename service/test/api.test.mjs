// The HTTP side: pages, health, the timer API, float events, 4xx answers, HTTPS and --port.
import { test } from '../../tests/lib/harness.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { startService, request, postJson, tmpDir, childEnv, SCRIPT } from '../test-lib/harness.mjs';

const api = (svc, p) => `${svc.url}time-tracker/api/${p}`;

test('pages and health', async (t) => {
  const svc = await startService(t);
  const health = await request(api(svc, 'health'));
  assert.equal(health.status, 200);
  assert.deepEqual(health.json, { status: 'ok' });
  assert.match(health.headers['cache-control'], /no-store/);

  const main = await request(svc.url);
  assert.equal(main.status, 200);
  assert.match(main.headers['content-type'], /^text\/html; charset=utf-8/);
  for (const text of ['开始计时', '今日记录', '悬浮窗', 'KorviTimeFloat --url']) assert.ok(main.text.includes(text), text);

  const float = await request(`${svc.url}time-tracker/float`);
  assert.equal(float.status, 200);
  assert.ok(float.text.includes('window.__ttPick'));
  assert.ok(float.text.includes('messageHandlers'));
  // Self-contained: nothing from outside the service.
  for (const page of [main.text, float.text]) assert.doesNotMatch(page, /(src|href)=["']?(https?:)?\/\//);

  const head = await request(svc.url, { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.text, '');
  // The health path takes no query in the window's probe, but a cache-buster must not hurt.
  assert.equal((await request(`${api(svc, 'health')}?x=1`)).status, 200);
});

test('timer: start, running, stop, today\'s entries', async (t) => {
  const svc = await startService(t);
  let r = await request(api(svc, 'timer'));
  assert.equal(r.status, 200);
  assert.equal(r.json.running, null);
  assert.deepEqual(r.json.entries, []);

  r = await postJson(api(svc, 'timer/start'), { note: '  写周报 ' });
  assert.equal(r.status, 200);
  assert.equal(r.json.running.note, '写周报');
  const started = r.json.running;

  r = await request(api(svc, 'timer'));
  assert.deepEqual(r.json.running, started);

  r = await request(api(svc, 'timer/stop'), { method: 'POST' }); // an empty body is fine
  assert.equal(r.status, 200);
  assert.equal(r.json.running, null);
  assert.equal(r.json.stopped.id, started.id);
  assert.equal(r.json.entries.length, 1);
  const [e] = r.json.entries;
  assert.equal(e.note, '写周报');
  assert.ok(Date.parse(e.end) >= Date.parse(e.start));
  assert.equal(r.json.totalMs, Date.parse(e.end) - Date.parse(e.start));

  await postJson(api(svc, 'timer/start'), {});
  await postJson(api(svc, 'timer/stop'), {});
  r = await request(api(svc, 'timer'));
  assert.equal(r.json.entries.length, 2);
  assert.equal(r.json.entries[1].note, '');
});

test('bad requests get a clear 4xx and change nothing', async (t) => {
  const svc = await startService(t);
  const store = path.join(svc.home, 'time-tracker.json');
  await postJson(api(svc, 'timer/start'), { note: 'a' });
  await postJson(api(svc, 'timer/stop'), {});
  await postJson(api(svc, 'timer/start'), { note: 'b' });

  const json = { 'Content-Type': 'application/json' };
  const big = JSON.stringify({ note: 'x'.repeat(20 * 1024) });
  const cases = [
    ['GET', '/nope', {}, undefined, 404, 'not_found'],
    ['GET', '/time-tracker/api/nope', {}, undefined, 404, 'not_found'],
    ['GET', '/time-tracker/api/health/', {}, undefined, 404, 'not_found'],
    ['DELETE', '/time-tracker/api/timer', {}, undefined, 405, 'bad_method'],
    ['GET', '/time-tracker/api/timer/stop', {}, undefined, 405, 'bad_method'],
    ['POST', '/time-tracker/api/health', json, '{}', 405, 'bad_method'],
    ['POST', '/', json, '{}', 405, 'bad_method'],
    ['POST', '/time-tracker/api/timer/stop', json, '{"a":', 400, 'bad_json'],
    ['POST', '/time-tracker/api/timer/stop', json, '[]', 400, 'bad_body'],
    ['POST', '/time-tracker/api/timer/stop', json, 'null', 400, 'bad_body'],
    ['POST', '/time-tracker/api/timer/start', json, '{"note":5}', 400, 'bad_note'],
    ['POST', '/time-tracker/api/timer/start', json, JSON.stringify({ note: 'n'.repeat(201) }), 400, 'bad_note'],
    ['POST', '/time-tracker/api/timer/stop', { 'Content-Type': 'text/plain' }, '{}', 415, 'unsupported_type'],
    ['POST', '/time-tracker/api/timer/stop', json, big, 413, 'too_large'],
    ['POST', '/time-tracker/api/timer/stop', { ...json, 'Transfer-Encoding': 'chunked' }, big, 413, 'too_large'],
    ['POST', '/time-tracker/api/timer/start', json, '{}', 409, 'already_running'],
    ['GET', '/time-tracker/api/timer', { Host: 'evil.example' }, undefined, 403, 'bad_host'],
    ['POST', '/time-tracker/api/timer/stop', { ...json, Origin: 'http://evil.example' }, '{}', 403, 'bad_origin'],
    ['POST', '/time-tracker/api/float-events', json, 'nope', 400, 'bad_json'],
  ];
  const snapshot = async () => {
    const v = (await request(api(svc, 'timer'))).json;
    return { running: v.running, entries: v.entries, file: fs.readFileSync(store, 'utf8') };
  };
  const before = await snapshot();
  assert.equal(before.running.note, 'b');
  for (const [method, p, headers, body, status, code] of cases) {
    const name = `${method} ${p} ${JSON.stringify(headers)} ${String(body).slice(0, 20)}`;
    const r = await request(new URL(p, svc.url).href, { method, headers, body });
    assert.equal(r.status, status, name);
    assert.equal(r.json?.error, code, name);
    assert.ok(typeof r.json?.message === 'string' && r.json.message.length > 0, name);
    if (status === 405) assert.ok(r.headers.allow, `${name}: Allow header`);
    assert.deepEqual(await snapshot(), before, `${name} changed the state`);
  }
  assert.equal((await request(`${api(svc, 'float-events')}`)).json.events.length, 0);

  await postJson(api(svc, 'timer/stop'), {});
  const r = await postJson(api(svc, 'timer/stop'), {});
  assert.equal(r.status, 409);
  assert.equal(r.json.error, 'not_running');
  assert.equal((await request(api(svc, 'health'))).status, 200, 'still healthy after all that');
});

test('a malformed request line is refused without harm', async (t) => {
  const svc = await startService(t);
  const answer = await new Promise((resolve, reject) => {
    const s = net.connect(svc.state.port, '127.0.0.1', () => s.end('BLAH\r\n\r\n'));
    let text = '';
    s.on('data', (d) => { text += d; });
    s.on('end', () => resolve(text));
    s.on('error', reject);
  });
  assert.match(answer, /^HTTP\/1\.1 400/);
  assert.equal((await request(api(svc, 'health'))).status, 200);
});

test('float events are kept in order, filtered by seq, and cleared', async (t) => {
  const svc = await startService(t);
  const url = api(svc, 'float-events');
  const a = await postJson(url, { kind: 'sent', msg: { type: 'resize', width: 360, height: 56 } });
  const b = await postJson(url, { kind: 'pick', answer: 'up', seq: 999 });
  assert.equal(a.status, 201);
  assert.equal(b.json.seq, a.json.seq + 1, 'the service numbers events, not the page');
  let r = await request(url);
  assert.deepEqual(r.json.events.map((e) => e.kind), ['sent', 'pick']);
  assert.deepEqual(r.json.events[0].msg, { type: 'resize', width: 360, height: 56 });
  r = await request(`${url}?since=${a.json.seq}`);
  assert.deepEqual(r.json.events.map((e) => e.answer), ['up']);
  assert.equal((await request(url, { method: 'DELETE' })).status, 204);
  assert.deepEqual((await request(url)).json.events, []);
});

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const hasOpenssl = spawnSync('openssl', ['version'], { timeout: 30_000 }).status === 0;

test('HTTPS with a test certificate on a chosen port', { needs: !hasOpenssl && 'openssl is not installed (./run setup installs it)' }, async (t) => {
  const dir = tmpDir(t);
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  const gen = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'], { encoding: 'utf8', timeout: 60_000 });
  assert.equal(gen.status, 0, gen.stderr);

  const port = await freePort();
  const svc = await startService(t, { args: ['--port', String(port), '--tls-cert', cert, '--tls-key', key] });
  assert.equal(svc.state.port, port);
  assert.equal(svc.url, `https://127.0.0.1:${port}/`);
  const ca = fs.readFileSync(cert);
  const r = await request(`${svc.url}time-tracker/api/health`, { ca });
  assert.equal(r.status, 200);
  assert.equal((await request(`${svc.url}time-tracker/float`, { ca })).status, 200);
  await assert.rejects(request(`http://127.0.0.1:${port}/time-tracker/api/health`, { timeoutMs: 2000 }));

  // The same through the environment.
  const port2 = await freePort();
  const svc2 = await startService(t, { env: { VELTRO_PORT: String(port2), VELTRO_TLS_CERT: cert, VELTRO_TLS_KEY: key } });
  assert.equal(svc2.url, `https://127.0.0.1:${port2}/`);
  assert.equal((await request(`${svc2.url}time-tracker/api/health`, { ca })).status, 200);
});

test('bad options and a taken port end the start with exit code 1 and no url', async (t) => {
  const taken = net.createServer();
  await new Promise((r) => taken.listen(0, '127.0.0.1', r));
  t.after(() => taken.close());
  const cases = [
    [['--port', 'abc'], /bad port/],
    [['--port', '70000'], /bad port/],
    [['--tls-cert', '/nonexistent.pem'], /both a certificate and a key/],
    [['--what'], /unknown argument/],
    [['--port', String(taken.address().port)], /EADDRINUSE/],
  ];
  for (const [args, why] of cases) {
    const home = tmpDir(t);
    const child = spawn(process.execPath, [SCRIPT, ...args], { env: childEnv({ KORVI_HOME: home }) });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const code = await new Promise((r) => child.on('exit', r));
    assert.equal(code, 1, args.join(' '));
    assert.match(err, why);
    const state = path.join(home, 'veltro-launcher', 'state.json');
    assert.ok(!fs.existsSync(state) || !JSON.parse(fs.readFileSync(state, 'utf8')).url, args.join(' '));
    assert.match(fs.readFileSync(path.join(home, 'veltro-launcher', 'veltro.log'), 'utf8'), /start failed/);
  }
});
