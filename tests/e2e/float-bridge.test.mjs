// The reference floating page drives the X11 window through the "tt" messages: resize with anchors
// and compact mode, drag, probe, backdrop band and close.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  startDesktop, startService, startFloat, scratchDir, waitFor, waitWindow, geometry, screenshot, pixel, readPid,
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

function launch(args, profile = scratchDir('bridge')) {
  const f = startFloat(desktop, profile, args);
  running.push(f);
  return f;
}

const ttUrl = (messages, step) =>
  `${service.floatUrl}?tt=${encodeURIComponent(JSON.stringify(messages))}&step=${step}`;

async function lastSeq() {
  const events = await service.events();
  return events.length ? events[events.length - 1].seq : 0;
}

// X11 geometry of an AppKit frame on the 900-high screen.
const x11 = (x, y, width, height) => ({ x, y: 900 - y - height, width, height });

function isRed([r, g, b]) {
  return r > 200 && g < 130 && b < 130;
}

test('resize messages set the size and place the rule gives', LIMIT, async () => {
  const steps = [
    [{ type: 'resize', width: 200, height: 30 }, x11(24, 24, 300, 48)],
    [{ type: 'resize', width: 5000, height: 5000 }, x11(8, 8, 1424, 884)],
    [{ type: 'resize', width: 360, height: 56, anchor: 'top' }, x11(8, 836, 360, 56)],
    [{ type: 'drag', dx: 100, dy: 50 }, x11(108, 786, 360, 56)],
    [{ type: 'resize', width: 360, height: 276, mode: 'compact', anchor: 'bottom' }, x11(108, 616, 360, 276)],
    [{ type: 'resize', width: 360, height: 56, anchor: 'top' }, x11(108, 836, 360, 56)],
    [{ type: 'resize', width: '300', height: 80 }, x11(108, 836, 360, 56)], // a string width is ignored
  ];
  const f = launch(['--url', ttUrl(steps.map(([m]) => m), 900)]);
  const id = await waitWindow(desktop, f.child.pid);
  for (const [message, expected] of steps.slice(0, -1)) {
    await waitFor(`${JSON.stringify(message)} → ${JSON.stringify(expected)}`, () => {
      const g = geometry(desktop, id);
      return g.x === expected.x && g.y === expected.y && g.width === expected.width && g.height === expected.height;
    }, 8000, 50);
  }
  await waitFor('the sequence to finish', async () => (await service.events()).some((e) => e.kind === 'demo-done'));
  await sleep(300);
  assert.deepEqual(geometry(desktop, id), steps.at(-1)[1]);
  await f.stop();
});

test('normal and compact title bars, and the panel with its backdrop band', LIMIT, async () => {
  const f = launch(['--url', `${service.floatUrl}?demo=normal,compact,panel&step=1500`]);
  const id = await waitWindow(desktop, f.child.pid);
  const mark = await lastSeq();

  // Normal: buttons 4 points below their first place (centre 18 below the top).
  await sleep(1200);
  let g = geometry(desktop, id);
  const normal = screenshot(desktop, 'float-normal');
  assert.ok(isRed(pixel(normal, g.x + 14, g.y + 18)), `close at 18: ${pixel(normal, g.x + 14, g.y + 18)}`);
  assert.ok(!isRed(pixel(normal, g.x + 14, g.y + 28)));

  // Compact with the top edge kept: buttons centred 28 below the top.
  await waitFor('compact mode', async () =>
    (await service.events(mark)).some((e) => e.kind === 'sent' && e.msg.mode === 'compact'));
  await sleep(400);
  g = geometry(desktop, id);
  const compact = screenshot(desktop, 'float-compact');
  assert.ok(isRed(pixel(compact, g.x + 14, g.y + 28)), `close at 28: ${pixel(compact, g.x + 14, g.y + 28)}`);
  assert.ok(!isRed(pixel(compact, g.x + 14, g.y + 16)));

  // The panel: the window at the bottom-left has no room below, so the answer is "up"; the window
  // grows upward with its bottom edge kept, the buttons hide, the backdrop becomes a band.
  const pick = await waitFor('the probe answer', async () =>
    (await service.events(mark)).find((e) => e.kind === 'pick'), 8000);
  assert.equal(pick.answer, 'up');
  const grown = await waitFor('the panel size', () => {
    const now = geometry(desktop, id);
    return now.height === 276 ? now : null;
  }, 8000);
  assert.deepEqual(grown, x11(24, 24, 360, 276));
  await sleep(600);
  const panel = screenshot(desktop, 'float-panel');
  assert.ok(!isRed(pixel(panel, grown.x + 14, grown.y + 28)), 'buttons hidden in compact mode at the bottom');
  await f.stop();
});

test('the probe answer reaches the page: "up" low on the screen, "down" higher up', LIMIT, async () => {
  const mark = await lastSeq();
  const f = launch(['--url', ttUrl([
    { type: 'probe', height: 276 },
    { type: 'drag', dx: 0, dy: -700 },
    { type: 'probe', height: 276 },
    { type: 'probe' },
  ], 300)]);
  await waitWindow(desktop, f.child.pid);
  const picks = await waitFor('three answers', async () => {
    const p = (await service.events(mark)).filter((e) => e.kind === 'pick').map((e) => e.answer);
    return p.length >= 3 ? p : null;
  }, 15000);
  assert.deepEqual(picks, ['up', 'down', 'down']);
  await f.stop();
});

test('dragging the bar with the mouse moves the window', LIMIT, async () => {
  const f = launch(['--url', service.floatUrl]);
  const id = await waitWindow(desktop, f.child.pid);
  await waitFor('the page', async () => (await service.events()).some((e) => e.kind === 'load'));
  await sleep(800);
  const start = geometry(desktop, id);
  const env = { ...process.env, DISPLAY: desktop.display };
  const xdo = (...args) => execFileSync('xdotool', args.map(String), { env });
  // The clock in the middle of the bar is the grip.
  const gx = start.x + 150, gy = start.y + 28;
  xdo('mousemove', gx, gy);
  await sleep(200);
  xdo('mousedown', 1);
  for (let i = 1; i <= 10; i++) {
    xdo('mousemove', gx + 8 * i, gy - 5 * i);
    await sleep(60);
  }
  xdo('mouseup', 1);
  const moved = await waitFor('the window to follow', () => {
    const g = geometry(desktop, id);
    return g.x === start.x + 80 && g.y === start.y - 50 ? g : null;
  }, 5000).catch(() => geometry(desktop, id));
  assert.deepEqual(moved, { ...start, x: start.x + 80, y: start.y - 50 });
  await f.stop();
});

test('"close" from the page ends the program and removes its pid file', LIMIT, async () => {
  const profile = scratchDir('close');
  const pidFile = path.join(profile, 'float.pid');
  const f = launch(['--url', `${service.floatUrl}?demo=close&step=800`, '--pid-file', pidFile], profile);
  // On a busy machine the page may close the window before a poll sees it: watch the pid file
  // closely instead, until it names the program or the program has ended.
  let ended = false;
  f.done.then(() => (ended = true));
  let seen = null;
  while (!ended && seen !== String(f.child.pid)) {
    seen = readPid(pidFile);
    await sleep(10);
  }
  assert.equal(seen, String(f.child.pid), 'the pid file named the program while it ran');
  const { code } = await Promise.race([f.done, sleep(20000).then(() => ({ code: 'still running' }))]);
  assert.equal(code, 0);
  assert.equal(readPid(pidFile), null);
});
