// veltro-run.mjs: the local time-tracker service behind Veltro (Windows) and KorviTimeFloat.
// Node.js standard library only; runs unchanged on Linux and on Windows node.exe.
//
// Start:  node veltro-run.mjs [--port N] [--tls-cert FILE --tls-key FILE]
//
// Environment:
//   VELTRO_APP        path of the launcher's executable; brand.json is read from the folder
//                     "resources" beside it (absent or empty: built-in brand defaults)
//   KORVI_HOME        data home, used verbatim when set and not empty; otherwise the profile
//                     folder (USERPROFILE on Windows, HOME elsewhere) joined with dataDirName
//   VELTRO_PORT       same as --port (default 0: an ephemeral port)
//   VELTRO_TLS_CERT   same as --tls-cert; with VELTRO_TLS_KEY / --tls-key it serves HTTPS
//   VELTRO_TLS_KEY    PEM files; the flags win over the environment
//
// Files (DH = data home):
//   DH/veltro-launcher/state.json    {"pid","port","url"}; written atomically, first without
//                                    "url", then with it once the server listens
//   DH/veltro-launcher/<logFileName> start, requests and errors, one line each
//   DH/time-tracker.json             the tracker's running timer and entries (atomic writes)
//
// HTTP, on 127.0.0.1 only:
//   GET  /                                  main page (web/index.html)
//   GET  /time-tracker/float                floating window page (web/float.html)
//   GET  /time-tracker/api/health           200 {"status":"ok"} while the store is writable
//   GET  /time-tracker/api/timer            {running, entries (today), totalMs, today, now}
//   POST /time-tracker/api/timer/start      body {"note"?: string}; 409 if already running
//   POST /time-tracker/api/timer/stop       body {} or empty; 409 if nothing runs
//   GET  /time-tracker/api/float-events     {"events":[...]} what the floating page reported
//        ?since=SEQ                         only events with a larger "seq"
//   POST /time-tracker/api/float-events     body: one JSON object, kept in memory (last 500)
//   DELETE /time-tracker/api/float-events   forget them
// POST bodies must be application/json and at most 16 KiB. Errors answer
// {"error": code, "message": text} with 400, 403, 404, 405, 409, 413 or 415 and change nothing.

import fs from 'node:fs';
import fsp from 'node:fs/promises';
import path from 'node:path';
import http from 'node:http';
import https from 'node:https';
import { fileURLToPath } from 'node:url';

// ---------------------------------------------------------------------------------------------
// Brand settings and the data home, by the launcher's rules.

export const BRAND_FIELDS = [
  { name: 'productName', type: 'string', def: 'Veltro' },
  { name: 'dataDirName', type: 'string', def: '.veltro-client' },
  { name: 'logFileName', type: 'string', def: 'veltro.log' },
  { name: 'helperName', type: 'string', def: 'node' },
  { name: 'winMutex', type: 'string', def: 'VeltroTray' },
];

export function brandDefaults() {
  return Object.fromEntries(BRAND_FIELDS.map((f) => [f.name, f.def]));
}

export class JsonSyntaxError extends Error {}

// A number keeps its source text so that integer fields can refuse fractions and exponents.
export class JsonNumber {
  constructor(text) { this.text = text; }
}

// An object keeps its members in order, duplicates included: the launcher applies each one.
export class JsonObject {
  constructor(members) { this.members = members; }
}

const MAX_DEPTH = 10000;

