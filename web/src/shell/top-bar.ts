// What the main shell's top bar has room to show beside the lock and minimise buttons, which always
// show whole: the member's name and the organisation's name each show whole, on one line, or not at
// all (the avatar's initials stand for the member; both names are still read aloud). The status
// strip comes first: neither name takes the room of the strip's compact form (its icons and
// counts); the member's name comes before the organisation's. The strip then fits itself into the
// room that is left (its full, compact or tight form).
import { useLayoutEffect, useState, type RefObject } from 'react';

/** Widths in px as the page lays them out (fractions included). */
export interface BarRoom {
  /** The status slot's inner width with the member's name hidden. */
  free: number;
  /** The strip's compact form. */
  strip: number;
  /** The member's whole name (0 without a member) and the gap before it. */
  name: number;
  nameGap: number;
  /** The organisation's whole name (0 without one), the slot's gap after it, and the widest name
   * the bar shows. */
  org: number;
  orgGap: number;
  orgCap: number;
}

export interface BarFit {
  name: boolean;
  org: boolean;
}

// Widths are compared in whole pixels, rounded against the text: a text that needs 120.3 px never
// gets a box of 120.1 px, which would wrap it.
const fits = (need: number, room: number) => Math.ceil(need) <= Math.floor(room);

/** Which names the bar shows, given its room. */
export function barFit(r: BarRoom): BarFit {
  const name = r.name > 0 && fits(r.strip + r.name + r.nameGap, r.free);
  const left = r.free - (name ? r.name + r.nameGap : 0);
  const org = r.org > 0 && fits(r.org, r.orgCap) && fits(r.strip + r.org + r.orgGap, left);
  return { name, org };
}

const width = (e: Element | null) => (e ? e.getBoundingClientRect().width : 0);
const px = (v: string) => parseFloat(v) || 0;
const shown = (e: HTMLElement | null) => !!e && e.getClientRects().length > 0 && getComputedStyle(e).position !== 'absolute';

/** Reads the bar around the status slot `slot` (in a `header`): the strip's compact copy
 * (`[data-strip-copy=compact]`), the measuring copies of the names (`[data-bar-copy=org]`,
 * `[data-member-name-copy]`) and the member's name as shown (`[data-member-name]`). */
export function measureBar(slot: HTMLElement): BarRoom {
  const bar = slot.closest('header') ?? slot;
  const style = getComputedStyle(slot);
  const gap = px(style.columnGap);
  const inner = width(slot) - px(style.paddingLeft) - px(style.paddingRight) - px(style.borderLeftWidth) - px(style.borderRightWidth);
  const nameShown = bar.querySelector<HTMLElement>('[data-member-name]');
  const nameGap = nameShown?.parentElement ? px(getComputedStyle(nameShown.parentElement).columnGap) : 0;
  const nameCopy = bar.querySelector('[data-member-name-copy]');
  const orgCopy = slot.querySelector('[data-bar-copy=org]');
  const org = slot.querySelector<HTMLElement>('[data-org-name]');
  return {
    free: inner + (shown(nameShown) ? width(nameShown) + nameGap : 0),
    strip: width(slot.querySelector('[data-strip-copy=compact]')),
    name: width(nameCopy),
    nameGap,
    org: width(orgCopy),
    orgGap: gap,
    orgCap: (org && px(getComputedStyle(org).maxWidth)) || Infinity,
  };
}

/** Keeps the bar's choice of names up to date while the bar, the slot or the measured texts
 * change size. */
export function useBarFit(slot: RefObject<HTMLElement | null>): BarFit {
  const [fit, setFit] = useState<BarFit>({ name: true, org: true });
  // Bound again after every paint of the shell: the person's part is drawn anew when the member's
  // menu comes or goes.
  useLayoutEffect(() => {
    const el = slot.current;
    if (!el) return;
    const check = () => {
      const next = barFit(measureBar(el));
      setFit((old) => (old.name === next.name && old.org === next.org ? old : next));
    };
    check();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(check);
    const bar = el.closest('header') ?? el;
    for (const e of [bar, el, ...el.querySelectorAll('[data-strip-copy=compact], [data-bar-copy]'), ...bar.querySelectorAll('[data-member-name-copy]')]) observer.observe(e);
    return () => observer.disconnect();
  });
  return fit;
}
