// Headless Chromium driven over its DevTools protocol, with a small WebSocket client of our own
// (Node 20 has no stable built-in one). Loopback only.
import fs from 'node:fs';
import http from 'node:http';
import crypto from 'node:crypto';
import { spawnChild, stopChild } from '../../tests/lib/harness.mjs';
import { tmpDir, waitFor } from './harness.mjs';

export const CHROMIUM = '/usr/bin/chromium';
export const hasChromium = () => fs.existsSync(CHROMIUM);

class WebSocketClient {
  constructor(socket, head) {
    this.socket = socket;
    this.buf = head ?? Buffer.alloc(0);
    this.parts = [];
    this.onmessage = () => {};
    this.onclose = () => {};
    socket.on('data', (d) => { this.buf = Buffer.concat([this.buf, d]); this.drain(); });
    socket.on('close', () => this.onclose());
    socket.on('error', () => {});
    this.drain();
  }

  static connect(url) {
    const u = new URL(url);
    const key = crypto.randomBytes(16).toString('base64');
    return new Promise((resolve, reject) => {
      const req = http.request({
        host: u.hostname, port: u.port, path: u.pathname + u.search, agent: false,
        headers: {
          Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': key,
        },
      });
      req.on('upgrade', (res, socket, head) => {
        const want = crypto.createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
        if (res.headers['sec-websocket-accept'] !== want) reject(new Error('bad WebSocket handshake'));
        else resolve(new WebSocketClient(socket, head));
      });
      req.on('response', (res) => reject(new Error(`no upgrade: HTTP ${res.statusCode}`)));
      req.on('error', reject);
      req.end();
    });
  }

  frame(opcode, payload) {
    const len = payload.length;
    const head = len < 126 ? Buffer.from([0x80 | opcode, 0x80 | len])
      : len < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, len >> 8, len & 255])
        : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), (() => {
          const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(len)); return b;
        })()]);
    const mask = crypto.randomBytes(4);
    const body = Buffer.from(payload);
    for (let i = 0; i < body.length; i++) body[i] ^= mask[i & 3];
    this.socket.write(Buffer.concat([head, mask, body]));
  }

  send(text) { this.frame(0x1, Buffer.from(text, 'utf8')); }

  drain() {
    for (;;) {
      if (this.buf.length < 2) return;
      const fin = this.buf[0] & 0x80;
      const opcode = this.buf[0] & 0x0f;
      const masked = this.buf[1] & 0x80;
      let len = this.buf[1] & 0x7f;
      let off = 2;
      if (len === 126) { if (this.buf.length < 4) return; len = this.buf.readUInt16BE(2); off = 4; }
      else if (len === 127) { if (this.buf.length < 10) return; len = Number(this.buf.readBigUInt64BE(2)); off = 10; }
      const maskKey = masked ? this.buf.subarray(off, off + 4) : null;
      if (masked) off += 4;
      if (this.buf.length < off + len) return;
      const payload = Buffer.from(this.buf.subarray(off, off + len));
      if (maskKey) for (let i = 0; i < payload.length; i++) payload[i] ^= maskKey[i & 3];
      this.buf = this.buf.subarray(off + len);
      if (opcode === 0x8) { this.socket.end(); return; }
      if (opcode === 0x9) { this.frame(0xa, payload); continue; }
      if (opcode === 0xa) continue;
      this.parts.push(payload);
      if (fin) {
        const text = Buffer.concat(this.parts).toString('utf8');
        this.parts = [];
        this.onmessage(text);
      }
    }
  }

  close() { try { this.frame(0x8, Buffer.alloc(0)); } catch { /* closed */ } this.socket.destroy(); }
}

// Starts Chromium and attaches to its first page. Returns {send, events, close}.
export async function launchPage(t) {
  const profile = tmpDir(t, 'veltro-chromium-');
  const child = spawnChild(t, CHROMIUM, [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--remote-debugging-port=0', '--window-size=800,600', 'about:blank',
  ]);
  let ws;
  const close = async () => {
    ws?.close();
    await stopChild(child, 'SIGKILL');
  };
  t.after(close);

  const browserWs = await waitFor('DevTools address',
    () => child.errText().match(/DevTools listening on (ws:\/\/\S+)/)?.[1], { timeout: 30_000 });
  const port = new URL(browserWs).port;
  const page = await waitFor('a page target', async () => {
    const list = await new Promise((resolve) => {
      http.get({ host: '127.0.0.1', port, path: '/json/list', agent: false, timeout: 2000 }, (res) => {
        let text = '';
        res.on('data', (d) => { text += d; });
        res.on('end', () => { try { resolve(JSON.parse(text)); } catch { resolve([]); } });
      }).on('error', () => resolve([])).on('timeout', function () { this.destroy(); });
    });
    return list.find((x) => x.type === 'page');
  });

  ws = await WebSocketClient.connect(page.webSocketDebuggerUrl);
  let id = 0;
  const pending = new Map();
  const events = [];
  ws.onmessage = (text) => {
    const m = JSON.parse(text);
    if (m.id && pending.has(m.id)) {
      const { resolve, reject } = pending.get(m.id);
      pending.delete(m.id);
      if (m.error) reject(new Error(`${m.error.message} ${m.error.data ?? ''}`));
      else resolve(m.result);
    } else if (m.method) events.push(m);
  };
  ws.onclose = () => { for (const { reject } of pending.values()) reject(new Error('DevTools closed')); };
  // Every call has a deadline, so a stuck browser fails the test instead of hanging it.
  const send = (method, params = {}, timeoutMs = 15000) => new Promise((resolve, reject) => {
    const n = ++id;
    const timer = setTimeout(() => {
      pending.delete(n);
      reject(new Error(`DevTools ${method} timed out`));
    }, timeoutMs);
    pending.set(n, {
      resolve: (v) => { clearTimeout(timer); resolve(v); },
      reject: (e) => { clearTimeout(timer); reject(e); },
    });
    ws.send(JSON.stringify({ id: n, method, params }));
  });
  // Evaluates an expression in the page and returns its value (promises are awaited).
  const evaluate = async (expression) => {
    const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`page threw: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    return r.result.value;
  };
  return { send, evaluate, events, close };
}
