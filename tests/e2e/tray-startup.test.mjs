// Veltro's start-up under Wine: one instance per session, and what a second start does. One Wine
// session (its own X server, Wine server and system processes) for the table of cases, in which a
// first launcher runs throughout; each case is a second start with an install of its own.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, holdsFor, Scope, stopChild, test, waitFor } from '../lib/harness.mjs';
import {
  assertDistCurrent, earlierService, httpPeer, infoBox, makeInstall, recorderAs, wineAvailable, wineSession, winPath,
} from './tray-lib.mjs';

const needs = !wineAvailable() && 'wine or dist/windows/Veltro.exe missing (run ./run build)';
const LIMIT = { needs, timeout: 60_000 };
const WAIT_BOX = 'Veltro 还在启动中，请稍候再点「打开」。';
// How long "nothing" must last after a start has ended: longer than a program the launcher starts
// takes to run under Wine on a loaded machine.
const NOTHING_COMES_MS = 4000;

const scope = new Scope();
let wine;
// The first launcher adopts a service of its install that already answers and opens nothing
// (--autostart), so that every start after it is a second instance.
before(async () => {
  if (needs) return;
  assertDistCurrent(); // a suite of this build's launcher: dist/ must be its copy
  wine = await wineSession(scope);
  const peer = await httpPeer(scope);
  const first = makeInstall(scope);
  await earlierService(wine, first, peer.port);
  const launcher = wine.start(first.exe, ['--autostart'], { env: first.env });
  scope.keepAlive(launcher, 'the first launcher');
  await waitFor('the first launcher to show its tray window', async () =>
    (await wine.windows()).includes('"class":"VeltroTrayWindow"'), { timeout: 60_000, every: 300 });
}, { timeout: 240_000 });
after(() => scope.close());

// A second start of install `i` with `args`; `winEnv` as Wine would otherwise override it. The
// process is ended with the test, whatever happens.
function secondStart(t, i, { args = [], winEnv = {}, env = {} } = {}) {
  const child = wine.startWithWinEnv(i.exe, args, winEnv, { env: { ...i.env, ...env } });
  t.after(() => stopChild(child, 'SIGKILL'));
  return child;
}

// What a start finds: Edge under a test "ProgramFiles(x86)", or no Edge anywhere and a recording
// rundll32 first on PATH.
function withEdge(i, extra = {}) {
  return { winEnv: { 'ProgramFiles(x86)': winPath(i.installEdge()), ...extra } };
}
function withoutEdge(i) {
  const bin = join(i.dir, 'bin');
  recorderAs(bin, 'rundll32.exe');
  const empty = join(i.dir, 'empty');
  mkdirSync(empty, { recursive: true });
  return {
    winEnv: { 'ProgramFiles(x86)': winPath(empty), ProgramFiles: winPath(empty), LOCALAPPDATA: winPath(empty) },
    env: { WINEPATH: winPath(bin) },
  };
}

const user = process.env.USER ?? 'root';
const edgeArgs = (url, profile) => [`--app=${url}`, `--user-data-dir=${profile}`, '--no-first-run'];

