// The check of the GitHub Actions workflows in ./run test (tests/lint-workflows.mjs), over small
// repositories made for it: it must fail on each kind of fault it is there for, and pass a sound one.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempDir, test } from '../lib/harness.mjs';

const CHECK = join(dirname(fileURLToPath(import.meta.url)), '..', 'lint-workflows.mjs');
const linter = process.env.VELTRO_ACTIONLINT;
const hasShellcheck = spawnSync('shellcheck', ['--version'], { timeout: 10_000 }).status === 0;
const needs = (!linter || !fs.existsSync(join(linter, 'main.wasm'))) ? 'actionlint (VELTRO_ACTIONLINT, which ./run setup installs and ./run test sets)'
  : !hasShellcheck ? 'shellcheck (./run setup installs it)' : false;

const SCRIPT = '#!/usr/bin/env bash\nset -euo pipefail\necho "checked: $1"\n';
const workflow = ({ runner = 'ubuntu-latest', run = '.github/scripts/check.sh here', needsJob = '' } = {}) => `name: Check
on: push
jobs:
  build:
    runs-on: ubuntu-latest
    steps:
      - run: echo build
  check:
    runs-on: ${runner}
${needsJob ? `    needs: ${needsJob}\n` : ''}    steps:
      - uses: actions/checkout@v4
      - run: ${run}
`;

// Steps whose own script is faulty for shellcheck (an unquoted expansion), under the given runner and
// shells; `${{ }}` before the fault moves nothing.
const stepScripts = ({ runner = 'ubuntu-latest', jobDefault = '', stepShell = '' } = {}) => `on: push
jobs:
  check:
    runs-on: ${runner}
${jobDefault ? `    defaults:\n      run:\n        shell: ${jobDefault}\n` : ''}    steps:
      - name: Block
${stepShell ? `        shell: ${stepShell}\n` : ''}        run: |
          folder=$(mktemp -d)
          echo "\${{ github.sha }}" && cd $folder || exit
`;

// actionlint's configuration naming runner labels its release does not know (a comment, a quoted
// label and another list beside them, as such files have).
const CONFIG = `# Labels newer than the linter
self-hosted-runner:
  labels:
    - macos-26 # arm64
    - "macos-15-intel"
config-variables:
  - macos-62
`;

// A repository with the given workflow files and scripts ({ name: text }; a script's mode 0o755
// unless given as [text, mode]) and, when given, actionlint's configuration file.
function repository(t, workflows, scripts, config) {
  const root = tempDir(t, 'workflows');
  fs.mkdirSync(join(root, '.github', 'workflows'), { recursive: true });
  fs.mkdirSync(join(root, '.github', 'scripts'), { recursive: true });
  if (config) fs.writeFileSync(join(root, '.github', 'actionlint.yaml'), config);
  for (const [name, text] of Object.entries(workflows)) fs.writeFileSync(join(root, '.github', 'workflows', name), text);
  for (const [name, script] of Object.entries(scripts)) {
    const [text, mode] = Array.isArray(script) ? script : [script, 0o755];
    fs.writeFileSync(join(root, '.github', 'scripts', name), text, { mode });
  }
  return root;
}

// Each kind of fault, found and named with its file and line (in this process: actionlint loads once).
const faults = [
  { name: 'a runner that does not exist', workflows: { 'ci.yml': workflow({ runner: 'windows-lastest' }) },
    says: /^\.github\/workflows\/ci\.yml:9:\d+: label "windows-lastest" is unknown.*\[runner-label\]$/ },
  { name: 'a job that needs one that does not exist', workflows: { 'ci.yml': workflow({ needsJob: 'biuld' }) },
    says: /^\.github\/workflows\/ci\.yml:\d+:\d+: job "check" needs job "biuld" which does not exist.*\[job-needs\]$/ },
  { name: 'an expression naming what the context does not have', workflows: { 'ci.yml': workflow({ run: 'echo ${{ matrix.os }}' }) },
    says: /^\.github\/workflows\/ci\.yml:12:\d+: property "os" is not defined.*\[expression\]$/ },
  { name: 'a runner that the configuration does not name either', config: CONFIG,
    workflows: { 'ci.yml': workflow({ runner: 'macos-62' }) },
    says: /^\.github\/workflows\/ci\.yml:9:\d+: label "macos-62" is unknown.*\[runner-label\]$/ },
  { name: 'a fault in the second of two files', workflows: { 'a.yml': workflow(), 'b.yml': workflow({ runner: 'macos-41' }) },
    says: /^\.github\/workflows\/b\.yml:9:\d+: label "macos-41"/ },
  { name: 'a script that is not there', workflows: { 'ci.yml': workflow({ run: './.github/scripts/chek.sh here' }) },
    says: /^\.github\/workflows\/ci\.yml:12: \.github\/scripts\/chek\.sh does not exist \[script\]$/ },
  { name: 'a shell script that cannot be run', scripts: { 'check.sh': [SCRIPT, 0o644] },
    says: /^\.github\/workflows\/ci\.yml:12: \.github\/scripts\/check\.sh is not executable \[script\]$/ },
  { name: "a step's own bash that shellcheck finds fault with, at its place in the workflow", workflows: { 'ci.yml': stepScripts() },
    says: /^\.github\/workflows\/ci\.yml:9:42: note: Double quote to prevent globbing.*\[SC2086\]$/ },
  { name: 'the same under Windows in bash', workflows: { 'ci.yml': stepScripts({ runner: 'windows-latest', stepShell: 'bash' }) },
    says: /^\.github\/workflows\/ci\.yml:10:42: .*\[SC2086\]$/ },
  { name: 'a shell script shellcheck finds fault with', scripts: { 'check.sh': '#!/usr/bin/env bash\nfor f in $(ls ./*.txt); do echo "$f"; done\n' },
    says: /^\.github\/scripts\/check\.sh:2:\d+: (warning|error|note): .*\[SC2045\]$/ },
];

