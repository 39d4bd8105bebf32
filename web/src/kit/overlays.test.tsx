import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AppShellLayout,
  createToastStore,
  Dialog,
  DialogContent,
  DialogTitle,
  linesThatFit,
  scrollToShow,
  TableTile,
  Toaster,
  toasts,
  Tooltip,
  type NavItem,
} from '.';

// Timers the test runs by hand: `advance` runs what is due.
function handTimers() {
  const timers: { at: number; run: () => void }[] = [];
  let now = 0;
  return {
    set: (run: () => void, ms: number) => void timers.push({ at: now + ms, run }),
    advance(ms: number) {
      now += ms;
      for (const t of timers.filter((x) => x.at <= now).sort((a, b) => a.at - b.at)) {
        timers.splice(timers.indexOf(t), 1);
        t.run();
      }
    },
  };
}

describe('toasts beside a modal shade, and read in whole', () => {
  it('a toast held for reading outlives its time, and closes a whole duration after it is let go', () => {
    const timers = handTimers();
    const store = createToastStore(timers);
    const id = store.show({ title: 'Заказ № 501 отправлен', duration: 5000 });
    timers.advance(3000);
    store.hold(id, true);
    timers.advance(10_000);
    expect(store.list()[0]?.open).toBe(true);
    store.hold(id, false);
    timers.advance(4999);
    expect(store.list()[0]?.open).toBe(true);
    timers.advance(1);
    expect(store.list()[0]?.open).toBe(false);
  });

  it('while a shade is on the page the header toast stands above it, outside the bar, and closes there; after, back in the bar', () => {
    const store = createToastStore({ set: () => {} });
    render(
      <header>
        <Toaster position="header" max={1} store={store} />
      </header>,
    );
    const placed = () => [...document.querySelectorAll('[data-slot=toast]')].map((t) => [t.getAttribute('data-position'), !!t.closest('header')]);
    act(() => void store.show({ title: 'X-отчёт', description: 'Отчёт печатается.' }));
    expect(placed()).toEqual([['header', true]]);
    let release = () => {};
    act(() => void (release = store.hostShade()));
    expect(store.shaded()).toBe(true);
    expect(placed()).toEqual([['top-center', false]]);
    act(() => release());
    expect(store.shaded()).toBe(false);
    expect(placed()).toEqual([['header', true]]);
    act(() => void (release = store.hostShade()));
    fireEvent.click(screen.getByRole('button', { name: 'Закрыть' }));
    expect(store.list()[0]?.open).toBe(false);
    expect(placed()).toEqual([]);
    act(() => release());
  });

  it('Escape still closes the dialog a toast stands over', () => {
    const onOpenChange = vi.fn();
    render(
      <>
        <header>
          <Toaster position="header" max={1} />
        </header>
        <Dialog open onOpenChange={onOpenChange}>
          <DialogContent aria-describedby={undefined}>
            <DialogTitle>Адрес гостя</DialogTitle>
          </DialogContent>
        </Dialog>
      </>,
    );
    act(() => void toasts.show({ title: 'Заказ № 501 отправлен' }));
    expect(document.querySelector('[data-slot=toast]')?.closest('header')).toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });

  it("a kit dialog's shade is known to the page's toasts while the dialog is open", () => {
    const view = (open: boolean) => (
      <Dialog open={open}>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>X-отчёт</DialogTitle>
        </DialogContent>
      </Dialog>
    );
    const { rerender } = render(view(false));
    expect(toasts.shaded()).toBe(false);
    rerender(view(true));
    expect(toasts.shaded()).toBe(true);
    rerender(view(false));
    expect(toasts.shaded()).toBe(false);
  });

  it('a tap on a header toast shows its whole text and holds it; a second tap lets it go; its buttons do not', () => {
    const timers = handTimers();
    const store = createToastStore(timers);
    render(<Toaster position="header" max={1} store={store} />);
    const long = 'Он в ленте и уходит на кухню; чек печатается на принтере бара.';
    act(() => void store.show({ tone: 'success', title: 'Заказ № 501 отправлен', description: long }));
    const whole = () => document.querySelector('[data-slot=toast-whole]');
    expect(whole()).toBeNull();
    fireEvent.click(screen.getByText('Заказ № 501 отправлен'));
    expect(whole()?.textContent).toBe(`Заказ № 501 отправлен${long}`);
    act(() => timers.advance(60_000));
    expect(store.list()[0]?.open).toBe(true);
    fireEvent.click(whole()!);
    expect(whole()).toBeNull();
    act(() => timers.advance(5000));
    expect(store.list()[0]?.open).toBe(false);
    // The close button closes; it does not open the whole text.
    act(() => void store.show({ title: 'Второй' }));
    fireEvent.click(screen.getByRole('button', { name: 'Закрыть' }));
    expect(whole()).toBeNull();
  });
});

