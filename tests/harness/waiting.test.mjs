// The suites' waits end at once on a stop condition and never wait without a bound.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Scope, exited, spawnChild, tempDir, test, waitFor } from '../lib/harness.mjs';

test('a vital process that ends ends every wait at once, with its name', async (t) => {
  const scope = new Scope();
  t.after(() => scope.close());
  const server = spawnChild(scope, 'sleep', ['0.3'], { vital: 'the stand-in server' });
  const started = Date.now();
  await assert.rejects(waitFor('something that never comes', () => false, { timeout: 20_000 }),
    /^Error: the stand-in server ended \(exit code 0\) while waiting for something that never comes/);
  assert.ok(Date.now() - started < 5000, `gave up after ${Date.now() - started} ms`);
  await scope.close();
  // Once its scope has ended it, it is no reason to stop.
  assert.equal(await waitFor('a condition that holds', () => 'yes'), 'yes');
  assert.equal(server.exitCode, 0);
});

test('a stop condition ends a wait at once with its reason; a condition met first still wins', async (t) => {
  const started = Date.now();
  await assert.rejects(waitFor('the window', () => null, { timeout: 20_000, stop: () => 'the program ended' }),
    /^Error: the program ended while waiting for the window/);
  assert.ok(Date.now() - started < 5000);
  assert.equal(await waitFor('the end', () => 'ended', { stop: () => 'the program ended' }), 'ended');
});

test('waiting for a process to end is bounded and names the process', async (t) => {
  const child = spawnChild(t, 'sleep', ['30']);
  await assert.rejects(exited(child, { timeout: 300 }), /^Error: sleep \(pid \d+\) did not end within 0\.3 s$/);
  child.kill('SIGTERM');
  assert.equal((await exited(child)).signal, 'SIGTERM');
});

test('a file whose tests\' limits sum to its own limit or more fails at its first test and says so', (t) => {
  const suite = join(tempDir(t, 'limits'), 'limits.test.mjs');
  writeFileSync(suite, `import { test } from ${JSON.stringify(new URL('../lib/harness.mjs', import.meta.url).href)};\n` +
    "test('one', { timeout: 1000 }, () => {});\ntest('two', { timeout: 1500 }, () => {});\n");
  // A run of its own: without the runner's mark in the environment, which would make it skip the file.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const run = (limit) => spawnSync(process.execPath, ['--test', '--test-reporter=spec', suite],
    { encoding: 'utf8', timeout: 60_000, env: { ...env, VELTRO_SUITE_LIMIT_S: String(limit) } });
  const over = run(2.5);
  assert.equal(over.status, 1, over.stdout + over.stderr);
  assert.match(over.stdout, /the limits of this file's tests sum to 2\.5 s, not less than the file's 2\.5 s/);
  assert.equal(run(3).status, 0);
});

test('inside a wait, a fault fails at once with its message, while "not yet" is waited out', async (t) => {
  for (const [what, fault, message] of [
    ['a failed assertion', () => assert.equal(1, 2), /^while waiting for the check: Expected values to be strictly equal/],
    ['a name that does not exist', () => notDefinedAnywhere, /^while waiting for the check: notDefinedAnywhere is not defined/],
    ['a property of nothing', () => undefined.field, /^while waiting for the check: Cannot read properties of undefined/],
  ]) {
    const started = Date.now();
    await assert.rejects(waitFor('the check', fault, { timeout: 20_000 }), (e) => message.test(e.message), what);
    assert.ok(Date.now() - started < 5000, `${what}: gave up after ${Date.now() - started} ms`);
  }
  // Not yet: a file not there, half-written JSON, a refused connection (fetch's TypeError).
  let calls = 0;
  const notYet = [() => readFileSync('/nonexistent/file'), () => JSON.parse('{"half'),
    () => { throw new TypeError('fetch failed'); }];
  assert.equal(await waitFor('it to come', () => (calls < notYet.length ? notYet[calls++]() : 'came'), { every: 10 }), 'came');
  await assert.rejects(waitFor('a file', () => readFileSync('/nonexistent/file'), { timeout: 300, every: 50 }),
    /^Error: timed out after 0\.3 s waiting for a file \(last seen: ENOENT/);
});
