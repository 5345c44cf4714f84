// KorviTimeFloat on X11 against the reference service: window, placement, pid file, hand-over,
// heartbeat, offline page and the loopback certificate rule. Each test has its own X server, session
// bus, service and folders.
import {
  closedPort, groupAlive, holdsFor, pixel, scopeOf, spawnChild, startDesktop, tempDir, test, waitFor, x11,
} from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  SCREEN, geometry, property, readPid, screenshot, selfSignedCertificate, startFloat, startService, waitGeometry,
  waitScreen, waitWindow, windowsOf, windowsUntilEnd, x11Rect,
} from './float-harness.mjs';

// Bounds every test, so a program that hangs fails its test instead of stalling the run.
const LIMIT = { timeout: 120_000 };

const isRed = ([r, g, b]) => r > 200 && g < 130 && b < 130;
const isYellow = ([r, g, b]) => r > 200 && g > 150 && b < 100;

test('first run: 360×56 at the visible minimum + 24, floating on every desktop, pid file kept', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const profile = tempDir(t, 'first');
  const pidFile = path.join(profile, 'float.pid');
  const f = startFloat(t, desktop, ['--url', service.floatUrl, '--pid-file', pidFile], { profile });
  const id = await waitWindow(desktop, f);
  assert.equal(readPid(pidFile), String(f.child.pid));
  // AppKit's lower-left (24, 24) is X11's (24, 900 - 24 - 56).
  await waitGeometry(desktop, id, x11Rect(24, 24, 360, 56));
  const state = property(desktop, id, '_NET_WM_STATE');
  for (const atom of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_STICKY', '_NET_WM_STATE_SKIP_TASKBAR'])
    assert.match(state, new RegExp(atom), state);
  assert.match(property(desktop, id, '_NET_WM_DESKTOP'), /= 4294967295/);
  assert.match(property(desktop, id, 'WM_NAME'), /"工时"/);
  await service.report('load', service.floatUrl);
  // Rounded corners: the corner pixel stays the root's black, the middle of the top edge is painted.
  // Close (red) and minimise (yellow) buttons at the top left, centred 18 below the top. Below the
  // buttons the page is transparent and the light pane shows through (0.96 grey at 0.84 alpha, as
  // the X server keeps it without a compositor: 206).
  await waitScreen(desktop, 'float-first-run', 'the painted window', (shot, seen) => {
    const seenPixels = { corner: pixel(shot, 24, 820), top: pixel(shot, 24 + 180, 821),
      close: pixel(shot, 24 + 14, 820 + 18), minimise: pixel(shot, 24 + 34, 820 + 18),
      pane: pixel(shot, 24 + 60, 820 + 40) };
    seen(seenPixels);
    return seenPixels.corner.every((c) => c === 0) && seenPixels.top.some((c) => c !== 0) &&
      isRed(seenPixels.close) && isYellow(seenPixels.minimise) && seenPixels.pane.every((c) => Math.abs(c - 206) <= 8);
  });

  f.child.kill('SIGTERM');
  const { signal, code } = await f.done;
  assert.deepEqual({ signal, code }, { signal: null, code: 0 }, 'an orderly end');
  assert.equal(readPid(pidFile), null, 'pid file removed on SIGTERM');
});

test('the page is painted on the CPU by the engine unless the user chose otherwise', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const webProcessEnvironment = (f) => waitFor('the web process', (seen) => {
    const children = fs.readFileSync(`/proc/${f.child.pid}/task/${f.child.pid}/children`, 'utf8').trim().split(/\s+/);
    for (const pid of children.filter(Boolean)) {
      const [command, ...environment] = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      seen({ pid, name });
      if (name.startsWith('WebKitWebProces')) return [command, ...environment];
    }
    return null;
  });
  const before = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
  const set = (value) => {
    if (value === undefined) delete process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
    else process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = value;
  };
  t.after(() => set(before));
  for (const [given, expected] of [[undefined, '1'], ['0', '0']]) {
    set(given);
    const f = startFloat(t, desktop, ['--url', service.floatUrl]);
    await waitWindow(desktop, f);
    const environment = await webProcessEnvironment(f);
    assert.ok(environment.includes(`WEBKIT_SKIA_ENABLE_CPU_RENDERING=${expected}`),
      `given ${given}: ${environment.filter((e) => e.startsWith('WEBKIT_')).join(' ') || 'no WEBKIT_ variable'}`);
    await f.stop();
  }
});

