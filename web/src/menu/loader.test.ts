import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HttpError, NetworkError, OfflineError } from '../native/net-errors';
import { ITEM, LOC, sampleLocationItem, sampleMenu } from '../testing/menu';
import { renderHook, waitFor as settle } from '@testing-library/react';
import { MenuLoader, MENU_RELOAD_MS, useMenuLoader, type MenuReadLayer } from './loader';
import { createReferenceTracker } from '../orders/refs';

type Answer = unknown | Error;

// A read layer that answers from scripts, one answer per call; the last answer repeats.
function scripted(menus: Answer[], availabilities: Answer[] = [{ locationId: LOC }]) {
  const calls = { menu: 0, availability: 0 };
  const next = (list: Answer[], n: number) => {
    const a = list[Math.min(n, list.length - 1)];
    return a instanceof Error ? Promise.reject(a) : Promise.resolve(a);
  };
  const layer: MenuReadLayer = {
    menu: () => next(menus, calls.menu++),
    availability: () => next(availabilities, calls.availability++),
  };
  return { layer, calls };
}

// The sample menu with the first item at another location price.
const priced = (price: number) => sampleMenu({ locationItems: [sampleLocationItem(ITEM.plov, price)] });

describe('menu loader', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('without a read layer stays loading and asks nothing', async () => {
    const loader = new MenuLoader(null, LOC, vi.fn());
    await loader.reload();
    expect(loader.get()).toEqual({ menu: undefined, currency: 'KZT', menuError: null, availability: null });
  });

  it('does not rebuild an unchanged menu, even as a new object, and rebuilds a changed one', async () => {
    const { layer } = scripted([sampleMenu(), sampleMenu(), priced(7)]);
    const loader = new MenuLoader(layer, LOC, vi.fn());
    await loader.reload();
    const first = loader.get().menu;
    expect(first?.items[0]?.price).toBe(250000);
    await loader.reload();
    expect(loader.get().menu).toBe(first);
    await loader.reload();
    expect(loader.get().menu?.items[0]?.price).toBe(7);
  });

  it('takes the currency from the menu and null for a location it lacks', async () => {
    const menu = sampleMenu();
    (menu as any).organization.currency = 'USD';
    const { layer } = scripted([menu]);
    const loader = new MenuLoader(layer, 'elsewhere', vi.fn());
    await loader.reload();
    expect(loader.get()).toMatchObject({ menu: null, currency: 'USD', menuError: null });
  });

  it.each([
    ['a lost connection', new NetworkError('fetch failed'), 'Нет связи с сервером'],
    ['an offline read with nothing cached', new OfflineError('Меню ещё не загружалось'), 'Нет связи с сервером'],
    ['a server error', new HttpError('Сервер недоступен (500)', 500, undefined, null), 'Сервер недоступен (500)'],
    ['a negative price', priced(-1), 'Сервер вернул неожиданный ответ (locations.0.items.0.price)'],
  ])('after a good menu, %s keeps the menu and availability and sets the error', async (_, bad, text) => {
    const { layer } = scripted([sampleMenu(), bad, sampleMenu()], [{ locationId: LOC, n: 1 }, { locationId: LOC, n: 2 }]);
    const loader = new MenuLoader(layer, LOC, vi.fn());
    await loader.reload();
    const good = loader.get();
    await loader.reload();
    expect(loader.get()).toMatchObject({ menu: good.menu, availability: good.availability, menuError: text });
    // The next good answer clears the error without rebuilding.
    await loader.reload();
    expect(loader.get()).toMatchObject({ menu: good.menu, menuError: null });
  });

  it('a failure before any menu leaves it loading with the error', async () => {
    const { layer } = scripted([priced(-5)]);
    const loader = new MenuLoader(layer, LOC, vi.fn());
    await loader.reload();
    expect(loader.get()).toMatchObject({ menu: undefined, menuError: 'Сервер вернул неожиданный ответ (locations.0.items.0.price)' });
  });

  it('an unauthorized answer ends the session instead of showing an error', async () => {
    const onUnauthorized = vi.fn();
    const { layer } = scripted([new HttpError('401', 401, undefined, null)]);
    const loader = new MenuLoader(layer, LOC, onUnauthorized);
    await loader.reload();
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(loader.get().menuError).toBeNull();
  });

  it('keeps the availability when its read fails and replaces it only when it differs', async () => {
    const a1 = { locationId: LOC, at: '1' };
    const { layer } = scripted([sampleMenu()], [a1, new NetworkError('x'), { ...a1 }, { locationId: LOC, at: '2' }]);
    const loader = new MenuLoader(layer, LOC, vi.fn());
    const seen: unknown[] = [];
    await loader.reload();
    seen.push(loader.get().availability);
    await loader.reload();
    seen.push(loader.get().availability);
    await loader.reload();
    seen.push(loader.get().availability);
    await loader.reload();
    seen.push(loader.get().availability);
    expect(seen[0]).toBe(a1);
    expect(seen[1]).toBe(a1);
    expect(seen[2]).toBe(a1);
    expect(seen[3]).toEqual({ locationId: LOC, at: '2' });
    expect(loader.get().menuError).toBeNull();
  });

  it('starts from what the tracker serves without a request', async () => {
    const refs = createReferenceTracker();
    const live = vi.fn(async () => sampleMenu());
    const source = { live, fromCache: async () => null, save: async () => {} };
    await refs.read('menu', '', source);
    await refs.read('availability', LOC, { ...source, live: async () => ({ locationId: LOC }) });
    const { layer, calls } = scripted([sampleMenu()]);
    const loader = new MenuLoader(layer, LOC, vi.fn(), refs);
    expect(loader.get().menu?.items).toHaveLength(5);
    expect(loader.get().availability).toEqual({ locationId: LOC });
    expect(calls.menu).toBe(0);
  });

  it('runs at start, every minute and on tracker changes, and stops with its screen', async () => {
    const { layer, calls } = scripted([sampleMenu()]);
    let notifyMenu = () => {};
    const refs = {
      subscribe: vi.fn((kind: string, l: () => void) => {
        if (kind === 'menu') notifyMenu = l;
        return () => {
          if (kind === 'menu') notifyMenu = () => {};
        };
      }),
    };
    const loader = new MenuLoader(layer, LOC, vi.fn());
    const stop = loader.start(refs);
    expect(calls.menu).toBe(1);
    await vi.advanceTimersByTimeAsync(MENU_RELOAD_MS);
    expect(calls.menu).toBe(2);
    notifyMenu();
    expect(calls.menu).toBe(3);
    stop();
    notifyMenu();
    await vi.advanceTimersByTimeAsync(MENU_RELOAD_MS * 3);
    expect(calls.menu).toBe(3);
  });

  it('an older reload that ends last does not overwrite a newer one', async () => {
    let release: (v: unknown) => void = () => {};
    const slow = new Promise((r) => (release = r));
    const answers = [slow, Promise.resolve(priced(9))];
    let n = 0;
    const layer: MenuReadLayer = { menu: () => answers[n++] as Promise<unknown>, availability: async () => null };
    const loader = new MenuLoader(layer, LOC, vi.fn());
    const older = loader.reload();
    await loader.reload();
    release(priced(1));
    await older;
    expect(loader.get().menu?.items[0]?.price).toBe(9);
  });

  it('settles only once a reload started while another ran has ended', async () => {
    const held: ((v: unknown) => void)[] = [];
    const layer: MenuReadLayer = {
      menu: () => new Promise((r) => held.push(r)),
      availability: async () => null,
    };
    const loader = new MenuLoader(layer, LOC, vi.fn());
    const first = loader.reload();
    void loader.reload(); // as a tracker change during the first would
    let settled = false;
    void loader.settled().then(() => (settled = true));
    held[0]?.(priced(1));
    await first;
    // The first answer is superseded: nothing is shown yet, and the loader has not settled.
    expect(loader.get().menu).toBeUndefined();
    expect(settled).toBe(false);
    held[1]?.(priced(9));
    await loader.settled();
    expect(loader.get().menu?.items[0]?.price).toBe(9);
  });
});

describe('useMenuLoader', () => {
  afterEach(() => vi.useRealTimers());

  it('loads on open, ends the session through the latest handler, and stops on close', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { layer, calls } = scripted([sampleMenu(), new HttpError('401', 401, undefined, null)]);
    const first = vi.fn();
    const second = vi.fn();
    const view = renderHook(({ end }) => useMenuLoader(layer, LOC, end), { initialProps: { end: first } });
    await settle(() => expect(view.result.current.menu?.items).toHaveLength(5));
    view.rerender({ end: second });
    await view.result.current.reload();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    const before = calls.menu;
    view.unmount();
    await vi.advanceTimersByTimeAsync(MENU_RELOAD_MS * 2);
    expect(calls.menu).toBe(before);
  });
});
