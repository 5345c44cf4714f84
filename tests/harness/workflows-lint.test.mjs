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

// A repository with the given workflow files and scripts ({ name: text }; a script's mode 0o755
// unless given as [text, mode]).
function repository(t, workflows, scripts) {
  const root = tempDir(t, 'workflows');
  fs.mkdirSync(join(root, '.github', 'workflows'), { recursive: true });
  fs.mkdirSync(join(root, '.github', 'scripts'), { recursive: true });
  for (const [name, text] of Object.entries(workflows)) fs.writeFileSync(join(root, '.github', 'workflows', name), text);
  for (const [name, script] of Object.entries(scripts)) {
    const [text, mode] = Array.isArray(script) ? script : [script, 0o755];
    fs.writeFileSync(join(root, '.github', 'scripts', name), text, { mode });
  }
  return root;
}

const lint = (root) => spawnSync(process.execPath, [CHECK, '--root', root], {
  encoding: 'utf8', timeout: 90_000, env: { ...process.env, VELTRO_ACTIONLINT: linter },
});

const cases = [
  { name: 'sound workflows and scripts', workflows: { 'ci.yml': workflow() }, scripts: { 'check.sh': SCRIPT }, status: 0 },
  { name: 'a runner that does not exist', workflows: { 'ci.yml': workflow({ runner: 'windows-lastest' }) },
    scripts: { 'check.sh': SCRIPT }, status: 1, says: /ci\.yml:9:\d+: label "windows-lastest" is unknown.*\[runner-label\]/ },
  { name: 'a job that needs one that does not exist', workflows: { 'ci.yml': workflow({ needsJob: 'biuld' }) },
    scripts: { 'check.sh': SCRIPT }, status: 1, says: /needs job "biuld" which does not exist.*\[job-needs\]/ },
  { name: 'an expression naming what the context does not have', workflows: { 'ci.yml': workflow({ run: 'echo ${{ matrix.os }}' }) },
    scripts: { 'check.sh': SCRIPT }, status: 1, says: /property "os" is not defined.*\[expression\]/ },
  { name: 'a fault in the second of two files', workflows: { 'a.yml': workflow(), 'b.yml': workflow({ runner: 'macos-41' }) },
    scripts: { 'check.sh': SCRIPT }, status: 1, says: /^\.github\/workflows\/b\.yml:9:\d+: label "macos-41"/m },
  { name: 'a script that is not there', workflows: { 'ci.yml': workflow({ run: '.github/scripts/chek.sh here' }) },
    scripts: { 'check.sh': SCRIPT }, status: 1, says: /ci\.yml:12: \.github\/scripts\/chek\.sh does not exist \[script\]/ },
  { name: 'a shell script that cannot be run', workflows: { 'ci.yml': workflow() }, scripts: { 'check.sh': [SCRIPT, 0o644] },
    status: 1, says: /\.github\/scripts\/check\.sh is not executable \[script\]/ },
  { name: 'a shell script shellcheck finds fault with', workflows: { 'ci.yml': workflow() },
    scripts: { 'check.sh': '#!/usr/bin/env bash\nfor f in $(ls *.txt); do echo $f; done\n' },
    status: 1, says: /check\.sh:2:\d+: (warning|error|note): .*\[SC2045\]/ },
  { name: 'no workflow at all', workflows: {}, scripts: { 'check.sh': SCRIPT }, status: 2, says: /no workflow in/ },
];

test('the workflow check passes sound workflows and fails on each kind of fault, naming file and line', { needs, timeout: 600_000 }, (t) => {
  for (const c of cases) {
    const r = lint(repository(t, c.workflows, c.scripts));
    const output = `${r.stdout}${r.stderr}`;
    assert.equal(r.error, undefined, `${c.name}: ${r.error}`);
    assert.equal(r.status, c.status, `${c.name}: ended with ${r.status}\n${output}`);
    if (c.says) assert.match(output, c.says, c.name);
    if (c.status === 0) assert.match(r.stdout, /0 findings/, c.name);
  }
});

test('without the linter the check fails instead of passing unchecked', { needs }, (t) => {
  const root = repository(t, { 'ci.yml': workflow() }, { 'check.sh': SCRIPT });
  const r = spawnSync(process.execPath, [CHECK, '--root', root], {
    encoding: 'utf8', timeout: 30_000, env: { ...process.env, VELTRO_ACTIONLINT: join(root, 'nothing-here') },
  });
  assert.equal(r.status, 2, r.stdout + r.stderr);
  assert.match(r.stderr, /no actionlint in .*nothing-here/);
});
