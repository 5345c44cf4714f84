// The launcher's health probe, native and as the Windows build under Wine, against real peers: one
// table of peers, each with the verdict the rules give and the time the probe may take.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, finished, Scope, scopeOf, spawnChild, test } from '../lib/harness.mjs';
import { LINUX_BUILD, WIN_BUILD, httpPeer, wineSession } from './tray-lib.mjs';

const clients = [
  { name: 'native', cmd: join(LINUX_BUILD, 'tests', 'tools', 'probe_cli'), wine: false },
  { name: 'windows', cmd: join(WIN_BUILD, 'tests', 'tools', 'probe_cli.exe'), wine: true },
];

// A probe runs in under a second or within its 2-second bound; with scheduling on a loaded machine
// and Wine's start, a test takes well under this.
const LIMIT = { timeout: 30_000 };
const BOUND_MS = 3000; // 2 s plus scheduling on a loaded machine

// One probe in a fresh process; the peers live in this process, so the client runs asynchronously.
// The Windows client runs in the suite's Wine session (a probe leaves nothing running in it).
async function probe(t, client, port, repeat = 1) {
  const argv = [String(port), '2000', String(repeat)];
  if (client.wine) {
    const r = await client.session.run(client.cmd, argv);
    assert.equal(r.code, 0);
    return JSON.parse(r.stdout.trim());
  }
  const child = spawnChild(t, client.cmd, argv, { stdout: 'pipe' });
  const { code } = await finished(child);
  assert.equal(code, 0, child.errText());
  return JSON.parse(child.outText().trim());
}

// A raw TCP peer that does whatever `onConnection` says, closed when the test ends.
async function tcpPeer(t, onConnection) {
  const sockets = new Set();
  const server = createServer((s) => {
    sockets.add(s);
    s.on('error', () => {});
    onConnection(s);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const close = () => {
    for (const s of sockets) s.destroy();
    return new Promise((r) => (server.listening ? server.close(r) : r()));
  };
  scopeOf(t).defer(close);
  return { port: server.address().port, close };
}

// An HTTP peer answering with `status`; the probe must have asked for "/" once.
const answering = (status) => async (t) => {
  const peer = await httpPeer(t, (req, res) => {
    res.statusCode = status;
    res.end('x');
  });
  return { port: peer.port, check: () => assert.deepEqual(peer.hits, ['/']) };
};
const raw = (behave) => async (t) => ({ port: (await tcpPeer(t, behave)).port });

// name, the peer (its port, and what to check after the probe), the verdict, and the probe's time:
// [at least, at most] in milliseconds.
const peers = [
  ['answers with status 200', answering(200), true, [0, BOUND_MS]],
  ['answers with status 404', answering(404), true, [0, BOUND_MS]],
  ['answers with status 500', answering(500), true, [0, BOUND_MS]],
  ['redirects elsewhere: the redirect is the answer, its target never contacted', async (t) => {
    const target = await httpPeer(t);
    const peer = await httpPeer(t, (req, res) => {
      res.writeHead(302, { Location: `http://127.0.0.1:${target.port}/next` });
      res.end();
    });
    return { port: peer.port, check: () => assert.deepEqual(target.hits, []) };
  }, true, [0, BOUND_MS]],
  ['is silent: after the 2-second limit', raw(() => {}), false, [1900, BOUND_MS]],
  ['refuses the connection: at once', async (t) => {
    const peer = await tcpPeer(t, () => {});
    await peer.close();
    return { port: peer.port };
  }, false, [0, 1000]],
  ['sends garbage bytes, not HTTP', raw((s) => s.end('SSH-2.0-OpenSSH_9.2\r\n')), false, [0, BOUND_MS]],
  // Peers that misbehave on purpose: every probe ends within its bound with the verdict the rules give.
  ['answers one byte a second', raw((s) => {
    const text = 'HTTP/1.1 200 OK\r\n\r\n';
    let i = 0;
    const timer = setInterval(() => (i < text.length ? s.write(text[i++]) : clearInterval(timer)), 1000);
    s.on('close', () => clearInterval(timer));
  }), false, [0, BOUND_MS]],
  ['sends headers without end', raw((s) => {
    s.write('HTTP/1.1 200 OK\r\n');
    const timer = setInterval(() => s.write('X-More: ' + 'y'.repeat(1000) + '\r\n'), 5);
    s.on('close', () => clearInterval(timer));
  }), false, [0, BOUND_MS]],
  ['answers with a 10 MB body', raw((s) => {
    s.write('HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n');
    s.end(Buffer.alloc(10 * 1024 * 1024, 0x61));
  }), true, [0, BOUND_MS]],
  ['redirects to itself', raw((s) => s.end('HTTP/1.1 301 Moved\r\nLocation: /\r\n\r\n')), true, [0, BOUND_MS]],
  ['redirects to a port that never answers',
    raw((s) => s.end('HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/\r\n\r\n')), true, [0, BOUND_MS]],
  ['answers HTTP/0.9 style, a bare body', raw((s) => s.end('<html>hello</html>\n')), false, [0, BOUND_MS]],
  ['resets the connection mid-answer', raw((s) => {
    s.write('HTTP/1.1 200 OK\r\nContent-');
    setTimeout(() => s.resetAndDestroy(), 50);
  }), false, [0, BOUND_MS]],
  ['closes at once without a byte', raw((s) => s.end()), false, [0, BOUND_MS]],
  ['sends a 100 Continue, then the answer',
    raw((s) => s.end('HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n')), true, [0, BOUND_MS]],
];

for (const client of clients) {
  const needs = !existsSync(client.cmd) && `${client.cmd} not built (./run build)`;
  describe(`probe (${client.name})`, () => {
    if (client.wine && !needs) {
      // One Wine session for the suite: each probe is a program that ends by itself.
      const scope = new Scope();
      before(async () => {
        client.session = await wineSession(scope, { display: false });
      }, { timeout: 180_000 });
      after(() => scope.close());
    }

    for (const [name, start, healthy, [least, most]] of peers) {
      test(`a peer that ${name}: ${healthy ? 'healthy' : 'not healthy'}`, { ...LIMIT, needs }, async (t) => {
        const peer = await start(t);
        const r = await probe(t, client, peer.port);
        assert.equal(r.healthy, healthy);
        assert.ok(r.ms >= least && r.ms <= most, `took ${r.ms} ms, not within ${least} to ${most} ms`);
        peer.check?.();
      });
    }

    test('memory does not grow over repeated probes of the 10 MB peer', { ...LIMIT, timeout: 120_000, needs }, async (t) => {
      const peer = await tcpPeer(t, (s) => {
        s.write('HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n');
        s.end(Buffer.alloc(10 * 1024 * 1024, 0x61));
      });
      const r = await probe(t, client, peer.port, 200);
      assert.equal(r.healthy, true);
      assert.ok(r.maxMs <= BOUND_MS, `slowest took ${r.maxMs} ms`);
      assert.ok(r.rssStartKb > 0 && r.rssEndKb > 0, `resident sizes read: ${r.rssStartKb}, ${r.rssEndKb} KiB`);
      assert.ok(r.rssEndKb - r.rssStartKb < 512, `grew from ${r.rssStartKb} to ${r.rssEndKb} KiB`);
    });

    test('ports that cannot be addressed are not healthy', { ...LIMIT, needs }, async (t) => {
      for (const port of [0, -1, 65536]) assert.equal((await probe(t, client, port)).healthy, false, `port ${port}`);
    });
  });
}