// Strict JSON: one value, only space/tab/CR/LF around it; a BOM is an error, not skipped.
export function parseStrictJson(input) {
  const text = typeof input === 'string' ? input
    : new TextDecoder('utf-8', { ignoreBOM: true }).decode(input);
  let i = 0;
  const fail = (what) => { throw new JsonSyntaxError(`${what} at offset ${i}`); };
  const ws = () => {
    for (;;) {
      const c = text.charCodeAt(i);
      if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d) i++;
      else return;
    }
  };
  const literal = (word, v) => {
    if (text.startsWith(word, i)) { i += word.length; return v; }
    return fail('invalid literal');
  };
  const number = () => {
    const m = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;
    m.lastIndex = i;
    const r = m.exec(text);
    if (!r || r[0] === '-' || r[0] === '') fail('invalid number');
    i += r[0].length;
    return new JsonNumber(r[0]);
  };
  const hex4 = () => {
    const h = text.slice(i, i + 4);
    if (!/^[0-9a-fA-F]{4}$/.test(h)) fail('invalid \\u escape');
    i += 4;
    return parseInt(h, 16);
  };
  const string = () => {
    i++; // opening quote
    let out = '';
    for (;;) {
      if (i >= text.length) fail('unterminated string');
      const c = text.charCodeAt(i);
      if (c === 0x22) { i++; return out; }
      if (c < 0x20) fail('control character in string');
      if (c !== 0x5c) {
        // Lone surrogates cannot come from UTF-8 input, so plain runs copy as they are.
        out += text[i++];
        continue;
      }
      i++;
      const e = text[i++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const u = hex4();
          if (u >= 0xd800 && u < 0xdc00 && text.startsWith('\\u', i)) {
            const save = i;
            i += 2;
            const lo = hex4();
            if (lo >= 0xdc00 && lo < 0xe000) {
              out += String.fromCharCode(u, lo);
              break;
            }
            i = save;
          }
          // An unpaired surrogate escape becomes U+FFFD, as the launcher decodes it.
          out += (u >= 0xd800 && u < 0xe000) ? '\ufffd' : String.fromCharCode(u);
          break;
        }
        default: fail('invalid escape');
      }
    }
  };
  const value = (depth) => {
    if (depth > MAX_DEPTH) fail('nesting too deep');
    ws();
    const c = text[i];
    if (c === '{') {
      i++;
      const members = [];
      ws();
      if (text[i] === '}') { i++; return new JsonObject(members); }
      for (;;) {
        ws();
        if (text[i] !== '"') fail('expected a key');
        const k = string();
        ws();
        if (text[i] !== ':') fail("expected ':'");
        i++;
        members.push([k, value(depth + 1)]);
        ws();
        if (text[i] === ',') { i++; continue; }
        if (text[i] === '}') { i++; return new JsonObject(members); }
        fail("expected ',' or '}'");
      }
    }
    if (c === '[') {
      i++;
      const items = [];
      ws();
      if (text[i] === ']') { i++; return items; }
      for (;;) {
        items.push(value(depth + 1));
        ws();
        if (text[i] === ',') { i++; continue; }
        if (text[i] === ']') { i++; return items; }
        fail("expected ',' or ']'");
      }
    }
    if (c === '"') return string();
    if (c === 't') return literal('true', true);
    if (c === 'f') return literal('false', false);
    if (c === 'n') return literal('null', null);
    if (c === '-' || (c >= '0' && c <= '9')) return number();
    return fail(i >= text.length ? 'unexpected end' : 'unexpected character');
  };
  const v = value(0);
  ws();
  if (i !== text.length) fail('trailing text');
  return v;
}

// Unicode simple case folding, enough for our ASCII field names: only U+017F (long s) and
// U+212A (Kelvin sign) fold onto ASCII letters besides the letters themselves.
function foldsTo(key, name) {
  const k = Array.from(key);
  if (k.length !== name.length) return false;
  for (let j = 0; j < k.length; j++) {
    let c = k[j];
    if (c === '\u017f') c = 's';
    else if (c === '\u212a') c = 'k';
    else if (c.length !== 1 || c.charCodeAt(0) > 0x7f) return false;
    if (c.toLowerCase() !== name[j].toLowerCase()) return false;
  }
  return true;
}

const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;

// Decodes a document into a record of `fields` (each {name, type: 'string'|'int'}), starting
// from `start`. Returns {values, error}; on a malformed document values is `start` untouched.
export function decodeRecord(input, fields, start = {}) {
  const values = { ...start };
  let doc;
  try {
    doc = parseStrictJson(input);
  } catch (e) {
    return { values, error: `malformed: ${e.message}` };
  }
  if (doc === null) return { values, error: null };
  if (!(doc instanceof JsonObject)) return { values, error: 'top level is not an object' };
  let error = null;
  for (const [key, v] of doc.members) {
    const field = fields.find((f) => f.name === key) ?? fields.find((f) => foldsTo(key, f.name));
    if (!field || v === null) continue;
    if (field.type === 'string') {
      if (typeof v === 'string') values[field.name] = v;
      else error ??= `${key}: not a string`;
    } else if (field.type === 'int') {
      const ok = v instanceof JsonNumber && /^-?[0-9]+$/.test(v.text)
        && BigInt(v.text) >= INT64_MIN && BigInt(v.text) <= INT64_MAX;
      if (ok) values[field.name] = Number(BigInt(v.text));
      else error ??= `${key}: not a 64-bit integer`;
    }
  }
  return { values, error };
}

