// The reference floating page drives the X11 window through the "tt" messages: resize with anchors
// and compact mode, drag, probe, backdrop band and close. Each test has its own X server, bus and
// service.
import { holdsFor, pixel, sleep, startDesktop, tempDir, test, waitFor, x11 } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  SCREEN, geometry, readPid, startFloat, startService, waitGeometry, waitScreen, waitWindow, x11Rect,
} from './float-harness.mjs';

// Bounds every test, so a program that hangs fails its test instead of stalling the run.
const LIMIT = { timeout: 120_000 };

const ttUrl = (service, messages, step) =>
  `${service.floatUrl}?tt=${encodeURIComponent(JSON.stringify(messages))}&step=${step}`;

const isRed = ([r, g, b]) => r > 200 && g < 130 && b < 130;

async function setUp(t) {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  return { desktop, service };
}

test('resize messages set the size and place the rule gives', LIMIT, async (t) => {
  const { desktop, service } = await setUp(t);
  const steps = [
    [{ type: 'resize', width: 200, height: 30 }, x11Rect(24, 24, 300, 48)],
    [{ type: 'resize', width: 5000, height: 5000 }, x11Rect(8, 8, 1424, 884)],
    [{ type: 'resize', width: 360, height: 56, anchor: 'top' }, x11Rect(8, 836, 360, 56)],
    [{ type: 'drag', dx: 100, dy: 50 }, x11Rect(108, 786, 360, 56)],
    [{ type: 'resize', width: 360, height: 276, mode: 'compact', anchor: 'bottom' }, x11Rect(108, 616, 360, 276)],
    [{ type: 'resize', width: 360, height: 56, anchor: 'top' }, x11Rect(108, 836, 360, 56)],
    // A string width is ignored; the drag after it shows that it was handled (messages run in order).
    [{ type: 'resize', width: '300', height: 80 }, null],
    [{ type: 'drag', dx: 1, dy: 0 }, x11Rect(109, 836, 360, 56)],
  ];
  const f = startFloat(t, desktop, ['--url', ttUrl(service, steps.map(([m]) => m), 600)]);
  const id = await waitWindow(desktop, f);
  for (const [message, expected] of steps) {
    if (expected) await waitGeometry(desktop, id, expected, `${JSON.stringify(expected)} after ${JSON.stringify(message)}`);
  }
});

test('normal and compact title bars, and the panel with its backdrop band', LIMIT, async (t) => {
  const { desktop, service } = await setUp(t);
  // Normal: buttons 4 points below their first place (centre 18 below the top).
  const normal = startFloat(t, desktop, ['--url', `${service.floatUrl}?demo=normal&step=0`]);
  let g = await waitGeometry(desktop, await waitWindow(desktop, normal), x11Rect(24, 24, 360, 56));
  await service.report('demo-done', `${service.floatUrl}?demo=normal&step=0`);
  await waitScreen(desktop, 'float-normal', 'the close button centred 18 below the top', (shot, seen) => {
    seen({ at18: pixel(shot, g.x + 14, g.y + 18), at28: pixel(shot, g.x + 14, g.y + 28) });
    return isRed(pixel(shot, g.x + 14, g.y + 18)) && !isRed(pixel(shot, g.x + 14, g.y + 28));
  });
  await normal.stop();

  // Compact with the top edge kept: buttons centred 28 below the top.
  const compactUrl = `${service.floatUrl}?demo=compact&step=0`;
  const compact = startFloat(t, desktop, ['--url', compactUrl]);
  g = geometry(desktop, await waitWindow(desktop, compact));
  await service.report('demo-done', compactUrl);
  await waitScreen(desktop, 'float-compact', 'the close button centred 28 below the top', (shot, seen) => {
    seen({ at28: pixel(shot, g.x + 14, g.y + 28), at16: pixel(shot, g.x + 14, g.y + 16) });
    return isRed(pixel(shot, g.x + 14, g.y + 28)) && !isRed(pixel(shot, g.x + 14, g.y + 16));
  });
  await compact.stop();

  // The panel: the window at the bottom-left has no room below, so the answer is "up"; the window
  // grows upward with its bottom edge kept, the buttons hide, the backdrop becomes a band.
  const panelUrl = `${service.floatUrl}?demo=panel&step=0`;
  const panel = startFloat(t, desktop, ['--url', panelUrl]);
  const id = await waitWindow(desktop, panel);
  const pick = await service.report('pick', panelUrl);
  assert.equal(pick.answer, 'up');
  const grown = await waitGeometry(desktop, id, x11Rect(24, 24, 360, 276));
  await service.report('demo-done', panelUrl);
  await waitScreen(desktop, 'float-panel', 'the buttons hidden in compact mode at the bottom', (shot, seen) => {
    seen(pixel(shot, grown.x + 14, grown.y + 28));
    return !isRed(pixel(shot, grown.x + 14, grown.y + 28)) && !isRed(pixel(shot, grown.x + 14, grown.y + 18));
  });
});

test('the probe answer reaches the page: "up" low on the screen, "down" higher up', LIMIT, async (t) => {
  const { desktop, service } = await setUp(t);
  const url = ttUrl(service, [
    { type: 'probe', height: 276 },
    { type: 'drag', dx: 0, dy: -700 },
    { type: 'probe', height: 276 },
    { type: 'probe' },
  ], 300);
  const f = startFloat(t, desktop, ['--url', url]);
  await waitWindow(desktop, f);
  const picks = await waitFor('three answers', async (seen) => {
    const p = (await service.events()).filter((e) => e.kind === 'pick' && e.href === url).map((e) => e.answer);
    seen(p);
    return p.length >= 3 ? p : null;
  });
  assert.deepEqual(picks, ['up', 'down', 'down']);
});

