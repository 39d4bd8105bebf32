import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppContextProvider, type AppContext, type AppPhase } from '../app/provider';
import { HttpError, NetworkError } from '../native/net-errors';
import { Toaster, toasts } from '../kit';
import { PhoneInviteProvider } from './invite-provider';
import { PersonMenu } from './person-menu';
import type { PhoneInvite } from './records';

const SECRET_URL = 'https://p.test/j/tok-live-credential';
const invite = (url = SECRET_URL): PhoneInvite => ({
  inviteId: 'inv-1',
  url,
  codeExpiresAt: 'x',
  inviteExpiresAt: 'y',
  person: { membershipId: 'm1', name: 'Айгуль Нурланова', photoUrl: null },
});

beforeEach(() => {
  vi.useFakeTimers();
  for (const t of toasts.list()) toasts.close(t.id);
});
afterEach(() => vi.useRealTimers());

interface Setup {
  phase?: AppPhase;
  localSession?: boolean;
  grants?: string[];
  shiftOpen?: boolean;
  provider?: boolean;
  api?: boolean;
  start?: () => Promise<PhoneInvite>;
}

function setup(o: Setup = {}) {
  const logs: string[] = [];
  const api = {
    phoneInvite: vi.fn(o.start ?? (async () => invite())),
    phoneInviteCode: vi.fn(async () => invite()),
    phoneInviteStatus: vi.fn(async () => ({ inviteId: 'inv-1', status: 'waiting' as const, person: invite().person, connectedAt: null, codeExpiresAt: 'x', inviteExpiresAt: 'y' })),
    phoneInviteClose: vi.fn(async () => {}),
  };
  const endSession = vi.fn();
  const grants = o.grants ?? ['waiter.phone'];
  let phase: AppPhase = o.phase ?? 'main';
  const app = () =>
    ({
      api: o.api === false ? null : api,
      phase,
      session: phase === 'main' ? { membershipId: 'm1', locationId: 'L1', user: { name: 'Айгуль Нурланова' } } : null,
      localSession: o.localSession ?? false,
      can: (g: string) => grants.includes(g),
      endSession,
    }) as unknown as AppContext;
  const tree = () => {
    const body = (
      <>
        {phase === 'main' ? <PersonMenu shiftOpen={o.shiftOpen ?? true} /> : <button type="button">PIN 1</button>}
        <Toaster />
      </>
    );
    return (
      <AppContextProvider value={app()}>
        {o.provider === false ? body : <PhoneInviteProvider log={(m) => logs.push(m)}>{body}</PhoneInviteProvider>}
      </AppContextProvider>
    );
  };
  const r = render(tree());
  return {
    api,
    endSession,
    logs,
    setPhase: (p: AppPhase) => {
      phase = p;
      r.rerender(tree());
    },
    unmount: r.unmount,
  };
}

const openMenu = () => fireEvent.keyDown(screen.getByTestId('person-menu'), { key: 'Enter' });
const choose = async () => {
  openMenu();
  fireEvent.click(screen.getByText('Войти с телефона'));
  await act(() => vi.advanceTimersByTimeAsync(0));
};
const windowShown = () => screen.queryByTestId('phone-invite');

