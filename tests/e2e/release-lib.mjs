// What the release suites share: the shipped files in dist/, the signing key and test root the build
// used, and the programs that check them, each run synchronously with a time limit.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = process.env.VELTRO_ROOT ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const DIST_ROOT = join(ROOT, 'dist');
export const VERSION = /project\(Veltro VERSION ([\d.]+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];
export const SIGNING = join(ROOT, 'build', 'signing');
export const TEST_ROOT = join(SIGNING, 'test-root.crt');
export const SIGN_SCRIPT = join(ROOT, 'cmake', 'authenticode.sh');
// The uninstaller as the installer packs it, signed: the build leaves a copy beside the installer.
export const UNINSTALLER = join(ROOT, 'build', 'windows', 'installer', 'uninstall.exe');

// The files each release must give the same bytes for, by their path under dist/.
export const SHIPPED = ['windows/Veltro.exe', 'windows/Veltro-Setup.exe', 'linux/veltro/Veltro', 'linux/KorviTimeFloat',
  `linux/veltro_${VERSION}_amd64.deb`];

export const run = (command, args, options = {}) =>
  spawnSync(command, args, { encoding: 'utf8', timeout: 120_000, killSignal: 'SIGKILL', ...options });

// `osslsigncode verify` of FILE against the root CA: { ok, text }.
export function verifySignature(file, ca = TEST_ROOT) {
  const r = run('osslsigncode', ['verify', '-CAfile', ca, '-in', file]);
  return { ok: r.status === 0, text: `${r.stdout}${r.stderr}` };
}

// dist/SHA256SUMS of a tree as { path: digest }.
export function checksums(root) {
  const file = join(root, 'dist', 'SHA256SUMS');
  if (!existsSync(file)) return null;
  return Object.fromEntries(readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
    const m = /^([0-9a-f]{64}) {2}(.+)$/.exec(line);
    if (!m) throw new Error(`not a sha256sum line in ${file}: ${line}`);
    return [m[2], m[1]];
  }));
}

export const hasTool = (name) => run('sh', ['-c', `command -v ${name}`]).status === 0;