test('second run opens at the place the first one left; a frame off every screen is replaced', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const profile = tempDir(t, 'saved');
  // The page moves the window 100 right and 50 up; the frame is kept under KorviTimeTrackerFloat.
  const moved = `${service.floatUrl}?tt=${encodeURIComponent(JSON.stringify({ type: 'drag', dx: 100, dy: -50 }))}&step=0`;
  const first = startFloat(t, desktop, ['--url', moved], { profile });
  await waitGeometry(desktop, await waitWindow(desktop, first), x11Rect(124, 74, 360, 56));
  first.child.kill('SIGINT');
  assert.deepEqual(await first.done.then(({ code, signal }) => ({ code, signal })), { code: 0, signal: null }, 'an orderly end');
  const saved = fs.readFileSync(path.join(profile, 'config/KorviTimeFloat/frames.ini'), 'utf8');
  assert.match(saved, /\[KorviTimeTrackerFloat\]/);

  const second = startFloat(t, desktop, ['--url', service.floatUrl], { profile });
  await waitGeometry(desktop, await waitWindow(desktop, second), x11Rect(124, 74, 360, 56));
  await second.stop();

  // A saved frame wholly off screen (its monitor is gone) is replaced by the lower-left place.
  fs.writeFileSync(path.join(profile, 'config/KorviTimeFloat/frames.ini'), '[KorviTimeTrackerFloat]\nframe=5000;3000;400;60;\n');
  const third = startFloat(t, desktop, ['--url', service.floatUrl], { profile });
  await waitGeometry(desktop, await waitWindow(desktop, third), x11Rect(24, 24, 360, 56));
});

test('a run that ends while the page has the window at the screen\'s size: the next opens at the bar\'s size in its place', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const profile = tempDir(t, 'grown');
  const grow = `${service.floatUrl}?tt=${encodeURIComponent(JSON.stringify({ type: 'resize', width: 5000, height: 5000 }))}&step=0`;
  const first = startFloat(t, desktop, ['--url', grow], { profile });
  await waitGeometry(desktop, await waitWindow(desktop, first), x11Rect(8, 8, 1424, 884));
  first.child.kill('SIGTERM');
  assert.deepEqual(await first.done.then(({ code, signal }) => ({ code, signal })), { code: 0, signal: null }, 'an orderly end');
  assert.match(fs.readFileSync(path.join(profile, 'config/KorviTimeFloat/frames.ini'), 'utf8'), /frame=8;8;1424;884;/);

  // The page starts in its normal layout and posts no size: the command line's is the one.
  const second = startFloat(t, desktop, ['--url', service.floatUrl], { profile });
  const id = await waitWindow(desktop, second);
  await waitGeometry(desktop, id, x11Rect(8, 8, 360, 56));
  await service.report('load', service.floatUrl);
  // The buttons stand on the bar: close (red) 14 points in, 18 below the window's top.
  await waitScreen(desktop, 'float-reopened-at-bar-size', 'the close button on the bar', (shot, seen) => {
    const close = pixel(shot, 8 + 14, SCREEN.height - 8 - 56 + 18);
    seen(close);
    return isRed(close);
  });
  await holdsFor('the bar\'s size to stay', () => {
    const g = geometry(desktop, id);
    return g.width === 360 && g.height === 56;
  }, 1000);
});

