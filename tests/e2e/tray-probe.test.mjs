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
function probe(client, port) {
  const [cmd, args] = client.wine ? ['wine', [client.cmd, String(port)]] : [client.cmd, [String(port)]];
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

    test('ports that cannot be addressed are not healthy', async () => {
      for (const port of [0, -1, 65536]) assert.equal((await probe(client, port)).healthy, false, `port ${port}`);
    });
  });
}
