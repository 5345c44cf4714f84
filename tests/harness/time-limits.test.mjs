// Every external program a suite, the harness, the bench or the demo runs synchronously has a time
// limit: one that hangs (an X tool waiting for a click, a Wine tool waiting for its server) would
// block node's timers, and with them every test's own limit, so that the suite would end by CTest's
// limit without the name of its test.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from '../lib/harness.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const SYNC_CALL = /\b(spawnSync|execFileSync|execSync)\(/g;

// The text of a call's arguments, from the opening parenthesis to its match (strings and template
// literals skipped whole, so that a parenthesis inside one does not count).
function argumentsOf(text, open) {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === "'" || c === '"' || c === '`') {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === '\\') i++;
      continue;
    }
    if (c === '(') depth++;
    else if (c === ')' && --depth === 0) return text.slice(open + 1, i);
  }
  return text.slice(open + 1);
}

// Every synchronous call of an external program in `text` without a `timeout`: [line, call].
export function unboundedCalls(text) {
  const found = [];
  for (const m of text.matchAll(SYNC_CALL)) {
    if (/function\s+$/.test(text.slice(Math.max(0, m.index - 20), m.index))) continue; // a definition
    const args = argumentsOf(text, m.index + m[0].length - 1);
    if (!/\btimeout\b/.test(args)) found.push([text.slice(0, m.index).split('\n').length, `${m[1]}(${args.split('\n')[0].slice(0, 80)}`]);
  }
  return found;
}

function sources(dir) {
  return readdirSync(dir, { recursive: true }).filter((f) => f.endsWith('.mjs')).map((f) => join(dir, f));
}

test('the check finds a call without a limit, also one whose options span lines or hide parentheses', () => {
  for (const [text, expected] of [
    ["spawnSync('xdotool', ['search', '--name', `^(${title})$`], { encoding: 'utf8' });", 1],
    ["execFileSync('import', ['-window', 'root', file],\n  { env: { DISPLAY: ':1' } });", 1],
    ["spawnSync('xdotool', args, { encoding: 'utf8', timeout: 30_000 });", 0],
    ["execFileSync('convert', [a, b], {\n  encoding: 'utf8',\n  timeout: LIMIT,\n});", 0],
    ["const r = spawnSync(cmd, args, opts); // timeout comes later", 1],
  ]) assert.equal(unboundedCalls(text).length, expected, text);
});

test('every synchronous call of an external program has a time limit', () => {
  const unbounded = [];
  for (const file of [...sources(join(ROOT, 'tests')), ...sources(join(ROOT, 'service', 'test'))]) {
    if (file.includes(`${join('tests', 'harness', 'time-limits')}`)) continue; // its own cases above
    for (const [line, call] of unboundedCalls(readFileSync(file, 'utf8'))) unbounded.push(`${relative(ROOT, file)}:${line}: ${call}`);
  }
  assert.deepEqual(unbounded, [], `calls without a timeout:\n${unbounded.join('\n')}`);
});
