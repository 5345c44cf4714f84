// Veltro's start-up under Wine: one instance per session, and what a second start does. Each test
// has its own X server and Wine session, in which a first launcher already runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from '../lib/harness.mjs';
import { earlierService, httpPeer, infoBox, makeInstall, recorderAs, wineAvailable, wineSession, winPath } from './tray-lib.mjs';

const skip = !wineAvailable() && 'wine or dist/windows/Veltro.exe missing (run ./run build)';
const LIMIT = { skip, timeout: 300_000 };

// A Wine session whose first launcher adopts a service of its install that already answers and opens
// nothing (--autostart), so that every start after it is a second instance.
async function withFirstLauncher(t) {
  const wine = await wineSession(t);
  const peer = await httpPeer(t);
  const first = makeInstall(t);
  await earlierService(wine, first, peer.port);
  wine.start(first.exe, ['--autostart'], { env: first.env });
  await waitFor('the first launcher to show its tray window', async () =>
    (await wine.windows()).includes('"class":"VeltroTrayWindow"'), { timeout: 60_000, every: 300 });
  return wine;
}

test('a second start opens the page in Edge with exactly three arguments and its own profile', LIMIT, async (t) => {
  const wine = await withFirstLauncher(t);
  const i = makeInstall(t);
  const url = 'http://127.0.0.1:9/a b?q="x y"&z=\\\\ --evil';
  i.writeState({ pid: 1, port: 9, url });
  const pf86 = i.installEdge();
  const local = join(i.dir, 'local');
  const second = wine.startWithWinEnv(i.exe, [], { 'ProgramFiles(x86)': winPath(pf86), LOCALAPPDATA: winPath(local) },
    { env: i.env });
  assert.equal(await second.exited, 0);
  const rec = await waitFor('the browser to be started', () => i.records()[0]);
  assert.equal(rec.exe, winPath(join(pf86, 'Microsoft', 'Edge', 'Application', 'msedge.exe')));
  assert.deepEqual(rec.args, [`--app=${url}`, `--user-data-dir=${winPath(local)}\\Veltro\\EdgeProfile`, '--no-first-run']);
  assert.equal(i.records().length, 1);
});

test('a second start without an address asks the user to wait', LIMIT, async (t) => {
  const wine = await withFirstLauncher(t);
  const i = makeInstall(t);
  i.writeState({ pid: 1, port: 9 });
  const second = wine.start(i.exe, [], { env: i.env });
  const box = await wine.takeBox('Veltro');
  assert.deepEqual(box, infoBox('Veltro', 'Veltro 还在启动中，请稍候再点「打开」。'));
  assert.equal(await second.exited, 0);
  assert.deepEqual(i.records(), []);
});

test('a second start with --autostart ends at once and shows nothing', LIMIT, async (t) => {
  const wine = await withFirstLauncher(t);
  const i = makeInstall(t);
  i.writeState({ pid: 1, port: 9, url: 'http://127.0.0.1:9/' });
  const pf86 = i.installEdge();
  const second = wine.startWithWinEnv(i.exe, ['x', '--AutoStart'], { 'ProgramFiles(x86)': winPath(pf86) }, { env: i.env });
  assert.equal(await second.exited, 0);
  assert.deepEqual(await wine.openBoxes(), []);
  assert.deepEqual(i.records(), []);
});

test('brand.json names the boxes and the browser profile', LIMIT, async (t) => {
  const wine = await withFirstLauncher(t);
  const i = makeInstall(t, { brand: JSON.stringify({ productName: 'Acme 计时' }) });
  i.writeState({ pid: 1, port: 9 });
  const second = wine.start(i.exe, [], { env: i.env });
  assert.deepEqual(await wine.takeBox('Acme 计时'), infoBox('Acme 计时', 'Acme 计时 还在启动中，请稍候再点「打开」。'));
  assert.equal(await second.exited, 0);

  i.writeState({ pid: 1, port: 9, url: 'http://127.0.0.1:9/' });
  const local = join(i.dir, 'local');
  const pf86 = i.installEdge();
  const third = wine.startWithWinEnv(i.exe, [], { 'ProgramFiles(x86)': winPath(pf86), LOCALAPPDATA: winPath(local) },
    { env: i.env });
  assert.equal(await third.exited, 0);
  const rec = await waitFor('the browser to be started', () => i.records()[0]);
  assert.equal(rec.args[1], `--user-data-dir=${winPath(local)}\\Acme 计时\\EdgeProfile`);
});

