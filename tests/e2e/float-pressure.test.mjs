// KorviTimeFloat under pressure on X11: a burst of 1,000 random page messages, SIGTERM during the
// launch sequence, two starts racing for one pid file, and pid files that are no ordinary file or
// name a live process we did not start. No crash, no hang, and the pid file goes only with its owner.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDesktop, startFloat, scratchDir, waitFor, waitWindow, windowsOf, geometry, readPid, SCREEN } from './float-harness.mjs';

const LIMIT = { timeout: 90_000 };

let desktop;
let server;
let origin;
const reports = [];
const running = [];

// The page posts COUNT random messages in one synchronous loop (NaN, ±Infinity, huge, negative and
// deeply nested values; every type but "close"), then, 1.5 s later, one resize and one probe.
const burstPage = (count, seed) => `<!doctype html><meta charset="utf-8"><body style="margin:0;background:#345">
<script>
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tt;
const report = (q) => fetch('/report?' + new URLSearchParams(q)).catch(() => {});
window.__ttPick = (answer) => report({ kind: 'pick', answer });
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
if (h) for (let i = 0; i < ${count}; i++) { try { h.postMessage(message()); posted++; } catch (e) { errors++; } }
report({ kind: 'burst', posted, errors, handler: !!h });
setTimeout(() => {
  if (h) { h.postMessage({ type: 'resize', width: 400, height: 120 }); h.postMessage({ type: 'probe', height: 50 }); }
  report({ kind: 'final' });
}, 1500);
</script>`;

