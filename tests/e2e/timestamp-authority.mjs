// A time-stamping authority of the test's own (RFC 3161): a root, a time-stamping certificate it
// issues, and an HTTP server on 127.0.0.1 that answers each time-stamp query with `openssl ts
// -reply`. Nothing leaves the machine.
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { scopeOf } from '../lib/harness.mjs';
import { run } from './release-lib.mjs';

const execFileAsync = promisify(execFile);

function openssl(dir, ...args) {
  const r = run('openssl', args, { cwd: dir });
  if (r.status !== 0) throw new Error(`openssl ${args.join(' ')}: ${r.stderr}`);
}

// Makes the authority's certificates in DIR: tsa-root.pem is the root to verify time stamps against.
function makeCertificates(dir) {
  openssl(dir, 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'tsa-root.key', '-out', 'tsa-root.pem',
    '-days', '3650', '-subj', '/CN=Test Time Stamping Root', '-addext', 'basicConstraints=critical,CA:true',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl(dir, 'req', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'tsa.key', '-out', 'tsa.csr',
    '-subj', '/CN=Test Time Stamping Authority');
  writeFileSync(join(dir, 'tsa.ext'), 'basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\n' +
    'extendedKeyUsage=critical,timeStamping\n');
  openssl(dir, 'x509', '-req', '-in', 'tsa.csr', '-CA', 'tsa-root.pem', '-CAkey', 'tsa-root.key', '-CAcreateserial',
    '-days', '3650', '-extfile', 'tsa.ext', '-out', 'tsa.pem');
  writeFileSync(join(dir, 'serial'), '01\n');
  writeFileSync(join(dir, 'tsa.cnf'), `[ tsa ]
default_tsa = local
[ local ]
serial = ${join(dir, 'serial')}
crypto_device = builtin
signer_cert = ${join(dir, 'tsa.pem')}
certs = ${join(dir, 'tsa-root.pem')}
signer_key = ${join(dir, 'tsa.key')}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
`);
}

// Starts the authority in a scratch folder of the test: { url, root, queries() }, ended with the test.
export async function startTimestampAuthority(t, dir) {
  makeCertificates(dir);
  let queries = 0;
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      try {
        const work = mkdtempSync(join(dir, 'query-'));
        writeFileSync(join(work, 'query.tsq'), Buffer.concat(chunks));
        await execFileAsync('openssl', ['ts', '-reply', '-config', join(dir, 'tsa.cnf'), '-queryfile',
          join(work, 'query.tsq'), '-out', join(work, 'reply.tsr')], { timeout: 30_000 });
        queries += 1;
        res.writeHead(200, { 'Content-Type': 'application/timestamp-reply' });
        res.end(readFileSync(join(work, 'reply.tsr')));
      } catch (e) {
        res.writeHead(500);
        res.end(String(e));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  scopeOf(t).defer(() => {
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  });
  return { url: `http://127.0.0.1:${server.address().port}/`, root: join(dir, 'tsa-root.pem'), queries: () => queries };
}
