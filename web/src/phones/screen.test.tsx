import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import { HttpError, NetworkError } from '../native/net-errors';
import { Toaster, toasts } from '../kit';
import { PhonesScreen, type PhonesServer } from './screen';
import type { PhoneSession, WaiterPhones } from './records';

const NOW = Date.UTC(2026, 2, 1, 10, 0, 0);
const phone = (id: string, name: string, activeAgoMs: number, connectedAt = '2026-03-01T09:12:00Z'): PhoneSession => ({
  id,
  person: { membershipId: `m-${id}`, name, photoUrl: null },
  deviceId: 'd',
  locationId: 'L1',
  connectedAt,
  lastActiveAt: new Date(NOW - activeAgoMs).toISOString(),
  expiresAt: 'x',
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(NOW);
  for (const t of toasts.list()) toasts.close(t.id);
});
afterEach(() => vi.useRealTimers());

type Answer = () => Promise<WaiterPhones>;

function setup(o: { answers?: Answer[]; disconnect?: () => Promise<void>; local?: boolean } = {}) {
  const answers = [...(o.answers ?? [])];
  const last = { v: (async () => ({ sessions: [], canDisconnect: true })) as Answer };
  const api: PhonesServer = {
    waiterPhones: vi.fn(() => {
      const next = answers.shift();
      if (next) last.v = next;
      return (next ?? last.v)();
    }),
    disconnectWaiterPhone: vi.fn(o.disconnect ?? (async () => {})),
  };
  const gone = vi.fn();
  const logs: string[] = [];
  const app = {
    api,
    localSession: o.local ?? false,
    session: { locationId: 'L1' },
    timeZone: 'Asia/Almaty',
    endSession: vi.fn(),
  } as unknown as AppContext;
  const r = render(
    <AppContextProvider value={app}>
      <PhonesScreen onSessionGone={gone} log={(m) => logs.push(m)} />
      <Toaster />
    </AppContextProvider>,
  );
  return { api, gone, logs, unmount: r.unmount };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const list = (sessions: PhoneSession[], canDisconnect = true): Answer => async () => ({ sessions, canDisconnect });

describe('waiter phones', () => {
  it('lists the phones in the server\'s order: connection time in the location\'s zone, minutes since active', async () => {
    setup({ answers: [list([phone('a', 'Айгуль', 59_000), phone('b', 'Ерлан', 61_000), phone('c', 'Дана', 0, 'soon')])] });
    await settle();
    const rows = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(rows).toEqual([
      'ААйгуль · подключился(ась) в 14:12 · активен(на) только чтоОтключить',
      'ЕЕрлан · подключился(ась) в 14:12 · активен(на) 1 мин назадОтключить',
      'ДДана · активен(на) только чтоОтключить',
    ]);
    expect(screen.queryByText('Отключать телефоны могут кассир, управляющий и владелец.')).toBeNull();
  });

  it('without the right: no buttons, and the note under the list', async () => {
    setup({ answers: [list([phone('a', 'Айгуль', 0)], false)] });
    await settle();
    expect(screen.queryByRole('button', { name: 'Отключить' })).toBeNull();
    expect(screen.getByText('Отключать телефоны могут кассир, управляющий и владелец.')).toBeInTheDocument();
  });

  it('nobody on a phone: the empty view with the way in', async () => {
    setup();
    await settle();
    expect(screen.getByText('Сейчас никто не работает с телефона')).toBeInTheDocument();
  });

  it('reloads every 20 s; a lost connection keeps the list shown; the next load replaces it; leaving stops it', async () => {
    const h = setup({
      answers: [list([phone('a', 'Айгуль', 0)]), () => Promise.reject(new NetworkError('Нет связи с сервером')), list([phone('b', 'Ерлан', 0)])],
    });
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(screen.getByText('Айгуль')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(screen.getByText('Ерлан')).toBeInTheDocument();
    h.unmount();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(h.api.waiterPhones).toHaveBeenCalledTimes(3);
  });

  it.each<[string, unknown, string]>([
    ['no connection before any list', new NetworkError('Нет связи с сервером'), 'Нет связи с сервером — список покажется, когда связь вернётся.'],
    ['404', new HttpError('Not found', 404, undefined, null), 'Сервер пока не умеет вход с телефона.'],
    ['500', new HttpError('Internal error', 500, undefined, null), 'Список не загрузился: Internal error'],
  ])('a failed load (%s) shows the error view whose "Повторить" loads at once', async (_name, failure, text) => {
    const h = setup({ answers: [() => Promise.reject(failure), list([phone('a', 'Айгуль', 0)])] });
    await settle();
    expect(screen.getByText(text)).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('phones-retry'));
    await settle();
    expect(screen.getByText('Айгуль')).toBeInTheDocument();
    expect(h.api.waiterPhones).toHaveBeenCalledTimes(2);
  });

  it('a 401 ends the member\'s session', async () => {
    const h = setup({ answers: [() => Promise.reject(new HttpError('Unauthorized', 401, undefined, null))] });
    await settle();
    expect(h.gone).toHaveBeenCalledTimes(1);
  });

  it('in a session opened offline: the notice, and no load', async () => {
    const h = setup({ local: true });
    await settle();
    expect(screen.getByText('Вы вошли без связи — список покажется после входа со связью.')).toBeInTheDocument();
    expect(h.api.waiterPhones).not.toHaveBeenCalled();
  });

  it.each<[string, (() => Promise<void>) | undefined]>([
    ['answered', undefined],
    ['unknown to the server (404)', () => Promise.reject(new HttpError('Not found', 404, undefined, null))],
  ])('a disconnection %s: toast, row gone at once, a new load; an older answer held meanwhile never brings it back', async (_name, disconnect) => {
    let held: (v: WaiterPhones) => void = () => {};
    const h = setup({
      answers: [list([phone('a', 'Айгуль', 0), phone('b', 'Ерлан', 0)]), () => new Promise((r) => (held = r)), () => new Promise(() => {})],
      ...(disconnect ? { disconnect } : {}),
    });
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(20_000)); // a reload, its answer held
    fireEvent.click(within(screen.getByTestId('phone-a')).getByRole('button', { name: 'Отключить' }));
    expect(screen.getByText('Отключить телефон: Айгуль?')).toBeInTheDocument();
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Отключить' }));
    await settle();
    expect(h.api.disconnectWaiterPhone).toHaveBeenCalledWith('a');
    expect(screen.queryByTestId('phone-a')).toBeNull();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByText('Телефон отключён: Айгуль')).toBeInTheDocument();
    expect(h.logs).toEqual(['a waiter phone was disconnected on the till']);
    expect(h.api.waiterPhones).toHaveBeenCalledTimes(3);
    await act(async () => held({ sessions: [phone('a', 'Айгуль', 0), phone('b', 'Ерлан', 0)], canDisconnect: true }));
    expect(screen.queryByTestId('phone-a')).toBeNull();
  });

  it.each<[string, unknown, string]>([
    ['403', new HttpError('Forbidden', 403, undefined, null), 'Отключать телефоны могут кассир, управляющий и владелец.'],
    ['500', new HttpError('Internal error', 500, undefined, null), 'Не удалось отключить: Internal error'],
  ])('a refused disconnection (%s): a danger toast, the confirmation stays, the row stays', async (_name, failure, text) => {
    setup({ answers: [list([phone('a', 'Айгуль', 0)])], disconnect: () => Promise.reject(failure) });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Отключить' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Отключить' }));
    await settle();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    expect(screen.getByTestId('phone-a')).toBeInTheDocument();
  });
});