before(async () => {
  desktop = await startDesktop();
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/time-tracker/api/health') return res.end('ok');
    if (url.pathname === '/report') {
      reports.push(Object.fromEntries(url.searchParams));
      return res.end();
    }
    if (url.pathname === '/burst') {
      res.setHeader('content-type', 'text/html; charset=utf-8');
      return res.end(burstPage(Number(url.searchParams.get('count')), Number(url.searchParams.get('seed'))));
    }
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end('<!doctype html><body style="background:#345">plain</body>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
});

after(async () => {
  for (const f of running) await f.stop('SIGKILL');
  server?.closeAllConnections();
  server?.close();
  await desktop?.stop();
});

function launch(args, profile = scratchDir('pressure')) {
  const f = startFloat(desktop, profile, args);
  running.push(f);
  return f;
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
  const timer = sleep(ms).then(() => 'hang');
  const r = await Promise.race([f.done, timer]);
  assert.notEqual(r, 'hang', `${what}: still running after ${ms} ms`);
  return r;
}

const crashSignals = ['SIGSEGV', 'SIGABRT', 'SIGBUS', 'SIGFPE', 'SIGILL', 'SIGTRAP'];

// The window's X11 rectangle lies in the visible area with the resize margins (8 points left, right
// and below; the top on the screen).
function assertInside(g, what) {
  assert.ok(g.x >= 8 && g.x + g.width <= SCREEN.width - 8 && g.y >= 0 && g.y + g.height <= SCREEN.height - 8,
    `${what}: ${JSON.stringify(g)} outside the visible area`);
}

for (const seed of [1, 2]) {
  test(`1,000 random messages in one burst (seed ${seed}): no crash, later messages still answered`, LIMIT, async () => {
    const mark = reports.length;
    const f = launch(['--url', `${origin}/burst?count=1000&seed=${seed}`]);
    const id = await waitWindow(desktop, f.child.pid);
    const burst = await waitFor('the burst', () => reports.slice(mark).find((r) => r.kind === 'burst'), 20000);
    assert.equal(burst.handler, 'true', 'the page has the "tt" handler');
    assert.equal(burst.posted, '1000');
    await waitFor('the final messages', () => reports.slice(mark).find((r) => r.kind === 'final'), 20000);
    // The resize after the burst gives 400 × 120 inside the visible area, and the probe is answered
    // by the rule for that frame.
    const g = await waitFor('the final resize', () => {
      const now = geometry(desktop, id);
      return now.width === 400 && now.height === 120 ? now : null;
    }, 15000, 100);
    assertInside(g, 'after the burst');
    const pickAnswer = await waitFor('the probe answer', () => reports.slice(mark).find((r) => r.kind === 'pick'), 15000);
    const appKitTop = SCREEN.height - g.y;
    assert.equal(pickAnswer.answer, 8 <= appKitTop - 50 ? 'down' : 'up');
    assert.equal(f.child.exitCode, null, 'still running');
    assert.deepEqual(windowsOf(desktop, f.child.pid), [id]);
    await f.stop('SIGTERM');
    const exit = await exitWithin(f, 8000, 'SIGTERM after the burst');
    assert.ok(!crashSignals.includes(exit.signal), `ended by ${exit.signal}`);
  });
}

test('SIGTERM during the launch sequence: the process ends and leaves no pid file of its own', LIMIT, async () => {
  const stale = '2147483000'; // no process has this id (above pid_max)
  for (const delay of [0, 5, 15, 30, 60, 100, 150, 250, 400, 700]) {
    for (const prior of [null, stale]) {
      const profile = scratchDir('sigterm');
      const pidFile = path.join(profile, 'float.pid');
      if (prior) fs.writeFileSync(pidFile, prior);
      const f = launch(['--url', `${origin}/plain`, '--pid-file', pidFile], profile);
      if (delay) await sleep(delay);
      f.child.kill('SIGTERM');
      const exit = await exitWithin(f, 8000, `SIGTERM after ${delay} ms`);
      assert.ok(!crashSignals.includes(exit.signal), `after ${delay} ms: ended by ${exit.signal}`);
      // Either it died before writing (the old content stays) or it wrote its id and removed it.
      const left = readPid(pidFile);
      assert.ok(left === prior || left === null,
        `after ${delay} ms with ${prior ?? 'no file'}: pid file holds ${JSON.stringify(left)} (pid ${f.child.pid})`);
    }
  }
});

test('two starts with one pid file at the same moment: no crash, the file goes only with its owner', LIMIT, async () => {
  for (let round = 0; round < 3; round++) {
    const profile = scratchDir('race');
    const pidFile = path.join(profile, 'float.pid');
    const a = launch(['--url', `${origin}/plain?a`, '--pid-file', pidFile], path.join(profile, 'a'));
    const b = launch(['--url', `${origin}/plain?b`, '--pid-file', pidFile], path.join(profile, 'b'));
    const pids = [a.child.pid, b.child.pid];
    // Settled: every process that still runs shows a window, and the file names one of them.
    const owner = await waitFor('the race to settle', () => {
      const running = [a, b].filter((f) => f.child.exitCode === null && f.child.signalCode === null);
      if (!running.length) throw new Error('both ended');
      if (!running.every((f) => windowsOf(desktop, f.child.pid).length === 1)) return null;
      const held = Number(readPid(pidFile));
      return running.some((f) => f.child.pid === held) ? held : null;
    }, 20000, 200);
    for (const f of [a, b]) {
      if (f.child.exitCode !== null || f.child.signalCode !== null) {
        // The one that found the other alive handed over and quit on its own.
        assert.ok(!crashSignals.includes(f.child.signalCode), `round ${round}: ended by ${f.child.signalCode}`);
      }
    }
    const [holder, other] = owner === a.child.pid ? [a, b] : [b, a];
    // The one whose id is not in the file leaves it alone, the holder removes it.
    if (other.child.exitCode === null && other.child.signalCode === null) {
      other.child.kill('SIGTERM');
      await exitWithin(other, 8000, 'the other start');
    }
    assert.equal(readPid(pidFile), String(holder.child.pid), `round ${round}: the other start removed the holder's file (${pids})`);
    holder.child.kill('SIGTERM');
    const exit = await exitWithin(holder, 8000, 'the holder');
    assert.ok(!crashSignals.includes(exit.signal), `holder ended by ${exit.signal}`);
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
  ['a named pipe nobody writes to', (p) => execFileSync('mkfifo', [p]), null],
];

for (const [name, make, unchanged, at] of oddPidFiles) {
  test(`a pid file that is ${name}: a window, no hang, the path left alone`, LIMIT, async () => {
    const profile = scratchDir('odd');
    let pidFile = path.join(profile, 'odd');
    if (at) pidFile = at(pidFile);
    make(pidFile);
    const f = launch(['--url', `${origin}/plain`, '--pid-file', pidFile], profile);
    try {
      await waitWindow(desktop, f.child.pid, 15000);
    } catch {
      f.child.kill('SIGTERM');
      const ended = await Promise.race([f.done.then(() => 'ended'), sleep(3000).then(() => 'still running')]);
      assert.fail(`no window within 15 s; after SIGTERM the process is ${ended} (the launch blocks on the pid file)`);
    }
    f.child.kill('SIGTERM');
    const exit = await exitWithin(f, 8000, 'SIGTERM');
    assert.ok(!crashSignals.includes(exit.signal), `ended by ${exit.signal}`);
    if (unchanged) assert.ok(unchanged(pidFile), 'the path changed');
    // A file that was not ours may be overwritten at start and then removed; it never holds our id.
    assert.notEqual(readPid(pidFile), String(f.child.pid));
  });
}

test('a pid file no one may read: skipped when running as root', LIMIT, async (t) => {
  const profile = scratchDir('unreadable');
  const pidFile = path.join(profile, 'float.pid');
  fs.writeFileSync(pidFile, '1');
  fs.chmodSync(pidFile, 0);
  if (process.getuid?.() === 0) {
    t.skip('root reads a file of mode 000 anyway; the directory and pipe cases cover an unreadable path');
    return;
  }
  const f = launch(['--url', `${origin}/plain`, '--pid-file', pidFile], profile);
  // Unreadable: no recorded id, so a window; the write (a rename in the folder) replaces the file.
  await waitWindow(desktop, f.child.pid, 15000);
  f.child.kill('SIGTERM');
  await exitWithin(f, 8000, 'SIGTERM');
});

// A live process we did not start: pid 1, and one running as another user. The rule: when kill with
// signal 0 succeeds (we are root here, so it does), another instance is assumed; the start hands over
// and quits without a window and leaves the file as it is. Without permission it runs normally.
const foreign = [
  ['pid 1', async () => ({ pid: 1, stop: () => {} })],
  ['a process of another user', async () => {
    const child = spawn('sleep', ['60'], { uid: 65534, gid: 65534, stdio: 'ignore' });
    await new Promise((r, j) => { child.once('spawn', r); child.once('error', j); });
    return { pid: child.pid, stop: () => child.kill('SIGKILL') };
  }],
];

for (const [name, start] of foreign) {
  test(`a pid file naming ${name}: no crash, no hang, the file removed only if it holds our id`, LIMIT, async () => {
    const other = await start();
    try {
      const profile = scratchDir('foreign');
      const pidFile = path.join(profile, 'float.pid');
      fs.writeFileSync(pidFile, `${other.pid}\n`);
      let signalable = true;
      try {
        process.kill(other.pid, 0);
      } catch {
        signalable = false;
      }
      const f = launch(['--url', `${origin}/plain`, '--pid-file', pidFile], profile);
      if (signalable) {
        const exit = await exitWithin(f, 10000, 'the hand-over');
        assert.ok(!crashSignals.includes(exit.signal), `ended by ${exit.signal}`);
        assert.equal(readPid(pidFile), `${other.pid}\n`, 'the file was touched');
        assert.ok(alive(other.pid), 'the other process is still there');
      } else {
        await waitWindow(desktop, f.child.pid, 15000);
        assert.equal(readPid(pidFile), String(f.child.pid));
        f.child.kill('SIGTERM');
        await exitWithin(f, 8000, 'SIGTERM');
        assert.equal(readPid(pidFile), null);
      }
    } finally {
      other.stop();
    }
  });
}