test('without Edge anywhere the address goes to rundll32 found through PATH', LIMIT, async (t) => {
  const wine = await withFirstLauncher(t);
  const i = makeInstall(t);
  const url = 'http://127.0.0.1:9/page';
  i.writeState({ pid: 1, port: 9, url });
  const bin = join(i.dir, 'bin');
  recorderAs(bin, 'rundll32.exe');
  const empty = join(i.dir, 'empty');
  mkdirSync(empty);
  const second = wine.startWithWinEnv(i.exe, [],
    { 'ProgramFiles(x86)': winPath(empty), ProgramFiles: winPath(empty), LOCALAPPDATA: winPath(empty) },
    { env: { ...i.env, WINEPATH: winPath(bin) } });
  assert.equal(await second.exited, 0);
  const rec = await waitFor('rundll32 to be started', () => i.records()[0]);
  assert.equal(rec.exe.toLowerCase(), winPath(join(bin, 'rundll32.exe')).toLowerCase());
  assert.deepEqual(rec.args, ['url.dll,FileProtocolHandler', url]);
});

test('only web addresses are opened: an address without a scheme, paths, file:, javascript: and commands reach no browser', LIMIT, async (t) => {
  const wine = await withFirstLauncher(t);
  const i = makeInstall(t);
  const pf86 = i.installEdge();
  const bin = join(i.dir, 'bin');
  recorderAs(bin, 'rundll32.exe');
  const empty = join(i.dir, 'empty');
  mkdirSync(empty);
  // With Edge, and without it (then rundll32 would hand the address to the default handler).
  const setups = {
    Edge: { winEnv: { 'ProgramFiles(x86)': winPath(pf86) }, env: i.env },
    rundll32: {
      winEnv: { 'ProgramFiles(x86)': winPath(empty), ProgramFiles: winPath(empty), LOCALAPPDATA: winPath(empty) },
      env: { ...i.env, WINEPATH: winPath(bin) },
    },
  };
  for (const url of ['127.0.0.1:5173/', 'C:\\Windows\\notepad.exe', 'file:///C:/x', '\\\\host\\share', 'javascript:alert(1)', 'notepad']) {
    for (const [name, setup] of Object.entries(setups)) {
      i.writeState({ pid: 1, port: 9, url });
      const second = wine.startWithWinEnv(i.exe, [], setup.winEnv, { env: setup.env });
      assert.deepEqual(await wine.takeBox('Veltro'), infoBox('Veltro', `Veltro 后台服务给出的页面地址无法打开：\n${url}`),
        `${url} (${name})`);
      assert.equal(await second.exited, 0);
      assert.deepEqual(i.records(), [], `${url} (${name}) started nothing`);
    }
  }
});

test('the browser profile is absolute when LOCALAPPDATA is unset or empty', LIMIT, async (t) => {
  const wine = await withFirstLauncher(t);
  const i = makeInstall(t);
  i.writeState({ pid: 1, port: 9, url: 'http://127.0.0.1:9/' });
  const pf86 = i.installEdge();
  const user = process.env.USER ?? 'root';
  for (const local of [null, '']) {
    const second = wine.startWithWinEnv(i.exe, [], { 'ProgramFiles(x86)': winPath(pf86), LOCALAPPDATA: local },
      { env: i.env });
    assert.equal(await second.exited, 0);
    const rec = await waitFor('the browser to be started', () => i.records()[local === null ? 0 : 1]);
    // The user's Local AppData folder, as Wine has it.
    assert.equal(rec.args[1], `--user-data-dir=C:\\users\\${user}\\AppData\\Local\\Veltro\\EdgeProfile`,
      `LOCALAPPDATA ${local === null ? 'unset' : 'empty'}`);
  }
});
