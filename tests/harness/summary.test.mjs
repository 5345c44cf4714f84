// ./run test's summary (tests/summary.mjs) over results made here: what each layer leaves is written
// into a scratch build folder, then the summary runs on it as ./run test runs it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempDir, test } from '../lib/harness.mjs';

// Each runs the summary a few times; a second or two.
const LIMIT = { timeout: 30_000 };
const SUMMARY = join(dirname(fileURLToPath(import.meta.url)), '..', 'summary.mjs');

const ctestCase = (name, status = 'run', body = '') =>
  `<testcase name="${name}" classname="${name}" time="2.5" status="${status}">${body}</testcase>`;
const ctest = (...cases) => `<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="(empty)">\n${cases.join('\n')}\n</testsuite>\n`;
const gtest = (...cases) => `<?xml version="1.0" encoding="UTF-8"?>\n<testsuites tests="${cases.length}" failures="0" disabled="0" errors="0" name="AllTests">\n` +
  `<testsuite name="Group">\n${cases.join('\n')}\n</testsuite>\n</testsuites>\n`;
const gtestPass = (name) => `<testcase name="${name}" status="run" result="completed" time="0" classname="Group" />`;
const junit = (...cases) => `<?xml version="1.0" encoding="utf-8"?>\n<testsuites>\n${cases.join('\n')}\n\t<!-- tests ${cases.length} -->\n</testsuites>\n`;
const nodePass = (name) => `<testcase name="${name}" time="0.1" classname="test"/>`;

// What a green run leaves: one test per layer.
function greenRun() {
  return {
    'linux-asan/ctest-junit.xml': ctest(ctestCase('float/rules')),
    'linux-asan/test-results/float_rules.xml': gtest(gtestPass('Table')),
    'windows/ctest-junit.xml': ctest(ctestCase('tray/rules')),
    'windows/test-results/tray_rules.xml': gtest(gtestPass('Table')),
    'fuzz/smoke.txt': 'fuzz: brand_fuzz: 1000 inputs, no report\nfuzz: 1 targets, 0 reports\n',
    'linux/ctest-junit.xml': ctest(ctestCase('harness/summary'), ctestCase('service/api'), ctestCase('e2e/tray-pe')),
    'linux/test-results/harness/summary.xml': junit(nodePass('reads')),
    'linux/test-results/service/api.xml': junit(nodePass('pages')),
    'linux/test-results/e2e/tray-pe.xml': junit(nodePass('a 64-bit program')),
    'test-times.txt': 'set-up and build 300\nunit 40\n',
  };
}

// The summary over `files` (paths under build/ → text; null leaves one out): { code, lines }.
function summarize(t, files) {
  const root = tempDir(t, 'summary');
  for (const [file, text] of Object.entries(files)) {
    if (text === null) continue;
    const path = join(root, 'build', file);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, text);
  }
  const r = spawnSync(process.execPath, [SUMMARY, root], { encoding: 'utf8', timeout: 30_000 });
  return { code: r.status, lines: r.stdout.split('\n').filter(Boolean), text: r.stdout };
}

test('a green run: every layer with its counts and time, each suite\'s time, exit status 0', LIMIT, (t) => {
  const { code, lines, text } = summarize(t, greenRun());
  assert.equal(code, 0, text);
  assert.ok(lines.includes('unit       1 passed, 0 failed; 2.5 s'), text);
  assert.ok(lines.includes('fuzz       1 passed, 0 failed'), text);
  assert.ok(lines.includes('  end to end: tray-pe 2.5 s'), text);
  assert.ok(lines.includes('time per step: set-up and build 300 s, unit 40 s'), text);
  assert.equal(lines.at(-1), '6 passed, 0 failed');
});

// What the runners write for a skip (GoogleTest 1.12's XML puts the skip's place first and escapes
// the line break; node:test's JUnit reporter writes the reason, or "true" when none is given).
const gtestSkip = (message) => '<testcase name="IgnoresTheProcessLocale" status="run" result="skipped" time="0" classname="ReadDimension">' +
  `<skipped message="${message}"><![CDATA[]]></skipped></testcase>`;

test('a skipped test fails the run, named with its test and the reason its runner wrote, or "no reason given"', LIMIT, (t) => {
  // node:test's own JUnit output for a skip with a reason and one without.
  const suite = join(tempDir(t, 'skips'), 'skips.test.mjs');
  writeFileSync(suite, "import { test } from 'node:test';\ntest('quiet', { skip: true }, () => {});\n" +
    "test('told', { skip: 'no second monitor' }, () => {});\ntest('runs', () => {});\n");
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const ran = spawnSync(process.execPath, ['--test', '--test-reporter=junit', suite], { encoding: 'utf8', timeout: 60_000, env });
  assert.match(ran.stdout, /<skipped /, ran.stdout + ran.stderr);
  for (const [what, change, lines] of [
    ['GoogleTest, with a reason', { 'linux-asan/test-results/float_rules.xml': gtest(gtestPass('Table'),
      gtestSkip('tests/unit/float/command_line_test.cpp:70&#x0A;no locale with a decimal comma installed')) },
    ['  skipped: unit: float/rules: ReadDimension.IgnoresTheProcessLocale (no locale with a decimal comma installed)']],
    ['GoogleTest, without one', { 'linux-asan/test-results/float_rules.xml': gtest(gtestPass('Table'),
      gtestSkip('tests/unit/float/command_line_test.cpp:70&#x0A;')) },
    ['  skipped: unit: float/rules: ReadDimension.IgnoresTheProcessLocale (no reason given)']],
    ['node:test', { 'linux/test-results/service/api.xml': ran.stdout },
      ['  skipped: service: service/api: quiet (no reason given)', '  skipped: service: service/api: told (no second monitor)']],
  ]) {
    const { code, lines: seen, text } = summarize(t, { ...greenRun(), ...change });
    for (const line of lines) assert.ok(seen.includes(line), `${what}: ${text}`);
    assert.match(seen.at(-1), / skipped \(a skip fails the run\)$/, `${what}: ${text}`);
    assert.equal(code, 1, `${what}: ${text}`);
  }
});

