// The launcher's health probe, native and as the Windows build under Wine, against real peers.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { finished, scopeOf, spawnChild } from '../lib/harness.mjs';
import { LINUX_BUILD, WIN_BUILD, httpPeer, wineSession } from './tray-lib.mjs';

const clients = [
  { name: 'native', cmd: join(LINUX_BUILD, 'tests', 'tools', 'probe_cli'), wine: false },
  { name: 'windows', cmd: join(WIN_BUILD, 'tests', 'tools', 'probe_cli.exe'), wine: true },
];

const sessions = new WeakMap(); // test context → its Wine session

// One probe in a fresh process; the peers live in this process, so the client runs asynchronously.
// The Windows client runs in a Wine session of the test's own.
async function probe(t, client, port, repeat = 1) {
  const argv = [String(port), '2000', String(repeat)];
  if (client.wine) {
    if (!sessions.has(t)) sessions.set(t, await wineSession(t, { display: false }));
    const r = await sessions.get(t).run(client.cmd, argv);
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

for (const client of clients) {
  const missing = !existsSync(client.cmd) ? `${client.cmd} not built` : false;
  describe(`probe (${client.name})`, { skip: missing }, () => {
    for (const status of [200, 404, 500]) {
      test(`an answer with status ${status} counts`, async (t) => {
        const peer = await httpPeer(t, (req, res) => { res.statusCode = status; res.end('x'); });
        const r = await probe(t, client, peer.port);
        await peer.close();
        assert.equal(r.healthy, true);
        assert.deepEqual(peer.hits, ['/']);
      });
    }

    test('a redirect is the answer; its target is never contacted', async (t) => {
      const target = await httpPeer(t);
      const peer = await httpPeer(t, (req, res) => {
        res.writeHead(302, { Location: `http://127.0.0.1:${target.port}/next` });
        res.end();
      });
      const r = await probe(t, client, peer.port);
      await peer.close();
      await target.close();
      assert.equal(r.healthy, true);
      assert.deepEqual(target.hits, []);
    });

    test('a silent peer is not healthy, after the 2-second limit', async (t) => {
      const peer = await tcpPeer(t, () => {});
      const r = await probe(t, client, peer.port);
      await peer.close();
      assert.equal(r.healthy, false);
      assert.ok(r.ms >= 1900 && r.ms < 3000, `took ${r.ms} ms`);
    });

    test('a refused connection is not healthy, at once', async (t) => {
      const peer = await tcpPeer(t, () => {});
      const port = peer.port;
      await peer.close();
      const r = await probe(t, client, port);
      assert.equal(r.healthy, false);
      assert.ok(r.ms < 1000, `took ${r.ms} ms`);
    });

    test('garbage bytes are not HTTP', async (t) => {
      const peer = await tcpPeer(t, (s) => s.end('SSH-2.0-OpenSSH_9.2\r\n'));
      const r = await probe(t, client, peer.port);
      await peer.close();
      assert.equal(r.healthy, false);
    });

    // Peers that misbehave on purpose: every probe ends within its 2-second bound (plus scheduling)
    // with the verdict the rules give.
    const hostile = [
      ['answers one byte a second', false, (s) => {
        const text = 'HTTP/1.1 200 OK\r\n\r\n';
        let i = 0;
        const t = setInterval(() => (i < text.length ? s.write(text[i++]) : clearInterval(t)), 1000);
        s.on('close', () => clearInterval(t));
      }],
      ['sends headers without end', false, (s) => {
        s.write('HTTP/1.1 200 OK\r\n');
        const t = setInterval(() => s.write('X-More: ' + 'y'.repeat(1000) + '\r\n'), 5);
        s.on('close', () => clearInterval(t));
      }],
      ['answers with a 10 MB body', true, (s) => {
        s.write('HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n');
        s.end(Buffer.alloc(10 * 1024 * 1024, 0x61));
      }],
      ['redirects to itself', true, (s) => s.end('HTTP/1.1 301 Moved\r\nLocation: /\r\n\r\n')],
      ['redirects to a port that never answers', true,
        (s) => s.end('HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/\r\n\r\n')],
      ['answers HTTP/0.9 style, a bare body', false, (s) => s.end('<html>hello</html>\n')],
      ['resets the connection mid-answer', false, (s) => {
        s.write('HTTP/1.1 200 OK\r\nContent-');
        setTimeout(() => s.resetAndDestroy(), 50);
      }],
      ['closes at once without a byte', false, (s) => s.end()],
      ['sends a 100 Continue, then the answer', true,
        (s) => s.end('HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n')],
    ];
    for (const [name, verdict, behave] of hostile) {
      test(`a peer that ${name}: ${verdict ? 'healthy' : 'not healthy'} within the bound`, async (t) => {
        const peer = await tcpPeer(t, behave);
        const r = await probe(t, client, peer.port);
        await peer.close();
        assert.equal(r.healthy, verdict);
        assert.ok(r.ms <= 3000, `took ${r.ms} ms`); // 2 s plus scheduling on a loaded machine
      });
    }

    test('memory does not grow over repeated probes of the 10 MB peer', { skip: client.wine && 'no /proc under Wine' },
      async (t) => {
        const peer = await tcpPeer(t, (s) => {
          s.write('HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n');
          s.end(Buffer.alloc(10 * 1024 * 1024, 0x61));
        });
        const r = await probe(t, client, peer.port, 200);
        await peer.close();
        assert.equal(r.healthy, true);
        assert.ok(r.maxMs <= 3000, `slowest took ${r.maxMs} ms`);
        assert.ok(r.rssEndKb - r.rssStartKb < 512, `grew from ${r.rssStartKb} to ${r.rssEndKb} KiB`);
      });

    test('ports that cannot be addressed are not healthy', async (t) => {
      for (const port of [0, -1, 65536]) assert.equal((await probe(t, client, port)).healthy, false, `port ${port}`);
    });
  });
}
