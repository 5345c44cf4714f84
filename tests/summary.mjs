// ./run test's last lines: passed and failed counts per layer, then over all of them.
//   node tests/summary.mjs ROOT
// Counts come from what each layer leaves behind: GoogleTest's XML and node:test's JUnit for single
// tests, CTest's JUnit for every CTest test (a test that crashed before writing its own results, or
// one that is a script, counts as one), and the fuzz runner's lines.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const root = process.argv[2] ?? process.cwd();
const build = join(root, 'build');

const xmlFiles = (dir) => (existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.xml')).map((f) => join(dir, f)) : []);
const attribute = (text, name) => Number(new RegExp(`<testsuites[^>]*\\s${name}="(\\d+)"`).exec(text)?.[1] ?? 0);
const comment = (text, name) => Number(new RegExp(`<!-- ${name} (\\d+) -->`).exec(text)?.[1] ?? 0);

// One test file's counts: GoogleTest's <testsuites tests= failures= ...> or node:test's comments.
function countsOf(file) {
  const text = readFileSync(file, 'utf8');
  if (/<!-- tests \d+ -->/.test(text)) {
    return { passed: comment(text, 'pass'), failed: comment(text, 'fail') + comment(text, 'cancelled'), skipped: comment(text, 'skipped') };
  }
  const tests = attribute(text, 'tests'), failed = attribute(text, 'failures') + attribute(text, 'errors');
  const skipped = attribute(text, 'disabled') + attribute(text, 'skipped');
  return { passed: tests - failed - skipped, failed, skipped };
}

// CTest's own record: name → passed, for the tests whose names start with one of `prefixes`.
function ctestResults(file, prefixes) {
  if (!existsSync(file)) return null;
  const out = new Map();
  for (const m of readFileSync(file, 'utf8').matchAll(/<testcase name="([^"]+)"[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    if (!prefixes.some((p) => m[1].startsWith(p))) continue;
    out.set(m[1], !/<failure/.test(m[3] ?? ''));
  }
  return out;
}

// A layer: the CTest tests of `preset` named with `prefixes`, each counted by its own results file
// in `results` when it has one (`fileOf` maps the CTest name to it).
function ctestLayer(preset, prefixes, fileOf) {
  const dir = join(build, preset);
  const ctest = ctestResults(join(dir, 'ctest-junit.xml'), prefixes);
  if (!ctest) return null;
  const sum = { passed: 0, failed: 0, skipped: 0 };
  for (const [name, ok] of ctest) {
    const file = join(dir, 'test-results', fileOf(name));
    const c = existsSync(file) ? countsOf(file) : ok ? { passed: 1, failed: 0, skipped: 0 } : { passed: 0, failed: 1, skipped: 0 };
    // A test that failed on its own terms (a crash or a sanitizer report after its last case) counts
    // as one more failure.
    if (!ok && c.failed === 0) c.failed = 1;
    sum.passed += c.passed;
    sum.failed += c.failed;
    sum.skipped += c.skipped;
  }
  return sum;
}

function fuzzLayer() {
  const file = join(build, 'fuzz', 'smoke.txt');
  if (!existsSync(file)) return null;
  const lines = readFileSync(file, 'utf8').split('\n');
  return {
    passed: lines.filter((l) => /^fuzz: \w+: .*no report$/.test(l)).length,
    failed: lines.filter((l) => /^fuzz: \w+: .*REPORT/.test(l)).length,
    skipped: 0,
  };
}

const gtestFile = (name) => `${name.replaceAll('/', '_')}.xml`;
const layers = [
  ['unit', ctestLayer('linux-asan', ['tray/', 'float/', 'cocoa/'], gtestFile)],
  ['Windows', ctestLayer('windows', ['tray/'], gtestFile)],
  ['fuzz', fuzzLayer()],
  ['service', ctestLayer('linux', ['service/'], (name) => `${name}.xml`)],
  ['end to end', ctestLayer('linux', ['e2e/'], (name) => `${name}.xml`)],
];

let passed = 0, failed = 0;
for (const [name, c] of layers) {
  if (!c) {
    console.log(`${name.padEnd(11)} did not run`);
    failed++;
    continue;
  }
  passed += c.passed;
  failed += c.failed;
  console.log(`${name.padEnd(11)} ${c.passed} passed, ${c.failed} failed${c.skipped ? `, ${c.skipped} skipped` : ''}`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
