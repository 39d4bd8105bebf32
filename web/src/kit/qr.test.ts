import { describe, expect, it } from 'vitest';
import { encodeQr, formatBits, gfExp, gfMul, MAX_QR_BYTES, QrTooLongError, reedSolomon, versionBits } from './qr';

// Evaluates a codeword (highest power first) at x.
function evaluate(word: number[], x: number): number {
  return word.reduce((acc, c) => gfMul(acc, x) ^ c, 0);
}

describe('QR encoder', () => {
  it.each([
    ['', 1],
    ['a'.repeat(14), 1],
    ['a'.repeat(15), 2],
    ['a'.repeat(180), 9],
    ['a'.repeat(181), 10],
    ['a'.repeat(213), 10],
    ['Стол 12', 1],
  ])('%s… takes version %s', (text, version) => {
    const qr = encodeQr(text);
    expect(qr.version).toBe(version);
    expect(qr.size).toBe(17 + 4 * version);
    expect(qr.modules).toHaveLength(qr.size);
  });

  it('refuses a text past 213 bytes naming its byte count', () => {
    expect(MAX_QR_BYTES).toBe(213);
    expect(() => encodeQr('ж'.repeat(107))).toThrow(new QrTooLongError(214));
    expect(() => encodeQr('a'.repeat(214))).toThrow('214 bytes');
  });

  it('error correction codewords make a valid Reed-Solomon codeword', () => {
    const data = Array.from({ length: 43 }, (_, i) => (i * 37 + 11) & 0xff);
    const ec = reedSolomon(data, 26);
    const word = [...data, ...ec];
    for (let i = 0; i < 26; i++) expect(evaluate(word, gfExp(i))).toBe(0);
  });

  it('format and version bits carry their BCH codes', () => {
    // Level M with mask 0 is the published 101010000010010.
    expect(formatBits(0)).toBe(0b101010000010010);
    expect(versionBits(7)).toBe(0x07c94);
    expect(versionBits(10)).toBe(0x0a4d3);
  });

  it('draws finders, timing, the dark module and the chosen mask in the format area', () => {
    const qr = encodeQr('https://velmor.kz/a/1234');
    const m = qr.modules;
    const n = qr.size;
    for (const [r, c] of [[0, 0], [0, n - 7], [n - 7, 0]] as const) {
      expect(m[r]?.[c]).toBe(true);
      expect(m[r + 1]?.[c + 1]).toBe(false);
      expect(m[r + 3]?.[c + 3]).toBe(true);
    }
    for (let i = 8; i < n - 8; i++) expect(m[6]?.[i]).toBe(i % 2 === 0);
    expect(m[n - 8]?.[8]).toBe(true);
    let read = 0;
    for (let i = 0; i < 8; i++) read |= (m[8]?.[n - 1 - i] ? 1 : 0) << i;
    for (let i = 8; i < 15; i++) read |= (m[n - 15 + i]?.[8] ? 1 : 0) << i;
    expect(read).toBe(formatBits(qr.mask));
  });
});