test('size and title from the command line; a size beyond the screen is held to it, one within it kept', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const f = startFloat(t, desktop, ['--url', service.floatUrl, '--width', '420', '--height', '80', '--title', 'Zeit']);
  const id = await waitWindow(desktop, f);
  await waitGeometry(desktop, id, x11Rect(24, 24, 420, 80));
  assert.match(property(desktop, id, 'WM_NAME'), /"Zeit"/);
  await f.stop();

  const big = startFloat(t, desktop, ['--url', service.floatUrl, '--width', 'inf', '--height', '1e9']);
  await waitGeometry(desktop, await waitWindow(desktop, big), x11Rect(24, 24, 1424, 884));
  await big.stop();

  // A size within the screen is the user's to choose: only one beyond it is capped.
  const wide = startFloat(t, desktop, ['--url', service.floatUrl, '--width', '1430', '--height', '60']);
  await waitGeometry(desktop, await waitWindow(desktop, wide), x11Rect(24, 24, 1430, 60));
});

test('refused start: the error line, no window', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const f = startFloat(t, desktop, ['--url=http://127.0.0.1:9/']);
  const { code, windows } = await windowsUntilEnd(desktop, f);
  assert.equal(f.stderr(), 'KorviTimeFloat: missing --url\n');
  assert.equal(code, 0);
  assert.deepEqual(windows, []);
});

// The second start's address runs the "compact" demo, which the first window's page reports.
async function handOver(t, desktop, service, pidFile, first) {
  const next = `${service.floatUrl}?demo=compact&from=second`;
  const second = startFloat(t, desktop, ['--url', next, '--pid-file', pidFile]);
  const { code, windows } = await windowsUntilEnd(desktop, second);
  assert.equal(code, 0);
  assert.deepEqual(windows, [], 'no window while it ran');
  assert.equal(readPid(pidFile), String(first.child.pid), 'the first instance keeps its pid file');
  return next;
}

test('a second start with the same pid file hands its address to the first and leaves', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const profile = tempDir(t, 'handover');
  const pidFile = path.join(profile, 'float.pid');
  const first = startFloat(t, desktop, ['--url', service.floatUrl, '--pid-file', pidFile], { profile });
  await waitWindow(desktop, first);
  await service.report('load', service.floatUrl);

  const next = await handOver(t, desktop, service, pidFile, first);
  // The first window loads the new address: its page runs the demo the new address asked for.
  await service.report('demo-done', next, (e) => e.demo === 'compact');
  assert.ok(first.running());
  await first.stop();
  assert.equal(readPid(pidFile), null);
});

test('a pid file naming a live process of another program: the window opens and the file names it', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const profile = tempDir(t, 'reused-id');
  const pidFile = path.join(profile, 'float.pid');
  // The window ended without removing its file (a crash, SIGKILL, a forced logout), and the system
  // has given its id to another program since.
  const other = spawnChild(t, 'sleep', ['120']);
  fs.writeFileSync(pidFile, String(other.pid));
  const f = startFloat(t, desktop, ['--url', service.floatUrl, '--pid-file', pidFile], { profile });
  await waitWindow(desktop, f);
  await waitFor('the pid file to name the window', () => readPid(pidFile) === String(f.child.pid));
  assert.equal(other.exitCode, null, 'the other program is left alone');
});

test('a hand-over while the first page is still loading ends on the handed-over page', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  // The first page never arrives: its server holds the request until the test ends.
  const held = [];
  const slow = http.createServer((req, res) => (req.url === '/slow' ? held.push(res) : res.end('ok')));
  await new Promise((r) => slow.listen(0, '127.0.0.1', r));
  scopeOf(t).defer(() => {
    for (const res of held) res.destroy();
    return new Promise((r) => slow.close(r));
  });
  const profile = tempDir(t, 'handover-loading');
  const pidFile = path.join(profile, 'float.pid');
  const first = startFloat(t, desktop, ['--url', `http://127.0.0.1:${slow.address().port}/slow`, '--pid-file', pidFile],
    { profile });
  await waitWindow(desktop, first);
  await waitFor('the first page to be asked for', () => held.length > 0);

  const next = await handOver(t, desktop, service, pidFile, first);
  await service.report('demo-done', next, (e) => e.demo === 'compact');
  // And it stays there: the cancelled first load brings no offline page.
  await waitScreen(desktop, 'float-handover-loading', 'the handed-over page on screen', (file, seen) => {
    const g = geometry(desktop, windowsOf(desktop, first.child.pid)[0]);
    const left = pixel(file, g.x + 8, g.y + g.height / 2);
    seen({ g, left });
    return !(left[0] === 0x1c && left[1] === 0x1c && left[2] === 0x1e);
  });
  const loads = (await service.events()).filter((e) => e.kind === 'load').map((e) => e.href);
  assert.deepEqual(loads, [next], 'only the handed-over page loaded');
  assert.ok(first.running());
});

