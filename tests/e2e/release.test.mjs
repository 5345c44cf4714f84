// What a release holds beyond its programs' behaviour: Authenticode signatures on every Windows
// program (and that one changed byte breaks them), the signing command's errors, the Linux programs'
// hardening, the licences shipped, and dist/SHA256SUMS.
import { tempDir, test } from '../lib/harness.mjs';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:net';
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { parsePe, signatureBlock } from './pe.mjs';
import { startTimestampAuthority } from './timestamp-authority.mjs';
import {
  DIST_ROOT, ROOT, SHIPPED, SIGN_SCRIPT, TEST_ROOT, UNINSTALLER, VERSION, checksums, hasTool, run, verifySignature,
} from './release-lib.mjs';

const WINDOWS = [join(DIST_ROOT, 'windows', 'Veltro.exe'), join(DIST_ROOT, 'windows', 'Veltro-Setup.exe'), UNINSTALLER];
const signedNeeds = (!hasTool('osslsigncode') && 'osslsigncode not installed (./run setup)') ||
  (!WINDOWS.every(existsSync) && 'a Windows program missing (run ./run build)') ||
  (!existsSync(TEST_ROOT) && `no test root at ${TEST_ROOT} (./run build makes it when no key is given)`);

// The commit's time, which the signatures carry.
const commitTime = () => Number(run('git', ['-C', ROOT, 'log', '-1', '--format=%ct']).stdout.trim());

test('the launcher, the installer and its uninstaller carry signatures that verify against the test root', { needs: signedNeeds, timeout: 60_000 }, () => {
  for (const file of WINDOWS) {
    const { ok, text } = verifySignature(file);
    assert.ok(ok, `${file} does not verify:\n${text}`);
    assert.match(text, /Subject: \/O=Korvi\/CN=Veltro Test Code Signing/, `${file}: signed by the test code-signing certificate`);
    assert.match(text, /Issuer : \/O=Korvi\/CN=Veltro Test Root/);
    assert.match(text, /Message digest algorithm\s*: SHA256/i, `${file}: SHA-256`);
  }
});

test('the signing time is the commit\'s', { needs: signedNeeds, timeout: 60_000 }, () => {
  const time = commitTime();
  // osslsigncode shows it in UTC as "Mon DD HH:MM:SS YYYY GMT".
  const expected = new Date(time * 1000).toUTCString().replace(/^\w+, (\d+) (\w+) (\d+) ([\d:]+) GMT$/,
    (_, day, month, year, clock) => `${month} ${day.replace(/^0/, ' ')} ${clock} ${year} GMT`);
  for (const file of WINDOWS) {
    const { text } = verifySignature(file);
    const seen = /Signing time: (.*)/.exec(text)?.[1]?.trim();
    assert.equal(seen?.replace(/\s+/g, ' '), expected.replace(/\s+/g, ' '), `${file}'s signing time`);
  }
});

test('one changed byte breaks each signature: in the code, and just before the signature', { needs: signedNeeds, timeout: 60_000 }, (t) => {
  const dir = tempDir(t, 'tampered');
  for (const file of WINDOWS) {
    const buf = readFileSync(file);
    const signature = signatureBlock(buf);
    assert.ok(signature, `${file} has no signature`);
    const code = parsePe(buf).off(0x1000) + 0x40; // inside the first section
    for (const [where, at] of [['in the code', code], ['before the signature', signature.at - 1]]) {
      const copy = join(dir, `${where.replaceAll(' ', '-')}-${file.split('/').pop()}`);
      const changed = Buffer.from(buf);
      changed[at] ^= 0x01;
      writeFileSync(copy, changed);
      const { ok, text } = verifySignature(copy);
      assert.equal(ok, false, `${file} with one byte changed ${where} (offset ${at}) still verifies`);
      assert.match(text, /MISMATCH|failed/i);
    }
  }
});