function pathFor(platform) {
  return platform === 'win32' ? path.win32 : path.posix;
}

// The launcher's loadBrand: any decoding error applies nothing; empty texts keep the default.
export function loadBrand(appPath, platform = process.platform, readFile = fs.readFileSync) {
  const brand = brandDefaults();
  if (!appPath) return { brand, file: null, error: null };
  const p = pathFor(platform);
  const file = p.join(p.dirname(appPath), 'resources', 'brand.json');
  let bytes;
  try {
    bytes = readFile(file);
  } catch {
    return { brand, file, error: null };
  }
  const empty = Object.fromEntries(BRAND_FIELDS.map((f) => [f.name, '']));
  const { values, error } = decodeRecord(bytes, BRAND_FIELDS, empty);
  if (error) return { brand, file, error };
  for (const f of BRAND_FIELDS) if (values[f.name] !== '') brand[f.name] = values[f.name];
  return { brand, file, error: null };
}

export function dataHome(env, brand, platform = process.platform) {
  if (env.KORVI_HOME) return env.KORVI_HOME;
  const profile = (platform === 'win32' ? env.USERPROFILE : env.HOME) ?? '';
  return pathFor(platform).join(profile, brand.dataDirName);
}

export function servicePaths(env = process.env, platform = process.platform) {
  const { brand, file: brandFile, error: brandError } = loadBrand(env.VELTRO_APP, platform);
  const home = dataHome(env, brand, platform);
  const p = pathFor(platform);
  const dir = p.join(home, 'veltro-launcher');
  return {
    brand, brandFile, brandError, home, dir,
    statePath: p.join(dir, 'state.json'),
    logPath: p.join(dir, brand.logFileName),
    storePath: p.join(home, 'time-tracker.json'),
  };
}

// ---------------------------------------------------------------------------------------------
// Atomic files. Readers (the launcher every 500 ms) must never see half a file, so we write a
// temporary file in the same folder and rename it over the target. On Windows the rename fails
// with EPERM/EBUSY/EACCES while a reader holds the target open: retry for a little while.

const RETRYABLE = new Set(['EPERM', 'EBUSY', 'EACCES']);
let tmpCounter = 0;

export async function writeFileAtomic(file, data, { fsImpl = fsp, attempts = 40, delayMs = 25 } = {}) {
  const tmp = `${file}.${process.pid}.${++tmpCounter}.tmp`;
  try {
    const h = await fsImpl.open(tmp, 'w');
    try {
      await h.writeFile(data);
      await h.sync();
    } finally {
      await h.close();
    }
    for (let n = 1; ; n++) {
      try {
        await fsImpl.rename(tmp, file);
        return;
      } catch (e) {
        if (!RETRYABLE.has(e.code) || n >= attempts) throw e;
        await new Promise((r) => setTimeout(r, delayMs));
      }
    }
  } catch (e) {
    await fsImpl.rm(tmp, { force: true }).catch(() => {});
    throw e;
  }
}

// ---------------------------------------------------------------------------------------------
// Log: one line per event, appended synchronously so that a killed service loses nothing.

function makeLogger(file) {
  try {
    if (fs.statSync(file).size > 4 * 1024 * 1024) fs.renameSync(file, `${file}.1`);
  } catch { /* no log yet */ }
  return (level, msg) => {
    const line = `${new Date().toISOString()} ${level} [${process.pid}] ${msg}\n`;
    try { fs.appendFileSync(file, line); } catch { /* logging never stops the service */ }
  };
}

// ---------------------------------------------------------------------------------------------
// The tracker's store: one running timer and the finished entries.

class HttpError extends Error {
  constructor(status, code, message, headers = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.headers = headers;
  }
}

function localDay(d) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