describe('Tooltip', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const tip = () => document.querySelector('[data-slot=tooltip-content]');
  const hover = (el: Element) => {
    fireEvent.pointerMove(el, { pointerType: 'mouse' });
    act(() => vi.advanceTimersByTime(400));
  };

  it.each([
    ['a tap elsewhere', () => fireEvent.pointerDown(document.body, { pointerType: 'mouse' })],
    ['a tap on the trigger', () => fireEvent.pointerDown(screen.getByRole('link'), { pointerType: 'mouse' })],
  ])('a hovered trigger shows it; %s closes it', (_, tap) => {
    render(
      <Tooltip content="1 × Чай — не отправлено">
        <a href="#t">Стол 1</a>
      </Tooltip>,
    );
    hover(screen.getByRole('link'));
    expect(tip()?.textContent).toContain('1 × Чай — не отправлено');
    tap();
    act(() => vi.advanceTimersByTime(400));
    expect(tip()).toBeNull();
  });

  it('leaves with its trigger', () => {
    const view = (shown: boolean) => (
      <div>
        {shown && (
          <Tooltip content="Зал">
            <a href="#floor">З</a>
          </Tooltip>
        )}
      </div>
    );
    const { rerender } = render(view(true));
    hover(screen.getByRole('link'));
    expect(tip()).not.toBeNull();
    rerender(view(false));
    expect(tip()).toBeNull();
  });

  it('a finger never leaves one open: not from the focus of a tap, nor when the tap is handled by the link', () => {
    render(
      <Tooltip content="Заказы">
        <a href="#orders" onClick={(e) => e.preventDefault()}>
          З
        </a>
      </Tooltip>,
    );
    const link = screen.getByRole('link');
    // A tap: the pointer's down and up, then the focus and click that follow them.
    fireEvent.pointerDown(link, { pointerType: 'touch' });
    fireEvent.pointerUp(document, { pointerType: 'touch' });
    fireEvent.focus(link);
    fireEvent.click(link);
    act(() => vi.advanceTimersByTime(1000));
    expect(tip()).toBeNull();
    // A mouse that moves again brings hover back.
    hover(link);
    expect(tip()).not.toBeNull();
  });
});

describe('navigation entries', () => {
  const items: NavItem[] = [
    { id: 'floor', label: 'Зал', href: '#floor', badge: 2, badgeLabel: 'Ждут ответа: 2' },
    { id: 'orders', label: 'Заказы', href: '#orders', badge: 0, badgeLabel: 'Ждут подтверждения: 0' },
    { id: 'shift', label: 'Смена', href: '#shift', badge: 3 },
  ];
  it.each([
    ['collapsed', true],
    ['expanded', false],
  ])('%s, every entry is named by its label and the badge it shows', (_, collapsed) => {
    render(
      <AppShellLayout brand="Касса" nav={items} activeId="floor" collapsed={collapsed}>
        x
      </AppShellLayout>,
    );
    const names = [...document.querySelectorAll('aside nav a')].map((a) => a.getAttribute('aria-label'));
    expect(names).toEqual(['Зал, Ждут ответа: 2', 'Заказы', 'Смена, 3']);
  });
});

describe('a tab row that scrolls sideways', () => {
  const row = { scrollLeft: 0, clientWidth: 400, scrollWidth: 700 };
  it.each([
    ['a tab in view stays', row, { left: 100, width: 80 }, null],
    ['a tab cut at the end comes whole into view with the fade room after it', row, { left: 380, width: 100 }, 112],
    ['the last tab goes to the very end', row, { left: 600, width: 100 }, 300],
    ['a tab cut at the start comes in with the fade room before it', { ...row, scrollLeft: 300 }, { left: 280, width: 90 }, 248],
    ['the first tab goes to the very start', { ...row, scrollLeft: 300 }, { left: 0, width: 90 }, 0],
    ['a tab about as wide as the row keeps what room is left beside it', { ...row, clientWidth: 120 }, { left: 200, width: 110 }, 195],
  ])('%s', (_, r, tab, want) => {
    expect(scrollToShow(r, tab, 32)).toBe(want);
  });
});

describe('table tile lines', () => {
  it.each([
    ['all whole', [18, 36, 54], 60, 3],
    ['the third cut', [18, 36, 54], 50, 2],
    ['exactly to the edge', [18, 36], 36, 2],
    ['none fits', [18], 10, 0],
  ])('%s', (_, bottoms, room, want) => {
    expect(linesThatFit(bottoms, room)).toBe(want);
  });

  it('carries no native hover text: it would stay on screen after the tile is gone', () => {
    render(
      <TableTile
        name="1"
        status="busy"
        total={340000}
        waiterInitials="МА"
        waiterName="Марат Ахметов"
        lines={[{ text: '1 × Плов' }, { text: '1 × Чай', muted: true, note: 'не отправлено' }]}
      />,
    );
    expect(document.querySelectorAll('[title]')).toHaveLength(0);
    expect(document.querySelector('[data-slot=table-lines]')?.textContent).toContain('1 × Чай, не отправлено');
  });
});