// A key of the user's own, with a certificate for code signing and one that is not, in PKCS#12
// files with the password PASSWORD.
const PASSWORD = 'sesame-7f3a9c';
function userKeys(dir) {
  writeFileSync(join(dir, 'pass'), `${PASSWORD}\n`);
  writeFileSync(join(dir, 'wrong-pass'), 'not-the-password\n');
  const openssl = (...args) => {
    const r = run('openssl', args, { cwd: dir });
    assert.equal(r.status, 0, `openssl ${args.join(' ')}: ${r.stderr}`);
  };
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'key.pem', '-out', 'code.pem', '-days', '3650',
    '-subj', '/CN=A User Code Signing', '-addext', 'extendedKeyUsage=codeSigning');
  openssl('req', '-x509', '-key', 'key.pem', '-out', 'web.pem', '-days', '3650', '-subj', '/CN=A User Web Server',
    '-addext', 'extendedKeyUsage=serverAuth');
  openssl('pkcs12', '-export', '-inkey', 'key.pem', '-in', 'code.pem', '-passout', `pass:${PASSWORD}`, '-out', 'code.p12');
  openssl('pkcs12', '-export', '-inkey', 'key.pem', '-in', 'web.pem', '-passout', `pass:${PASSWORD}`, '-out', 'web.p12');
  openssl('pkcs12', '-export', '-nokeys', '-in', 'code.pem', '-passout', `pass:${PASSWORD}`, '-out', 'no-key.p12');
  writeFileSync(join(dir, 'not.p12'), 'this is no PKCS#12 file\n');
  return dir;
}

// The signing command on FILE with only the given VELTRO_SIGN_* variables (and no test folder, so
// no key of the build's own can stand in).
function sign(file, vars) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith('VELTRO_SIGN_')));
  return run(SIGN_SCRIPT, [file], { env: { ...env, SOURCE_DATE_EPOCH: String(commitTime()), ...vars } });
}

// An unsigned copy of the launcher, to sign.
function unsignedLauncher(dir) {
  const out = join(dir, 'unsigned.exe');
  const r = run('osslsigncode', ['remove-signature', '-in', WINDOWS[0], '-out', out]);
  assert.equal(r.status, 0, r.stderr);
  return out;
}

test('a missing or wrong key, certificate or password is an error that names it, and signs nothing', { needs: signedNeeds, timeout: 180_000 }, (t) => {
  const dir = userKeys(tempDir(t, 'keys'));
  const at = (name) => join(dir, name);
  const cases = [
    ['no such PKCS#12 file', { VELTRO_SIGN_PKCS12: at('missing.p12'), VELTRO_SIGN_PASSWORD_FILE: at('pass') },
      /VELTRO_SIGN_PKCS12 names .*missing\.p12, which is not a file/],
    ['a PKCS#12 file without its password file', { VELTRO_SIGN_PKCS12: at('code.p12') },
      /VELTRO_SIGN_PASSWORD_FILE is not set/],
    ['a password file that is not there', { VELTRO_SIGN_PKCS12: at('code.p12'), VELTRO_SIGN_PASSWORD_FILE: at('nothing') },
      /VELTRO_SIGN_PASSWORD_FILE names .*nothing, which is not a file/],
    ['the wrong password', { VELTRO_SIGN_PKCS12: at('code.p12'), VELTRO_SIGN_PASSWORD_FILE: at('wrong-pass') },
      /the password in VELTRO_SIGN_PASSWORD_FILE \(.*wrong-pass\) does not open VELTRO_SIGN_PKCS12/],
    ['a file that is no PKCS#12', { VELTRO_SIGN_PKCS12: at('not.p12'), VELTRO_SIGN_PASSWORD_FILE: at('pass') },
      /VELTRO_SIGN_PKCS12 names .*not\.p12, which is no PKCS#12 file that can be read/],
    ['a PKCS#12 file without a key', { VELTRO_SIGN_PKCS12: at('no-key.p12'), VELTRO_SIGN_PASSWORD_FILE: at('pass') },
      /holds no private key/],
    ['a certificate that is not for code signing', { VELTRO_SIGN_PKCS12: at('web.p12'), VELTRO_SIGN_PASSWORD_FILE: at('pass') },
      /not for code signing/],
    ['a password file and no key', { VELTRO_SIGN_PASSWORD_FILE: at('pass') },
      /VELTRO_SIGN_PASSWORD_FILE is set but neither VELTRO_SIGN_PKCS12 nor VELTRO_SIGN_PKCS11_MODULE is/],
    ['two keys', { VELTRO_SIGN_PKCS12: at('code.p12'), VELTRO_SIGN_PASSWORD_FILE: at('pass'), VELTRO_SIGN_PKCS11_MODULE: at('pass') },
      /both VELTRO_SIGN_PKCS12 and VELTRO_SIGN_PKCS11_MODULE are set/],
    ['no such PKCS#11 module', { VELTRO_SIGN_PKCS11_MODULE: at('missing.so'), VELTRO_SIGN_PKCS11_KEY: 'pkcs11:object=k' },
      /VELTRO_SIGN_PKCS11_MODULE names .*missing\.so, which is not a file/],
    ['a PKCS#11 module without a key', { VELTRO_SIGN_PKCS11_MODULE: at('pass') }, /VELTRO_SIGN_PKCS11_KEY is not set/],
    ['a PKCS#11 key without its certificate', { VELTRO_SIGN_PKCS11_MODULE: at('pass'), VELTRO_SIGN_PKCS11_KEY: 'pkcs11:object=k' },
      /VELTRO_SIGN_CERT is not set/],
    ['no key at all, and no test folder', {}, /no key: set VELTRO_SIGN_PKCS12/],
  ];
  const unsigned = unsignedLauncher(dir);
  const before = readFileSync(unsigned);
  for (const [name, vars, message] of cases) {
    const target = join(dir, 'target.exe');
    copyFileSync(unsigned, target);
    const r = sign(target, vars);
    const said = `${r.stdout}${r.stderr}`;
    assert.equal(r.status, 1, `${name}: exit code ${r.status}, said: ${said}`);
    assert.match(r.stderr, message, `${name}`);
    assert.ok(!said.includes(PASSWORD) && !said.includes('not-the-password'), `${name}: a password was printed`);
    assert.ok(readFileSync(target).equals(before), `${name}: the file was changed`);
    assert.deepEqual(readdirSync(dir).filter((f) => f.includes('.signing-')), [], `${name}: a half-signed file was left`);
  }
});

test('with the user\'s own PKCS#12 key it signs with that key, saying nothing secret', { needs: signedNeeds, timeout: 60_000 }, (t) => {
  const dir = userKeys(tempDir(t, 'keys'));
  const target = unsignedLauncher(dir);
  const r = sign(target, { VELTRO_SIGN_PKCS12: join(dir, 'code.p12'), VELTRO_SIGN_PASSWORD_FILE: join(dir, 'pass') });
  assert.equal(r.status, 0, r.stderr);
  assert.ok(!`${r.stdout}${r.stderr}`.includes(PASSWORD));
  const own = verifySignature(target, join(dir, 'code.pem'));
  assert.ok(own.ok, own.text);
  assert.match(own.text, /Subject: \/CN=A User Code Signing/);
  assert.equal(verifySignature(target).ok, false, 'it must not verify against the build\'s test root');
});

// The same, without blocking: for a server of the test's own that the command talks to.
function signAsync(file, vars) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith('VELTRO_SIGN_')));
  return new Promise((resolve) => {
    execFile(SIGN_SCRIPT, [file], { env: { ...env, SOURCE_DATE_EPOCH: String(commitTime()), ...vars }, timeout: 120_000 },
      (error, stdout, stderr) => resolve({ status: error ? (error.code ?? 1) : 0, stdout, stderr }));
  });
}

