// Shared helpers of the service suites: temporary homes, starting the service, plain HTTP.
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import https from 'node:https';
import { exited as exitedOf, spawnChild, tempDir, waitFor } from '../../tests/lib/harness.mjs';
import { fileURLToPath } from 'node:url';
import { decodeRecord } from '../veltro-run.mjs';

export const SERVICE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const SCRIPT = path.join(SERVICE_DIR, 'veltro-run.mjs');
export const ROOT = path.resolve(SERVICE_DIR, '..');

export { sleep, waitFor } from '../../tests/lib/harness.mjs';

// A folder removed when the test ends.
export const tmpDir = (t, name = 'svc') => tempDir(t, name);

// The state file as the launcher reads it.
export const STATE_FIELDS = [
  { name: 'pid', type: 'int' }, { name: 'port', type: 'int' }, { name: 'url', type: 'string' },
];
export function readState(file) {
  let bytes;
  try { bytes = fs.readFileSync(file); } catch { return null; }
  return { ...decodeRecord(bytes, STATE_FIELDS, { pid: 0, port: 0, url: '' }), text: bytes.toString() };
}

// Environment for a child with a clean view of the data-home variables.
export function childEnv(extra) {
  const env = { ...process.env };
  for (const k of ['KORVI_HOME', 'VELTRO_APP', 'VELTRO_PORT', 'VELTRO_TLS_CERT', 'VELTRO_TLS_KEY']) delete env[k];
  return { ...env, ...extra };
}

// Starts the service and waits until its state file carries a url.
// With `statePath` given, the data home comes from `env` alone (no KORVI_HOME is set).
export async function startService(t, { home, statePath, env = {}, args = [], nodeArgs = [] } = {}) {
  if (!statePath) {
    home ??= tmpDir(t);
    statePath = path.join(home, 'veltro-launcher', 'state.json');
    env = { KORVI_HOME: home, ...env };
  }
  const child = spawnChild(t, process.execPath, [...nodeArgs, SCRIPT, ...args], { env: childEnv(env) });
  let gone = false;
  child.once('exit', () => { gone = true; });
  const state = await waitFor('state.json with url', () => {
    if (gone) throw new Error(`service exited early: ${child.errText()}`);
    const s = readState(statePath);
    return s && s.values.pid === child.pid && s.values.url ? s.values : null;
  });
  return {
    child, home, statePath, state, url: state.url,
    get exited() { return exitedOf(child); },
    get stderr() { return child.errText(); },
    async kill(signal = 'SIGKILL') {
      if (!gone) child.kill(signal);
      return exitedOf(child);
    },
  };
}

// One HTTP(S) request without keep-alive. Resolves {status, headers, text, json}.
export function request(url, { method = 'GET', headers = {}, body, ca, timeoutMs = 5000 } = {}) {
  const u = new URL(url);
  const mod = u.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = mod.request(u, { method, headers, agent: false, ca, timeout: timeoutMs }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export const postJson = (url, value) => request(url, {
  method: 'POST', headers: { 'Content-Type': 'application/json' },
  body: typeof value === 'string' ? value : JSON.stringify(value),
});
