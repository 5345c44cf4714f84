// KorviTimeFloat when the screens change while it runs. On an X server whose monitors change at run
// time (Xorg with the dummy video driver; Xvfb's screen is fixed), no window manager.
import assert from 'node:assert/strict';
import { pixel, test, waitFor } from '../lib/harness.mjs';
import {
  geometry, monitorsMissing, screenshot, startFloat, startMonitors, startService, waitGeometry, waitWindow,
} from './float-harness.mjs';

const LIMIT = { timeout: 150_000, needs: monitorsMissing };
const isRed = ([r, g, b]) => r > 200 && g < 130 && b < 130;

test('the resolution lowered below the window: it comes back into the screen, its size kept, its buttons on it', LIMIT, async (t) => {
  const desktop = await startMonitors(t, [['DUMMY0', '1920x1080']]);
  const service = await startService(t);
  // The page moves the bar from the lower left (24, 24) 1500 to the right and 100 up.
  const moved = `${service.floatUrl}?tt=${encodeURIComponent(JSON.stringify({ type: 'drag', dx: 1500, dy: -100 }))}&step=0`;
  const f = startFloat(t, desktop, ['--url', moved]);
  const id = await waitWindow(desktop, f);
  // X11's y of AppKit's 124 above the bottom: 1080 - 124 - 56.
  await waitGeometry(desktop, id, { x: 1524, y: 900, width: 360, height: 56 });

  // 1024×768: the bar stood beyond it on the right and below it; it comes in, 8 from the right and
  // bottom edges.
  desktop.xrandr('--output', 'DUMMY0', '--mode', '1024x768');
  await waitGeometry(desktop, id, { x: 1024 - 8 - 360, y: 768 - 8 - 56, width: 360, height: 56 }, 'inside 1024×768');
  assert.ok(f.running(), 'still running');
  // Its buttons on it: close (red) 14 in and 18 below its top.
  await waitFor('the close button on the bar', (seen) => {
    const g = geometry(desktop, id);
    const close = pixel(screenshot(desktop, 'float-screens-lowered'), g.x + 14, g.y + 18);
    seen(close);
    return isRed(close);
  });
});