test('with VELTRO_SIGN_TIMESTAMP_URL the signature carries the server\'s RFC 3161 time stamp and still verifies once the certificate has expired', { needs: signedNeeds, timeout: 90_000 }, async (t) => {
  const dir = userKeys(tempDir(t, 'keys'));
  const tsa = await startTimestampAuthority(t, tempDir(t, 'tsa'));
  const key = { VELTRO_SIGN_PKCS12: join(dir, 'code.p12'), VELTRO_SIGN_PASSWORD_FILE: join(dir, 'pass') };
  const unsigned = unsignedLauncher(dir);
  const stamped = join(dir, 'stamped.exe');
  const plain = join(dir, 'plain.exe');
  copyFileSync(unsigned, stamped);
  copyFileSync(unsigned, plain);
  const before = Date.now();
  const r = await signAsync(stamped, { ...key, VELTRO_SIGN_TIMESTAMP_URL: tsa.url });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(tsa.queries(), 1, 'the time-stamping server was asked once');
  assert.equal((await signAsync(plain, key)).status, 0);

  // Twenty years on, the user's certificate (ten years) has long expired: a signature counts only
  // with a time stamp from within its validity.
  const later = String(Math.floor(before / 1000) + 20 * 365 * 86400);
  const verifyAt = (file) => run('osslsigncode', ['verify', '-CAfile', join(dir, 'code.pem'), '-TSA-CAfile', tsa.root,
    '-time', later, '-in', file]);
  const ok = verifyAt(stamped);
  const text = `${ok.stdout}${ok.stderr}`;
  assert.equal(ok.status, 0, text);
  assert.match(text, /Timestamp Server Signature verification: ok/);
  assert.match(text, /Subject: \/CN=Test Time Stamping Authority/);
  const stampedAt = Date.parse(/Timestamp time: (.*)/.exec(text)?.[1] ?? '');
  assert.ok(stampedAt >= before - 2000 && stampedAt <= Date.now() + 2000, `the time stamp is the server's time: ${text}`);
  assert.equal(verifyAt(plain).status, 1, 'without a time stamp the signature ends with its certificate');

  // A server that does not answer, or an address that is none, signs nothing and says which variable.
  const closed = await new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
  for (const [url, message] of [[`http://127.0.0.1:${closed}/`, /no time stamp from the server in VELTRO_SIGN_TIMESTAMP_URL/],
    ['ftp://127.0.0.1/', /VELTRO_SIGN_TIMESTAMP_URL is ftp:\/\/127\.0\.0\.1\/, which is no http:\/\/ or https:\/\/ address/]]) {
    const target = join(dir, 'target.exe');
    copyFileSync(unsigned, target);
    const failed = await signAsync(target, { ...key, VELTRO_SIGN_TIMESTAMP_URL: url });
    assert.equal(failed.status, 1, `${url}: ${failed.stderr}`);
    assert.match(failed.stderr, message);
    assert.ok(readFileSync(target).equals(readFileSync(unsigned)), `${url}: the file was changed`);
  }
});