class Store {
  constructor(file, log) {
    this.file = file;
    this.log = log;
    this.data = { version: 1, running: null, entries: [] };
    this.queue = Promise.resolve();
    this.healthy = true;
  }

  async load() {
    let text;
    try {
      text = await fsp.readFile(this.file, 'utf8');
    } catch (e) {
      if (e.code !== 'ENOENT') this.log('ERROR', `store unreadable: ${e.message}`);
      return;
    }
    try {
      const d = JSON.parse(text);
      if (!d || typeof d !== 'object' || !Array.isArray(d.entries)) throw new Error('unexpected shape');
      this.data = { version: 1, running: d.running ?? null, entries: d.entries };
    } catch (e) {
      // Keep the broken file for the user instead of overwriting it with an empty store.
      const aside = `${this.file}.broken-${Date.now()}`;
      this.log('ERROR', `store broken (${e.message}); moved to ${aside}`);
      await fsp.rename(this.file, aside).catch(() => {});
    }
  }

  // Runs one change at a time: the change works on a copy, which becomes current only once it
  // is on disk, so a failed write changes nothing and a killed service keeps what it answered.
  change(fn) {
    const run = async () => {
      const next = structuredClone(this.data);
      const result = fn(next);
      try {
        await writeFileAtomic(this.file, JSON.stringify(next, null, 1));
        this.healthy = true;
      } catch (e) {
        this.healthy = false;
        this.log('ERROR', `store write failed: ${e.message}`);
        throw new HttpError(500, 'store_failed', '保存失败，请稍后再试');
      }
      this.data = next;
      return result;
    };
    const p = this.queue.then(run, run);
    this.queue = p.catch(() => {});
    return p;
  }

  view(now = new Date()) {
    const today = localDay(now);
    const entries = this.data.entries.filter((e) => localDay(new Date(e.start)) === today);
    const totalMs = entries.reduce((s, e) => s + (Date.parse(e.end) - Date.parse(e.start)), 0);
    return { running: this.data.running, entries, totalMs, today, now: now.toISOString() };
  }
}

