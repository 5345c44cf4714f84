// The window's heartbeat against hostile peers on the loopback interface. Each check runs the Linux
// backend's own HTTP client and the heartbeat's verdict through tests/tools-float/health_check.cpp:
// every check ends within its 2-second bound (plus scheduling), a success is only a final 200
// (redirects followed), and memory does not grow across repeated checks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { BUILD } from './float-harness.mjs';

const TOOL = process.env.FLOAT_HEALTH_CHECK ?? path.join(BUILD, 'tests/tools-float/float_health_check');
const BOUND_MS = 2500; // the heartbeat's 2 seconds plus scheduling
const HEALTH = '/time-tracker/api/health';
const LIMIT = { timeout: 60_000 };

const servers = [];
const sockets = new Set();
let longest = { ms: 0, peer: '' };

// A raw TCP peer on 127.0.0.1; `onSocket` decides what (if anything) it sends.
function peer(onSocket) {
  return new Promise((resolve) => {
    const server = net.createServer((socket) => {
      sockets.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => sockets.delete(socket));
      onSocket(socket, server);
    });
    servers.push(server);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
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

function check(url, count = 1) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    execFile(TOOL, [url, String(count)], { timeout: 30_000 + count * 3000, maxBuffer: 1 << 20 }, (error, stdout) => {
      if (error) return reject(new Error(`${TOOL} failed: ${error.message}`));
      const checks = [...stdout.matchAll(/^check \d+ ok=(\d) status=(\d+) transport-error=(\d) ms=(\d+)$/gm)].map((m) => ({
        ok: m[1] === '1',
        status: Number(m[2]),
        transportError: m[3] === '1',
        ms: Number(m[4]),
      }));
      const rss = /rss-kb after-first=(\d+) after-last=(\d+) peak=(\d+)/.exec(stdout);
      resolve({
        checks,
        wallMs: Date.now() - started,
        rss: rss && { first: Number(rss[1]), last: Number(rss[2]), peak: Number(rss[3]) },
      });
    });
  });
}

let silentPort;
let okPort;

before(async () => {
  assert.ok(
    fs.existsSync(TOOL),
    `${TOOL} is missing: build it (tests/CMakeLists.txt: add_subdirectory(tools-float)) or set FLOAT_HEALTH_CHECK`,
  );
  silentPort = await peer(() => {}); // accepts and never answers
  okPort = await peer((s) => onRequest(s, () => s.end('HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok')));
});

after(() => {
  for (const s of sockets) s.destroy();
  for (const s of servers) s.close();
  console.log(`longest heartbeat against the hostile peers: ${longest.ms} ms (${longest.peer})`);
});

const TEN_MB = 10 * 1024 * 1024;
const PEAK_KB = 128 * 1024;

// name, the peer's behaviour, and the verdict the heartbeat must reach.
const peers = [
  ['a correct 200', () => okPort, true],
  ['accepts and never answers', () => silentPort, false],
  ['one byte a second', () => peer((s) => onRequest(s, () => {
    const answer = Buffer.from('HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok');
    let i = 0;
    const timer = setInterval(() => (i < answer.length && !s.destroyed ? s.write(answer.subarray(i, ++i)) : clearInterval(timer)), 1000);
    s.on('close', () => clearInterval(timer));
  })), false],
  ['endless headers', () => peer((s) => onRequest(s, () => {
    s.write('HTTP/1.1 200 OK\r\n');
    flood(s, 'X-Filler: ' + 'a'.repeat(1000) + '\r\n');
  })), false],
  ['a 10 MB body', () => peer((s) => onRequest(s, () => {
    s.write(`HTTP/1.1 200 OK\r\nContent-Length: ${TEN_MB}\r\nConnection: close\r\n\r\n`);
    s.end(Buffer.alloc(TEN_MB, 0x61));
  })), true],
  ['an endless body', () => peer((s) => onRequest(s, () => {
    s.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
    const chunk = Buffer.alloc(64 * 1024, 0x62);
    flood(s, Buffer.concat([Buffer.from(chunk.length.toString(16) + '\r\n'), chunk, Buffer.from('\r\n')]));
  })), null], // the verdict is the client's business; the bound and memory are ours
  ['a redirect loop', () => peer((s) => onRequest(s, (p) => s.end(`HTTP/1.1 302 Found\r\nLocation: ${p}\r\nContent-Length: 0\r\n\r\n`))), false],
  ['a redirect to a port that never answers', () => peer((s) => onRequest(s, () =>
    s.end(`HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:${silentPort}${HEALTH}\r\nContent-Length: 0\r\n\r\n`))), false],
  ['a redirect to a 200', () => peer((s) => onRequest(s, () =>
    s.end(`HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:${okPort}${HEALTH}\r\nContent-Length: 0\r\n\r\n`))), true],
  ['an HTTP/0.9 answer', () => peer((s) => onRequest(s, () => s.end('<html>ok</html>\r\n'))), false],
  ['garbage', () => peer((s) => onRequest(s, () => s.end(Buffer.from([0x16, 0x03, 0x01, 0x00, 0xff, 0x00, 0x0d, 0x0a, 0x0d, 0x0a])))), false],
  ['a reset in the status line', () => peer((s) => onRequest(s, () => { s.write('HTTP/1.1 20'); setTimeout(() => s.resetAndDestroy(), 50); })), false],
  ['a reset in the body', () => peer((s) => onRequest(s, () => {
    s.write('HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc');
    setTimeout(() => s.resetAndDestroy(), 50);
  })), true], // a 200 head is the answer: the body is never read, so what befalls it does not count
  ['a final 204', () => peer((s) => onRequest(s, () => s.end('HTTP/1.1 204 No Content\r\n\r\n'))), false],
  ['a final 500', () => peer((s) => onRequest(s, () => s.end('HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n'))), false],
  ['a 200 that closes before its body ends', () => peer((s) => onRequest(s, () => s.end('HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab'))), true],
];

