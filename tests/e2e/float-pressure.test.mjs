// KorviTimeFloat under pressure on X11: a burst of 1,000 random page messages, SIGTERM during the
// launch sequence, two starts racing for one pid file, and pid files that are no ordinary file or
// name a live process we did not start. No crash, no hang, and the pid file goes only with its owner.
import { after, before, scopeOf, sleep, spawnChild, startDesktop, tempDir, test, waitFor } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { SCREEN, geometry, readPid, startFloat, unprivilegedUser, waitWindow, windowsOf } from './float-harness.mjs';

const LIMIT = { timeout: 180_000 };


// The page posts COUNT random messages in one synchronous loop (NaN, ±Infinity, huge, negative and
// deeply nested values; every type but "close"), then, 1.5 s later, one resize and one probe.
const burstPage = (count, seed) => `<!doctype html><meta charset="utf-8"><body style="margin:0;background:#345">
<script>
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tt;
const report = (q) => fetch('/report?' + new URLSearchParams(q)).catch(() => {});
// Answers come in the order of the probes; the burst's own probes are answered too, so each answer
// carries its number and the final probe's number is reported with it.
let answers = 0, probes = 0;
window.__ttPick = (answer) => report({ kind: 'pick', answer, n: ++answers });
let seed = ${seed};
const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const pick = (list) => list[Math.floor(rnd() * list.length)];
const specials = [NaN, Infinity, -Infinity, 0, -0, 1e308, -1e308, 5e-324, 300, 48, -1, 1e9, -1e9, 2 ** 53 + 1];
const num = () => (rnd() < 0.5 ? pick(specials) : (rnd() - 0.5) * 10 ** Math.floor(rnd() * 12));
const deep = (n) => { let v = num(); for (let i = 0; i < n; i++) v = i % 2 ? { type: v } : [v]; return v; };
const any = () => pick([null, true, false, num(), 'compact', 'bottom', 'top', '300', deep(Math.floor(rnd() * 300)), [num(), 'top'], {}]);
const types = ['resize', 'resize', 'probe', 'drag', 'drag', 'backdrop', 'cursor', 'Resize', '', 'zoom', 7, null];
function message() {
  if (rnd() < 0.05) return any();
  const m = {};
  if (rnd() < 0.95) m.type = pick(types);
  for (const k of ['width', 'height', 'mode', 'anchor', 'dx', 'dy', 'x', 'y', 'edge']) {
    if (rnd() < 0.5) m[k] = rnd() < 0.7 ? num() : any();
  }
  if (rnd() < 0.2) m.mode = 'compact';
  if (rnd() < 0.4) m.anchor = pick(['top', 'bottom']);
  return m;
}
let posted = 0, errors = 0;
if (h) for (let i = 0; i < ${count}; i++) {
  const m = message();
  try { h.postMessage(m); posted++; if (m && m.type === 'probe') probes++; } catch (e) { errors++; }
}
report({ kind: 'burst', posted, errors, handler: !!h });
setTimeout(() => {
  if (h) { h.postMessage({ type: 'resize', width: 400, height: 120 }); h.postMessage({ type: 'probe', height: 50 }); }
  report({ kind: 'final', probe: probes + 1 });
}, 1500);
</script>`;

// A page server of the test's own: the burst page, a plain page, and the pages' reports.
async function setUp(t) {
  const desktop = await startDesktop(t, SCREEN);
  const reports = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/time-tracker/api/health') return res.end('ok');
    if (url.pathname === '/report') {
      reports.push(Object.fromEntries(url.searchParams));
      return res.end();
    }
    res.setHeader('content-type', 'text/html; charset=utf-8');
    if (url.pathname === '/burst')
      return res.end(burstPage(Number(url.searchParams.get('count')), Number(url.searchParams.get('seed'))));
    res.end('<!doctype html><body style="background:#345">plain</body>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  scopeOf(t).defer(() => {
    server.closeAllConnections();
    return new Promise((r) => server.close(r));
  });
  const report = (kind, also = () => true) => waitFor(`the page to report "${kind}"`, (seen) => {
    seen(reports.slice(-3));
    return reports.find((r) => r.kind === kind && also(r));
  });
  return { desktop, origin: `http://127.0.0.1:${server.address().port}`, report };
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// Resolves with the exit, or fails when the process is still there after `ms`.
async function exitWithin(f, ms, what) {
  await waitFor(`${what}: the program to end`, () => !f.running(), { timeout: ms, every: 20 });
  return f.done;
}

// An orderly end: exit code 0, as the program ends on SIGTERM or after a hand-over. Only a signal
// that comes before the program can handle signals at all may end it by the signal's own action.
function assertOrderlyEnd(exit, what, { orSignal } = {}) {
  const end = { code: exit.code, signal: exit.signal };
  if (orSignal && end.signal === orSignal) return;
  assert.deepEqual(end, { code: 0, signal: null }, `${what}: not an orderly end`);
}