test('the heartbeat ends the program on the third failed check in a row, not before', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  // A service whose health answer the test decides; it counts the checks it answers.
  let healthy = true;
  const answers = [];
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/time-tracker/api/health')) {
      answers.push(healthy ? 200 : 503);
      res.statusCode = healthy ? 200 : 503;
      return res.end('-');
    }
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><body style="background:#345">service</body>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  scopeOf(t).defer(() => new Promise((r) => server.close(r)));
  const f = startFloat(t, desktop, ['--url', `http://127.0.0.1:${server.address().port}/page`]);
  await waitWindow(desktop, f);
  await waitFor('two successful checks', () => answers.length >= 2, { timeout: 40_000 });
  healthy = false;
  const failedAt = answers.length;
  // Two failures, then a success: the count starts again.
  await waitFor('two failed checks', () => answers.length >= failedAt + 2, { timeout: 40_000 });
  healthy = true;
  await waitFor('a successful check after them', () => answers.length >= failedAt + 3, { timeout: 40_000 });
  assert.ok(f.running(), 'two failures do not end it');
  healthy = false;
  const second = answers.length;
  await f.done;
  assert.deepEqual(answers.slice(second), [503, 503, 503], 'it ended on the third failure in a row');
});

test('the service stopped: the program ends on its own, not before two further checks', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const profile = tempDir(t, 'heartbeat');
  const pidFile = path.join(profile, 'float.pid');
  const f = startFloat(t, desktop, ['--url', service.floatUrl, '--pid-file', pidFile], { profile });
  await waitWindow(desktop, f);
  await service.report('load', service.floatUrl);
  await service.stop();
  const stopped = Date.now();
  await waitFor('the program to end', () => !f.running(), { timeout: 60_000 });
  const { at } = await f.done;
  // Checks are 5 s apart: the third failing one comes at least 10 s after the first.
  assert.ok(at - stopped >= 10_000, `ended ${(at - stopped) / 1000} s after the stop`);
  assert.equal(readPid(pidFile), null);
});

test('a self-signed HTTPS service on 127.0.0.1: the page loads and the heartbeat keeps the window', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const tls = await startService(t, { tls: selfSignedCertificate(t) });
  assert.match(tls.floatUrl, /^https:\/\/127\.0\.0\.1:/);
  const f = startFloat(t, desktop, ['--url', tls.floatUrl]);
  await waitWindow(desktop, f);
  const loaded = await tls.report('load', tls.floatUrl);
  assert.equal(loaded.handler, true);
  screenshot(desktop, 'float-https');
  // The health check accepts the loopback certificate as the page does: three checks, 5 s apart,
  // and the window is still there.
  await holdsFor('the window to keep running', () => f.running(), 25_000, { every: 500 });
});

test('the page\'s web process killed: the page is shown again', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const f = startFloat(t, desktop, ['--url', service.floatUrl]);
  await waitWindow(desktop, f);
  await service.report('load', service.floatUrl);
  // The engine's process for the page, found by its parent: what memory pressure or a crash ends.
  const webProcess = () => {
    const children = fs.readFileSync(`/proc/${f.child.pid}/task/${f.child.pid}/children`, 'utf8').trim().split(/\s+/);
    return children.filter(Boolean).map(Number)
      .find((pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim().startsWith('WebKitWebProces'));
  };
  const first = await waitFor('the web process', webProcess);
  process.kill(first, 'SIGKILL');
  await waitFor('the page to load a second time', async (seen) => {
    const loads = (await service.events()).filter((e) => e.kind === 'load' && e.href === service.floatUrl);
    seen(loads.length);
    return loads.length >= 2;
  });
  const second = webProcess();
  assert.ok(second && second !== first, 'a new web process shows it');
  assert.ok(f.running());
});