for (const [name, start, expected] of peers) {
  test(`heartbeat against ${name}: ${expected === null ? 'bounded' : expected ? 'success' : 'failure'} within ${BOUND_MS} ms`, LIMIT, async () => {
    const port = await start();
    const { checks, rss } = await check(`http://127.0.0.1:${port}${HEALTH}`);
    assert.equal(checks.length, 1, 'one check ran');
    const [c] = checks;
    if (c.ms > longest.ms) longest = { ms: c.ms, peer: name };
    assert.ok(c.ms <= BOUND_MS, `took ${c.ms} ms`);
    if (expected !== null) assert.equal(c.ok, expected, `verdict (status ${c.status}, transport error ${c.transportError})`);
    // The verdict needs the status, not the body: whatever the peer sends, one check holds at most
    // about one 10 MB body (twice, while a buffer grows) on top of the program's own ~50 MB.
    assert.ok(rss.peak < PEAK_KB, `one check peaked at ${rss.peak} kB of RSS`);
  });
}

test('memory does not grow across 50 checks against the 10 MB peer', LIMIT, async () => {
  const port = await peer((s) => onRequest(s, () => {
    s.write(`HTTP/1.1 200 OK\r\nContent-Length: ${TEN_MB}\r\nConnection: close\r\n\r\n`);
    s.end(Buffer.alloc(TEN_MB, 0x61));
  }));
  const { checks, rss } = await check(`http://127.0.0.1:${port}${HEALTH}`, 50);
  assert.equal(checks.length, 50);
  for (const c of checks) {
    assert.ok(c.ms <= BOUND_MS, `a check took ${c.ms} ms`);
    assert.ok(c.ok, `status ${c.status}`);
  }
  // One body's worth may stay with the allocator; fifty would show as hundreds of megabytes.
  assert.ok(rss.last - rss.first < 16 * 1024, `RSS grew from ${rss.first} kB to ${rss.last} kB`);
  assert.ok(rss.peak < PEAK_KB, `the checks peaked at ${rss.peak} kB of RSS`);
});

test('memory does not grow across 10 checks against the endless body', LIMIT, async () => {
  const port = await peer((s) => onRequest(s, () => {
    s.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
    const chunk = Buffer.alloc(64 * 1024, 0x62);
    flood(s, Buffer.concat([Buffer.from(chunk.length.toString(16) + '\r\n'), chunk, Buffer.from('\r\n')]));
  }));
  const { checks, rss } = await check(`http://127.0.0.1:${port}${HEALTH}`, 10);
  assert.equal(checks.length, 10);
  for (const c of checks) assert.ok(c.ms <= BOUND_MS, `a check took ${c.ms} ms`);
  assert.ok(rss.last - rss.first < 16 * 1024, `RSS grew from ${rss.first} kB to ${rss.last} kB`);
  assert.ok(rss.peak < PEAK_KB, `the checks peaked at ${rss.peak} kB of RSS`);
});