describe('the person menu', () => {
  it.each<[string, Setup]>([
    ['the shift is closed', { shiftOpen: false }],
    ['the session was opened offline', { localSession: true }],
    ['the member lacks waiter.phone', { grants: [] }],
    ['no invite provider', { provider: false }],
    ['no server client', { api: false }],
  ])('is absent when %s: the avatar and name alone', (_name, o) => {
    setup(o);
    expect(screen.queryByTestId('person-menu')).toBeNull();
    expect(screen.getByTestId('person')).toHaveTextContent('АН');
  });

  it('"Войти с телефона" opens the window and logs the member out with no notice', async () => {
    const h = setup();
    expect(screen.getByTestId('person-menu')).toHaveAccessibleName('Меню сотрудника: Айгуль Нурланова');
    await choose();
    expect(h.api.phoneInvite).toHaveBeenCalledTimes(1);
    expect(h.endSession).toHaveBeenCalledWith(null, { logout: true });
    expect(screen.getByText('QR для: Айгуль Нурланова')).toBeInTheDocument();
    expect(h.logs).toEqual(['the phone login window opened']);
  });

  it('a second start while one runs is ignored', async () => {
    let answer: (i: PhoneInvite) => void = () => {};
    const h = setup({ start: () => new Promise((r) => (answer = r)) });
    openMenu();
    fireEvent.click(screen.getByText('Войти с телефона'));
    expect(screen.getByTestId('person-menu')).toHaveAttribute('aria-busy', 'true');
    openMenu();
    const again = screen.queryByText('Войти с телефона');
    if (again) fireEvent.click(again);
    await act(async () => answer(invite()));
    expect(h.api.phoneInvite).toHaveBeenCalledTimes(1);
    expect(h.endSession).toHaveBeenCalledTimes(1);
  });

  it.each<[string, unknown, string]>([
    ['no connection', new NetworkError('Нет связи с сервером (connect)'), 'Нет связи с сервером — войти с телефона можно только со связью.'],
    ['403', new HttpError('Forbidden', 403, undefined, null), 'Нет права «Работать с телефона» — попросите управляющего.'],
    ['409', new HttpError('Shift closed', 409, undefined, null), 'Кассовая смена закрыта: откройте смену, чтобы войти с телефона.'],
    ['429', new HttpError('Slow down', 429, 120, null), 'Слишком много QR подряд — подождите несколько минут.'],
    ['404', new HttpError('Not found', 404, undefined, null), 'Сервер пока не умеет вход с телефона.'],
    ['500', new HttpError('Internal error', 500, undefined, null), 'Не удалось показать QR: Internal error'],
    ['a wrong answer', new Error('Сервер вернул неожиданный ответ (url)'), 'Не удалось показать QR: Сервер вернул неожиданный ответ (url)'],
  ])('a failure (%s) is a danger toast and the member stays', async (_name, failure, text) => {
    const h = setup({ start: () => Promise.reject(failure) });
    await choose();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(h.endSession).not.toHaveBeenCalled();
    expect(windowShown()).toBeNull();
  });

  it('a 401 ends the session as gone', async () => {
    const h = setup({ start: () => Promise.reject(new HttpError('Unauthorized', 401, undefined, null)) });
    await choose();
    expect(h.endSession).toHaveBeenCalledWith('Сессия завершена — войдите снова.');
  });

  it('an address too long for a QR code fails the start before the logout and closes the invitation once', async () => {
    const h = setup({ start: async () => invite('https://p.test/j/' + 'x'.repeat(300)) });
    await choose();
    expect(screen.getByText('Не удалось показать QR: QR code text too long: 317 bytes (at most 213)')).toBeInTheDocument();
    expect(h.endSession).not.toHaveBeenCalled();
    expect(windowShown()).toBeNull();
    expect(h.api.phoneInviteClose).toHaveBeenCalledTimes(1);
  });
});

describe('the phone invite provider', () => {
  it('keeps the window over the login screen, leaves it usable, and closes it ("left") when somebody logs in', async () => {
    const h = setup();
    await choose();
    h.setPhase('staff');
    expect(windowShown()).not.toBeNull();
    // Not modal: a click on the login screen reaches it and does not close the window.
    const pin = vi.fn();
    screen.getByText('PIN 1').addEventListener('click', pin);
    fireEvent.pointerDown(screen.getByText('PIN 1'));
    fireEvent.click(screen.getByText('PIN 1'));
    expect(pin).toHaveBeenCalled();
    expect(windowShown()).not.toBeNull();
    h.setPhase('main');
    expect(windowShown()).toBeNull();
    expect(h.api.phoneInviteClose).toHaveBeenCalledTimes(1);
    expect(h.logs).toEqual(['the phone login window opened', 'the phone login window closed: left']);
  });

  it.each<[string, () => void]>([
    ['"Закрыть"', () => fireEvent.click(screen.getByTestId('phone-invite-close'))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('%s closes it once, telling the service', async (_name, close) => {
    const h = setup();
    await choose();
    h.setPhase('staff');
    close();
    expect(windowShown()).toBeNull();
    expect(h.api.phoneInviteClose).toHaveBeenCalledTimes(1);
    expect(h.logs.at(-1)).toBe('the phone login window closed: user');
  });

  it.each<AppPhase>(['boot', 'pairing'])('the phase %s closes it at once', async (phase) => {
    const h = setup();
    await choose();
    h.setPhase(phase);
    expect(windowShown()).toBeNull();
    expect(h.logs.at(-1)).toBe('the phone login window closed: left');
  });

  it('closes an open window when it unmounts', async () => {
    const h = setup();
    await choose();
    h.unmount();
    expect(h.api.phoneInviteClose).toHaveBeenCalledTimes(1);
    expect(h.logs.at(-1)).toBe('the phone login window closed: left');
  });

  it('the invitation address reaches no log line and no page text: the QR draws it as modules', async () => {
    const h = setup();
    await choose();
    h.setPhase('staff');
    expect(screen.getByRole('img', { name: 'QR-код для входа с телефона: Айгуль Нурланова' })).toBeInTheDocument();
    expect(document.body.innerHTML).not.toContain('tok-live');
    await act(() => vi.advanceTimersByTimeAsync(180_000));
    expect(h.logs).toEqual(['the phone login window opened', 'the phone login window closed: timeout']);
  });
});