test('each kind of fault in the workflows or their scripts is found, with its file and line', { needs, timeout: 240_000 }, async (t) => {
  const { lintWorkflows, shellcheckScripts } = await import(CHECK);
  for (const c of faults) {
    const root = repository(t, c.workflows ?? { 'ci.yml': workflow() }, c.scripts ?? { 'check.sh': SCRIPT }, c.config);
    const findings = [...(await lintWorkflows(root, linter)).findings, ...shellcheckScripts(root).findings];
    assert.equal(findings.length, 1, `${c.name}: ${findings.join('\n')}`);
    assert.match(findings[0], c.says, c.name);
  }
  // The same script in PowerShell (a Windows runner's own default, or a job's) is not shellcheck's.
  const sound = repository(t, {
    'a.yml': workflow(), 'b.yml': workflow({ runner: 'macos-15' }), 'c.yml': stepScripts({ runner: 'windows-latest' }),
    'd.yml': stepScripts({ jobDefault: 'pwsh' }),
  }, { 'check.sh': SCRIPT });
  assert.deepEqual((await lintWorkflows(sound, linter)).findings, []);
  assert.deepEqual(shellcheckScripts(sound).findings, []);
  // Runner labels that actionlint's configuration names pass, as they do with actionlint's own reading.
  const configured = repository(t, {
    'a.yml': workflow({ runner: 'macos-26' }), 'b.yml': workflow({ runner: 'macos-15-intel' }),
  }, { 'check.sh': SCRIPT }, CONFIG);
  assert.deepEqual((await lintWorkflows(configured, linter)).findings, []);
});

// The command ./run test runs: its exit code decides the step.
const lint = (root, actionlint = linter) => spawnSync(process.execPath, [CHECK, '--root', root], {
  encoding: 'utf8', timeout: 120_000, env: { ...process.env, VELTRO_ACTIONLINT: actionlint },
});

test('the command passes sound workflows, fails on a finding, and fails when it could check nothing', { needs, timeout: 480_000 }, (t) => {
  const sound = lint(repository(t, { 'ci.yml': workflow() }, { 'check.sh': SCRIPT }));
  assert.equal(sound.status, 0, sound.stdout + sound.stderr);
  assert.match(sound.stdout, /1 checked with actionlint, 1 scripts and 2 steps' scripts with shellcheck, 0 findings/);

  const faulty = lint(repository(t, { 'ci.yml': workflow({ runner: 'ubuntu-lastest' }) }, { 'check.sh': SCRIPT }));
  assert.equal(faulty.status, 1, faulty.stdout + faulty.stderr);
  assert.match(faulty.stdout, /label "ubuntu-lastest" is unknown[^]*1 finding$/m);

  const empty = lint(repository(t, {}, { 'check.sh': SCRIPT }));
  assert.equal(empty.status, 2, empty.stdout + empty.stderr);
  assert.match(empty.stderr, /no workflow in/);

  const root = repository(t, { 'ci.yml': workflow() }, { 'check.sh': SCRIPT });
  const unlinted = lint(root, join(root, 'nothing-here'));
  assert.equal(unlinted.status, 2, unlinted.stdout + unlinted.stderr);
  assert.match(unlinted.stderr, /no actionlint in .*nothing-here/);
});