// name; the brand.json text; the state file's address (none: no url); the start's arguments and
// setting; then either the box it must show, or the one program it must start and with what.
const cases = [
  {
    name: 'opens the page in Edge with exactly three arguments and its own profile',
    url: 'http://127.0.0.1:9/a b?q="x y"&z=\\\\ --evil',
    setting: (i) => withEdge(i, { LOCALAPPDATA: winPath(join(i.dir, 'local')) }),
    starts: (i, url) => ({ exe: winPath(join(i.dir, 'pf86', 'Microsoft', 'Edge', 'Application', 'msedge.exe')),
      args: edgeArgs(url, `${winPath(join(i.dir, 'local'))}\\Veltro\\EdgeProfile`) }),
  },
  { name: 'without an address asks the user to wait', url: null, box: ['Veltro', WAIT_BOX] },
  {
    name: 'with --autostart (any case, any position) ends at once and shows nothing',
    url: 'http://127.0.0.1:9/', args: ['x', '--AutoStart'], setting: (i) => withEdge(i), box: null,
  },
  {
    name: 'with a productName in brand.json names the box after it', brand: { productName: 'Acme 计时' }, url: null,
    box: ['Acme 计时', 'Acme 计时 还在启动中，请稍候再点「打开」。'],
  },
  {
    name: 'with a productName in brand.json names the browser profile after it', brand: { productName: 'Acme 计时' },
    url: 'http://127.0.0.1:9/', setting: (i) => withEdge(i, { LOCALAPPDATA: winPath(join(i.dir, 'local')) }),
    starts: (i, url) => ({ args: edgeArgs(url, `${winPath(join(i.dir, 'local'))}\\Acme 计时\\EdgeProfile`) }),
  },
  {
    name: 'without Edge anywhere hands the address to rundll32 found through PATH', url: 'http://127.0.0.1:9/page',
    setting: withoutEdge,
    // Found through PATH, in whatever case Wine's look-up gives it.
    starts: (i, url) => ({ exe: winPath(join(i.dir, 'bin', 'rundll32.exe')), anyCase: true,
      args: ['url.dll,FileProtocolHandler', url] }),
  },
  ...[[null, 'unset'], ['', 'empty']].map(([local, how]) => ({
    name: `with LOCALAPPDATA ${how} still gives the browser an absolute profile (the user's Local AppData)`,
    url: 'http://127.0.0.1:9/', setting: (i) => withEdge(i, { LOCALAPPDATA: local }),
    starts: (i, url) => ({ args: edgeArgs(url, `C:\\users\\${user}\\AppData\\Local\\Veltro\\EdgeProfile`) }),
  })),
  // Only web addresses are opened, with Edge and without it (then rundll32 would hand the address to
  // the default handler): an address without a scheme, paths, file:, javascript: and commands reach
  // no browser, and the user is told that the address cannot be opened.
  ...['127.0.0.1:5173/', 'C:\\Windows\\notepad.exe', 'file:///C:/x', '\\\\host\\share', 'javascript:alert(1)', 'notepad'].flatMap((url) =>
    [['Edge', withEdge], ['rundll32', withoutEdge]].map(([how, setting]) => ({
      name: `with the address ${url} (${how}) opens nothing and says it cannot be opened`, url, setting,
      box: ['Veltro', `Veltro 后台服务给出的页面地址无法打开：\n${url}`],
    }))),
];

for (const c of cases) {
  test(`a second start ${c.name}`, LIMIT, async (t) => {
    const i = makeInstall(t, c.brand ? { brand: JSON.stringify(c.brand) } : {});
    i.writeState(c.url === null ? { pid: 1, port: 9 } : { pid: 1, port: 9, url: c.url });
    const second = secondStart(t, i, { args: c.args, ...(c.setting?.(i) ?? {}) });
    if (c.box) assert.deepEqual(await wine.takeBox(c.box[0]), infoBox(...c.box));
    assert.equal(await second.exited, 0);
    if (!c.starts) {
      // What the launcher started records itself when it runs, which may be after the launcher has
      // ended: nothing may come for a while.
      await holdsFor(c.box === null ? 'nothing started and no box' : 'nothing started', async () => i.records().length === 0 &&
        (c.box !== null || (await wine.openBoxes()).length === 0), NOTHING_COMES_MS, { every: 250 });
      return;
    }
    const rec = await waitFor('the browser to be started', () => i.records()[0]);
    const expected = c.starts(i, c.url);
    const fold = (p) => (expected.anyCase ? p.toLowerCase() : p);
    if (expected.exe) assert.equal(fold(rec.exe), fold(expected.exe));
    assert.deepEqual(rec.args, expected.args);
    assert.equal(i.records().length, 1, 'one program started');
  });
}
