// Veltro.exe as a Windows user gets it: a 64-bit GUI program that needs only system DLLs, with its
// icon group, manifest and version block; it, the installer and the uninstaller with ASLR and DEP.
import { before, test } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { imports, parsePe, resources, versionNode } from './pe.mjs';
import { DIST, WIN_BUILD, assertDistCurrent } from './tray-lib.mjs';

const exe = join(DIST, 'Veltro.exe');
// The version the build gives the project (CMakeLists.txt's project()), as the build has it.
const cache = join(WIN_BUILD, 'CMakeCache.txt');
const projectVersion = existsSync(cache) ? /^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m.exec(readFileSync(cache, 'utf8'))?.[1] : undefined;
before(assertDistCurrent); // a suite of this build's launcher: dist/ must be its copy
const version = projectVersion && [...projectVersion.split('.'), '0', '0', '0'].slice(0, 4).join('.');
const needs = !existsSync(exe) && 'dist/windows/Veltro.exe missing (run ./run build)';

test('a 64-bit GUI program that imports only system DLLs', { needs }, () => {
  const buf = readFileSync(exe);
  const pe = parsePe(buf);
  assert.equal(pe.machine, 0x8664);
  assert.equal(pe.magic, 0x20b);
  assert.equal(pe.subsystem, 2, 'Windows GUI subsystem: never a console');
  const dlls = imports(buf, pe);
  const system = new Set(['kernel32.dll', 'user32.dll', 'shell32.dll', 'ws2_32.dll', 'msvcrt.dll', 'advapi32.dll',
    'gdi32.dll', 'ole32.dll']);
  for (const d of dlls) assert.ok(system.has(d) || d.startsWith('api-ms-win-'), `imports ${d}`);
  assert.ok(!dlls.some((d) => /libstdc|libgcc|winpthread/.test(d)), 'the C++ runtime is linked in');
});

test('icon group: seven 32-bpp PNG images, 256 down to 16', { needs }, () => {
  const buf = readFileSync(exe);
  const res = resources(buf, parsePe(buf));
  const groups = res.get(14);
  assert.equal(groups.length, 1);
  const g = groups[0].data;
  assert.equal(g.readUInt16LE(2), 1);
  const count = g.readUInt16LE(4);
  assert.equal(count, 7);
  const icons = new Map(res.get(3).map((r) => [r.id, r.data]));
  const sides = [];
  for (let k = 0; k < count; k++) {
    const e = 6 + 14 * k;
    const side = g[e] || 256;
    sides.push(side);
    assert.equal(g.readUInt16LE(e + 6), 32, `${side}: 32 bits per pixel`);
    const png = icons.get(g.readUInt16LE(e + 12));
    assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', `${side}: PNG-compressed`);
    assert.equal(png.readUInt32BE(16), side);
    assert.equal(png[25], 6, `${side}: RGBA`);
  }
  assert.deepEqual(sides, [256, 128, 64, 48, 32, 24, 16]);
});

test('manifest: Windows 7 to 10, per-monitor DPI, asInvoker, Common Controls 6', { needs }, () => {
  const buf = readFileSync(exe);
  const manifests = resources(buf, parsePe(buf)).get(24);
  assert.equal(manifests.length, 1);
  assert.equal(manifests[0].id, 1);
  const xml = manifests[0].data.toString('utf8');
  for (const os of ['35138b9a-5d96-4fbd-8e2d-a2440225f93a', '4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38',
    '1f676c76-80e1-4239-95bb-83d0f6d0da78', '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a'])
    assert.match(xml, new RegExp(`supportedOS Id="\\{${os}\\}"`));
  assert.match(xml, /<dpiAware[^>]*>true<\/dpiAware>/);
  assert.match(xml, /<dpiAwareness[^>]*>permonitorv2,system<\/dpiAwareness>/);
  assert.match(xml, /requestedExecutionLevel level="asInvoker" uiAccess="false"/);
  assert.match(xml, /name="Microsoft.Windows.Common-Controls" version="6.0.0.0"\s+processorArchitecture="\*"[^>]*language="\*"/);
});

test('version block: the project\'s version with its texts, US English, Unicode', { needs: needs || (!version && `no project version in ${cache} (./run build)`) }, () => {
  const buf = readFileSync(exe);
  const versions = resources(buf, parsePe(buf)).get(16);
  assert.equal(versions.length, 1);
  const root = versionNode(versions[0].data, 0);
  assert.equal(root.key, 'VS_VERSION_INFO');
  const fixed = root.value;
  assert.equal(fixed.readUInt32LE(0), 0xfeef04bd);
  const v = (ms, ls) => [ms >>> 16, ms & 0xffff, ls >>> 16, ls & 0xffff].join('.');
  assert.equal(v(fixed.readUInt32LE(8), fixed.readUInt32LE(12)), version);
  assert.equal(v(fixed.readUInt32LE(16), fixed.readUInt32LE(20)), version);
  const strings = root.children.find((c) => c.key === 'StringFileInfo').children;
  assert.deepEqual(strings.map((t) => t.key), ['040904B0']);
  const text = Object.fromEntries(strings[0].children.map((c) => [c.key, c.value.toString('utf16le').replace(/\0+$/, '')]));
  assert.deepEqual(text, {
    FileDescription: 'Veltro', FileVersion: version, OriginalFilename: 'Veltro.exe', ProductName: 'Veltro',
    ProductVersion: version,
  });
  const translation = root.children.find((c) => c.key === 'VarFileInfo').children[0].value;
  assert.deepEqual([translation.readUInt16LE(0), translation.readUInt16LE(2)], [0x0409, 0x04b0]);
});

const SETUP = join(DIST, 'Veltro-Setup.exe');
// The uninstaller as the installer packs it (signed; a copy is left beside the installer).
const UNINSTALLER = join(WIN_BUILD, 'installer', 'uninstall.exe');

// NSIS's prebuilt amd64 stubs (Debian's nsis 3.08) have their relocations stripped: the installer
// and the uninstaller carry the flags, DEP works, but Windows loads them at their fixed base.
test('ASLR with high entropy and DEP: the launcher (with the relocations ASLR needs), the installer, the uninstaller', {
  needs: ![exe, SETUP, UNINSTALLER].every(existsSync) && 'Veltro.exe, Veltro-Setup.exe or the uninstaller missing (run ./run build)',
}, () => {
  const HIGH_ENTROPY_VA = 0x20, DYNAMIC_BASE = 0x40, NX_COMPAT = 0x100, RELOCS_STRIPPED = 0x1;
  for (const file of [exe, SETUP, UNINSTALLER]) {
    const flags = parsePe(readFileSync(file)).dllCharacteristics;
    assert.equal(flags & (HIGH_ENTROPY_VA | DYNAMIC_BASE | NX_COMPAT), 0x160,
      `${file}: DllCharacteristics 0x${flags.toString(16)} lacks ASLR (0x40), high entropy (0x20) or DEP (0x100)`);
  }
  const launcher = parsePe(readFileSync(exe));
  assert.equal(launcher.characteristics & RELOCS_STRIPPED, 0, 'Veltro.exe\'s relocations are stripped: it cannot move');
  assert.ok(launcher.dir(5).size > 0, 'Veltro.exe has no relocations: it cannot move');
});
