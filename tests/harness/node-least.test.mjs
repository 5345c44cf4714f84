// ./run test runs the build's scripts and every suite on the least Node.js the project supports
// (NODE_LEAST_VERSION in run, Debian 12's), whatever node the machine has: a feature of a later
// release used by a script or a suite then fails here as it would on Debian 12.
import assert from 'node:assert/strict';
import { readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { test } from '../lib/harness.mjs';

const ROOT = process.env.VELTRO_ROOT;
const BUILD = process.env.VELTRO_BUILD;
const needs = (!ROOT || !BUILD) && 'VELTRO_ROOT and VELTRO_BUILD (set by CTest)';
const least = ROOT && /^NODE_LEAST_VERSION=(\d+\.\d+\.\d+)$/m.exec(readFileSync(join(ROOT, 'run'), 'utf8'))?.[1];

test('the suites and the build run on the least Node.js the project supports', { needs }, () => {
  assert.ok(least, 'run names no NODE_LEAST_VERSION');
  assert.equal(process.version, `v${least}`, 'the suite runs on another Node.js');
  const cache = readFileSync(join(BUILD, 'CMakeCache.txt'), 'utf8');
  const node = /^NODE_EXECUTABLE:[A-Z]+=(.*)$/m.exec(cache)?.[1];
  assert.ok(node, 'the build names no NODE_EXECUTABLE');
  assert.equal(realpathSync(node), realpathSync(process.execPath), "the build's scripts run on another node than the suites");
});
