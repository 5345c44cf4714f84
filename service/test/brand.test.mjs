// The launcher's rules as the service applies them: JSON decoding, brand.json, the data home.
import { test } from '../../tests/lib/harness.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  decodeRecord, loadBrand, dataHome, brandDefaults, servicePaths,
} from '../veltro-run.mjs';
import { tmpDir, startService, readState } from '../test-lib/harness.mjs';
import { brandCases } from '../../tests/data/brand-cases.mjs';

const DEF = brandDefaults();
const brandFrom = (bytes) => loadBrand('/opt/app/Veltro', 'linux', () => {
  if (bytes === null) throw Object.assign(new Error('missing'), { code: 'ENOENT' });
  return bytes;
});

// The table of brand.json cases that the launcher's unit tests and the fuzz seeds read too.
test('brand.json decoding follows the launcher JSON rules: the shared table of cases', () => {
  const cases = brandCases();
  assert.ok(cases.length > 0, 'the table was read');
  for (const c of cases) {
    const error = c.service?.error ?? c.error;
    const { brand, error: reported } = brandFrom(c.bytes);
    assert.deepEqual(brand, error ? DEF : { ...DEF, ...c.applies }, c.name);
    assert.equal(reported !== null, error, c.name);
  }
  // No file at all: the defaults, and no error.
  assert.deepEqual(brandFrom(null), { brand: DEF, file: '/opt/app/resources/brand.json', error: null });
});

test('decoding reports errors where the launcher does', () => {
  const fields = [{ name: 'productName', type: 'string' }];
  const cases = [
    ['null', false], ['{}', false], ['{"productName":null}', false], ['{"other":5}', false],
    ['[]', true], ['5', true], ['{"productName":5}', true], ['{', true], ['', true],
  ];
  for (const [text, isError] of cases) {
    assert.equal(decodeRecord(text, fields).error !== null, isError, text);
  }
});

test('keys fold by Unicode simple case folding (long s, Kelvin sign)', () => {
  const fields = [{ name: 'skin', type: 'string' }];
  const cases = [
    ['{"skin":"a"}', 'a'], ['{"SKIN":"a"}', 'a'], ['{"\u017fkin":"a"}', 'a'], ['{"s\u212ain":"a"}', 'a'],
    ['{"\u017f\u212aIN":"a"}', 'a'], ['{"skins":"a"}', undefined], ['{"ski":"a"}', undefined],
    ['{"s\u0130n":"a"}', undefined],
  ];
  for (const [text, want] of cases) {
    const { values, error } = decodeRecord(text, fields);
    assert.equal(error, null, text);
    assert.equal(values.skin, want, text);
  }
});

test('integer fields take only 64-bit integers', () => {
  const fields = [{ name: 'port', type: 'int' }, { name: 'url', type: 'string' }];
  const cases = [
    ['{"port":8080,"url":"u"}', 8080, false], ['{"port":-1,"url":"u"}', -1, false],
    ['{"port":"8080","url":"u"}', 0, true], ['{"port":80.0,"url":"u"}', 0, true],
    ['{"port":8e3,"url":"u"}', 0, true], ['{"port":true,"url":"u"}', 0, true],
    ['{"port":9223372036854775807,"url":"u"}', Number(2n ** 63n - 1n), false],
    ['{"port":9223372036854775808,"url":"u"}', 0, true],
    ['{"port":-9223372036854775809,"url":"u"}', 0, true],
    ['{"PORT":1,"URL":"u"}', 1, false],
  ];
  for (const [text, port, isError] of cases) {
    const { values, error } = decodeRecord(text, fields, { port: 0, url: '' });
    assert.equal(values.port, port, text);
    assert.equal(values.url, 'u', `${text}: the other field is still assigned`);
    assert.equal(error !== null, isError, text);
  }
});

