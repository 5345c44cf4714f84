// A suite of the launcher refuses a dist/ that is older than the build it names.
import assert from 'node:assert/strict';
import { utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assertCopiesCurrent, tempDir, test } from '../lib/harness.mjs';

test('a copy older than its build output fails and names both; a current or missing one passes', (t) => {
  const dir = tempDir(t, 'copies');
  const [copy, built] = [join(dir, 'dist-Veltro'), join(dir, 'build-Veltro')];
  writeFileSync(copy, 'old');
  writeFileSync(built, 'new');
  utimesSync(copy, new Date(1000_000), new Date(1000_000));
  assert.throws(() => assertCopiesCurrent([[copy, built]]), new RegExp(`^Error: ${copy} is older than ${built}: run ./run build`));
  utimesSync(copy, new Date(), new Date());
  assertCopiesCurrent([[copy, built]]);
  assertCopiesCurrent([[join(dir, 'missing'), built]]);
});
