// KorviTimeFloat on X11 against the reference service: window, placement, pid file, hand-over,
// heartbeat, offline page and the loopback certificate rule.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  startDesktop, startService, startFloat, scratchDir, waitFor, waitWindow, windowsOf, geometry, property,
  screenshot, pixel, readPid, SCREEN,
} from './float-harness.mjs';

// Bounds every test, so a program that hangs fails its test instead of stalling the run.
const LIMIT = { timeout: 60_000 };

let desktop;
let service;
const running = [];

before(async () => {
  desktop = await startDesktop();
  service = await startService();
});

after(async () => {
  for (const f of running) await f.stop('SIGKILL');
  await service?.stop();
  await desktop?.stop();
});

function launch(profile, args) {
  const f = startFloat(desktop, profile, args);
  running.push(f);
  return f;
}

async function pageLoads(since) {
  return waitFor('the page to load', async () => (await service.events(since)).find((e) => e.kind === 'load'), 15000);
}

async function lastSeq() {
  const events = await service.events();
  return events.length ? events[events.length - 1].seq : 0;
}

test('first run: 360×56 at the visible minimum + 24, floating on every desktop, pid file kept', LIMIT, async () => {
  const profile = scratchDir('first');
  const pidFile = path.join(profile, 'float.pid');
  const f = launch(profile, ['--url', service.floatUrl, '--pid-file', pidFile]);
  const id = await waitWindow(desktop, f.child.pid);
  assert.equal(readPid(pidFile), String(f.child.pid));
  // AppKit's lower-left (24, 24) is X11's (24, 900 - 24 - 56).
  await waitFor('placement', () => {
    const g = geometry(desktop, id);
    return g.x === 24 && g.y === SCREEN.height - 24 - 56 && g.width === 360 && g.height === 56;
  }, 5000).catch(() => assert.deepEqual(geometry(desktop, id), { x: 24, y: 820, width: 360, height: 56 }));
  const state = property(desktop, id, '_NET_WM_STATE');
  for (const atom of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_STICKY', '_NET_WM_STATE_SKIP_TASKBAR'])
    assert.match(state, new RegExp(atom), state);
  assert.match(property(desktop, id, '_NET_WM_DESKTOP'), /= 4294967295/);
  assert.match(property(desktop, id, 'WM_NAME'), /"工时"/);
  await pageLoads(0);
  await sleep(500);
  const shot = screenshot(desktop, 'float-first-run');
  // Rounded corners: the corner pixel stays the root's black, the middle of the top edge is painted.
  assert.deepEqual(pixel(shot, 24, 820), [0, 0, 0]);
  assert.notDeepEqual(pixel(shot, 24 + 180, 821), [0, 0, 0]);
  // Close (red) and minimise (yellow) buttons at the top left.
  const [r, g, b] = pixel(shot, 24 + 14, 820 + 18);
  assert.ok(r > 200 && g < 130 && b < 130, `close button colour ${[r, g, b]}`);
  const [r2, g2, b2] = pixel(shot, 24 + 34, 820 + 18);
  assert.ok(r2 > 200 && g2 > 150 && b2 < 100, `minimise button colour ${[r2, g2, b2]}`);

  const t0 = Date.now();
  f.child.kill('SIGTERM');
  await f.done;
  assert.ok(Date.now() - t0 < 5000);
  assert.equal(readPid(pidFile), null, 'pid file removed on SIGTERM');
});

test('second run opens at the place the first one left', LIMIT, async () => {
  const profile = scratchDir('saved');
  // The page moves the window 100 right and 50 up; the frame is kept under KorviTimeTrackerFloat.
  const moved = `${service.floatUrl}?tt=${encodeURIComponent(JSON.stringify({ type: 'drag', dx: 100, dy: -50 }))}&step=0`;
  const first = launch(profile, ['--url', moved]);
  const id = await waitWindow(desktop, first.child.pid);
  await waitFor('the drag', () => {
    const g = geometry(desktop, id);
    return g.x === 124 && g.y === 770;
  });
  first.child.kill('SIGINT');
  await first.done;
  const saved = fs.readFileSync(path.join(profile, 'config/KorviTimeFloat/frames.ini'), 'utf8');
  assert.match(saved, /\[KorviTimeTrackerFloat\]/);

  const second = launch(profile, ['--url', service.floatUrl]);
  const id2 = await waitWindow(desktop, second.child.pid);
  await sleep(300);
  assert.deepEqual(geometry(desktop, id2), { x: 124, y: 770, width: 360, height: 56 });
  await second.stop();

  // A saved frame wholly off screen (its monitor is gone) is replaced by the lower-left place.
  fs.writeFileSync(path.join(profile, 'config/KorviTimeFloat/frames.ini'),
    '[KorviTimeTrackerFloat]\nframe=5000;3000;400;60;\n');
  const third = launch(profile, ['--url', service.floatUrl]);
  const id3 = await waitWindow(desktop, third.child.pid);
  await sleep(300);
  assert.deepEqual(geometry(desktop, id3), { x: 24, y: 900 - 24 - 60, width: 400, height: 60 });
  await third.stop();
});

test('size and title from the command line; a size beyond the screen is held to it', LIMIT, async () => {
  const profile = scratchDir('size');
  const f = launch(profile, ['--url', service.floatUrl, '--width', '420', '--height', '80', '--title', 'Zeit']);
  const id = await waitWindow(desktop, f.child.pid);
  await sleep(300);
  assert.deepEqual(geometry(desktop, id), { x: 24, y: 900 - 24 - 80, width: 420, height: 80 });
  assert.match(property(desktop, id, 'WM_NAME'), /"Zeit"/);
  await f.stop();

  const big = launch(scratchDir('big'), ['--url', service.floatUrl, '--width', 'inf', '--height', '1e9']);
  const id2 = await waitWindow(desktop, big.child.pid);
  await sleep(300);
  assert.deepEqual(geometry(desktop, id2), { x: 24, y: 900 - 24 - 884, width: 1424, height: 884 });
  await big.stop();
});

test('refused start: the error line, no window', LIMIT, async () => {
  const f = launch(scratchDir('refused'), ['--url=' + service.floatUrl]);
  const { code } = await f.done;
  assert.equal(f.stderr(), 'KorviTimeFloat: missing --url\n');
  assert.equal(code, 0);
  assert.deepEqual(windowsOf(desktop, f.child.pid), []);
});

test('a second start with the same pid file hands its address to the first and leaves', LIMIT, async () => {
  const profile = scratchDir('handover');
  const pidFile = path.join(profile, 'float.pid');
  const first = launch(profile, ['--url', service.floatUrl, '--pid-file', pidFile]);
  await waitWindow(desktop, first.child.pid);
  const since = await lastSeq();
  await pageLoads(since - 1);
  const mark = await lastSeq();

  const second = launch(profile, ['--url', `${service.floatUrl}?demo=compact&from=second`, '--pid-file', pidFile]);
  const t0 = Date.now();
  const { code } = await second.done;
  assert.equal(code, 0);
  assert.ok(Date.now() - t0 < 5000);
  assert.deepEqual(windowsOf(desktop, second.child.pid), []);
  assert.equal(readPid(pidFile), String(first.child.pid), 'the first instance keeps its pid file');
  // The first window loads the new address: its page reports the demo the new address asked for.
  const done = await waitFor('the handed-over page', async () =>
    (await service.events(mark)).find((e) => e.kind === 'demo-done' && e.demo === 'compact'));
  assert.ok(done);
  assert.equal(first.child.exitCode, null);
  await first.stop();
  assert.equal(readPid(pidFile), null);
});

test('the service stopped: the program ends on the third failing check, within 17 s', LIMIT, async () => {
  const own = await startService();
  const profile = scratchDir('heartbeat');
  const pidFile = path.join(profile, 'float.pid');
  const f = launch(profile, ['--url', own.floatUrl, '--pid-file', pidFile]);
  await waitWindow(desktop, f.child.pid);
  await waitFor('the page', async () => (await own.events()).some((e) => e.kind === 'load'), 15000);
  await own.stop();
  const stopped = Date.now();
  const { at } = await f.done;
  const afterStop = (at - stopped) / 1000;
  const afterStart = (at - f.started) / 1000;
  // Checks run 5, 10, 15 ... s after start; the third one after the stop ends it.
  assert.ok(afterStop < 17, `ended ${afterStop}s after the stop`);
  assert.ok(afterStop > 10, `ended too early: ${afterStop}s after the stop`);
  assert.ok(afterStart >= 14.5, `ended ${afterStart}s after start`);
  assert.equal(readPid(pidFile), null);
});

test('an unreachable address shows the offline page', LIMIT, async () => {
  const port = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
  const f = launch(scratchDir('offline'), ['--url', `http://127.0.0.1:${port}/time-tracker/float`]);
  const id = await waitWindow(desktop, f.child.pid);
  const g = geometry(desktop, id);
  const shot = await waitFor('the offline page', () => {
    const file = screenshot(desktop, 'float-offline');
    // Left of the centred text and below the buttons: the page's own dark background.
    const [r, gg, b] = pixel(file, g.x + 8, g.y + 32);
    return r === 0x1c && gg === 0x1c && b === 0x1e ? file : null;
  }, 10000, 500);
  // Both lines are drawn in light text on the dark page: look for bright pixels across the middle.
  const out = execFileSync('convert', [shot, '-crop', `${g.width - 40}x${g.height - 8}+${g.x + 20}+${g.y + 4}`,
    '-colorspace', 'gray', '-format', '%[fx:maxima]', 'info:'], { encoding: 'utf8' });
  assert.ok(Number(out) > 0.5, `brightest text pixel ${out}`);
  await f.stop();
});

test('a self-signed HTTPS service on 127.0.0.1 loads', LIMIT, async () => {
  const dir = scratchDir('tls');
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const tls = await startService({ tls: { cert, key } });
  try {
    assert.match(tls.floatUrl, /^https:\/\/127\.0\.0\.1:/);
    const f = launch(scratchDir('tls-profile'), ['--url', tls.floatUrl]);
    await waitWindow(desktop, f.child.pid);
    const loaded = await waitFor('the page to report in over HTTPS',
      async () => (await tls.events()).find((e) => e.kind === 'load'), 15000, 300);
    assert.equal(loaded.handler, true);
    await sleep(700);
    screenshot(desktop, 'float-https');
    await f.stop();
  } finally {
    await tls.stop();
  }
});
