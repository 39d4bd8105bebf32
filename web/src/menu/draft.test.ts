import { describe, expect, it } from 'vitest';
import { DRAFT_LINE_LIMIT, addLine, canAddLine, itemQuantity, lineKey, setLineQty, type DraftLine } from './draft';

const tea = { id: 'tea', name: 'Чай' };
const coffee = { id: 'coffee', name: 'Кофе' };
const a = { modifierId: 'a', name: 'А' };
const b = { modifierId: 'b', name: 'Б' };

describe('draft lines', () => {
  it.each([
    ['no modifiers', 'tea', [], 'tea'],
    ['modifiers sorted as texts', 'coffee', [b, a], 'coffee+a+b'],
    ['ids that sort as texts, not numbers', 'x', [{ modifierId: '10' }, { modifierId: '9' }], 'x+10+9'],
  ])('key with %s', (_, item, mods, key) => {
    expect(lineKey(item, mods)).toBe(key);
  });

  it('adds the same item twice into one line and caps the quantity at 99', () => {
    let lines = addLine([], tea);
    lines = addLine(lines, tea);
    expect(lines).toEqual([{ key: 'tea', itemId: 'tea', name: 'Чай', qty: 2, modifiers: [] }]);
    lines = setLineQty(lines, 'tea', 99);
    expect(addLine(lines, tea)[0]!.qty).toBe(99);
    expect(addLine([], tea, [], 150)[0]!.qty).toBe(99);
  });

  it('{b, a} then {a, b} is one line; {a} another; the first line keeps its modifier order', () => {
    let lines = addLine([], coffee, [b, a]);
    lines = addLine(lines, coffee, [a, b], 2);
    lines = addLine(lines, coffee, [a]);
    expect(lines.map((l) => [l.key, l.qty])).toEqual([
      ['coffee+a+b', 3],
      ['coffee+a', 1],
    ]);
    expect(lines[0]!.modifiers).toEqual([b, a]);
  });

  it.each([
    [0, []],
    [-3, []],
    [5, [5]],
    [150, [99]],
  ])('setLineQty to %i', (qty, after) => {
    const lines = addLine([], tea);
    expect(setLineQty(lines, 'tea', qty).map((l) => l.qty)).toEqual(after);
  });

  it('counts an item over its lines', () => {
    let lines = addLine([], coffee, [a], 2);
    lines = addLine(lines, coffee, [b]);
    lines = addLine(lines, tea, [], 5);
    expect(itemQuantity(lines, 'coffee')).toBe(3);
    expect(itemQuantity(lines, 'juice')).toBe(0);
  });

  it('refuses a 101st line but still raises an existing one', () => {
    const full: DraftLine[] = Array.from({ length: DRAFT_LINE_LIMIT }, (_, i) => ({ key: `i${i}`, itemId: `i${i}`, name: `${i}`, qty: 1, modifiers: [] }));
    expect(canAddLine(full, 'new')).toBe(false);
    expect(addLine(full, { id: 'new', name: 'Новое' })).toHaveLength(DRAFT_LINE_LIMIT);
    expect(canAddLine(full, 'i7')).toBe(true);
    expect(addLine(full, { id: 'i7', name: '7' })[7]!.qty).toBe(2);
    expect(canAddLine(full.slice(1), 'new')).toBe(true);
  });
});