// The window's X11 rectangle lies in the visible area with the resize margins (8 points left, right
// and below; the top on the screen).
function assertInside(g, what) {
  assert.ok(g.x >= 8 && g.x + g.width <= SCREEN.width - 8 && g.y >= 0 && g.y + g.height <= SCREEN.height - 8,
    `${what}: ${JSON.stringify(g)} outside the visible area`);
}

for (const seed of [1, 2]) {
  test(`1,000 random messages in one burst (seed ${seed}): no crash, later messages still answered`, LIMIT, async (t) => {
    const { desktop, origin, report } = await setUp(t);
    const f = startFloat(t, desktop, ['--url', `${origin}/burst?count=1000&seed=${seed}`]);
    const id = await waitWindow(desktop, f);
    const burst = await report('burst');
    assert.equal(burst.handler, 'true', 'the page has the "tt" handler');
    assert.equal(burst.posted, '1000');
    const final = await report('final');
    // The resize after the burst gives 400 × 120 inside the visible area, and the probe is answered
    // by the rule for that frame.
    const g = await waitFor('the final resize', (seen) => {
      const now = geometry(desktop, id);
      seen(now);
      return now.width === 400 && now.height === 120 ? now : null;
    });
    assertInside(g, 'after the burst');
    const pickAnswer = await report('pick', (r) => r.n === final.probe);
    const appKitTop = SCREEN.height - g.y;
    assert.equal(pickAnswer.answer, 8 <= appKitTop - 50 ? 'down' : 'up');
    assert.ok(f.running(), 'still running');
    assert.deepEqual(windowsOf(desktop, f.child.pid), [id]);
    f.child.kill('SIGTERM');
    const exit = await exitWithin(f, 15_000, 'SIGTERM after the burst');
    assertOrderlyEnd(exit, 'SIGTERM after the burst');
  });
}

test('SIGTERM during the launch sequence: the process ends and leaves no pid file of its own', LIMIT, async (t) => {
  const { desktop, origin } = await setUp(t);
  const stale = '2147483000'; // no process has this id (above pid_max)
  // The delays put the signal at different steps of the launch; they are the test's input, not waits.
  for (const delay of [0, 5, 15, 30, 60, 100, 150, 250, 400, 700]) {
    for (const prior of [null, stale]) {
      const profile = tempDir(t, 'sigterm');
      const pidFile = path.join(profile, 'float.pid');
      if (prior) fs.writeFileSync(pidFile, prior);
      const f = startFloat(t, desktop, ['--url', `${origin}/plain`, '--pid-file', pidFile], { profile });
      if (delay) await sleep(delay);
      f.child.kill('SIGTERM');
      const exit = await exitWithin(f, 15_000, `SIGTERM after ${delay} ms`);
      // At the first delays the signal may come before the program has set up its handling.
      assertOrderlyEnd(exit, `SIGTERM after ${delay} ms`, { orSignal: 'SIGTERM' });
      // Either it died before writing (the old content stays) or it wrote its id and removed it.
      const left = readPid(pidFile);
      assert.ok(left === prior || left === null,
        `after ${delay} ms with ${prior ?? 'no file'}: pid file holds ${JSON.stringify(left)} (pid ${f.child.pid})`);
    }
  }
});

test('two starts with one pid file at the same moment: no crash, the file goes only with its owner', LIMIT, async (t) => {
  const { desktop, origin } = await setUp(t);
  for (let round = 0; round < 3; round++) {
    const profile = tempDir(t, 'race');
    const pidFile = path.join(profile, 'float.pid');
    const a = startFloat(t, desktop, ['--url', `${origin}/plain?a`, '--pid-file', pidFile], { profile: path.join(profile, 'a') });
    const b = startFloat(t, desktop, ['--url', `${origin}/plain?b`, '--pid-file', pidFile], { profile: path.join(profile, 'b') });
    const pids = [a.child.pid, b.child.pid];
    // Settled: every process that still runs shows a window, and the file names one of them.
    const owner = await waitFor('the race to settle', (seen) => {
      const still = [a, b].filter((f) => f.running());
      if (!still.length) throw new Error('both ended');
      const windows = still.map((f) => windowsOf(desktop, f.child.pid).length);
      const held = Number(readPid(pidFile));
      seen({ running: still.map((f) => f.child.pid), windows, held });
      if (!windows.every((n) => n === 1)) return null;
      return still.some((f) => f.child.pid === held) ? held : null;
    }, { every: 200 });
    for (const f of [a, b]) {
      // The one that found the other alive handed over and quit on its own.
      if (!f.running()) assertOrderlyEnd({ code: f.child.exitCode, signal: f.child.signalCode }, `round ${round}: the start that handed over`);
    }
    const [holder, other] = owner === a.child.pid ? [a, b] : [b, a];
    // The one whose id is not in the file leaves it alone, the holder removes it.
    if (other.running()) {
      other.child.kill('SIGTERM');
      assertOrderlyEnd(await exitWithin(other, 15_000, 'the other start'), `round ${round}: the other start`);
    }
    assert.equal(readPid(pidFile), String(holder.child.pid), `round ${round}: the other start removed the holder's file (${pids})`);
    holder.child.kill('SIGTERM');
    const exit = await exitWithin(holder, 15_000, 'the holder');
    assertOrderlyEnd(exit, `round ${round}: the holder`);
    assert.equal(readPid(pidFile), null, `round ${round}: the holder left its pid file`);
  }
});

