import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HttpError, NetworkError } from '../native/net-errors';
import { openInviteWindow, type InviteServer, type InviteWindowState } from './invite';
import type { InviteStatus, PhoneInvite } from './records';

const person = { membershipId: 'm1', name: 'Айгуль', photoUrl: null };
const invite = (url = 'https://p.test/j/1'): PhoneInvite => ({ inviteId: 'inv-1', url, codeExpiresAt: 'x', inviteExpiresAt: 'y', person });
const status = (s: InviteStatus['status'], name = 'Айгуль Н.'): InviteStatus => ({
  inviteId: 'inv-1',
  status: s,
  person: { ...person, name },
  connectedAt: null,
  codeExpiresAt: 'x',
  inviteExpiresAt: 'y',
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Answer<T> = () => Promise<T>;

function open(o: { renew?: Answer<PhoneInvite>; poll?: Answer<InviteStatus> } = {}) {
  let n = 1;
  const server = {
    phoneInviteCode: vi.fn(o.renew ?? (async () => invite(`https://p.test/j/${++n}`))),
    phoneInviteStatus: vi.fn(o.poll ?? (async () => status('waiting'))),
    phoneInviteClose: vi.fn(async () => {}),
  } satisfies InviteServer;
  const states: InviteWindowState[] = [];
  const w = openInviteWindow({ invite: invite(), server, onChange: (s) => states.push(s) });
  return { w, server, states, closed: () => (w.get().kind === 'closed' ? (w.get() as { reason: string }).reason : null) };
}

const at = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe('the phone invite window', () => {
  it('renews the code every 59 s and polls every 1.5 s while nobody scans; closes at 3 minutes telling the service once', async () => {
    const h = open();
    expect(h.w.get()).toMatchObject({ kind: 'qr', name: 'Айгуль', url: 'https://p.test/j/1', codeUntil: Date.now() + 60_000, closesAt: Date.now() + 180_000 });
    await at(1500);
    expect(h.server.phoneInviteStatus).toHaveBeenCalledTimes(1);
    await at(59_000 - 1500);
    expect(h.w.get()).toMatchObject({ url: 'https://p.test/j/2', codeFrom: Date.now(), codeUntil: Date.now() + 60_000 });
    await at(59_000);
    expect(h.server.phoneInviteCode).toHaveBeenCalledTimes(2);
    await at(180_000 - 118_000);
    expect(h.closed()).toBe('timeout');
    expect(h.server.phoneInviteClose).toHaveBeenCalledTimes(1);
    await at(60_000);
    expect(h.server.phoneInviteCode).toHaveBeenCalledTimes(3);
    expect(h.server.phoneInviteStatus.mock.calls.length).toBeLessThanOrEqual(120);
  });

  it('the phone connects: connected with the status name, closed 2 s later without a close request', async () => {
    const h = open({ poll: async () => status('connected') });
    await at(1500);
    expect(h.w.get()).toEqual({ kind: 'connected', inviteId: 'inv-1', name: 'Айгуль Н.' });
    await at(1999);
    expect(h.closed()).toBeNull();
    await at(1);
    expect(h.closed()).toBe('connected');
    await at(200_000);
    expect(h.server.phoneInviteClose).not.toHaveBeenCalled();
    expect(h.server.phoneInviteCode).not.toHaveBeenCalled();
  });

  it('an empty name in the status keeps the invitation\'s', async () => {
    const h = open({ poll: async () => status('connected', '') });
    await at(1500);
    expect(h.w.get()).toMatchObject({ kind: 'connected', name: 'Айгуль' });
  });

  it.each<[string, { renew?: Answer<PhoneInvite>; poll?: Answer<InviteStatus> }, number]>([
    ['a renewal answered 410', { renew: () => Promise.reject(new HttpError('Gone', 410, undefined, null)) }, 59_000],
    ['a renewal answered 404', { renew: () => Promise.reject(new HttpError('Not found', 404, undefined, null)) }, 59_000],
    ['a status "expired"', { poll: async () => status('expired') }, 1500],
    ['a status "closed"', { poll: async () => status('closed') }, 1500],
    ['a status poll answered 410', { poll: () => Promise.reject(new HttpError('Gone', 410, undefined, null)) }, 1500],
  ])('%s closes at once as expired, telling nobody', async (_name, o, when) => {
    const h = open(o);
    await at(when);
    expect(h.closed()).toBe('expired');
    expect(h.server.phoneInviteClose).not.toHaveBeenCalled();
  });

  it('other failures never show: renewals retry after 3 s with the countdown at 0 and the last QR, polls after 1.5 s', async () => {
    let fail = true;
    const h = open({
      renew: async () => (fail ? Promise.reject(new NetworkError('Нет связи с сервером')) : invite('https://p.test/j/9')),
      poll: () => Promise.reject(new HttpError('Boom', 500, undefined, null)),
    });
    await at(59_000 + 3000 * 2);
    expect(h.server.phoneInviteCode).toHaveBeenCalledTimes(3);
    expect(h.server.phoneInviteStatus).toHaveBeenCalledTimes(43);
    expect(h.w.get()).toMatchObject({ kind: 'qr', url: 'https://p.test/j/1' });
    fail = false;
    await at(3000);
    expect(h.w.get()).toMatchObject({ kind: 'qr', url: 'https://p.test/j/9' });
  });

  it('a renewed address too long for a QR code closes the window as expired, telling the service', async () => {
    const h = open({ renew: async () => invite('https://p.test/j/' + 'x'.repeat(300)) });
    await at(59_000);
    expect(h.closed()).toBe('expired');
    expect(h.server.phoneInviteClose).toHaveBeenCalledTimes(1);
    expect(h.states.some((s) => s.kind === 'qr' && s.url.length > 213)).toBe(false);
  });

  it.each<[string, boolean, number]>([
    ['in the QR', false, 1],
    ['when connected', true, 0],
  ])('the close button %s tells the service %d times', async (_name, connected, told) => {
    const h = open({ poll: async () => status(connected ? 'connected' : 'waiting') });
    await at(1500);
    h.w.userClose();
    h.w.userClose();
    expect(h.closed()).toBe('user');
    expect(h.server.phoneInviteClose).toHaveBeenCalledTimes(told);
  });

  it('drops answers that arrive after the QR was left', async () => {
    let answer: (s: InviteStatus) => void = () => {};
    const h = open({ poll: () => new Promise((r) => (answer = r)) });
    await at(1500);
    h.w.leave('left');
    answer(status('connected'));
    await at(5000);
    expect(h.states.map((s) => s.kind)).toEqual(['closed']);
    expect(h.closed()).toBe('left');
    expect(h.server.phoneInviteClose).toHaveBeenCalledTimes(1);
  });
});
