// The top bar's fitting over laid-out widths: the status strip's form read from fractional boxes
// (whole pixels, as the browser rounds them, would give a strip a box a fraction too narrow, and
// its pill's text would wrap), and which names the bar shows beside the strip.
import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import { StatusStrip } from './status';
import { barFit, type BarRoom } from './top-bar';

// Boxes of the status slot and of the strip's two measuring copies (full first, then compact): the
// laid-out width, and the whole pixels the browser reports for it.
interface Box {
  width: number;
  whole: number;
}
let boxes: { slot: Box; full: Box; compact: Box };

function boxOf(e: Element): Box | null {
  if (e.hasAttribute('data-status-slot')) return boxes.slot;
  const layer = e.parentElement;
  if (layer?.getAttribute('aria-hidden') !== 'true' || layer.parentElement?.getAttribute('data-slot') !== 'status-strip') return null;
  return layer.children[0] === e ? boxes.full : boxes.compact;
}

beforeEach(() => {
  const rect = HTMLElement.prototype.getBoundingClientRect;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const b = boxOf(this);
    return b ? new DOMRect(0, 0, b.width, 24) : rect.call(this);
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return boxOf(this)?.whole ?? 0;
  });
  vi.spyOn(HTMLElement.prototype, 'scrollWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return boxOf(this)?.whole ?? 0;
  });
});
afterEach(() => vi.restoreAllMocks());

const online = { lastContactAt: 1, online: true, lastError: null, mode: 'online', offlineSince: null, pending: 0, oldestPendingAt: null };

function strip() {
  const app = {
    subscribeConnection: () => () => {},
    getConnection: () => online,
    outboxCounts: { pending: 0, oldestPendingAt: null, errors: 0, issues: 0 },
    instant: false,
    cache: { getMeta: () => Promise.resolve(null) },
    config: { printers: [{ id: 'p1', name: 'Касса' }] },
    printStatus: null,
    printerHealth: null,
  } as unknown as AppContext;
  const { container } = render(
    <AppContextProvider value={app}>
      <div data-status-slot>
        <StatusStrip fit />
      </div>
    </AppContextProvider>,
  );
  return container.querySelector('[data-slot=status-strip]')!.getAttribute('data-form');
}

describe('status strip fitting', () => {
  it.each([
    ['room to spare', { width: 400, whole: 400 }, 'full'],
    ['a room a pixel wider than the full form', { width: 321.9, whole: 322 }, 'full'],
    ['a full form a fraction wider than the room, both read as the same whole pixels', { width: 320.6, whole: 321 }, 'compact'],
    ['a compact form a fraction wider than the room', { width: 120.4, whole: 120 }, 'tight'],
  ])('%s', (_, slot, form) => {
    boxes = { slot, full: { width: 320.8, whole: 321 }, compact: { width: 120.6, whole: 120 } };
    expect(strip()).toBe(form);
  });
});

describe('names in the top bar', () => {
  // A bar of 1024 px with the side menu open and the strip in its compact form, unless a case says
  // otherwise.
  const room: BarRoom = { free: 400, strip: 200, name: 70, nameGap: 8, org: 140, orgGap: 16, orgCap: 224 };
  it.each([
    ['room for both', { free: 500 }, { name: true, org: true }],
    ['room for one: the member comes first', {}, { name: true, org: false }],
    ['a name too long beside the strip, an organisation that fits', { name: 300 }, { name: false, org: true }],
    ['a name a fraction too long', { name: 192.4 }, { name: false, org: true }],
    ['an organisation wider than its widest is never cut', { free: 900, org: 260 }, { name: true, org: false }],
    ['no room beside the strip at all', { free: 150 }, { name: false, org: false }],
    ['no member and no organisation', { name: 0, org: 0, free: 900 }, { name: false, org: false }],
  ])('%s', (_, change, fit) => {
    expect(barFit({ ...room, ...change })).toEqual(fit);
  });
});