// ---- hardening ----------------------------------------------------------------------------------

// `fortified`: the program makes libc calls whose buffer size the compiler knows, so _FORTIFY_SOURCE
// turns them into checked ones (__*_chk). The window program and its extension call only memcpy,
// memmove, memset and read on buffers of run-time size (std::string's and GLib's), which stay as
// they are; that they are compiled with the flag is the next test's.
const LINUX = [
  { file: 'linux/veltro/Veltro', pie: true, fortified: true },
  { file: 'linux/KorviTimeFloat', pie: true, fortified: false },
  ...(existsSync(join(DIST_ROOT, 'linux', 'korvi-web-extension'))
    ? readdirSync(join(DIST_ROOT, 'linux', 'korvi-web-extension')).filter((f) => f.endsWith('.so'))
      .map((f) => ({ file: `linux/korvi-web-extension/${f}`, pie: false, fortified: false }))
    : []),
];
const linuxNeeds = (!LINUX.slice(0, 2).every(({ file }) => existsSync(join(DIST_ROOT, file))) &&
  'dist/linux programs missing (run ./run build)') || (!hasTool('readelf') && 'readelf not installed');

test('the Linux programs are hardened: PIE, full RELRO with immediate binding, stack protector, fortified calls', { needs: linuxNeeds, timeout: 60_000 }, () => {
  assert.equal(LINUX.length, 3, 'the launcher, the window program and its web process extension');
  for (const { file, pie, fortified } of LINUX) {
    const path = join(DIST_ROOT, file);
    const header = run('readelf', ['-hW', path]).stdout;
    const segments = run('readelf', ['-lW', path]).stdout;
    const dynamic = run('readelf', ['-dW', path]).stdout;
    const symbols = run('readelf', ['--dyn-syms', '-W', path]).stdout;
    assert.match(header, /Type:\s+DYN/, `${file}: position independent`);
    if (pie) assert.match(dynamic, /\(FLAGS_1\).*\bPIE\b/, `${file}: a PIE executable`);
    assert.match(segments, /GNU_RELRO/, `${file}: RELRO`);
    assert.match(dynamic, /\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b/, `${file}: immediate binding (full RELRO)`);
    assert.match(symbols, /\b__stack_chk_fail\b/, `${file}: stack protector`);
    if (fortified) assert.match(symbols, /\b__(?!stack_chk)\w+_chk\b/, `${file}: no fortified libc call (_FORTIFY_SOURCE)`);
    assert.doesNotMatch(segments, /GNU_STACK.*RWE/, `${file}: executable stack`);
  }
});