test('a CTest test that did not run is a named skip and fails the run', LIMIT, (t) => {
  const files = greenRun();
  files['windows/ctest-junit.xml'] = ctest(ctestCase('tray/rules'),
    ctestCase('tray/win32', 'notrun', '<skipped message="Unable to find executable: tray_win32_test.exe"/>'));
  const { code, lines, text } = summarize(t, files);
  assert.ok(lines.includes('Windows    1 passed, 0 failed, 1 skipped; 5.0 s'), text);
  assert.ok(lines.some((l) => l.startsWith('  skipped: Windows: tray/win32 (not run by CTest: Unable to find executable')), text);
  assert.ok(lines.includes('  Windows: tray/win32 did not run'), text);
  assert.equal(code, 1);
});

test('a layer without results did not run, and one whose suites ran no test did not run either: both fail', LIMIT, (t) => {
  for (const [what, change, line] of [
    ['no CTest record', { 'windows/ctest-junit.xml': null }, 'Windows    did not run'],
    ['no test of the layer in it', { 'linux/ctest-junit.xml': ctest(ctestCase('harness/summary'), ctestCase('service/api')) }, 'end to end did not run (no results)'],
    ['results with no test', { 'linux/test-results/e2e/tray-pe.xml': junit() }, 'end to end did not run (no results)'],
  ]) {
    const { code, lines, text } = summarize(t, { ...greenRun(), ...change });
    assert.ok(lines.includes(line), `${what}: ${text}`);
    assert.equal(code, 1, what);
  }
});

test('fuzz targets that did not build say so instead of "0 passed", and fail', LIMIT, (t) => {
  for (const smoke of ['fuzz: build failed (log: build/fuzz/build.log)\n', 'fuzz: build failed: clang++ is missing\n']) {
    const { code, lines, text } = summarize(t, { ...greenRun(), 'fuzz/smoke.txt': smoke });
    assert.ok(lines.includes('fuzz       did not build'), text);
    assert.equal(code, 1);
  }
  const cut = summarize(t, { ...greenRun(), 'fuzz/smoke.txt': 'fuzz: brand_fuzz: 1000 inputs, no report\n' });
  assert.ok(cut.lines.includes('  fuzz: the fuzz run did not finish'), cut.text);
  assert.equal(cut.code, 1);
});

test('a GoogleTest program ended while a case ran (its time limit, a crash) names that case', LIMIT, (t) => {
  const files = greenRun();
  // CTest's record of a program it ended at its time limit: the output so far, no failure message.
  files['linux-asan/ctest-junit.xml'] = ctest(ctestCase('float/rules', 'fail', '<failure message=""/><system-out>' +
    '[ RUN      ] Group.Table\n[       OK ] Group.Table (0 ms)\n[ RUN      ] Group.Hangs\n</system-out>'));
  const { code, lines, text } = summarize(t, files);
  assert.ok(lines.includes('  failed: unit: float/rules: Group.Hangs (started and never finished: ended by its time limit or a crash)'), text);
  assert.equal(code, 1);
});

test('failures are counted and named, also a program that failed after its last test', LIMIT, (t) => {
  const files = greenRun();
  files['linux/test-results/e2e/tray-pe.xml'] = junit(nodePass('a 64-bit program'),
    '<testcase name="hangs" time="30" classname="test"><failure type="testTimeoutFailure" message="test timed out after 30000ms"/></testcase>');
  files['linux-asan/ctest-junit.xml'] = ctest(ctestCase('float/rules', 'fail', '<failure message="Failed"/>'));
  // A GoogleTest failure is named by what it says, not by its place.
  files['windows/test-results/tray_rules.xml'] = gtest(gtestPass('Table'), '<testcase name="Reads" status="run" result="completed" ' +
    'time="0" classname="Group"><failure message="tests/unit/tray/brand_test.cpp:40&#x0A;Expected equality of these values:" type=""/></testcase>');
  const { code, lines, text } = summarize(t, files);
  assert.ok(lines.includes('  failed: Windows: tray/rules: Group.Reads (Expected equality of these values:)'), text);
  assert.ok(lines.includes('  failed: end to end: e2e/tray-pe: hangs (test timed out after 30000ms)'), text);
  assert.ok(lines.includes('  failed: unit: float/rules (Failed)'), text);
  assert.equal(lines.at(-1), '6 passed, 3 failed');
  assert.equal(code, 1);
});
