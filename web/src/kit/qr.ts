// QR code encoder (ISO/IEC 18004): UTF-8 bytes in byte mode, error correction level M, versions 1
// to 10, the mask with the lowest penalty.

export class QrTooLongError extends Error {
  constructor(readonly bytes: number) {
    super(`QR code text too long: ${bytes} bytes (at most 213)`);
    this.name = 'QrTooLongError';
  }
}

// Per version: error correction codewords per block, and the blocks' data codeword counts.
const BLOCKS: readonly [number, readonly number[]][] = [
  [10, [16]],
  [16, [28]],
  [26, [44]],
  [18, [32, 32]],
  [24, [43, 43]],
  [16, [27, 27, 27, 27]],
  [18, [31, 31, 31, 31]],
  [22, [38, 38, 39, 39]],
  [22, [36, 36, 36, 37, 37]],
  [26, [43, 43, 43, 43, 44]],
];
const ALIGNMENT: readonly (readonly number[])[] = [
  [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50],
];

export const MAX_QR_BYTES = 213;

// GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255] ?? 0;
}
export const gfMul = (a: number, b: number) => (a === 0 || b === 0 ? 0 : (EXP[(LOG[a] ?? 0) + (LOG[b] ?? 0)] ?? 0));
export const gfExp = (i: number) => EXP[i % 255] ?? 0;

/** Reed-Solomon error correction codewords of `data` (`degree` of them). */
export function reedSolomon(data: readonly number[], degree: number): number[] {
  // Generator (x - α^0)(x - α^1)...(x - α^(degree-1)), highest coefficient first (implicit 1).
  let gen = [1];
  for (let i = 0; i < degree; i++) {
    const next = new Array<number>(gen.length + 1).fill(0);
    gen.forEach((c, j) => {
      next[j] = (next[j] ?? 0) ^ c;
      next[j + 1] = (next[j + 1] ?? 0) ^ gfMul(c, gfExp(i));
    });
    gen = next;
  }
  const rem = new Array<number>(degree).fill(0);
  for (const byte of data) {
    const factor = byte ^ (rem.shift() ?? 0);
    rem.push(0);
    for (let j = 0; j < degree; j++) rem[j] = (rem[j] ?? 0) ^ gfMul(gen[j + 1] ?? 0, factor);
  }
  return rem;
}

function bchRemainder(value: number, poly: number, polyBits: number): number {
  let v = value << (polyBits - 1);
  for (let bit = 31; bit >= polyBits - 1; bit--) if ((v >>> bit) & 1) v ^= poly << (bit - (polyBits - 1));
  return v;
}

/** The 15 format bits for level M and a mask. */
export function formatBits(mask: number): number {
  const data = (0b00 << 3) | mask;
  return ((data << 10) | bchRemainder(data, 0x537, 11)) ^ 0x5412;
}

/** The 18 version bits (versions 7 and up). */
export function versionBits(version: number): number {
  return (version << 12) | bchRemainder(version, 0x1f25, 13);
}

export interface QrMatrix {
  version: number;
  size: number;
  mask: number;
  modules: boolean[][];
}

function dataCodewords(bytes: Uint8Array, version: number): number[] {
  const [, blocks] = BLOCKS[version - 1] ?? [0, []];
  const capacity = blocks.reduce((a, b) => a + b, 0);
  const bits: number[] = [];
  const put = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, version < 10 ? 8 : 16);
  for (const b of bytes) put(b, 8);
  put(0, Math.min(4, capacity * 8 - bits.length));
  while (bits.length % 8) bits.push(0);
  const words: number[] = [];
  for (let i = 0; i < bits.length; i += 8) words.push(bits.slice(i, i + 8).reduce((a, b) => (a << 1) | b, 0));
  for (let pad = 0; words.length < capacity; pad++) words.push(pad % 2 === 0 ? 0xec : 0x11);
  return words;
}

function interleave(data: number[], version: number): number[] {
  const [ecLength, blocks] = BLOCKS[version - 1] ?? [0, []];
  const dataBlocks: number[][] = [];
  const ecBlocks: number[][] = [];
  let at = 0;
  for (const length of blocks) {
    const block = data.slice(at, at + length);
    at += length;
    dataBlocks.push(block);
    ecBlocks.push(reedSolomon(block, ecLength));
  }
  const out: number[] = [];
  const longest = Math.max(...blocks);
  for (let i = 0; i < longest; i++) for (const b of dataBlocks) if (i < b.length) out.push(b[i] ?? 0);
  for (let i = 0; i < ecLength; i++) for (const b of ecBlocks) out.push(b[i] ?? 0);
  return out;
}

const MASKS: ((r: number, c: number) => boolean)[] = [
  (r, c) => (r + c) % 2 === 0,
  (r) => r % 2 === 0,
  (_r, c) => c % 3 === 0,
  (r, c) => (r + c) % 3 === 0,
  (r, c) => (Math.floor(r / 2) + Math.floor(c / 3)) % 2 === 0,
  (r, c) => ((r * c) % 2) + ((r * c) % 3) === 0,
  (r, c) => (((r * c) % 2) + ((r * c) % 3)) % 2 === 0,
  (r, c) => (((r + c) % 2) + ((r * c) % 3)) % 2 === 0,
];

