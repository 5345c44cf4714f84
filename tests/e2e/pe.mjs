// Reading a Windows executable (PE) as the suites need it: its headers, imports, resources,
// version block and the place of its signature.
import assert from 'node:assert/strict';

export function parsePe(buf) {
  const pe = buf.readUInt32LE(0x3c);
  assert.equal(buf.toString('latin1', pe, pe + 4), 'PE\0\0');
  const coff = pe + 4;
  const sections = buf.readUInt16LE(coff + 2);
  const optSize = buf.readUInt16LE(coff + 16);
  const opt = coff + 20;
  const secs = [];
  for (let i = 0; i < sections; i++) {
    const s = opt + optSize + 40 * i;
    secs.push({ va: buf.readUInt32LE(s + 12), size: buf.readUInt32LE(s + 16), raw: buf.readUInt32LE(s + 20) });
  }
  const off = (rva) => {
    const s = secs.find((x) => rva >= x.va && rva < x.va + x.size);
    return rva - s.va + s.raw;
  };
  const dir = (i) => ({ rva: buf.readUInt32LE(opt + 112 + 8 * i), size: buf.readUInt32LE(opt + 116 + 8 * i) });
  return {
    machine: buf.readUInt16LE(coff),
    magic: buf.readUInt16LE(opt),
    subsystem: buf.readUInt16LE(opt + 68),
    characteristics: buf.readUInt16LE(coff + 18),
    dllCharacteristics: buf.readUInt16LE(opt + 70),
    off,
    dir,
  };
}

export function imports(buf, pe) {
  const names = [];
  const { rva } = pe.dir(1);
  for (let d = pe.off(rva); buf.readUInt32LE(d + 12) !== 0; d += 20) {
    const at = pe.off(buf.readUInt32LE(d + 12));
    names.push(buf.toString('latin1', at, buf.indexOf(0, at)).toLowerCase());
  }
  return names;
}

// type id -> [{ id, data }]
export function resources(buf, pe) {
  const base = pe.off(pe.dir(2).rva);
  const entries = (at) => {
    const count = buf.readUInt16LE(at + 12) + buf.readUInt16LE(at + 14);
    return Array.from({ length: count }, (_, k) => ({
      id: buf.readUInt32LE(at + 16 + 8 * k),
      to: buf.readUInt32LE(at + 20 + 8 * k),
    }));
  };
  const out = new Map();
  for (const type of entries(base)) {
    const list = [];
    for (const name of entries(base + (type.to & 0x7fffffff)))
      for (const lang of entries(base + (name.to & 0x7fffffff))) {
        const leaf = base + lang.to;
        const at = pe.off(buf.readUInt32LE(leaf));
        list.push({ id: name.id, lang: lang.id, data: buf.subarray(at, at + buf.readUInt32LE(leaf + 4)) });
      }
    out.set(type.id, list);
  }
  return out;
}

// VS_VERSIONINFO: nodes of {length, valueLength, type, key, value, children}.
export function versionNode(b, at) {
  const length = b.readUInt16LE(at), valueLength = b.readUInt16LE(at + 2), type = b.readUInt16LE(at + 4);
  let p = at + 6;
  let key = '';
  for (let c; (c = b.readUInt16LE(p)) !== 0; p += 2) key += String.fromCharCode(c);
  p = (p + 2 + 3) & ~3;
  const valueBytes = type === 1 ? valueLength * 2 : valueLength;
  const value = b.subarray(p, p + valueBytes);
  p = (p + valueBytes + 3) & ~3;
  const children = [];
  while (p < at + length) {
    const child = versionNode(b, p);
    children.push(child);
    p = (p + child.length + 3) & ~3;
  }
  return { length, type, key, value, children };
}

// The fixed file version of the version block (resource type 16), as "a.b.c.d".
export function fileVersion(buf) {
  const [block] = resources(buf, parsePe(buf)).get(16);
  const fixed = versionNode(block.data, 0).value;
  const ms = fixed.readUInt32LE(8), ls = fixed.readUInt32LE(12);
  return [ms >>> 16, ms & 0xffff, ls >>> 16, ls & 0xffff].join('.');
}

// Where the Authenticode signature lies (the security directory's offset is a file offset), or null.
export function signatureBlock(buf) {
  const { rva, size } = parsePe(buf).dir(4);
  return size ? { at: rva, size } : null;
}
