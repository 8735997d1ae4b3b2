// Reads the screenshots Chromium writes (8-bit RGB or RGBA PNG, not
// interlaced) so that tests can compare a control's pixels.
import { inflateSync } from 'node:zlib';

export interface Picture {
  width: number;
  height: number;
  /** RGBA, row by row. */
  rgba: Uint8Array;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

function paeth(left: number, up: number, upLeft: number): number {
  const p = left + up - upLeft;
  const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
  return a <= b && a <= c ? left : b <= c ? up : upLeft;
}

export function decodePng(file: Buffer): Picture {
  const width = file.readUInt32BE(16);
  const height = file.readUInt32BE(20);
  const [depth, colour, interlace] = [file[24], file[25], file[28]];
  const channels = colour === 6 ? 4 : colour === 2 ? 3 : 0;
  if (depth !== 8 || channels === 0 || interlace !== 0) throw new Error(`unsupported PNG: depth ${depth}, colour ${colour}`);
  const chunks: Buffer[] = [];
  for (let at = 8; at < file.length; ) {
    const length = file.readUInt32BE(at);
    if (file.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(file.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const packed = inflateSync(Buffer.concat(chunks));
  const stride = width * channels;
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = packed[y * (stride + 1)];
    const source = y * (stride + 1) + 1;
    for (let i = 0; i < stride; i++) {
      const at = y * stride + i;
      const left = i >= channels ? rows[at - channels] : 0;
      const up = y > 0 ? rows[at - stride] : 0;
      const upLeft = y > 0 && i >= channels ? rows[at - stride - channels] : 0;
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter];
      rows[at] = (packed[source + i] + predictor) & 0xff;
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let p = 0; p < width * height; p++) {
    for (let c = 0; c < 3; c++) rgba[p * 4 + c] = rows[p * channels + c];
    rgba[p * 4 + 3] = channels === 4 ? rows[p * channels + 3] : 255;
  }
  return { width, height, rgba };
}

/** A pixel differs when one channel moved by this much: a ring, not anti-aliasing noise. */
const CHANGED = 40;

function changedAt(a: Picture, b: Picture, x: number, y: number): boolean {
  const at = (y * a.width + x) * 4;
  for (let c = 0; c < 3; c++) if (Math.abs(a.rgba[at + c] - b.rgba[at + c]) >= CHANGED) return true;
  return false;
}

export function changedPixels(a: Picture, b: Picture, box: Box): number {
  let count = 0;
  for (let y = box.y; y < box.y + box.height; y++) {
    for (let x = box.x; x < box.x + box.width; x++) if (changedAt(a, b, x, y)) count++;
  }
  return count;
}

/** The whole pixels inside a layout box. */
export function innerPixels(box: Box): Box {
  const x = Math.ceil(box.x);
  const y = Math.ceil(box.y);
  return { x, y, width: Math.floor(box.x + box.width) - x, height: Math.floor(box.y + box.height) - y };
}

export type Side = 'top' | 'right' | 'bottom' | 'left';

/**
 * For each side of the box, the share of positions along it where some pixel
 * within `depth` pixels inside the edge changed: a ring that the box's clip
 * or the window's edge cuts away leaves that side near 0.
 */
export function ringCover(before: Picture, after: Picture, box: Box, depth = 5): Record<Side, number> {
  const share = (length: number, changed: (along: number, inward: number) => boolean) => {
    let ringed = 0;
    for (let along = 0; along < length; along++) {
      for (let inward = 0; inward < depth; inward++) {
        if (changed(along, inward)) {
          ringed++;
          break;
        }
      }
    }
    return Math.round((ringed / length) * 100) / 100;
  };
  const at = (x: number, y: number) => changedAt(before, after, x, y);
  const right = box.x + box.width - 1;
  const bottom = box.y + box.height - 1;
  return {
    top: share(box.width, (i, d) => at(box.x + i, box.y + d)),
    right: share(box.height, (i, d) => at(right - d, box.y + i)),
    bottom: share(box.width, (i, d) => at(box.x + i, bottom - d)),
    left: share(box.height, (i, d) => at(box.x + d, box.y + i)),
  };
}

/** The share of a progress bar's middle row drawn in the fill's warm colour rather than the pale track. */
export function filledShare(bar: Picture): number {
  const row = Math.floor(bar.height / 2);
  let filled = 0;
  for (let x = 0; x < bar.width; x++) {
    const at = (row * bar.width + x) * 4;
    if (bar.rgba[at] - bar.rgba[at + 2] > 40) filled++;
  }
  return filled / bar.width;
}
