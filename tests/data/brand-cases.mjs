// The brand.json cases of brand-cases.json with each document as bytes, for every reader of the table.
import { readFileSync } from 'node:fs';

export const BRAND_FIELDS = ['productName', 'dataDirName', 'logFileName', 'helperName', 'winMutex'];

function documentOf(c) {
  if (c.hex !== undefined) return Buffer.from(c.hex, 'hex');
  if (c.parts !== undefined)
    return Buffer.from(c.parts.map((p) => (typeof p === 'string' ? p : p.repeat.repeat(p.times))).join(''), 'utf8');
  return Buffer.from(c.text, 'utf8');
}

// [{ name, bytes, error, applies, service }]: `applies` holds the fields the document sets.
export function brandCases() {
  const table = JSON.parse(readFileSync(new URL('brand-cases.json', import.meta.url), 'utf8'));
  return table.cases.map((c) => ({ name: c.name, bytes: documentOf(c), error: c.error === true, applies: c.applies ?? {},
    service: c.service }));
}
