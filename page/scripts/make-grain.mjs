// Writes the backdrop's grain texture: 128 x 128 pixels, 8-bit grey with alpha.
// The noise comes from a fixed seed, so every build produces the same bytes.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { deflateSync } from 'node:zlib';

const SIZE = 128;
const GREY_WITH_ALPHA = 4;

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

export function grainPng() {
  let state = 20240611;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
  const rowBytes = 1 + SIZE * 2;
  const raw = Buffer.alloc(rowBytes * SIZE);
  for (let y = 0; y < SIZE; y++) {
    raw[y * rowBytes] = 0; // no filter
    for (let x = 0; x < SIZE; x++) {
      // Light and dark specks, mostly faint: the texture only roughens the vignette.
      const at = y * rowBytes + 1 + x * 2;
      const strength = next();
      raw[at] = next() < 0.5 ? 255 : 0;
      raw[at + 1] = Math.floor(strength * strength * 40);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header[8] = 8;
  header[9] = GREY_WITH_ALPHA;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export function writeGrain(path) {
  const png = grainPng();
  let current;
  try {
    current = readFileSync(path);
  } catch {
    current = undefined;
  }
  // Leave an identical file alone so that its time stamp doesn't trigger rebuilds.
  if (current && current.equals(png)) return;
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, png);
}
