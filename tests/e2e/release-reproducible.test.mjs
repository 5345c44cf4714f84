// Two builds of one commit give the same bytes: a fresh clone of this checkout's commit, in another
// folder and later, built by `./run release` (what dist/ ships, no test programs; the Windows
// node.exe from the shared cache) gives the same dist/SHA256SUMS as this checkout's ./run build, and
// no build folder's path is in any shipped file. Both sign with the same key: the build's test key,
// unless the run was given a key of its own (VELTRO_SIGN_*), which the clone's build then gets too.
// On the way, a release refuses to be signed by no key, or by the test root unless asked to.
import { exited, spawnChild, tempDir, test } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { DIST_ROOT, ROOT, SHIPPED, SIGNING, UNINSTALLER, checksums, run } from './release-lib.mjs';

const git = (...args) => run('git', ['-C', ROOT, ...args]);
const changed = git('status', '--porcelain').stdout.trim();
const needs = (!existsSync(join(DIST_ROOT, 'SHA256SUMS')) && 'dist/SHA256SUMS missing (run ./run build)') ||
  (git('rev-parse', 'HEAD').status !== 0 && 'not a git checkout') ||
  (changed && `the checkout differs from its commit, so dist/ is not that commit's build (commit first):\n${changed}`);

test('a clean clone of the commit, built elsewhere and later, gives the same bytes for everything shipped', { needs, timeout: 2_400_000 }, async (t) => {
  const commit = git('rev-parse', 'HEAD').stdout.trim();
  const ours = checksums(ROOT);
  for (const file of SHIPPED) assert.ok(file in ours, `${file} is not in this build's SHA256SUMS`);

  // Another folder, with a path of another length, than this checkout's.
  const clone = join(tempDir(t, 'rebuild'), 'a-second-checkout');
  const cloned = run('git', ['clone', '--quiet', '--no-checkout', ROOT, clone]);
  assert.equal(cloned.status, 0, cloned.stderr);
  const checkout = run('git', ['-C', clone, 'checkout', '--quiet', commit]);
  assert.equal(checkout.status, 0, checkout.stderr);

  const env = { ...process.env };
  delete env.SOURCE_DATE_EPOCH; // the clone takes its time from the commit, as any build does
  const release = async (args, vars, what) => {
    const log = join(clone, 'release.log');
    const child = spawnChild(t, 'bash', ['-c', `./run release ${args} >"$0" 2>&1`, log], { cwd: clone, env: vars });
    const { code } = await exited(child, { timeout: 2_100_000, what });
    return { code, log: existsSync(log) ? readFileSync(log, 'utf8') : '' };
  };

  // Without a key a release stops at once, before it builds anything.
  const keyless = Object.fromEntries(Object.entries(env).filter(([k]) => !k.startsWith('VELTRO_SIGN_')));
  const refused = await release('', keyless, './run release without a key');
  assert.equal(refused.code, 1, refused.log);
  assert.match(refused.log, /a release is signed with the publisher's key, and none is given: set VELTRO_SIGN_PKCS12/);
  assert.match(refused.log, /\.\/run release --test-signed builds one signed by the throwaway test root/);
  assert.equal(existsSync(join(clone, 'build')), false, 'it built before it refused');

  let built;
  if (!env.VELTRO_SIGN_PKCS12 && !env.VELTRO_SIGN_PKCS11_MODULE) {
    // The build's test key given as the key: built, then refused, nothing put in dist/; asked for a
    // test-signed build explicitly, the same build is taken.
    env.VELTRO_SIGN_PKCS12 = join(SIGNING, 'code-signing.p12');
    env.VELTRO_SIGN_PASSWORD_FILE = join(SIGNING, 'code-signing.pass');
    const testRoot = await release('', env, './run release with the test key in the clone');
    assert.equal(testRoot.code, 1, testRoot.log.slice(-4000));
    assert.match(testRoot.log, /Veltro\.exe is signed under the test root \(Veltro Test Root\), not with the publisher's key/);
    assert.equal(existsSync(join(clone, 'dist')), false, 'a test-signed release reached dist/');
    built = await release('--test-signed', env, './run release --test-signed in the clone');
  } else {
    built = await release('', env, './run release in the clone');
  }
  assert.equal(built.code, 0, `./run release in the clone failed:\n${built.log.slice(-4000)}`);

  const theirs = checksums(clone);
  const differ = Object.keys({ ...ours, ...theirs }).filter((f) => ours[f] !== theirs[f]);
  assert.deepEqual(differ, [], 'these files differ between the two builds');
  const uninstaller = join(clone, 'build', 'windows', 'installer', 'uninstall.exe');
  assert.ok(readFileSync(uninstaller).equals(readFileSync(UNINSTALLER)), 'the signed uninstallers differ');

  // No build path in what is shipped (the window program keeps its debug information).
  for (const [root, dist] of [[ROOT, DIST_ROOT], [clone, join(clone, 'dist')]]) {
    const r = run('grep', ['-rlF', '--', root, dist]);
    assert.equal(r.stdout, '', `files of ${dist} name their build folder ${root}`);
  }
});