test('dragging the bar with the mouse moves the window', LIMIT, async (t) => {
  const { desktop, service } = await setUp(t);
  const f = startFloat(t, desktop, ['--url', service.floatUrl]);
  const id = await waitWindow(desktop, f);
  await service.report('load', service.floatUrl);
  const start = geometry(desktop, id);
  const env = { ...process.env, DISPLAY: desktop.display };
  const xdo = (...args) => execFileSync('xdotool', args.map(String), { env, timeout: 30_000 });
  // The clock in the middle of the bar is the grip. A gesture is a press, small moves a little apart
  // in time, and a release, as a hand makes it.
  const gx = start.x + 150, gy = start.y + 28;
  xdo('mousemove', gx, gy);
  xdo('mousedown', 1);
  for (let i = 1; i <= 10; i++) {
    xdo('mousemove', gx + 8 * i, gy - 5 * i);
    await sleep(60);
  }
  xdo('mouseup', 1);
  await waitGeometry(desktop, id, { ...start, x: start.x + 80, y: start.y - 50 });
});

test('"close" from the page ends the program and removes its pid file', LIMIT, async (t) => {
  const { desktop, service } = await setUp(t);
  const profile = tempDir(t, 'close');
  const pidFile = path.join(profile, 'float.pid');
  const url = `${service.floatUrl}?demo=close&step=1500`;
  const f = startFloat(t, desktop, ['--url', url, '--pid-file', pidFile], { profile });
  await waitFor('the pid file to name the program', (seen) => {
    seen(readPid(pidFile));
    return readPid(pidFile) === String(f.child.pid) || !f.running();
  }, { every: 10 });
  assert.equal(readPid(pidFile), String(f.child.pid), 'the pid file named the program while it ran');
  const { code, signal } = await f.done;
  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  await service.report('sent', url, (e) => e.msg.type === 'close');
  assert.equal(readPid(pidFile), null);
});

test('moves made right after the window appears and while the program moves it are kept; the next start opens there', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const profile = tempDir(t, 'early-move');
  // The page keeps resizing the window to its size from the start: each resize is the program's
  // own change and starts from the frame the program believes the window has.
  const url = ttUrl(service, Array(20).fill({ type: 'resize', width: 360, height: 56 }), 100);
  const first = startFloat(t, desktop, ['--url', url], { profile });
  const id = await waitWindow(desktop, first);
  const appeared = Date.now();
  // What a window manager or a user's drag does: the X server moves the window.
  x11(desktop, 'xdotool', ['windowmove', id, '500', '300']);
  t.diagnostic(`moved ${Date.now() - appeared} ms after the window appeared`);
  await waitGeometry(desktop, id, { x: 500, y: 300, width: 360, height: 56 });
  // And again while the program's own resizes follow each other 100 ms apart.
  await service.report('sent', url, (e) => e.msg.type === 'resize');
  x11(desktop, 'xdotool', ['windowmove', id, '600', '400']);
  const moved = { x: 600, y: 400, width: 360, height: 56 };
  await service.report('demo-done', url);
  await waitGeometry(desktop, id, moved);
  await holdsFor('the window to stay where it was moved', () => {
    const g = geometry(desktop, id);
    return g.x === moved.x && g.y === moved.y ? g : null;
  }, 1000);
  first.child.kill('SIGTERM');
  assert.deepEqual(await first.done.then(({ code, signal }) => ({ code, signal })), { code: 0, signal: null }, 'an orderly end');

  const second = startFloat(t, desktop, ['--url', service.floatUrl], { profile });
  await waitGeometry(desktop, await waitWindow(desktop, second), moved, 'where the first window was moved to');
});

test('the cursor warp lands on the page point with the primary monitor right of another', LIMIT, async (t) => {
  const desktop = await startDesktop(t, { width: 2880, height: 900 });
  // Two monitors side by side; the primary one, where AppKit's origin lies, starts at x = 1440. (The
  // toolkit lists only monitors that show an output, and Xvfb has one: the primary gets it.)
  x11(desktop, 'xrandr', ['--setmonitor', 'left', '1440/381x900/238+0+0', 'none']);
  x11(desktop, 'xrandr', ['--setmonitor', '*right', '1440/381x900/238+1440+0', 'screen']);
  const service = await startService(t);
  const url = ttUrl(service, [{ type: 'cursor', x: 10, y: 20 }], 300);
  const f = startFloat(t, desktop, ['--url', url]);
  const id = await waitWindow(desktop, f);
  // The window sits on the primary monitor, 24 points in from its lower-left corner.
  const g = await waitGeometry(desktop, id, { x: 1440 + 24, y: 900 - 24 - 56, width: 360, height: 56 });
  await service.report('demo-done', url);
  await waitFor('the pointer on the page point', (seen) => {
    const at = Object.fromEntries(x11(desktop, 'xdotool', ['getmouselocation', '--shell']).trim().split('\n').map((l) => l.split('=')));
    seen(at);
    return Number(at.X) === g.x + 10 && Number(at.Y) === g.y + 20;
  });
});
