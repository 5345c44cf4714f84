// Writes the seed corpora under tests/fuzz/corpus/<target>/ from the cases of the unit tables
// (tests/data/brand-cases.json, tests/unit/tray/service_state_test.cpp, tests/unit/float/rules_test.cpp).
// Run: node tests/fuzz/seeds.mjs
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { brandCases } from '../data/brand-cases.mjs';

const dir = fileURLToPath(new URL('corpus', import.meta.url));
const bin = (s) => Buffer.from(s, 'latin1'); // byte strings as written in the C++ tables
const utf = (s) => Buffer.from(s, 'utf8');

function write(target, inputs) {
  const d = path.join(dir, target);
  fs.rmSync(d, { recursive: true, force: true });
  fs.mkdirSync(d, { recursive: true });
  for (const input of inputs) {
    const name = crypto.createHash('sha1').update(input).digest('hex').slice(0, 16);
    fs.writeFileSync(path.join(d, name), input);
  }
}

// brand.json: the table of cases that the launcher's and the service's tests read too.
write('brand_fuzz', brandCases().map((c) => c.bytes));

write('state_fuzz', [
  '{"pid":12,"port":8080,"url":"http://127.0.0.1:8080/"}', '{"pid":12,"port":8080}', '{"PID":1,"Port":2,"URL":"u"}',
  '{"pid":1,"port":"8080","url":"u"}', '{"pid":1.5,"port":2,"url":"u"}', '{"pid":1.0,"port":2}', '{"pid":1e3,"port":2}',
  '{"pid":9223372036854775808,"port":2}', '{"pid":9223372036854775807}', '{"pid":-9223372036854775808}',
  '{"pid":-9223372036854775809,"port":3}', '{"port":-0}', '{"port":-5,"url":"u"}', '{"pid":null,"port":1}',
  '{"port":1,"port":2,"Port":3}', '{"port":1,"port":"x"}', '{"url":5,"port":1}', '{"pid":1,"port":80',
  '{"pid":1} {"pid":2}', 'null', '[1,2]', '{"started":"now","pid":4}', '{"pid":007}', '{"pid":+7}',
  '{"x":' + '['.repeat(500) + ']'.repeat(500) + ',"pid":9}',
].map(utf).concat([bin('\xEF\xBB\xBF{"pid":1}')]));

write('response_head_fuzz', [
  'HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n', 'HTTP/1.0 404 Not Found\r\n\r\n', 'HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n',
  'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n', 'HTTP/1.1 101 Switching\r\n\r\n', 'HTTP/1.1 200\n\n',
  'HTTP/1.1 200 OK\r\nBad header\r\n\r\n', 'HTTP/1.1 20 OK\r\n\r\n', 'HTTP/2 200\r\n\r\n', 'SSH-2.0-OpenSSH\r\n',
  'HTTP/1.1 200 OK\r\nX: y', 'H', '',
].map(utf));

const argv = (...a) => Buffer.from(['KorviTimeFloat', ...a].join('\0'), 'utf8');
write('args_fuzz', [
  argv(), Buffer.from('KorviTimeFloat'), argv('--url', 'http://a/'), argv('--url'), argv('--url', ''),
  argv('--title', '--url', 'http://a/'), argv('--url', 'A', '--url', 'B'), argv('--url=http://a/'),
  argv('--url=http://a/', 'x'), argv('word', '--url', 'A', 'other'), argv('--', 'v'), argv('--URL', 'A'),
  argv('-url', 'A'), argv('--width', '400', '--height', '80', '--title', 't', '--pid-file', '/p', '--url', 'http://127.0.0.1:8080/time-tracker/float'),
  argv('--url', 'http://127.0.0.1:1/', '--width', 'inf', '--height', '1e999'), argv('--url', 'http://127.0.0.1:1/', '--width', 'nan', '--height', '-1e9'),
  argv('--url', 'http://127.0.0.1:1/', '--width', '0x1p9', '--height', ' 400'),
]);

write('pidfile_fuzz', [
  '123', '  123 \n', '\t\r\n42\r\n', '+5', '-7', '007', '2147483647', '-2147483648', '2147483648', '-2147483649',
  '99999999999999999999999999', '12a', '-', '+', '', ' \n ', '4 2', '++4', '0x10', '4242', ' 4242\n', '0', '-1',
].map(utf).concat([bin('\xC2\xA0' + '42\xE3\x80\x80'), bin('\xEF\xBC\x94\xEF\xBC\x92'), bin('\xFF' + '42'), bin('42\xC0\xAF'), Buffer.from('4\0' + '2', 'latin1')]));

write('health_url_fuzz', [
  'http://127.0.0.1:8080/app/float?mode=compact', 'http://127.0.0.1:8080', 'https://user:pw@localhost:9/x?y#frag',
  'http://[::1]:7000/time-tracker/float', 'http://h/p?', 'http://h/a?b?c#d?e', 'HTTP://Host.Example/A', 'about:blank',
  '/time-tracker/float', '127.0.0.1:8080/x', 'http://h x/', 'http://h/%zz', 'http://h/%4', 'http://host:80a/', 'http://[::1/',
  'http://a@b@c/', 'ht tp://h/', 'http://h/\n', 'http://h:1:2/', 'http://a/x', 'http://a/x?',
].map(utf).concat([bin('http://h/\xE5\xB7\xA5')]));

// The message target reads its input through FuzzedDataProvider; a few byte patterns start it off.
write('messages_fuzz', [
  Buffer.alloc(64, 0), Buffer.alloc(64, 0xff), Buffer.from(Array.from({ length: 256 }, (_, i) => i)),
  Buffer.from(Array.from({ length: 512 }, (_, i) => (i * 37) & 0xff)),
]);