const OFFLINE = [0x1c, 0x1c, 0x1e];
const same = (a, b) => a.every((c, i) => c === b[i]);

// The offline page's dark background left of its centred text, or not.
function waitOffline(desktop, f, name, shown = true) {
  return waitScreen(desktop, name, shown ? 'the offline page' : 'the page instead of the offline page', (file, seen) => {
    if (!f.running()) throw new Error(`the program ended: ${JSON.stringify(f.stderr())}`);
    const g = geometry(desktop, windowsOf(desktop, f.child.pid)[0]);
    const p = pixel(file, g.x + 8, g.y + 32);
    seen(p);
    return same(p, OFFLINE) === shown;
  });
}

// Addresses the page cannot load from: the offline page, both lines drawn.
const OFFLINE_CASES = [
  { what: 'a port nothing listens on', shot: 'float-offline', url: async () => `http://127.0.0.1:${await closedPort()}/time-tracker/float` },
  // WebKitGTK commits an empty page for a port it never uses instead of reporting a failure.
  { what: 'a port the engine refuses (9)', shot: 'float-port-9', url: async () => 'http://127.0.0.1:9/time-tracker/float' },
];
for (const c of OFFLINE_CASES) {
  test(`an address on ${c.what} shows the offline page`, LIMIT, async (t) => {
    const desktop = await startDesktop(t, SCREEN);
    const f = startFloat(t, desktop, ['--url', await c.url()]);
    const g = geometry(desktop, await waitWindow(desktop, f));
    const shot = await waitOffline(desktop, f, c.shot);
    // Both lines are drawn in light text on the dark page: look for bright pixels across the middle.
    const out = execFileSync('convert', [shot, '-crop', `${g.width - 40}x${g.height - 8}+${g.x + 20}+${g.y + 4}`,
      '-colorspace', 'gray', '-format', '%[fx:maxima]', 'info:'], { encoding: 'utf8', timeout: 60_000 });
    assert.ok(Number(out) > 0.5, `brightest text pixel ${out}`);
  });
}

test('reopening the same address while the offline page shows loads it once the service is up', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const port = await closedPort();
  const page = `http://127.0.0.1:${port}/time-tracker/float`;
  const profile = tempDir(t, 'reopen');
  const pidFile = path.join(profile, 'float.pid');
  const first = startFloat(t, desktop, ['--url', page, '--pid-file', pidFile], { profile });
  await waitWindow(desktop, first);
  await waitOffline(desktop, first, 'float-reopen-offline');

  // The service comes up on that port; its page paints itself #345 and is counted.
  const asked = [];
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/time-tracker/api/health')) return res.end('ok');
    asked.push(req.url);
    res.setHeader('content-type', 'text/html');
    res.end('<!doctype html><body style="margin:0;background:#345">service</body>');
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  scopeOf(t).defer(() => {
    server.closeAllConnections();
    return new Promise((r) => server.close(r));
  });

  // The user reopens the window from the service's pages: a second start with the same address.
  const second = startFloat(t, desktop, ['--url', page, '--pid-file', pidFile]);
  assert.equal((await second.done).code, 0);
  await waitFor('the page to be asked for', () => asked.includes('/time-tracker/float'));
  await waitOffline(desktop, first, 'float-reopen-loaded', false);
  assert.ok(first.running());
});

test('an address with non-ASCII characters is encoded and loaded', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const f = startFloat(t, desktop, ['--url', `${service.floatUrl}?项目=工时 周报`]);
  await waitWindow(desktop, f);
  // The page reports its own address: the one the window loaded, percent-encoded as UTF-8.
  const loaded = await service.report('load', `${service.floatUrl}?%E9%A1%B9%E7%9B%AE=%E5%B7%A5%E6%97%B6%20%E5%91%A8%E6%8A%A5`);
  assert.equal(loaded.handler, true);
  assert.equal(f.stderr().includes('missing --url'), false);
});