test('data home: KORVI_HOME verbatim, else the profile joined with dataDirName', () => {
  const acme = { ...DEF, dataDirName: '.acme' };
  const cases = [
    ['win32', { KORVI_HOME: 'D:\\data' }, DEF, 'D:\\data'],
    ['win32', { KORVI_HOME: 'D:\\data\\', USERPROFILE: 'C:\\Users\\li' }, acme, 'D:\\data\\'],
    ['win32', { KORVI_HOME: '', USERPROFILE: 'C:\\Users\\li' }, DEF, 'C:\\Users\\li\\.veltro-client'],
    ['win32', { USERPROFILE: 'C:\\Users\\li', HOME: '/home/li' }, acme, 'C:\\Users\\li\\.acme'],
    ['win32', { USERPROFILE: 'C:\\Users\\li\\\\' }, DEF, 'C:\\Users\\li\\.veltro-client'],
    ['win32', {}, DEF, '.veltro-client'],
    ['linux', { HOME: '/home/li', USERPROFILE: 'C:\\Users\\li' }, DEF, '/home/li/.veltro-client'],
    ['linux', { HOME: '/home/li' }, { ...DEF, dataDirName: 'a/../b' }, '/home/li/b'],
    ['linux', { KORVI_HOME: 'rel/dir', HOME: '/home/li' }, DEF, 'rel/dir'],
    ['linux', { KORVI_HOME: '', HOME: '/home/li' }, acme, '/home/li/.acme'],
  ];
  for (const [platform, env, brand, want] of cases) {
    assert.equal(dataHome(env, brand, platform), want, `${platform} ${JSON.stringify(env)}`);
  }
});

test('brand.json is looked up in "resources" beside VELTRO_APP', () => {
  const seen = [];
  const read = (f) => { seen.push(f); throw new Error('missing'); };
  loadBrand('C:\\Program Files\\Veltro\\Veltro.exe', 'win32', read);
  loadBrand('/opt/veltro/Veltro', 'linux', read);
  assert.equal(loadBrand('', 'linux', read).file, null);
  assert.deepEqual(seen, ['C:\\Program Files\\Veltro\\resources\\brand.json', '/opt/veltro/resources/brand.json']);
});

test('the service puts its files where brand.json and HOME say', async (t) => {
  const root = tmpDir(t);
  const app = path.join(root, 'app', 'Veltro');
  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(root, 'app', 'resources'), { recursive: true });
  fs.mkdirSync(home);
  fs.writeFileSync(path.join(root, 'app', 'resources', 'brand.json'),
    '{"dataDirName":".acme","LOGFILENAME":"acme.log","productName":"Acme"}');
  const env = { VELTRO_APP: app, HOME: home, KORVI_HOME: '' };
  const want = servicePaths({ ...env }, 'linux');
  assert.equal(want.statePath, path.join(home, '.acme', 'veltro-launcher', 'state.json'));

  const svc = await startService(t, { statePath: want.statePath, env });
  assert.equal(readState(want.statePath).values.pid, svc.child.pid);
  const log = fs.readFileSync(path.join(home, '.acme', 'veltro-launcher', 'acme.log'), 'utf8');
  assert.match(log, /start Acme service/);
  assert.ok(!fs.existsSync(path.join(home, '.veltro-client')), 'default folder left alone');
});

test('a brand.json with one bad key is ignored as a whole by the service', async (t) => {
  const root = tmpDir(t);
  fs.mkdirSync(path.join(root, 'resources'));
  fs.mkdirSync(path.join(root, 'home'));
  fs.writeFileSync(path.join(root, 'resources', 'brand.json'), '{"dataDirName":".acme","winMutex":1}');
  const home = path.join(root, 'home');
  const dir = path.join(home, '.veltro-client', 'veltro-launcher');
  const svc = await startService(t, {
    statePath: path.join(dir, 'state.json'), env: { VELTRO_APP: path.join(root, 'Veltro'), HOME: home },
  });
  assert.equal(readState(path.join(dir, 'state.json')).values.pid, svc.child.pid);
  assert.match(fs.readFileSync(path.join(dir, 'veltro.log'), 'utf8'), /brand\.json ignored: winMutex/);
  assert.ok(!fs.existsSync(path.join(home, '.acme')));
});
