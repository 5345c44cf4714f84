// KorviTimeFloat in a Wayland session (Weston, headless), as most Linux desktops now run: with an X
// display beside it the window is an X11 window (above others, placed where it was), and without
// one it still shows the page as an ordinary window and leaves the saved place alone.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { holdsFor, tempDir, test } from '../lib/harness.mjs';
import {
  property, startFloat, startService, startWaylandSession, waitGeometry, waitWindow, x11Rect,
} from './float-harness.mjs';

const installed = (program) => spawnSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore', timeout: 10_000 }).status === 0;
const missing = ['weston', 'Xwayland', 'openbox'].filter((program) => !installed(program));
const LIMIT = { timeout: 120_000, needs: missing.length > 0 && `${missing.join(', ')} (Debian: weston, xwayland, openbox)` };

test('a Wayland session with an X display: an X11 window above others, which keeps its place', LIMIT, async (t) => {
  const session = await startWaylandSession(t, { xwayland: 'rootful' });
  const service = await startService(t);
  const profile = tempDir(t, 'wayland-x11');
  // The page moves the window 100 right and 50 up.
  const moved = `${service.floatUrl}?tt=${encodeURIComponent(JSON.stringify({ type: 'drag', dx: 100, dy: -50 }))}&step=0`;
  const first = startFloat(t, session, ['--url', moved], { profile });
  const id = await waitWindow(session, first);
  await waitGeometry(session, id, x11Rect(124, 74, 360, 56));
  assert.match(property(session, id, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
  first.child.kill('SIGTERM');
  await first.done;

  const second = startFloat(t, session, ['--url', service.floatUrl], { profile });
  await waitGeometry(session, await waitWindow(session, second), x11Rect(124, 74, 360, 56), 'where the first run left it');
});

test('Weston\'s own Xwayland, as GNOME and KDE start one: the window is an X11 window', LIMIT, async (t) => {
  const session = await startWaylandSession(t, { xwayland: 'rootless' });
  const service = await startService(t);
  const f = startFloat(t, session, ['--url', service.floatUrl]);
  const id = await waitWindow(session, f);
  assert.match(property(session, id, 'WM_NAME'), /"工时"/);
  const loaded = await service.report('load', service.floatUrl);
  assert.equal(loaded.handler, true);
});

test('a Wayland session without an X display: the page shows and the saved place stays as it was', LIMIT, async (t) => {
  const session = await startWaylandSession(t);
  const service = await startService(t);
  const profile = tempDir(t, 'wayland-only');
  // Where an earlier X11 session left the window.
  const frames = path.join(profile, 'config/KorviTimeFloat/frames.ini');
  fs.mkdirSync(path.dirname(frames), { recursive: true });
  const saved = '[KorviTimeTrackerFloat]\nframe=500;300;360;56;\n';
  fs.writeFileSync(frames, saved);
  const url = `${service.floatUrl}?tt=${encodeURIComponent(JSON.stringify({ type: 'drag', dx: 30, dy: 0 }))}&step=0`;
  const f = startFloat(t, session, ['--url', url], { profile });
  const loaded = await service.report('load', url, () => true);
  assert.equal(loaded.handler, true, 'the page can post its messages');
  await service.report('demo-done', url);
  // The place of a Wayland window is the compositor's secret: nothing is saved that would stand for
  // it, neither after the page moved the window nor at the end.
  await holdsFor('the saved place to stay', () => f.running() && fs.readFileSync(frames, 'utf8') === saved, 1000);
  f.child.kill('SIGTERM');
  const { code, signal } = await f.done;
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, 'an orderly end');
  assert.equal(fs.readFileSync(frames, 'utf8'), saved);
});
