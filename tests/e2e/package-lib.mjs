// The Debian package of Veltro, for its suite and the benchmarks: where ./run build puts it, what
// it holds, and dpkg on this machine, one user of the package at a time.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { scopeOf, sleep, waitFor } from '../lib/harness.mjs';

export const ROOT = process.env.VELTRO_ROOT ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// The one version: the project's, which Veltro.exe's version block and its installer carry too.
export const VERSION = /project\(Veltro VERSION ([\d.]+)/.exec(readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8'))[1];
export const DEB = join(ROOT, 'dist', 'linux', `veltro_${VERSION}_amd64.deb`);
export const APP_ID = 'com.korvi.Veltro';
export const AUTOSTART = `/etc/xdg/autostart/${APP_ID}.desktop`;

export const run = (command, args, options = {}) => spawnSync(command, args, { encoding: 'utf8', timeout: 300_000, ...options });

// What the package installs that is not a folder (files and links), as absolute paths.
export function packageFiles(deb = DEB) {
  const r = run('dpkg-deb', ['--contents', deb]);
  if (r.status !== 0) throw new Error(`dpkg-deb --contents: ${r.stderr}`);
  return r.stdout.split('\n').filter((l) => l && !l.startsWith('d'))
    .map((l) => l.slice(l.indexOf('./') + 1).replace(/ -> .*$/, ''));
}

// The package's files under /etc: dpkg keeps them on removal and removes them on purge.
export function conffiles(deb = DEB) {
  const r = run('dpkg-deb', ['--info', deb, 'conffiles']);
  return r.status === 0 ? r.stdout.split('\n').filter(Boolean) : [];
}

// The keys of a desktop entry's [Desktop Entry] group.
// The keys of the file's group `group` (its desktop actions are groups of their own).
export function desktopEntry(file, group = 'Desktop Entry') {
  const entry = {};
  let current = null;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const header = /^\[(.+)\]$/.exec(line);
    if (header) current = header[1];
    const m = /^([A-Za-z0-9-]+(?:\[[^\]]+\])?)=(.*)$/.exec(line);
    if (m && current === group) entry[m[1]] = m[2];
  }
  return entry;
}

export const installedVersion = () => {
  const r = run('dpkg-query', ['-W', '-f=${db:Status-Status} ${Version}', 'veltro']);
  return r.status === 0 ? r.stdout.trim() : '';
};

// Whether this run may install the package here: as root, with the runtime it depends on known to
// dpkg, and without a Veltro of someone else's installed.
export function canInstall() {
  if (process.getuid?.() !== 0) return 'installing a package needs root';
  if (run('dpkg-query', ['-W', '-f=${db:Status-Status}', 'nodejs']).stdout !== 'installed') return 'no nodejs package';
  const installed = installedVersion();
  if (installed && !installed.startsWith('not-installed') && !installed.startsWith('config-files'))
    return `veltro is installed here already (${installed}): not ours to remove`;
  return false;
}

// dpkg ARGS; while another program (apt of a set-up) holds dpkg's lock, it waits and tries again.
export async function dpkg(args, { timeout = 300_000 } = {}) {
  const until = Date.now() + timeout;
  for (;;) {
    const r = run('dpkg', args, { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
    if (r.status === 0) return r;
    if (!/lock/i.test(r.stderr) || Date.now() > until) throw new Error(`dpkg ${args.join(' ')}: ${r.stderr || r.stdout}`);
    await sleep(1000);
  }
}

// Holds a lock of this machine until the test ends, so that test runs of several checkouts do not
// install and remove the package under each other. A purge at the end leaves the machine as it was.
export async function holdPackageLock(t) {
  const holder = spawn('flock', ['/run/lock/veltro-package-test.lock', '-c', 'echo held; exec cat'], {
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  let out = '';
  holder.stdout.on('data', (d) => (out += d));
  const scope = scopeOf(t);
  scope.defer(async () => {
    const state = installedVersion();
    if (state && !state.startsWith('not-installed')) await dpkg(['--purge', 'veltro']).catch(() => {});
    holder.stdin.end();
  });
  await waitFor('the package lock (another checkout\'s run of this suite?)', () => out.includes('held'), { timeout: 300_000, every: 500 });
}
