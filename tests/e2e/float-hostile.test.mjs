// The window's heartbeat against hostile peers on the loopback interface. Each check runs the
// controller's own health check (the request and its 2-second deadline, shared by the macOS and
// Linux windows) over the Linux backend's HTTP request, through tests/tools-float/health_check.cpp:
// every check ends within its 2-second bound (plus scheduling), the deadline is what ends a peer
// that never finishes its answer's head, a success is only a final 200 (redirects followed), and
// memory does not grow across repeated checks.
import { after, before, finished, scopeOf, spawnChild, test } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { BUILD, selfSignedCertificate } from './float-harness.mjs';

const TOOL = process.env.FLOAT_HEALTH_CHECK ?? path.join(BUILD, 'tests/tools-float/float_health_check');
const BOUND_MS = 3000; // the heartbeat's 2 seconds plus scheduling on a loaded machine
const HEALTH = '/time-tracker/api/health';
const LIMIT = { timeout: 60_000 };

let longest = { ms: 0, peer: '' };

// A raw TCP peer on 127.0.0.1 for the length of the test; `onSocket` decides what (if anything) it
// sends.
function peer(t, onSocket) {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    onSocket(socket, server);
  });
  scopeOf(t).defer(() => {
    for (const s of sockets) s.destroy();
    return new Promise((r) => server.close(r));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// Reads the request head, then answers.
function onRequest(socket, answer) {
  let head = '';
  const onData = (d) => {
    head += d.toString('latin1');
    if (head.includes('\r\n\r\n')) {
      socket.off('data', onData);
      answer(head.split(' ')[1] ?? '/');
    }
  };
  socket.on('data', onData);
}

// Writes chunks as fast as the socket takes them until it closes.
function flood(socket, chunk) {
  const pump = () => {
    while (!socket.destroyed && socket.write(chunk));
  };
  socket.on('drain', pump);
  pump();
}

async function check(t, url, count = 1) {
  const started = Date.now();
  const child = spawnChild(t, TOOL, [url, String(count)], { stdout: 'pipe' });
  const { code } = await finished(child);
  assert.equal(code, 0, `${TOOL} failed: ${child.errText()}`);
  const stdout = child.outText();
  const checks = [...stdout.matchAll(/^check \d+ ok=(\d) status=(\d+) transport-error=(\d) deadline=(\d) ms=(\d+)$/gm)].map((m) => ({
    ok: m[1] === '1',
    status: Number(m[2]),
    transportError: m[3] === '1',
    deadline: m[4] === '1',
    ms: Number(m[5]),
  }));
  const rss = /rss-kb after-first=(\d+) after-last=(\d+) peak=(\d+)/.exec(stdout);
  return {
    checks,
    wallMs: Date.now() - started,
    rss: rss && { first: Number(rss[1]), last: Number(rss[2]), peak: Number(rss[3]) },
  };
}

before(() => {
  assert.ok(
    fs.existsSync(TOOL),
    `${TOOL} is missing: build it (tests/CMakeLists.txt: add_subdirectory(tools-float)) or set FLOAT_HEALTH_CHECK`,
  );
});

after(() => console.log(`longest heartbeat against the hostile peers: ${longest.ms} ms (${longest.peer})`));

const silent = (t) => peer(t, () => {}); // accepts and never answers
const ok = (t) => peer(t, (s) => onRequest(s, () => s.end('HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok')));

const TEN_MB = 10 * 1024 * 1024;
const PEAK_KB = 128 * 1024;

// name, the peer's behaviour, the verdict the heartbeat must reach, and whether the deadline (not an
// answer or an error) decides it.
const peers = [
  ['a correct 200', ok, true, false],
  ['accepts and never answers', silent, false, true],
  ['one byte a second', (t) => peer(t, (s) => onRequest(s, () => {
    const answer = Buffer.from('HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok');
    let i = 0;
    const timer = setInterval(() => (i < answer.length && !s.destroyed ? s.write(answer.subarray(i, ++i)) : clearInterval(timer)), 1000);
    s.on('close', () => clearInterval(timer));
  })), false, true],
  ['endless headers', (t) => peer(t, (s) => onRequest(s, () => {
    s.write('HTTP/1.1 200 OK\r\n');
    flood(s, 'X-Filler: ' + 'a'.repeat(1000) + '\r\n');
  })), false, null],
  ['a 10 MB body', (t) => peer(t, (s) => onRequest(s, () => {
    s.write(`HTTP/1.1 200 OK\r\nContent-Length: ${TEN_MB}\r\nConnection: close\r\n\r\n`);
    s.end(Buffer.alloc(TEN_MB, 0x61));
  })), true, false],
  ['an endless body', (t) => peer(t, (s) => onRequest(s, () => {
    s.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
    const chunk = Buffer.alloc(64 * 1024, 0x62);
    flood(s, Buffer.concat([Buffer.from(chunk.length.toString(16) + '\r\n'), chunk, Buffer.from('\r\n')]));
  })), null, null], // the verdict is the client's business; the bound and memory are ours
  ['a redirect loop', (t) => peer(t, (s) => onRequest(s, (p) => s.end(`HTTP/1.1 302 Found\r\nLocation: ${p}\r\nContent-Length: 0\r\n\r\n`))), false, null],
  ['a redirect to a port that never answers', async (t) => {
    const silentPort = await silent(t);
    return peer(t, (s) => onRequest(s, () =>
      s.end(`HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:${silentPort}${HEALTH}\r\nContent-Length: 0\r\n\r\n`)));
  }, false, true],
  ['a redirect to a 200', async (t) => {
    const okPort = await ok(t);
    return peer(t, (s) => onRequest(s, () =>
      s.end(`HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:${okPort}${HEALTH}\r\nContent-Length: 0\r\n\r\n`)));
  }, true, false],
  ['an HTTP/0.9 answer', (t) => peer(t, (s) => onRequest(s, () => s.end('<html>ok</html>\r\n'))), false, false],
  ['garbage', (t) => peer(t, (s) => onRequest(s, () => s.end(Buffer.from([0x16, 0x03, 0x01, 0x00, 0xff, 0x00, 0x0d, 0x0a, 0x0d, 0x0a])))), false, false],
  ['a reset in the status line', (t) => peer(t, (s) => onRequest(s, () => { s.write('HTTP/1.1 20'); setTimeout(() => s.resetAndDestroy(), 50); })), false, false],
  ['a reset in the body', (t) => peer(t, (s) => onRequest(s, () => {
    s.write('HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc');
    setTimeout(() => s.resetAndDestroy(), 50);
  })), true, false], // a 200 head is the answer: the body is never read, so what befalls it does not count
  ['a final 204', (t) => peer(t, (s) => onRequest(s, () => s.end('HTTP/1.1 204 No Content\r\n\r\n'))), false, false],
  ['a final 500', (t) => peer(t, (s) => onRequest(s, () => s.end('HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n'))), false, false],
  ['a 200 that closes before its body ends', (t) => peer(t, (s) => onRequest(s, () => s.end('HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab'))), true, false],
];

for (const [name, start, expected, byDeadline] of peers) {
  test(`heartbeat against ${name}: ${expected === null ? 'bounded' : expected ? 'success' : 'failure'} within ${BOUND_MS} ms`, LIMIT, async (t) => {
    const port = await start(t);
    const { checks, rss } = await check(t, `http://127.0.0.1:${port}${HEALTH}`);
    assert.equal(checks.length, 1, 'one check ran');
    const [c] = checks;
    if (c.ms > longest.ms) longest = { ms: c.ms, peer: name };
    assert.ok(c.ms <= BOUND_MS, `took ${c.ms} ms`);
    if (expected !== null) assert.equal(c.ok, expected, `verdict (status ${c.status}, transport error ${c.transportError})`);
    if (byDeadline !== null) assert.equal(c.deadline, byDeadline, 'decided by the deadline');
    // The verdict needs the status, not the body: whatever the peer sends, one check holds at most
    // about one 10 MB body (twice, while a buffer grows) on top of the program's own ~50 MB.
    assert.ok(rss.peak < PEAK_KB, `one check peaked at ${rss.peak} kB of RSS`);
  });
}

test('memory does not grow across 50 checks against the 10 MB peer', LIMIT, async (t) => {
  const port = await peer(t, (s) => onRequest(s, () => {
    s.write(`HTTP/1.1 200 OK\r\nContent-Length: ${TEN_MB}\r\nConnection: close\r\n\r\n`);
    s.end(Buffer.alloc(TEN_MB, 0x61));
  }));
  const { checks, rss } = await check(t, `http://127.0.0.1:${port}${HEALTH}`, 50);
  assert.equal(checks.length, 50);
  for (const c of checks) {
    assert.ok(c.ms <= BOUND_MS, `a check took ${c.ms} ms`);
    assert.ok(c.ok, `status ${c.status}`);
  }
  // One body's worth may stay with the allocator; fifty would show as hundreds of megabytes.
  assert.ok(rss.last - rss.first < 16 * 1024, `RSS grew from ${rss.first} kB to ${rss.last} kB`);
  assert.ok(rss.peak < PEAK_KB, `the checks peaked at ${rss.peak} kB of RSS`);
});

test('memory does not grow across 10 checks against the endless body', LIMIT, async (t) => {
  const port = await peer(t, (s) => onRequest(s, () => {
    s.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
    const chunk = Buffer.alloc(64 * 1024, 0x62);
    flood(s, Buffer.concat([Buffer.from(chunk.length.toString(16) + '\r\n'), chunk, Buffer.from('\r\n')]));
  }));
  const { checks, rss } = await check(t, `http://127.0.0.1:${port}${HEALTH}`, 10);
  assert.equal(checks.length, 10);
  for (const c of checks) assert.ok(c.ms <= BOUND_MS, `a check took ${c.ms} ms`);
  assert.ok(rss.last - rss.first < 16 * 1024, `RSS grew from ${rss.first} kB to ${rss.last} kB`);
  assert.ok(rss.peak < PEAK_KB, `the checks peaked at ${rss.peak} kB of RSS`);
});

// A self-signed certificate is taken on the loopback host names the web view trusts, and only there:
// 127.0.0.2 is loopback too, but no name of the rule, so the system's own check decides (and fails).
test('the health check takes a self-signed certificate from the loopback names only, as the web view', LIMIT, async (t) => {
  const { cert, key } = selfSignedCertificate(t);
  const serve = async (host) => {
    const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => res.end('ok'));
    await new Promise((r) => server.listen(0, host, r));
    scopeOf(t).defer(() => {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    });
    return server.address().port;
  };
  const loopback = await serve('127.0.0.1');
  const other = await serve('127.0.0.2');
  const cases = [
    ['127.0.0.1', `https://127.0.0.1:${loopback}${HEALTH}`, true],
    ['localhost', `https://localhost:${loopback}${HEALTH}`, true],
    ['127.0.0.2', `https://127.0.0.2:${other}${HEALTH}`, false],
  ];
  for (const [name, url, expected] of cases) {
    const { checks } = await check(t, url);
    assert.equal(checks.length, 1, name);
    assert.equal(checks[0].ok, expected, `${name}: status ${checks[0].status}, transport error ${checks[0].transportError}`);
  }
});
