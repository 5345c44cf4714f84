// KorviTimeFloat behind a company proxy: http_proxy and https_proxy set, with a no_proxy list that
// names "localhost" but not 127.0.0.1, as on many company machines. The page and the health check
// of a service on this machine go direct, as in every browser; every other address keeps the user's
// proxy. The proxy here is a stand-in on 127.0.0.1 that records what it is asked for and, like a
// company proxy that cannot reach the user's own machine, answers 502 for loopback addresses.
import assert from 'node:assert/strict';
import http from 'node:http';
import { holdsFor, scopeOf, startDesktop, test, waitFor } from '../lib/harness.mjs';
import { SCREEN, startFloat, startService, waitWindow } from './float-harness.mjs';

const LIMIT = { timeout: 120_000 };
const ELSEWHERE = 'korvi-elsewhere.example'; // resolves nowhere: only the proxy can serve it

async function startProxy(t) {
  const asked = [];
  const server = http.createServer((req, res) => {
    asked.push(`${req.method} ${req.url}`);
    const url = URL.canParse(req.url) ? new URL(req.url) : null;
    if (url?.hostname === ELSEWHERE) {
      if (url.pathname === '/time-tracker/api/health') return res.end('{"status":"ok"}');
      res.setHeader('content-type', 'text/html');
      return res.end('<!doctype html><body>elsewhere</body>');
    }
    res.statusCode = 502;
    res.end('the proxy cannot reach that host');
  });
  server.on('connect', (req, socket) => {
    asked.push(`CONNECT ${req.url}`);
    socket.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  scopeOf(t).defer(() => {
    server.closeAllConnections();
    return new Promise((r) => server.close(r));
  });
  const address = `http://127.0.0.1:${server.address().port}`;
  return {
    asked,
    env: { http_proxy: address, https_proxy: address, HTTP_PROXY: address, HTTPS_PROXY: address,
      no_proxy: 'localhost', NO_PROXY: 'localhost' },
  };
}

test('a service on 127.0.0.1 behind http_proxy: the page loads and the window outlives three health checks', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const service = await startService(t);
  const proxy = await startProxy(t);
  const f = startFloat(t, desktop, ['--url', service.floatUrl], { env: proxy.env });
  await waitWindow(desktop, f);
  await service.report('load', service.floatUrl);
  // Three failed checks 5 s apart would end it after 15 s.
  await holdsFor('the window to stay', () => f.running(), 18_000);
  assert.deepEqual(proxy.asked.filter((line) => /127\.0\.0\.1|localhost|\[::1\]/.test(line)), [],
    'nothing for this machine went to the proxy');
});

test('every other address keeps the user\'s proxy: the page and its health check go through it', LIMIT, async (t) => {
  const desktop = await startDesktop(t, SCREEN);
  const proxy = await startProxy(t);
  const page = `http://${ELSEWHERE}/page`;
  const f = startFloat(t, desktop, ['--url', page], { env: proxy.env });
  await waitWindow(desktop, f);
  await waitFor('the page and a health check through the proxy', (seen) => {
    if (!f.running()) throw new Error(`the program ended: ${f.stderr()}`);
    seen(proxy.asked);
    return proxy.asked.includes(`GET ${page}`) &&
      proxy.asked.includes(`GET http://${ELSEWHERE}/time-tracker/api/health`);
  });
});