test('a hand-over brings the window to the front under a window manager', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  spawnChild(t, 'openbox', ['--sm-disable'], { env: { ...process.env, ...desktop.env }, stderr: 'ignore', vital: 'the window manager (openbox)' });
  await waitFor('the window manager', () => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(x11(desktop, 'xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])));
  const service = await startService(t);
  const profile = tempDir(t, 'front');
  const pidFile = path.join(profile, 'float.pid');
  const first = startFloat(t, desktop, ['--url', service.floatUrl, '--pid-file', pidFile], { profile });
  const id = await waitWindow(desktop, first);
  await service.report('load', service.floatUrl);
  // Another program's window takes the focus, as the user works elsewhere.
  spawnChild(t, 'xmessage', ['-geometry', '600x300+100+100', 'elsewhere'], { env: { ...process.env, ...desktop.env } });
  const active = () => Number(x11(desktop, 'xdotool', ['getactivewindow']).trim());
  const otherWindows = () => {
    try {
      return x11(desktop, 'xdotool', ['search', '--onlyvisible', '--class', 'Xmessage']).split('\n').filter(Boolean).map(Number);
    } catch {
      return []; // none yet
    }
  };
  const otherId = await waitFor('the other window to be active', (seen) => {
    const ids = otherWindows();
    const now = active();
    seen({ ids, now });
    return ids.includes(now) ? now : null;
  });
  assert.notEqual(otherId, Number(id));
  const next = await handOver(t, desktop, service, pidFile, first);
  await service.report('demo-done', next, (e) => e.demo === 'compact');
  await waitFor('the floating window to be active', (seen) => {
    seen(active());
    return active() === Number(id);
  });
});

// A page that reports what it finds kept from an earlier run (its local storage, the cookie its
// script set, the cookie the server set, which only requests carry), then keeps values of its own.
test('local storage and cookies kept by one run are there for the next', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const reports = [];
  const page = `<!doctype html><script>
    const found = { stored: localStorage.getItem('kept'), cookie: document.cookie };
    localStorage.setItem('kept', 'from-first-run');
    document.cookie = 'scripted=yes; max-age=86400; path=/';
    fetch('/report', { method: 'POST', body: JSON.stringify(found) });
  </script>`;
  const server = http.createServer((req, res) => {
    if (req.url === '/page') {
      res.writeHead(200, { 'Content-Type': 'text/html', 'Set-Cookie': 'served=yes; Max-Age=86400; Path=/; HttpOnly' });
      return res.end(page);
    }
    if (req.url === '/report') {
      let body = '';
      req.on('data', (d) => (body += d));
      return req.on('end', () => {
        reports.push({ ...JSON.parse(body), sent: req.headers.cookie ?? '' });
        res.end('{}');
      });
    }
    res.end('{"status":"ok"}'); // the health check
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  scopeOf(t).defer(() => {
    server.closeAllConnections();
    return new Promise((r) => server.close(r));
  });
  const url = `http://127.0.0.1:${server.address().port}/page`;
  const profile = tempDir(t, 'storage');

  const first = startFloat(t, desktop, ['--url', url], { profile });
  await waitFor('the first run to report', () => reports[0]);
  assert.equal(reports[0].stored, null);
  assert.equal(reports[0].cookie, '');
  // The page stored its values a moment ago and the program quits at once. The engine's network
  // process, which keeps the page's storage, is left to end by itself once the program is gone; it
  // writes what it holds before it does.
  first.child.kill('SIGTERM');
  const { code, signal } = await first.done;
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, 'an orderly end');
  await waitFor("the engine's processes to end by themselves", () => !groupAlive(first.child), { timeout: 20_000 });

  const second = startFloat(t, desktop, ['--url', url], { profile });
  await waitFor('the second run to report', () => reports[1]);
  assert.equal(reports[1].stored, 'from-first-run');
  assert.match(reports[1].cookie, /(^|; )scripted=yes(;|$)/);
  assert.doesNotMatch(reports[1].cookie, /served=/, 'an HttpOnly cookie stays out of the page');
  assert.match(reports[1].sent, /(^|; )served=yes(;|$)/);
  assert.match(reports[1].sent, /(^|; )scripted=yes(;|$)/);
  await second.stop();
});
