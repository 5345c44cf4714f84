// Writes the brand.json cases of tests/data/brand-cases.json as C++ initializers for brand_test.cpp:
//   node brand_cases.mjs OUT
// Each line: {"name", "document bytes", error, {productName, dataDirName, logFileName, helperName,
// winMutex}} with the defaults where the case sets nothing.
import { writeFileSync } from 'node:fs';
import { BRAND_FIELDS, brandCases } from '../../data/brand-cases.mjs';

const DEFAULTS = { productName: 'Veltro', dataDirName: '.veltro-client', logFileName: 'veltro.log', helperName: 'node', winMutex: 'VeltroTray' };

// A C++ string literal of the bytes, every byte outside printable ASCII as an octal escape.
function literal(bytes) {
  let out = '"';
  for (const b of bytes) {
    if (b === 0x22 || b === 0x5c) out += `\\${String.fromCharCode(b)}`;
    else if (b >= 0x20 && b < 0x7f && b !== 0x3f) out += String.fromCharCode(b); // no '?': no trigraphs
    else out += `\\${b.toString(8).padStart(3, '0')}`;
  }
  return `${out}"`;
}
const text = (s) => `std::string(${literal(Buffer.from(s, 'utf8'))}, ${Buffer.byteLength(s, 'utf8')})`;

const lines = brandCases().map((c) => {
  const expect = BRAND_FIELDS.map((f) => text(c.applies[f] ?? DEFAULTS[f])).join(', ');
  return `{${literal(Buffer.from(c.name, 'utf8'))}, std::string(${literal(c.bytes)}, ${c.bytes.length}), ${c.error}, {${expect}}},`;
});
writeFileSync(process.argv[2], `// Generated from tests/data/brand-cases.json by brand_cases.mjs.\n${lines.join('\n')}\n`);
