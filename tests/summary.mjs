// ./run test's last lines: per layer its passed, failed and skipped counts and its time, each suite's
// time, every skipped and every failed test by name, then the counts over all layers.
//   node tests/summary.mjs ROOT
// Counts come from what each layer leaves behind: GoogleTest's XML and node:test's JUnit for single
// tests, CTest's JUnit for every CTest test (a test that crashed before writing its own results, or
// one that is a script, counts as one), and the fuzz runner's lines. The exit status is 1 when a
// test failed or skipped (under ./run test everything is provided: a skip is a test that did not
// run), a layer has no results ("did not run"), the fuzz targets did not build, or a CTest test did
// not run. A skip is named with the reason its runner gave, or "no reason given".
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const root = process.argv[2] ?? process.cwd();
const build = join(root, 'build');

const unescape = (s) =>
  s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
    .replace(/&#x([0-9a-f]+);/gi, (_, hex) => String.fromCodePoint(parseInt(hex, 16)))
    .replace(/&#(\d+);/g, (_, dec) => String.fromCodePoint(Number(dec))).replace(/&amp;/g, '&');

// The reason a runner wrote for a skip, without what is no reason: node:test writes message="true"
// for a skip that gives none, GoogleTest the skip's place ("file.cpp:12") before the reason.
function skipReason(message) {
  const text = message.trim();
  if (text === 'true') return '';
  return withoutPlace(text);
}
// GoogleTest begins a failure's or a skip's message with its place ("file.cpp:12").
const withoutPlace = (text) => text.replace(/^[^\n]*:\d+(\n|$)/, '').trim();
const attributeOf = (tag, name) => {
  const m = new RegExp(`\\s${name}="([^"]*)"`).exec(tag);
  return m ? unescape(m[1]) : undefined;
};

// Every <testcase> of a JUnit-like file (GoogleTest's, node:test's, CTest's): its name, outcome
// ('passed', 'failed' or 'skipped'), the reason given for a skip or a failure, and its time.
function testCases(text) {
  const cases = [];
  for (const m of text.matchAll(/<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const tag = m[1];
    const body = m[3] ?? '';
    const className = attributeOf(tag, 'classname');
    const name = attributeOf(tag, 'name');
    const failure = /<(failure|error)\b([^>]*)/.exec(body);
    const skipped = /<skipped\b([^>]*)/.exec(body);
    const status = attributeOf(tag, 'status'); // GoogleTest: run or notrun; CTest: run, fail, notrun, disabled
    let outcome = 'passed';
    let reason = '';
    if (failure) {
      outcome = 'failed';
      reason = attributeOf(failure[2], 'message') ?? '';
    } else if (skipped || attributeOf(tag, 'result') === 'skipped' || status === 'notrun' || status === 'disabled') {
      outcome = 'skipped';
      reason = skipReason((skipped && attributeOf(skipped[1], 'message')) || '');
    } else if (status === 'fail') {
      outcome = 'failed';
    }
    // GoogleTest and node:test's describe blocks name the group in classname; node:test's top-level
    // tests have the class "test".
    const full = className && className !== 'test' && className !== name ? `${className}.${name}` : name;
    cases.push({ name: full, outcome, reason: reason.trim(), time: Number(attributeOf(tag, 'time') ?? 0), status, body });
  }
  return cases;
}

const readText = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : null);

// The GoogleTest case that a program's output shows started and not finished: the one running when
// the program was ended (its time limit, a crash).
function unfinished(output) {
  const started = [...output.matchAll(/^\[ RUN {6}\] (\S+)$/gm)].map((m) => m[1]);
  const last = started.at(-1);
  if (!last) return null;
  const ended = new RegExp(`^\\[ {0,2}(OK|FAILED|SKIPPED) {0,2}\\] ${last.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}( |$)`, 'm');
  return ended.test(output) ? null : last;
}

// A layer made of CTest tests of `preset` (those whose names start with one of `prefixes`, or all),
// each counted by its own results file in test-results/ when it has one (`fileOf` maps the CTest
// name to it).
function ctestLayer(preset, prefixes, fileOf) {
  const dir = join(build, preset);
  const text = readText(join(dir, 'ctest-junit.xml'));
  if (text === null) return null;
  const layer = { passed: 0, failed: [], skipped: [], suites: [], problems: [] };
  for (const suite of testCases(text).filter((c) => !prefixes || prefixes.some((p) => c.name.startsWith(p)))) {
    layer.suites.push({ name: suite.name, time: suite.time });
    if (suite.outcome === 'skipped') {
      // CTest did not run it: its program is missing, or it was disabled.
      layer.skipped.push({ name: suite.name, reason: `not run by CTest${suite.reason ? `: ${suite.reason}` : ''}` });
      layer.problems.push(`${suite.name} did not run`);
      continue;
    }
    const own = readText(join(dir, 'test-results', fileOf(suite.name)));
    const cases = own === null ? [] : testCases(own);
    if (own === null || cases.length === 0) {
      // A script, or a program that ended before it wrote its results: CTest's verdict is all there is.
      if (suite.outcome === 'failed') layer.failed.push({ name: suite.name, reason: suite.reason || 'failed' });
      else if (own === null) layer.passed++;
      else layer.problems.push(`${suite.name} ran no test`);
      continue;
    }
    for (const c of cases) {
      const name = `${suite.name}: ${c.name}`;
      if (c.outcome === 'passed') layer.passed++;
      else if (c.outcome === 'failed') layer.failed.push({ name, reason: c.reason });
      else layer.skipped.push({ name, reason: c.reason });
    }
    // A test that failed on its own terms (a crash, a sanitizer report after its last case, its time
    // limit) counts as one more failure, named after the case that never finished when there is one.
    if (suite.outcome === 'failed' && !cases.some((c) => c.outcome === 'failed')) {
      const running = unfinished(unescape(suite.body));
      layer.failed.push(running
        ? { name: `${suite.name}: ${running}`, reason: 'started and never finished: ended by its time limit or a crash' }
        : { name: suite.name, reason: suite.reason || 'the program failed after its last test' });
    }
  }
  return layer;
}

// The fuzz runner's lines: "fuzz: TARGET: N inputs, no report" or "... REPORT: ...", and at the end
// "fuzz: N targets, M reports"; "fuzz: build failed" when the targets did not build.
function fuzzLayer() {
  const text = readText(join(build, 'fuzz', 'smoke.txt'));
  if (text === null) return null;
  const lines = text.split('\n');
  const layer = { passed: 0, failed: [], skipped: [], suites: [], problems: [] };
  if (lines.some((l) => l.startsWith('fuzz: build failed'))) {
    layer.problems.push('the fuzz targets did not build (build/fuzz/build.log)');
    layer.notBuilt = true;
    return layer;
  }
  for (const l of lines) {
    const m = /^fuzz: (\w+): .*?(no report|REPORT: (.*))$/.exec(l);
    if (!m) continue;
    if (m[2] === 'no report') layer.passed++;
    else layer.failed.push({ name: m[1], reason: m[3] });
  }
  const announced = /^fuzz: (\d+) targets/m.exec(text);
  if (!announced) layer.problems.push('the fuzz run did not finish');
  else if (Number(announced[1]) !== layer.passed + layer.failed.length)
    layer.problems.push(`the fuzz run names ${announced[1]} targets but reports ${layer.passed + layer.failed.length}`);
  return layer;
}

// Wall times that ./run noted for its steps: "STEP SECONDS" per line.
function stepTimes() {
  const text = readText(join(build, 'test-times.txt'));
  if (text === null) return [];
  return text.split('\n').map((l) => /^(.+) (\d+)$/.exec(l)).filter(Boolean).map((m) => [m[1], Number(m[2])]);
}

const gtestFile = (name) => `${name.replaceAll('/', '_')}.xml`;
const nodeGroups = ['harness/', 'service/', 'e2e/'];
const layers = [
  ['unit', ctestLayer('linux-asan', null, gtestFile)],
  ['Windows', ctestLayer('windows', null, gtestFile)],
  ['fuzz', fuzzLayer()],
  ['harness', ctestLayer('linux', ['harness/'], (name) => `${name}.xml`)],
  ['service', ctestLayer('linux', ['service/'], (name) => `${name}.xml`)],
  ['end to end', ctestLayer('linux', ['e2e/'], (name) => `${name}.xml`)],
];
// A CTest test of the linux preset in none of its layers would be counted nowhere.
const linuxTests = readText(join(build, 'linux', 'ctest-junit.xml'));
for (const c of linuxTests ? testCases(linuxTests) : []) {
  if (!nodeGroups.some((g) => c.name.startsWith(g))) layers.at(-1)[1].problems.push(`${c.name} belongs to no layer of the summary`);
}

const seconds = (s) => (s >= 10 ? `${Math.round(s)} s` : `${s.toFixed(1)} s`);
let passed = 0, failed = 0, skipped = 0, broken = 0;
const out = [];
const named = [];
for (const [name, layer] of layers) {
  const label = name.padEnd(11);
  if (!layer) {
    out.push(`${label}did not run`);
    broken++;
    continue;
  }
  const total = layer.passed + layer.failed.length + layer.skipped.length;
  if (layer.notBuilt) out.push(`${label}did not build`);
  else if (total === 0) out.push(`${label}did not run (no results)`);
  else {
    const time = layer.suites.reduce((sum, s) => sum + s.time, 0);
    out.push(`${label}${layer.passed} passed, ${layer.failed.length} failed` +
      `${layer.skipped.length ? `, ${layer.skipped.length} skipped` : ''}${layer.suites.length ? `; ${seconds(time)}` : ''}`);
  }
  if (total === 0 || layer.problems.length) broken++;
  passed += layer.passed;
  failed += layer.failed.length;
  skipped += layer.skipped.length;
  for (const p of layer.problems) named.push(`  ${name}: ${p}`);
  for (const f of layer.failed) {
    const reason = withoutPlace(f.reason ?? '').split('\n')[0];
    named.push(`  failed: ${name}: ${f.name}${reason ? ` (${reason})` : ''}`);
  }
  for (const s of layer.skipped) named.push(`  skipped: ${name}: ${s.name}${s.reason ? ` (${s.reason})` : ' (no reason given)'}`);
}
const times = [];
for (const [name, layer] of layers) {
  if (!layer?.suites.length) continue;
  const suites = [...layer.suites].sort((a, b) => b.time - a.time).map((s) => `${s.name.replace(/^\w+\//, '')} ${seconds(s.time)}`);
  times.push(`  ${name}: ${suites.join(', ')}`);
}
const steps = stepTimes();
console.log('time per suite:');
for (const l of times) console.log(l);
if (steps.length) console.log(`time per step: ${steps.map(([s, n]) => `${s} ${n} s`).join(', ')}`);
for (const l of out) console.log(l);
for (const l of named) console.log(l);
// Under ./run test everything every test needs is built, installed and provided: a test that skipped
// did not run, and fails the run as a failure would.
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped (a skip fails the run)` : ''}` +
  `${broken ? `; ${broken} layer problem${broken > 1 ? 's' : ''}` : ''}`);
process.exit(failed || skipped || broken ? 1 : 0);