function newId() {
  return `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
}

// ---------------------------------------------------------------------------------------------
// HTTP.

const MAX_BODY = 16 * 1024;
const MAX_EVENTS = 500;
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);
const WEB_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), 'web');
const PAGES = { '/': 'index.html', '/time-tracker/float': 'float.html' };
const PAGE_HEADERS = {
  'Content-Type': 'text/html; charset=utf-8',
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
  // The pages are self-contained: nothing may be loaded from elsewhere. Eval stays allowed:
  // the floating window answers the page by evaluating script text in it.
  'Content-Security-Policy': "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    + "style-src 'self' 'unsafe-inline'; img-src 'self' data:",
};

function hostOf(header) {
  if (header.startsWith('[')) return header.slice(0, header.indexOf(']') + 1).toLowerCase();
  return header.split(':')[0].toLowerCase();
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length'] ?? 0);
    if (declared > MAX_BODY) {
      reject(new HttpError(413, 'too_large', `请求内容超过 ${MAX_BODY} 字节`));
      return;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        req.removeAllListeners('data');
        req.pause();
        reject(new HttpError(413, 'too_large', `请求内容超过 ${MAX_BODY} 字节`));
      } else chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
    // A client that goes away mid-body: settle instead of waiting for an end that never comes.
    req.on('close', () => reject(new HttpError(400, 'aborted', '请求已中断')));
  });
}

async function jsonBody(req, { optional = false } = {}) {
  const type = String(req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  const raw = await readBody(req);
  if (raw.length === 0 && optional) return {};
  if (type !== 'application/json') {
    throw new HttpError(415, 'unsupported_type', '请求内容须为 application/json');
  }
  let v;
  try {
    v = JSON.parse(raw.toString('utf8'));
  } catch {
    throw new HttpError(400, 'bad_json', '请求内容不是有效的 JSON');
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) {
    throw new HttpError(400, 'bad_body', '请求内容须为 JSON 对象');
  }
  return v;
}

function createHandler({ store, log }) {
  const events = [];
  let seq = 0;

  const api = {
    '/time-tracker/api/health': {
      GET: () => (store.healthy ? [200, { status: 'ok' }] : [503, { status: 'store_failed' }]),
    },
    '/time-tracker/api/timer': {
      GET: () => [200, store.view()],
    },
    '/time-tracker/api/timer/start': {
      POST: async (req) => {
        const body = await jsonBody(req, { optional: true });
        const note = body.note ?? '';
        if (typeof note !== 'string' || note.length > 200) {
          throw new HttpError(400, 'bad_note', '备注须为不超过 200 字的文本');
        }
        await store.change((d) => {
          if (d.running) throw new HttpError(409, 'already_running', '计时已在进行中');
          d.running = { id: newId(), start: new Date().toISOString(), note: note.trim() };
        });
        return [200, store.view()];
      },
    },
    '/time-tracker/api/timer/stop': {
      POST: async (req) => {
        await jsonBody(req, { optional: true });
        const entry = await store.change((d) => {
          if (!d.running) throw new HttpError(409, 'not_running', '当前没有进行中的计时');
          const e = { ...d.running, end: new Date().toISOString() };
          d.entries.push(e);
          d.running = null;
          return e;
        });
        return [200, { ...store.view(), stopped: entry }];
      },
    },
    '/time-tracker/api/float-events': {
      GET: (req, url) => {
        const since = Number(url.searchParams.get('since') ?? 0) || 0;
        return [200, { events: events.filter((e) => e.seq > since) }];
      },
      POST: async (req) => {
        const body = await jsonBody(req);
        const ev = { ...body, seq: ++seq, at: new Date().toISOString() };
        events.push(ev);
        if (events.length > MAX_EVENTS) events.splice(0, events.length - MAX_EVENTS);
        return [201, { seq: ev.seq }];
      },
      DELETE: () => {
        events.length = 0;
        return [204, null];
      },
    },
  };

  const send = (res, status, body, headers = {}) => {
    if (status === 204 || body === null) {
      res.writeHead(status, { 'Cache-Control': 'no-store', ...headers });
      res.end();
      return;
    }
    const text = JSON.stringify(body);
    res.writeHead(status, {
      'Content-Type': 'application/json; charset=utf-8',
      'Cache-Control': 'no-store',
      'Content-Length': Buffer.byteLength(text),
      ...headers,
    });
    res.end(text);
  };

  const page = async (req, res, file) => {
    const html = await fsp.readFile(path.join(WEB_DIR, file));
    res.writeHead(200, { ...PAGE_HEADERS, 'Content-Length': html.length });
    res.end(req.method === 'HEAD' ? undefined : html);
  };

  const route = async (req, res, url) => {
    // Only loopback names: a page from elsewhere must not reach us by DNS rebinding.
    if (req.headers.host !== undefined && !LOOPBACK_HOSTS.has(hostOf(req.headers.host))) {
      throw new HttpError(403, 'bad_host', '只接受本机地址');
    }
    const origin = req.headers.origin;
    if (origin !== undefined && origin !== 'null') {
      let ok = false;
      try { ok = LOOPBACK_HOSTS.has(new URL(origin).host.replace(/:\d+$/, '')); } catch { /* bad */ }
      if (!ok) throw new HttpError(403, 'bad_origin', '只接受本机页面的请求');
    }
    const file = PAGES[url.pathname];
    if (file) {
      if (req.method !== 'GET' && req.method !== 'HEAD') {
        throw new HttpError(405, 'bad_method', '不支持此请求方法', { Allow: 'GET, HEAD' });
      }
      return page(req, res, file);
    }
    const methods = api[url.pathname];
    if (!methods) throw new HttpError(404, 'not_found', '没有这个地址');
    const method = req.method === 'HEAD' && methods.GET ? 'GET' : req.method;
    const fn = methods[method];
    if (!fn) {
      const allow = Object.keys(methods).join(', ');
      throw new HttpError(405, 'bad_method', '不支持此请求方法', { Allow: allow });
    }
    const [status, body] = await fn(req, url);
    send(res, status, req.method === 'HEAD' ? null : body);
  };

  return (req, res) => {
    const t0 = Date.now();
    res.on('finish', () => {
      log('INFO', `${req.method} ${req.url} ${res.statusCode} ${Date.now() - t0}ms`);
    });
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      url = null;
    }
    Promise.resolve()
      .then(() => {
        if (!url) throw new HttpError(400, 'bad_url', '地址无效');
        return route(req, res, url);
      })
      .catch((e) => {
        const err = e instanceof HttpError ? e : new HttpError(500, 'internal', '服务内部错误');
        if (!(e instanceof HttpError) || err.status >= 500) log('ERROR', `${req.method} ${req.url}: ${e.stack ?? e}`);
        if (res.headersSent) {
          res.destroy();
          return;
        }
        // After an oversized body the rest is not read: close rather than drain it.
        const headers = err.status === 413 ? { ...err.headers, Connection: 'close' } : err.headers;
        send(res, err.status, { error: err.code, message: err.message }, headers);
        if (err.status === 413) res.on('finish', () => req.destroy());
      });
  };
}

// ---------------------------------------------------------------------------------------------
// Start-up.

export function parseOptions(argv, env) {
  const opts = {
    port: env.VELTRO_PORT ?? '0',
    cert: env.VELTRO_TLS_CERT || null,
    key: env.VELTRO_TLS_KEY || null,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const take = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--port') opts.port = take();
    else if (a === '--tls-cert') opts.cert = take();
    else if (a === '--tls-key') opts.key = take();
    else throw new Error(`unknown argument ${a}`);
  }
  const port = Number(opts.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad port ${opts.port}`);
  if (!opts.cert !== !opts.key) throw new Error('HTTPS needs both a certificate and a key');
  return { port, cert: opts.cert, key: opts.key };
}

