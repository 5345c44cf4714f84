// The launcher's health probe, native and as the Windows build under Wine, against real peers.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { LINUX_BUILD, WIN_BUILD, WINE_ENV, httpPeer, startWineServer } from './tray-lib.mjs';

const clients = [
  { name: 'native', cmd: join(LINUX_BUILD, 'tests', 'tools', 'probe_cli'), wine: false },
  { name: 'windows', cmd: join(WIN_BUILD, 'tests', 'tools', 'probe_cli.exe'), wine: true },
];

// The peers live in this process, so the client runs asynchronously.
function probe(client, port, repeat = 1) {
  const argv = [String(port), '2000', String(repeat)];
  const [cmd, args] = client.wine ? ['wine', [client.cmd, ...argv]] : [client.cmd, argv];
  return new Promise((resolve, reject) =>
    execFile(cmd, args, { env: { ...process.env, ...WINE_ENV }, timeout: 30000 }, (err, stdout) =>
      err ? reject(err) : resolve(JSON.parse(stdout.trim()))));
}

// A raw TCP peer that does whatever `onConnection` says.
async function tcpPeer(onConnection) {
  const sockets = new Set();
  const server = createServer((s) => {
    sockets.add(s);
    s.on('error', () => {});
    onConnection(s);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    close: () => {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

for (const client of clients) {
  const missing = !existsSync(client.cmd) ? `${client.cmd} not built` : false;
  describe(`probe (${client.name})`, { skip: missing }, () => {
    before(() => client.wine && startWineServer());

    for (const status of [200, 404, 500]) {
      test(`an answer with status ${status} counts`, async () => {
        const peer = await httpPeer((req, res) => { res.statusCode = status; res.end('x'); });
        const r = await probe(client, peer.port);
        await peer.close();
        assert.equal(r.healthy, true);
        assert.deepEqual(peer.hits, ['/']);
      });
    }

    test('a redirect is the answer; its target is never contacted', async () => {
      const target = await httpPeer();
      const peer = await httpPeer((req, res) => {
        res.writeHead(302, { Location: `http://127.0.0.1:${target.port}/next` });
        res.end();
      });
      const r = await probe(client, peer.port);
      await peer.close();
      await target.close();
      assert.equal(r.healthy, true);
      assert.deepEqual(target.hits, []);
    });

    test('a silent peer is not healthy, after the 2-second limit', async () => {
      const peer = await tcpPeer(() => {});
      const r = await probe(client, peer.port);
      await peer.close();
      assert.equal(r.healthy, false);
      assert.ok(r.ms >= 1900 && r.ms < 3000, `took ${r.ms} ms`);
    });

    test('a refused connection is not healthy, at once', async () => {
      const peer = await tcpPeer(() => {});
      const port = peer.port;
      await peer.close();
      const r = await probe(client, port);
      assert.equal(r.healthy, false);
      assert.ok(r.ms < 1000, `took ${r.ms} ms`);
    });

    test('garbage bytes are not HTTP', async () => {
      const peer = await tcpPeer((s) => s.end('SSH-2.0-OpenSSH_9.2\r\n'));
      const r = await probe(client, peer.port);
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
      test(`a peer that ${name}: ${verdict ? 'healthy' : 'not healthy'} within the bound`, async () => {
        const peer = await tcpPeer(behave);
        const r = await probe(client, peer.port);
        await peer.close();
        assert.equal(r.healthy, verdict);
        assert.ok(r.ms <= 2500, `took ${r.ms} ms`);
      });
    }

    test('memory does not grow over repeated probes of the 10 MB peer', { skip: client.wine && 'no /proc under Wine' },
      async () => {
        const peer = await tcpPeer((s) => {
          s.write('HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n');
          s.end(Buffer.alloc(10 * 1024 * 1024, 0x61));
        });
        const r = await probe(client, peer.port, 200);
        await peer.close();
        assert.equal(r.healthy, true);
        assert.ok(r.maxMs <= 2500, `slowest took ${r.maxMs} ms`);
        assert.ok(r.rssEndKb - r.rssStartKb < 512, `grew from ${r.rssStartKb} to ${r.rssEndKb} KiB`);
      });

    test('ports that cannot be addressed are not healthy', async () => {
      for (const port of [0, -1, 65536]) assert.equal((await probe(client, port)).healthy, false, `port ${port}`);
    });
  });
}
