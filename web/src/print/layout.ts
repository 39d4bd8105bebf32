// Fixed-width text layout for paper. Widths are counted in printed columns: the native side
// prints "₸" as "тг" and, on IBM866 printers, "…" as "...", so those take two and three columns;
// control characters print nothing; every other code point takes one column.

import { PAPER } from './paper-texts';

const WIDE: Record<string, number> = { '₸': 2, '…': 3 };

/** Columns one code point takes on paper. */
export function charColumns(ch: string): number {
  const wide = WIDE[ch];
  if (wide !== undefined) return wide;
  const code = ch.codePointAt(0) ?? 0;
  if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return 0;
  return 1;
}

/** Columns a text takes on paper. */
export function printedWidth(text: string): number {
  let n = 0;
  for (const ch of text) n += charColumns(ch);
  return n;
}

/** Fails unless the width is an integer of at least 24 columns. */
export function checkPaperWidth(width: number): void {
  if (!Number.isInteger(width) || width < 24) throw new Error(PAPER.widthError);
}

/** Every run of white space becomes one space; no spaces at either end. */
export function normalizeText(text: string): string {
  return String(text ?? '')
    .replace(/\s+/gu, ' ')
    .trim();
}

/** Russian upper case. */
export function upperRu(text: string): string {
  return text.toLocaleUpperCase('ru-RU');
}

/** Splits a word into a head that fits `capacity` columns (at least one code point) and the rest. */
function cutWord(word: string, capacity: number): [string, string] {
  let used = 0;
  let head = '';
  for (const ch of word) {
    const w = charColumns(ch);
    if (head !== '' && used + w > capacity) break;
    head += ch;
    used += w;
  }
  return [head, word.slice(head.length)];
}

/** Greedy word wrap; later lines carry a hanging indent of min(indent, width - 1) spaces. */
export function wrapText(text: string, width: number, indent = 0): string[] {
  if (!(width >= 1)) throw new Error('width must be positive');
  const hang = Math.max(0, Math.min(Math.floor(indent), width - 1));
  const pad = ' '.repeat(hang);
  const norm = normalizeText(text);
  const lines: string[] = [];
  let line = '';
  let lineWidth = 0;
  const capacity = () => (lines.length === 0 ? width : width - hang);
  const close = () => {
    lines.push(lines.length === 0 ? line : pad + line);
    line = '';
    lineWidth = 0;
  };
  if (norm === '') return [''];
  for (const original of norm.split(' ')) {
    let word = original;
    for (;;) {
      const w = printedWidth(word);
      if (line !== '' && lineWidth + 1 + w <= capacity()) {
        line += ' ' + word;
        lineWidth += 1 + w;
        break;
      }
      if (line !== '') close();
      if (w <= capacity()) {
        line = word;
        lineWidth = w;
        break;
      }
      const [head, rest] = cutWord(word, capacity());
      line = head;
      lineWidth = printedWidth(head);
      close();
      word = rest;
      if (word === '') break;
    }
  }
  if (line !== '' || lines.length === 0) close();
  return lines;
}

export function centerText(text: string, width: number): string[] {
  return wrapText(text, width).map((l) => ' '.repeat(Math.max(0, Math.floor((width - printedWidth(l)) / 2))) + l);
}

/** Label and value on one line filling the width, or the value flush right under the label. */
export function twoColumns(left: string, right: string, width: number): string[] {
  const l = normalizeText(left);
  const r = normalizeText(right);
  const lw = printedWidth(l);
  const rw = printedWidth(r);
  if (lw + 1 + rw <= width) return [l + ' '.repeat(width - lw - rw) + r];
  return [
    ...wrapText(l, width),
    ...wrapText(r, width).map((line) => ' '.repeat(Math.max(0, width - printedWidth(line))) + line),
  ];
}

export function ruleLine(width: number, character = '-'): string {
  return character.repeat(width);
}

export type Align = 'left' | 'center' | 'right';

export function alignText(text: string, width: number, align: Align | string): string[] {
  if (align === 'center') return centerText(text, width);
  const lines = wrapText(text, width);
  if (align === 'right') return lines.map((l) => ' '.repeat(Math.max(0, width - printedWidth(l))) + l);
  return lines;
}
