import { act, cleanup, fireEvent, render, renderHook, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createWip, type WorkInProgressEntry } from '../app/wip';
import { memoryCache } from '../native/local-cache';
import { configurePageLog, type LogLevel } from '../log';
import { toasts } from '../kit';
import { draftFrom, emptyDraft, OthersWorkStrips, useCounterWork, type WorkOptions } from './work';

const plain = (s: unknown) => String(s).replace(/[\u00a0\u202f]/g, ' ');
const cart = { ...emptyDraft(), lines: [{ key: 'tea', itemId: 'tea', name: 'Чай', qty: 1, modifiers: [] }] };
const entry = (membershipId: string, over: Partial<WorkInProgressEntry> = {}): WorkInProgressEntry => ({
  membershipId,
  name: `name-${membershipId}`,
  savedAt: 1,
  cart: null,
  payment: null,
  ...over,
});
const paid = (amount: number) => ({ draft: cart, pending: [{ method: 'cash', amount }] });

async function stored(...entries: WorkInProgressEntry[]) {
  const cache = memoryCache();
  const wip = createWip(cache);
  for (const e of entries) await wip.save(e);
  return { cache, wip };
}

function logLines() {
  const lines: { level: LogLevel; source: string; message: string }[] = [];
  configurePageLog({ sink: (level, source, message) => void lines.push({ level, source, message }) });
  return lines;
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const newToasts = (before: number) => toasts.list().filter((t) => t.id > before).map((t) => ({ tone: t.tone, title: plain(t.title) }));
const lastToastId = () => toasts.list().at(-1)?.id ?? 0;

async function mount(wip: WorkOptions['wip'], over: Partial<WorkOptions> = {}) {
  const open = vi.fn();
  const hook = renderHook((o: WorkOptions) => useCounterWork(o), {
    initialProps: { wip, membershipId: 'me', name: 'Айгуль', open, paymentBuilt: false, counterBuilt: false, now: () => 500, ...over },
  });
  await settle();
  return { hook, open };
}

afterEach(() => cleanup());

describe('restoring a member’s unfinished counter work', () => {
  it.each([
    // [case, own entry, screens built, screen opened, toasts]
    ['a cart, no counter screen', entry('me', { cart }), {}, null, []],
    ['a cart, with the counter screen', entry('me', { cart }), { counterBuilt: true }, 'new-order', [{ tone: 'info', title: 'Корзина восстановлена — заказ можно продолжить.' }]],
    [
      'money taken, with the payment screen',
      entry('me', { cart, payment: paid(500000) }),
      { paymentBuilt: true, counterBuilt: true },
      'payment',
      [{ tone: 'warning', title: 'Оплата не была завершена: уже принято 5 000 ₸. Завершите её.' }],
    ],
    ['nothing taken, with the payment screen: opened without a toast', entry('me', { payment: { draft: cart, pending: [] } }), { paymentBuilt: true }, 'payment', []],
    ['money taken, no payment screen: held, nothing offered', entry('me', { payment: paid(500000) }), {}, null, []],
  ] as const)('%s', async (_name, own, built, opened, shown) => {
    const { wip } = await stored(own, entry('other', { payment: paid(100) }));
    const before = lastToastId();
    const { hook, open } = await mount(wip, built);
    expect(hook.result.current.draft).toEqual(draftFrom(own.cart) ?? emptyDraft());
    expect(hook.result.current.payment).toEqual(own.payment);
    expect(open.mock.calls.map((c) => c[0])).toEqual(opened ? [opened] : []);
    expect(newToasts(before)).toEqual(shown);
  });

  it('logs a restored payment with money in it, wherever it leads', async () => {
    const lines = logLines();
    const { wip } = await stored(entry('me', { payment: { draft: cart, pending: [{ method: 'cash', amount: 300 }, { method: 'card', amount: 200 }] } }));
    await mount(wip);
    expect(lines).toContainEqual(
      expect.objectContaining({ level: 'info', source: 'work', message: expect.stringContaining('restored an unfinished quick-order payment of me') }),
    );
    expect(lines.find((l) => l.source === 'work')?.message).toMatch(/"taken":500.*"parts":2/);
  });

  it('lists only other members whose work holds money', async () => {
    const { wip } = await stored(entry('me', { payment: paid(100) }), entry('a', { payment: paid(700) }), entry('b', { cart }), entry('c', { payment: { draft: null, pending: [] } }));
    const { hook } = await mount(wip);
    expect(hook.result.current.others.map((e) => e.membershipId)).toEqual(['a']);
  });

  it('saves changes only after the read, with the time of the change', async () => {
    const { wip } = await stored(entry('me', { cart }));
    const { hook } = await mount(wip);
    const more = { ...cart, lines: [...cart.lines, { key: 'cake', itemId: 'cake', name: 'Торт', qty: 2, modifiers: [] }] };
    act(() => hook.result.current.setDraft(more));
    await settle();
    expect(await wip.load('me')).toEqual(expect.objectContaining({ cart: more, savedAt: 500, name: 'Айгуль' }));
    act(() => hook.result.current.setDraft(emptyDraft()));
    await settle();
    expect(await wip.load('me')).toBeNull();
  });

  it('when the member’s work cannot be read, nothing is saved over it', async () => {
    const { cache, wip } = await stored(entry('me', { payment: paid(900) }));
    const getMeta = vi.spyOn(cache, 'getMeta');
    getMeta.mockRejectedValueOnce(new Error('db busy')).mockRejectedValueOnce(new Error('db busy'));
    const { hook } = await mount(wip);
    act(() => hook.result.current.setDraft({ ...cart }));
    await settle();
    getMeta.mockRestore();
    expect((await wip.load('me'))?.payment).toEqual(paid(900));
  });

  it("a change of member never hands one member's cart to the other", async () => {
    const { wip } = await stored(entry('me', { cart }));
    const { hook } = await mount(wip);
    expect(hook.result.current.draft.lines).toHaveLength(1);
    hook.rerender({ wip, membershipId: 'next', name: 'Бауыржан', open: vi.fn(), paymentBuilt: false, counterBuilt: false, now: () => 500 });
    await settle();
    expect(hook.result.current.draft).toEqual(emptyDraft());
    expect(await wip.load('next')).toBeNull();
    expect((await wip.load('me'))?.cart).toEqual(cart);
  });

  it('a read that answers after the shell unmounted changes nothing', async () => {
    const { cache, wip } = await stored(entry('me', { cart }));
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const real = cache.getMeta.bind(cache);
    vi.spyOn(cache, 'getMeta').mockImplementation(async (k) => {
      await gate;
      return real(k);
    });
    const open = vi.fn();
    const hook = renderHook(() => useCounterWork({ wip, membershipId: 'me', name: 'x', open, paymentBuilt: true, counterBuilt: true }));
    hook.unmount();
    release();
    await settle();
    expect(open).not.toHaveBeenCalled();
  });
});

describe('others’ unfinished work', () => {
  const others = [entry('m2', { name: 'Бауыржан', payment: paid(250000) })];

  it('shows who may finish it; without the refund right there is no reset', () => {
    render(<OthersWorkStrips others={others} canDiscard={false} onDiscard={() => {}} />);
    expect(plain(document.body.textContent)).toContain('Незавершённый заказ Бауыржан: принято 2 500 ₸');
    expect(screen.getByTestId('others-work-m2').textContent).toBe('Продолжить его может только Бауыржан — после входа со своим PIN-кодом.');
    expect(screen.queryByTestId('discard-m2')).toBeNull();
  });

  it('a reset asks first; "Оставить" keeps it, "Сбросить" discards it with a log line', async () => {
    const lines = logLines();
    const { wip } = await stored(entry('me'), ...others);
    const { hook } = await mount(wip);
    const view = render(<OthersWorkStrips others={hook.result.current.others} canDiscard onDiscard={hook.result.current.discard} />);
    fireEvent.click(screen.getByTestId('discard-m2'));
    expect(plain(screen.getByRole('alertdialog').textContent)).toContain('Принятые 2 500 ₸ не попадут в смену — верните их гостю.');
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Оставить' }));
    await settle();
    expect(hook.result.current.others).toHaveLength(1);
    fireEvent.click(screen.getByTestId('discard-m2'));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Сбросить' }));
    await settle();
    expect(hook.result.current.others).toEqual([]);
    expect(await wip.load('m2')).toBeNull();
    expect(lines).toContainEqual(
      expect.objectContaining({ level: 'warn', source: 'payment', message: expect.stringContaining('me discarded the unfinished quick order of m2 (Бауыржан)') }),
    );
    view.unmount();
  });
});