// Pid files the program cannot read or write as a plain file. Each start must show its window (no
// other instance is assumed), end on SIGTERM, and leave a folder in the way as it found it.
const oddPidFiles = [
  ['a directory', (p) => fs.mkdirSync(p), (p) => fs.statSync(p).isDirectory()],
  ['below a regular file', (p) => fs.writeFileSync(path.dirname(p), 'not a folder'), (p) => fs.statSync(path.dirname(p)).isFile(),
    (p) => path.join(p, 'float.pid')],
  ['not UTF-8', (p) => fs.writeFileSync(p, Buffer.from([0xff, 0x31, 0x32])), null],
  // Reading it must not block; the atomic write then replaces it as it would any file that is no folder.
  ['a named pipe nobody writes to', (p) => execFileSync('mkfifo', [p], { timeout: 10_000 }), null],
];

for (const [name, make, unchanged, at] of oddPidFiles) {
  test(`a pid file that is ${name}: a window, no hang, the path left alone`, LIMIT, async (t) => {
    const { desktop, origin } = await setUp(t);
    const profile = tempDir(t, 'odd');
    let pidFile = path.join(profile, 'odd');
    if (at) pidFile = at(pidFile);
    make(pidFile);
    const f = startFloat(t, desktop, ['--url', `${origin}/plain`, '--pid-file', pidFile], { profile });
    await waitWindow(desktop, f);
    f.child.kill('SIGTERM');
    const exit = await exitWithin(f, 15_000, 'SIGTERM');
    assertOrderlyEnd(exit, 'SIGTERM');
    if (unchanged) assert.ok(unchanged(pidFile), 'the path changed');
    // A file that was not ours may be overwritten at start and then removed; it never holds our id.
    assert.notEqual(readPid(pidFile), String(f.child.pid));
  });
}

// A pid file the program may not read. Root reads a file of mode 000 anyway: as root the program
// runs as an unprivileged user, so this case runs on every machine.
test('a pid file the program may not read: no recorded id, so a window; the file is replaced', LIMIT, async (t) => {
  const { desktop, origin } = await setUp(t);
  const profile = path.join(tempDir(t, 'unreadable'), 'profile');
  const user = await unprivilegedUser(t, profile);
  fs.mkdirSync(profile, { recursive: true });
  const pidFile = path.join(profile, 'float.pid');
  fs.writeFileSync(pidFile, '1');
  fs.chmodSync(pidFile, 0);
  const f = startFloat(t, desktop, ['--url', `${origin}/plain`, '--pid-file', pidFile], { profile, user });
  // The write (a rename in the folder, which is the program's) replaces the file.
  await waitWindow(desktop, f);
  assert.equal(readPid(pidFile), String(f.child.pid));
  f.child.kill('SIGTERM');
  assertOrderlyEnd(await exitWithin(f, 15_000, 'SIGTERM'), 'SIGTERM');
  assert.equal(readPid(pidFile), null);
});

// A live process we did not start, running another program: pid 1, and a process of another user
// (which, as root, the program runs as an unprivileged user to meet). Neither is another window, so
// the start goes on, rewrites the file and removes it at the end; the other process is left alone.
const foreign = [
  ['pid 1', async () => ({ pid: 1 })],
  ['a process of another user', async (t, profile) => {
    const user = await unprivilegedUser(t, profile);
    const child = spawnChild(t, 'sleep', ['60'], { stderr: 'ignore' });
    await new Promise((r, j) => { child.once('spawn', r); child.once('error', j); });
    return { pid: child.pid, user };
  }],
];

for (const [name, start] of foreign) {
  test(`a pid file naming ${name}: a window of its own, the file ours until the end`, LIMIT, async (t) => {
    const { desktop, origin } = await setUp(t);
    const profile = path.join(tempDir(t, 'foreign'), 'profile');
    const other = await start(t, profile);
    fs.mkdirSync(profile, { recursive: true });
    const pidFile = path.join(profile, 'float.pid');
    fs.writeFileSync(pidFile, `${other.pid}\n`);
    const f = startFloat(t, desktop, ['--url', `${origin}/plain`, '--pid-file', pidFile], { profile, user: other.user });
    await waitWindow(desktop, f);
    assert.equal(readPid(pidFile), String(f.child.pid));
    f.child.kill('SIGTERM');
    assertOrderlyEnd(await exitWithin(f, 15_000, 'SIGTERM'), 'SIGTERM');
    assert.equal(readPid(pidFile), null);
    assert.ok(alive(other.pid), 'the other process is still there');
  });
}
