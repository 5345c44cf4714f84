// What a silent install of Veltro-Setup.exe under Wine puts on the machine carries its signatures
// and licences: the uninstaller it writes is the signed one (byte for byte the copy the build signed),
// the launcher is signed, and Node.js's licence lies beside node.exe.
import { before, tempDir, test } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SETUP, UNINSTALLER_NAME, forgetInstalls, installInto } from './installer-lib.mjs';
import { TEST_ROOT, UNINSTALLER, hasTool, verifySignature } from './release-lib.mjs';
import { DIST, assertDistCurrent, sharedWineSession, wineAvailable } from './tray-lib.mjs';

const needs = (!wineAvailable() || !existsSync(SETUP) || !existsSync(UNINSTALLER)) &&
  'wine, dist/windows/Veltro-Setup.exe or the signed uninstaller missing (run ./run build)' ||
  (!hasTool('osslsigncode') && 'osslsigncode not installed (./run setup)') ||
  (!existsSync(TEST_ROOT) && `no test root at ${TEST_ROOT} (./run build makes it when no key is given)`);

before(assertDistCurrent);
const session = sharedWineSession();

test('the installed uninstaller and launcher are the signed ones, and Node.js\'s licence is beside node.exe', { needs, timeout: 600_000 }, async (t) => {
  const wine = await session(t);
  await forgetInstalls(t, wine);
  const scratch = tempDir(t, 'setup');
  const { dir } = await installInto(wine, scratch, `veltro-signed-${process.pid}`);
  const uninstaller = join(dir, UNINSTALLER_NAME);
  assert.ok(readFileSync(uninstaller).equals(readFileSync(UNINSTALLER)), 'the installed uninstaller is not the one the build signed');
  for (const file of [uninstaller, join(dir, 'Veltro.exe')]) {
    const { ok, text } = verifySignature(file);
    assert.ok(ok, `${file} does not verify:\n${text}`);
  }
  const license = join(dir, 'resources', 'node', 'LICENSE');
  assert.ok(existsSync(license), 'no LICENSE beside the installed node.exe');
  assert.ok(readFileSync(license).equals(readFileSync(join(DIST, 'resources', 'node', 'LICENSE'))));
});
