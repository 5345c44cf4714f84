// Who may drive the window: only the main frame of the page it was given. A frame inside that page,
// from another origin or from the page's own, and the main frame once a link took it to another
// origin, post "close" and the window stays. Two origins on the loopback interface (two ports); each test has its own
// X server, bus and servers.
import assert from 'node:assert/strict';
import http from 'node:http';
import { holdsFor, scopeOf, startDesktop, test, waitFor, x11 } from '../lib/harness.mjs';
import { SCREEN, geometry, startFloat, waitWindow, windowsOf } from './float-harness.mjs';

const LIMIT = { timeout: 120_000 };

// A server on 127.0.0.1 for the test's length: `pages` maps a path to its HTML; POST /report keeps
// what the pages report, and the health path answers 200 so the heartbeat never ends the window.
async function origin(t, pages) {
  const reports = [];
  const server = http.createServer((req, res) => {
    const path = req.url.split('?')[0];
    if (path === '/report') {
      let body = '';
      req.on('data', (d) => (body += d));
      return req.on('end', () => {
        reports.push(body);
        res.end('{}');
      });
    }
    if (path === '/time-tracker/api/health') return res.end('{"status":"ok"}');
    const page = pages[path];
    if (!page) {
      res.statusCode = 404;
      return res.end();
    }
    res.setHeader('content-type', 'text/html');
    res.end(page(server.address().port));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  scopeOf(t).defer(() => {
    server.closeAllConnections();
    return new Promise((r) => server.close(r));
  });
  return { base: `http://127.0.0.1:${server.address().port}`, reports };
}

// Posts `messages` to the window's handler, then says so to its own server and to the page above.
const postAll = (messages) => `<script>
  let sent = 'no handler';
  try {
    for (const m of ${JSON.stringify(messages)}) window.webkit.messageHandlers.tt.postMessage(m);
    sent = 'posted';
  } catch (e) { sent = String(e); }
  fetch('/report', { method: 'POST', body: sent }).then(() => parent.postMessage(sent, '*'));
</script>`;
const POST_CLOSE = postAll([{ type: 'close' }]);

test('a frame from another origin inside the page posts "close": the window stays and still obeys its page', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const other = await origin(t, { '/frame': () => `<!doctype html><body>${POST_CLOSE}</body>` });
  // The page moves the window 40 to the right once the frame has posted: its own messages still
  // count, and they come after the frame's.
  const own = await origin(t, {
    '/page': () => `<!doctype html><body style="margin:0">
      <iframe src="${other.base}/frame" style="width:10px;height:10px;border:0"></iframe>
      <script>
        addEventListener('message', () => window.webkit.messageHandlers.tt.postMessage({ type: 'drag', dx: 40, dy: 0 }));
      </script></body>`,
  });
  const f = startFloat(t, desktop, ['--url', `${own.base}/page`]);
  const id = await waitWindow(desktop, f);
  const start = geometry(desktop, id);
  await waitFor('the frame to post "close"', () => other.reports.includes('posted'));
  await waitFor('the page to move the window', (seen) => {
    const g = geometry(desktop, id);
    seen(g);
    return g.x === start.x + 40;
  }, { stop: () => (f.running() ? null : 'the program ended') });
  await holdsFor('the window to stay', () => f.running() && windowsOf(desktop, f.child.pid).length === 1, 1000);
});

test('the main frame led to another origin posts "close": the window stays', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const other = await origin(t, { '/elsewhere': () => `<!doctype html><body>${POST_CLOSE}</body>` });
  const own = await origin(t, {
    '/page': () => `<!doctype html><body><script>location.href = '${other.base}/elsewhere';</script></body>`,
  });
  const f = startFloat(t, desktop, ['--url', `${own.base}/page`]);
  await waitWindow(desktop, f);
  await waitFor('the other origin to post "close"', () => other.reports.includes('posted'));
  await holdsFor('the window to stay', () => f.running() && windowsOf(desktop, f.child.pid).length === 1, 3000);
  assert.ok(f.running());
});

test('a frame from the page\'s own origin posts "resize", "cursor" and "close": nothing changes, the page still counts', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  // The frame passes the origin rule: only the main-frame rule stops it.
  const own = await origin(t, {
    '/frame': () => `<!doctype html><body>${postAll([{ type: 'resize', width: 500, height: 200 },
      { type: 'cursor', x: 10, y: 20 }, { type: 'close' }])}</body>`,
    '/page': () => `<!doctype html><body style="margin:0">
      <iframe src="/frame" style="width:10px;height:10px;border:0"></iframe>
      <script>
        addEventListener('message', () => window.webkit.messageHandlers.tt.postMessage({ type: 'drag', dx: 40, dy: 0 }));
      </script></body>`,
  });
  // The pointer in the screen's top-left corner, far from the window (bottom left): a warp would
  // take it into the window.
  x11(desktop, 'xdotool', ['mousemove', '3', '3']);
  const pointer = () => Object.fromEntries(x11(desktop, 'xdotool', ['getmouselocation', '--shell']).trim().split('\n').map((l) => l.split('=')));
  const f = startFloat(t, desktop, ['--url', `${own.base}/page`]);
  const id = await waitWindow(desktop, f);
  const start = geometry(desktop, id);
  await waitFor('the frame to post its messages', () => own.reports.includes('posted'));
  // The page's own message comes after the frame's: once it has moved the window, the frame's have
  // been handled.
  const moved = { ...start, x: start.x + 40 };
  await waitFor('the page to move the window', (seen) => {
    const g = geometry(desktop, id);
    seen(g);
    return g.x === moved.x;
  }, { stop: () => (f.running() ? null : `the program ended (${f.child.exitCode ?? f.child.signalCode})`) });
  await holdsFor('the window to stay, its size and the pointer unchanged', () => {
    if (!f.running() || windowsOf(desktop, f.child.pid).length !== 1) return null;
    const g = geometry(desktop, id);
    const at = pointer();
    return g.x === moved.x && g.y === moved.y && g.width === start.width && g.height === start.height &&
      at.X === '3' && at.Y === '3' ? { g, at } : null;
  }, 1500);
});
