// Draws the launcher's icon at seven sizes and writes, into OUTDIR:
//   app.ico       the executable's icon group (256 down to 16)
//   tray.ico      the tray icon (16 up to 256), the same images
//   tray_icon.cpp tray.ico as the bytes of `trayIcon`
//   icon-N.png    each size alone (the Linux icon theme)
//   veltro.svg    the same art as a scalable image
// Pure arithmetic and Node's zlib, so the same source gives the same bytes every time.
//   node draw-icons.mjs OUTDIR
import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node draw-icons.mjs OUTDIR');
  process.exit(2);
}

const clamp = (x, a, b) => Math.min(b, Math.max(a, x));
const mix = (a, b, t) => a + (b - a) * t;

// Signed distances in units of the icon's side (0..1).
function roundedBox(x, y, cx, cy, hw, hh, r) {
  const qx = Math.abs(x - cx) - hw + r;
  const qy = Math.abs(y - cy) - hh + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}
function segment(x, y, ax, ay, bx, by, w) {
  const px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const t = clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0, 1);
  return Math.hypot(px - dx * t, py - dy * t) - w;
}
function ring(x, y, cx, cy, r, w) {
  return Math.abs(Math.hypot(x - cx, y - cy) - r) - w;
}

// Coverage of a shape from its distance, antialiased over one pixel.
const cover = (d, px) => clamp(0.5 - d / px, 0, 1);

// The art, in units of the icon's side (0..1), for the images of every size and the scalable one.
const ART = {
  // Tile: rounded square, teal at the top to blue at the bottom (over the whole side).
  tile: { centre: 0.5, half: 0.47, radius: 0.2 },
  top: [0x22, 0xb8, 0xa4],
  bottom: [0x1f, 0x5f, 0xd6],
  // Clock ring and a "V" of two hands meeting low in the face, white, with round ends. `stroke` is
  // the hands' half width; the ring's is 0.8 of it.
  stroke: 0.045,
  ring: { centre: 0.5, radius: 0.31, widthOfStroke: 0.8 },
  hands: [[0.34, 0.33], [0.5, 0.64], [0.66, 0.33]],
};

function draw(size) {
  const px = 1 / size;
  const rgba = Buffer.alloc(size * size * 4);
  const { tile, ring: face, hands } = ART;
  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      const x = (i + 0.5) / size, y = (j + 0.5) / size;
      const inTile = cover(roundedBox(x, y, tile.centre, tile.centre, tile.half, tile.half, tile.radius), px);
      let [r, g, b] = ART.top.map((top, k) => mix(top, ART.bottom[k], y));
      // Small sizes keep their strokes at least about a pixel wide.
      const strokeW = Math.max(ART.stroke, 0.9 * px);
      const mark = Math.max(
        cover(ring(x, y, face.centre, face.centre, face.radius, strokeW * face.widthOfStroke), px),
        cover(segment(x, y, ...hands[0], ...hands[1], strokeW), px),
        cover(segment(x, y, ...hands[2], ...hands[1], strokeW), px),
      );
      r = mix(r, 255, mark); g = mix(g, 255, mark); b = mix(b, 255, mark);
      const o = (j * size + i) * 4;
      rgba[o] = Math.round(r);
      rgba[o + 1] = Math.round(g);
      rgba[o + 2] = Math.round(b);
      rgba[o + 3] = Math.round(255 * inTile);
    }
  }
  return rgba;
}

// The same art as SVG, in a 256-unit square.
function svg() {
  const u = (v) => +(v * 256).toFixed(3);
  const hex = (rgb) => '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
  const { tile, ring: face, hands } = ART;
  const corner = u(tile.centre - tile.half), side = u(2 * tile.half);
  const points = hands.map(([x, y]) => `${u(x)} ${u(y)}`);
  return [
    '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
    '  <defs>',
    '    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="256" gradientUnits="userSpaceOnUse">',
    `      <stop offset="0" stop-color="${hex(ART.top)}"/>`,
    `      <stop offset="1" stop-color="${hex(ART.bottom)}"/>`,
    '    </linearGradient>',
    '  </defs>',
    `  <rect x="${corner}" y="${corner}" width="${side}" height="${side}" rx="${u(tile.radius)}" fill="url(#tile)"/>`,
    '  <g fill="none" stroke="#ffffff" stroke-linecap="round" stroke-linejoin="round">',
    `    <circle cx="${u(face.centre)}" cy="${u(face.centre)}" r="${u(face.radius)}" stroke-width="${u(2 * ART.stroke * face.widthOfStroke)}"/>`,
    `    <path d="M${points.join(' L')}" stroke-width="${u(2 * ART.stroke)}"/>`,
    '  </g>',
    '</svg>',
    '',
  ].join('\n');
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // colour type RGBA: 32 bits per pixel
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let j = 0; j < size; j++) rgba.copy(raw, j * (size * 4 + 1) + 1, j * size * 4, (j + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function ico(images) {
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2); // icon
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, data }, k) => {
    const e = 6 + 16 * k;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(data.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, ...images.map((i) => i.data)]);
}

const sizes = [16, 24, 32, 48, 64, 128, 256];
const images = sizes.map((size) => ({ size, data: png(size, draw(size)) }));
const trayIco = ico(images);
const appIco = ico([...images].reverse());

mkdirSync(outDir, { recursive: true });
writeFileSync(join(outDir, 'app.ico'), appIco);
writeFileSync(join(outDir, 'tray.ico'), trayIco);
for (const { size, data } of images) writeFileSync(join(outDir, `icon-${size}.png`), data);
writeFileSync(join(outDir, 'veltro.svg'), svg());

const lines = [];
for (let k = 0; k < trayIco.length; k += 24) lines.push('  ' + [...trayIco.subarray(k, k + 24)].join(','));
writeFileSync(
  join(outDir, 'tray_icon.cpp'),
  `// Generated by tray/resources/draw-icons.mjs: the tray icon, seven PNG-compressed sizes.\n` +
    `#include "tray_icon.h"\n\nnamespace veltro {\nnamespace {\n` +
    `const unsigned char kTrayIcon[${trayIco.length}] = {\n${lines.join(',\n')}\n};\n}\n` +
    `const std::span<const unsigned char> trayIcon{kTrayIcon};\n}\n`,
);