async function main() {
  const opts = parseOptions(process.argv.slice(2), process.env);
  const paths = servicePaths();
  fs.mkdirSync(paths.dir, { recursive: true });
  const log = makeLogger(paths.logPath);
  log('INFO', `start ${paths.brand.productName} service, node ${process.version} on ${process.platform}`);
  if (paths.brandError) log('ERROR', `${paths.brandFile} ignored: ${paths.brandError}`);
  log('INFO', `data home ${paths.home}`);

  const store = new Store(paths.storePath, log);
  await store.load();

  const handler = createHandler({ store, log });
  const tls = opts.cert
    ? { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) }
    : null;
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  server.on('clientError', (err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    else socket.destroy();
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port, '127.0.0.1', resolve);
  });
  server.on('error', (e) => log('ERROR', `server: ${e.message}`));
  const { port } = server.address();
  const url = `${tls ? 'https' : 'http'}://127.0.0.1:${port}/`;

  // Pid and port first; the address only once the pages can be served, so the launcher never
  // opens a page that is not there yet.
  await writeFileAtomic(paths.statePath, JSON.stringify({ pid: process.pid, port }));
  await fsp.access(path.join(WEB_DIR, 'index.html'));
  await writeFileAtomic(paths.statePath, JSON.stringify({ pid: process.pid, port, url }));
  log('INFO', `listening on ${url}`);

  const stop = (sig) => {
    log('INFO', `stop (${sig})`);
    // Leave no state file behind that names us, unless something newer replaced it.
    try {
      const s = JSON.parse(fs.readFileSync(paths.statePath, 'utf8'));
      if (s.pid === process.pid) fs.rmSync(paths.statePath, { force: true });
    } catch { /* gone or replaced */ }
    process.exit(0);
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('uncaughtException', (e) => {
    log('ERROR', `uncaught: ${e.stack ?? e}`);
    process.exit(1);
  });
}

// Run only as the program itself, not when the tests or fixtures import the helpers above.
function isMain() {
  if (!process.argv[1]) return false;
  const real = (p) => { try { return fs.realpathSync(p); } catch { return p; } };
  const self = real(fileURLToPath(import.meta.url));
  const arg = real(path.resolve(process.argv[1]));
  return process.platform === 'win32' ? self.toLowerCase() === arg.toLowerCase() : self === arg;
}

if (isMain()) {
  main().catch((e) => {
    process.stderr.write(`veltro-run: ${e.stack ?? e}\n`);
    try {
      const { dir, logPath } = servicePaths();
      fs.mkdirSync(dir, { recursive: true });
      makeLogger(logPath)('ERROR', `start failed: ${e.stack ?? e}`);
    } catch { /* nowhere to log */ }
    process.exit(1);
  });
}