test('every file of the Linux build is compiled with the hardening flags, format security included', {
  needs: !existsSync(join(ROOT, 'build', 'linux', 'compile_commands.json')) && 'build/linux not configured (./run build)',
  timeout: 60_000,
}, () => {
  const commands = JSON.parse(readFileSync(join(ROOT, 'build', 'linux', 'compile_commands.json'), 'utf8'));
  const ours = commands.filter((c) => /\/(tray|float-window|common)\//.test(c.file));
  assert.ok(ours.length > 10, `only ${ours.length} of the programs' sources in compile_commands.json`);
  for (const { file, command } of ours) {
    for (const flag of ['-fstack-protector-strong', '-D_FORTIFY_SOURCE=2', '-Wformat', '-Werror=format-security',
      `-ffile-prefix-map=${ROOT}=.`])
      assert.ok(command.split(/\s+/).includes(flag), `${relative(ROOT, file)} is compiled without ${flag}`);
    assert.match(command, /\s-O[1-3s]\s/, `${relative(ROOT, file)}: FORTIFY needs optimisation`);
  }
});

// ---- licences -----------------------------------------------------------------------------------

test('Node.js\'s licence text lies beside the node.exe that the Windows install ships', {
  needs: !existsSync(join(DIST_ROOT, 'windows', 'resources', 'node', 'node.exe')) && 'dist/windows missing (run ./run build)',
  timeout: 60_000,
}, () => {
  const license = join(DIST_ROOT, 'windows', 'resources', 'node', 'LICENSE');
  assert.ok(existsSync(license), 'no LICENSE beside node.exe');
  const text = readFileSync(license, 'utf8');
  assert.match(text, /^Node\.js is licensed for use as follows:/);
  // The licences of what node.exe has built in come with it.
  for (const part of ['V8', 'libuv', 'OpenSSL', 'ICU', 'llhttp', 'npm'])
    assert.match(text, new RegExp(`The license for ${part}|- ${part}[, ]`, 'i'), `the licence of ${part}`);
});

const DEB = join(DIST_ROOT, 'linux', `veltro_${VERSION}_amd64.deb`);
const debFile = (path) => run('sh', ['-c', `dpkg-deb --fsys-tarfile "$0" | tar -xOf - "$1"`, DEB, `.${path}`]).stdout;

test('the package\'s copyright file says what each of its files is under, as the files themselves do', {
  needs: !existsSync(DEB) && 'the .deb missing (run ./run build)',
  timeout: 60_000,
}, () => {
  const copyright = debFile('/usr/share/doc/veltro/copyright');
  assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n/);
  const stanzas = copyright.split(/\n\n+/).filter((s) => s.startsWith('Files:'))
    .map((s) => ({ files: /^Files: (.*)$/m.exec(s)[1], license: /^License: (.*)$/m.exec(s)[1] }));
  const metainfo = debFile('/usr/share/metainfo/com.korvi.Veltro.metainfo.xml');
  const metadataLicense = /<metadata_license>(.*)<\/metadata_license>/.exec(metainfo)[1];
  const projectLicense = /<project_license>(.*)<\/project_license>/.exec(metainfo)[1];
  assert.deepEqual(stanzas, [
    { files: '*', license: projectLicense.replace(/^LicenseRef-/, '') },
    { files: 'packaging/debian/com.korvi.Veltro.metainfo.xml.in', license: metadataLicense },
  ]);
  assert.ok(existsSync(join(ROOT, 'packaging', 'debian', 'com.korvi.Veltro.metainfo.xml.in')));
  assert.ok(existsSync(`/usr/share/common-licenses/${metadataLicense}`), `no /usr/share/common-licenses/${metadataLicense}`);
  // No runtime rides along: Node.js is a dependency, not a file of the package.
  const files = run('dpkg-deb', ['--contents', DEB]).stdout;
  assert.doesNotMatch(files, /\/node(\.exe)?$/m);
});

// ---- checksums ----------------------------------------------------------------------------------

test('dist/SHA256SUMS lists every file of dist/ with its digest', {
  needs: !existsSync(join(DIST_ROOT, 'SHA256SUMS')) && 'dist/SHA256SUMS missing (run ./run build)',
  timeout: 60_000,
}, () => {
  const listed = checksums(ROOT);
  const files = readdirSync(DIST_ROOT, { recursive: true }).map(String)
    .filter((f) => f !== 'SHA256SUMS' && statSync(join(DIST_ROOT, f)).isFile()).sort();
  assert.deepEqual(Object.keys(listed).sort(), files);
  for (const file of SHIPPED) assert.ok(file in listed, `${file} is not listed`);
  for (const [file, digest] of Object.entries(listed))
    assert.equal(createHash('sha256').update(readFileSync(join(DIST_ROOT, file))).digest('hex'), digest, file);
  // As a user checks a download with it.
  const r = run('sha256sum', ['--check', '--strict', '--quiet', 'SHA256SUMS'], { cwd: DIST_ROOT });
  assert.equal(r.status, 0, `${r.stdout}${r.stderr}`);
});