function penalty(m: boolean[][]): number {
  const n = m.length;
  let score = 0;
  const lineRuns = (get: (i: number, j: number) => boolean) => {
    for (let i = 0; i < n; i++) {
      let run = 1;
      for (let j = 1; j <= n; j++) {
        if (j < n && get(i, j) === get(i, j - 1)) run++;
        else {
          if (run >= 5) score += 3 + (run - 5);
          run = 1;
        }
      }
      // Finder-like 1:1:3:1:1 with four light modules on one side.
      for (let j = 0; j + 10 < n; j++) {
        const p = [1, 0, 1, 1, 1, 0, 1].map((x, k) => get(i, j + k + 4) === !!x).every(Boolean);
        const q = [1, 0, 1, 1, 1, 0, 1].map((x, k) => get(i, j + k) === !!x).every(Boolean);
        if (p && [0, 1, 2, 3].every((k) => !get(i, j + k))) score += 40;
        if (q && [7, 8, 9, 10].every((k) => !get(i, j + k))) score += 40;
      }
    }
  };
  lineRuns((i, j) => m[i]?.[j] ?? false);
  lineRuns((i, j) => m[j]?.[i] ?? false);
  let dark = 0;
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      const v = m[r]?.[c];
      if (v) dark++;
      if (r + 1 < n && c + 1 < n && v === m[r]?.[c + 1] && v === m[r + 1]?.[c] && v === m[r + 1]?.[c + 1]) score += 3;
    }
  }
  score += Math.floor(Math.abs((dark * 20) / (n * n) - 10)) * 10;
  return score;
}

/** Writes the 15 format bits in both places, and the dark module. */
function writeFormat(size: number, bits: number, put: (r: number, c: number, dark: boolean) => void): void {
  const bitAt = (i: number) => ((bits >>> i) & 1) === 1;
  for (let i = 0; i <= 5; i++) put(i, 8, bitAt(i));
  put(7, 8, bitAt(6));
  put(8, 8, bitAt(7));
  put(8, 7, bitAt(8));
  for (let i = 9; i < 15; i++) put(8, 14 - i, bitAt(i));
  for (let i = 0; i < 8; i++) put(8, size - 1 - i, bitAt(i));
  for (let i = 8; i < 15; i++) put(size - 15 + i, 8, bitAt(i));
  put(size - 8, 8, true);
}

/** Encodes a text; fails with QrTooLongError past 213 UTF-8 bytes. */
export function encodeQr(text: string): QrMatrix {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length > MAX_QR_BYTES) throw new QrTooLongError(bytes.length);
  let version = 1;
  for (; version <= 10; version++) {
    const capacity = (BLOCKS[version - 1]?.[1] ?? []).reduce((a, b) => a + b, 0);
    if (4 + (version < 10 ? 8 : 16) + bytes.length * 8 <= capacity * 8) break;
  }
  const size = 17 + 4 * version;
  const modules = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  const fixed = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  const set = (r: number, c: number, dark: boolean) => {
    if (r < 0 || c < 0 || r >= size || c >= size) return;
    (modules[r] as boolean[])[c] = dark;
    (fixed[r] as boolean[])[c] = true;
  };
  // Finder patterns with their separators.
  for (const [fr, fc] of [[0, 0], [0, size - 7], [size - 7, 0]] as const) {
    for (let r = -1; r <= 7; r++) {
      for (let c = -1; c <= 7; c++) {
        const d = Math.max(Math.abs(r - 3), Math.abs(c - 3));
        set(fr + r, fc + c, d !== 2 && d !== 4);
      }
    }
  }
  // Timing patterns.
  for (let i = 8; i < size - 8; i++) {
    set(6, i, i % 2 === 0);
    set(i, 6, i % 2 === 0);
  }
  // Alignment patterns, except where they would cover a finder.
  const centres = ALIGNMENT[version - 1] ?? [];
  for (const r of centres) {
    for (const c of centres) {
      if ((r === 6 && c === 6) || (r === 6 && c === size - 7) || (r === size - 7 && c === 6)) continue;
      for (let dr = -2; dr <= 2; dr++) for (let dc = -2; dc <= 2; dc++) set(r + dr, c + dc, Math.max(Math.abs(dr), Math.abs(dc)) !== 1);
    }
  }
  // Reserve the format areas and the dark module; version areas from version 7.
  writeFormat(size, 0, set);
  if (version >= 7) {
    const bits = versionBits(version);
    for (let i = 0; i < 18; i++) {
      const dark = ((bits >>> i) & 1) === 1;
      const a = size - 11 + (i % 3);
      const b = Math.floor(i / 3);
      set(a, b, dark);
      set(b, a, dark);
    }
  }
  // Data in the zigzag order, two columns at a time from the right.
  const codewords = interleave(dataCodewords(bytes, version), version);
  let bit = 0;
  const total = codewords.length * 8;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    for (let vert = 0; vert < size; vert++) {
      for (let j = 0; j < 2; j++) {
        const c = right - j;
        const upward = ((right + 1) & 2) === 0;
        const r = upward ? size - 1 - vert : vert;
        if (fixed[r]?.[c]) continue;
        if (bit < total) (modules[r] as boolean[])[c] = (((codewords[bit >>> 3] ?? 0) >>> (7 - (bit & 7))) & 1) === 1;
        bit++;
      }
    }
  }
  // The mask with the lowest penalty.
  let best: { mask: number; grid: boolean[][]; score: number } | null = null;
  for (let mask = 0; mask < 8; mask++) {
    const grid = modules.map((row, r) => row.map((v, c) => (fixed[r]?.[c] ? v : v !== (MASKS[mask]?.(r, c) ?? false))));
    writeFormat(size, formatBits(mask), (r, c, dark) => {
      (grid[r] as boolean[])[c] = dark;
    });
    const score = penalty(grid);
    if (!best || score < best.score) best = { mask, grid, score };
  }
  const chosen = best as { mask: number; grid: boolean[][] };
  return { version, size, mask: chosen.mask, modules: chosen.grid };
}
