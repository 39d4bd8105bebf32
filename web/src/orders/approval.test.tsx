import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { HttpError, NetworkError } from '../native/net-errors';
import { ApprovalDialog, type ApprovalDeps } from './approval-dialog';
import { PASS_CLOSED, approvalErrorText, offlineCandidates, openedApprover, withApprover } from './approval';

describe('approval texts', () => {
  it.each([
    [new NetworkError('x'), 'Нет связи с сервером. Попробуйте ещё раз.'],
    [new HttpError('bad', 401, undefined, null), 'Неверный PIN. Попробуйте ещё раз.'],
    [new HttpError('x', 429, undefined, null), 'Слишком много неверных попыток — PIN временно заблокирован.'],
    [new HttpError('x', 429, 61, null), 'Слишком много неверных попыток — PIN временно заблокирован. Повторите через 2 мин.'],
    [new HttpError('', 403, undefined, null), 'У этого сотрудника нет права подтверждать это действие.'],
    [new HttpError('Нет права', 403, undefined, null), 'Нет права'],
    [new HttpError('Укажите заказ', 400, undefined, null), 'Укажите заказ'],
  ])('%s', (e, text) => {
    expect(approvalErrorText(e)).toBe(text);
  });
});

describe('offline candidates', () => {
  const pass = (membershipId: string, grants: unknown, expiresAt = 2000) => ({ membershipId, name: membershipId, expiresAt, grants }) as never;
  it('keeps unexpired colleagues holding the grant here', () => {
    const rows = [
      pass('me', { 'orders.refund': 'all' }),
      pass('old', { 'orders.refund': 'all' }, 1000),
      pass('other-place', { 'orders.refund': ['B'] }),
      pass('none', null),
      pass('here', { 'orders.refund': ['A'] }),
      pass('all', { 'orders.refund': 'all' }),
    ];
    expect(offlineCandidates(rows, { me: 'me', permission: 'orders.refund', locationId: 'A', now: 1500 }).map((c) => c.membershipId)).toEqual([
      'here',
      'all',
    ]);
  });
});

describe('the offline approver', () => {
  it('signs until the action is done, then is released once and refused', async () => {
    const calls = { passSign: vi.fn(async () => 'sig'), passRelease: vi.fn(async () => null) };
    const timers: (() => void)[] = [];
    const approver = openedApprover({ membershipId: 'b', name: 'Марат' }, { passId: 'p', handle: 'h' }, calls, {
      setTimer: (f) => timers.push(f),
      clearTimer: () => {},
    });
    await withApprover(approver, async () => {
      expect(await approver.key.sign('t')).toBe('sig');
    });
    expect(calls.passRelease).toHaveBeenCalledWith('h');
    await expect(approver.key.sign('t')).rejects.toThrow(PASS_CLOSED);
    timers[0]!();
    expect(calls.passRelease).toHaveBeenCalledTimes(1);
  });

  it('a failed action releases it too; the timer is the backstop', async () => {
    const calls = { passSign: vi.fn(async () => 'sig'), passRelease: vi.fn(async () => null) };
    const a = openedApprover({ membershipId: 'b', name: 'M' }, { passId: 'p', handle: 'h' }, calls);
    await expect(withApprover(a, async () => Promise.reject(new Error('no')))).rejects.toThrow('no');
    expect(calls.passRelease).toHaveBeenCalledTimes(1);
    vi.useFakeTimers();
    const b = openedApprover({ membershipId: 'b', name: 'M' }, { passId: 'p', handle: 'h2' }, calls);
    vi.advanceTimersByTime(300_000);
    vi.useRealTimers();
    await expect(b.key.sign('t')).rejects.toThrow(PASS_CLOSED);
  });
});

function deps(over: Partial<ApprovalDeps> = {}): ApprovalDeps {
  return {
    server: { approvers: vi.fn(async () => [{ membershipId: 'boss', name: 'Марат Сейтов' }]), approve: vi.fn() },
    queueing: () => false,
    me: 'me',
    locationId: 'A',
    passList: vi.fn(async () => []),
    passOpen: vi.fn(),
    passSign: vi.fn(async () => 's'),
    passRelease: vi.fn(async () => null),
    deviceId: async () => 'dev-1',
    ...over,
  };
}

const typePin = (digits: string) => {
  for (const d of digits) fireEvent.click(screen.getByRole('button', { name: d }));
};

describe('ApprovalDialog', () => {
  it('one candidate: the keypad at once, no other-person button; online body without order for shifts.open', async () => {
    const d = deps();
    (d.server!.approve as ReturnType<typeof vi.fn>).mockResolvedValue({ approvalId: 'ap', orderId: null });
    const onApproved = vi.fn();
    render(<ApprovalDialog permission="shifts.open" action="Открыть смену" onClose={() => {}} onApproved={onApproved} deps={d} />);
    await screen.findByLabelText('PIN-код: Марат Сейтов');
    expect(screen.queryByText('Другой сотрудник')).toBeNull();
    expect(screen.getByText(/Открыть смену: нужно право на открытие и закрытие смены\. Марат Сейтов, введите свой PIN\./)).toBeInTheDocument();
    typePin('123');
    fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' }));
    expect(d.server!.approve).not.toHaveBeenCalled();
    typePin('4');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' })));
    expect(d.server!.approve).toHaveBeenCalledWith({ membershipId: 'boss', pin: '1234', permission: 'shifts.open' });
    expect(onApproved).toHaveBeenCalledWith({ approvalId: 'ap', orderId: null });
  });

  it('a refused PIN shows the text and clears the PIN', async () => {
    const d = deps();
    (d.server!.approve as ReturnType<typeof vi.fn>).mockRejectedValue(new HttpError('x', 401, undefined, null));
    render(<ApprovalDialog permission="orders.refund" orderId="o1" action="Возврат" onClose={() => {}} onApproved={vi.fn()} deps={d} />);
    await screen.findByLabelText('PIN-код: Марат Сейтов');
    typePin('1234');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' })));
    expect(await screen.findByText('Неверный PIN. Попробуйте ещё раз.')).toBeInTheDocument();
    expect(d.server!.approve).toHaveBeenCalledWith(expect.objectContaining({ orderId: 'o1' }));
  });

  it("the error's room above the keypad is there before the error: the error fills it and nothing is added", async () => {
    const d = deps();
    (d.server!.approve as ReturnType<typeof vi.fn>).mockRejectedValue(new HttpError('x', 401, undefined, null));
    render(<ApprovalDialog permission="orders.refund" orderId="o1" action="Возврат" onClose={() => {}} onApproved={vi.fn()} deps={d} />);
    const keypad = await screen.findByLabelText('PIN-код: Марат Сейтов');
    const room = document.querySelector('[data-slot=approval-error]')!;
    const above = () => [...(keypad.closest('[data-slot=numpad]')?.parentElement?.children ?? [])];
    expect(room.textContent).toBe('');
    const before = above();
    expect(before.indexOf(room)).toBe(before.length - 2);
    typePin('1234');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' })));
    await screen.findByText('Неверный PIN. Попробуйте ещё раз.');
    expect(document.querySelector('[data-slot=approval-error]')).toBe(room);
    expect(room.textContent).toBe('Неверный PIN. Попробуйте ещё раз.');
    expect(above()).toEqual(before);
    expect(screen.getByRole('dialog').querySelectorAll('[data-slot=alert]')).toHaveLength(0);
  });

  it('offline: colleagues from the stored passes; a wrong PIN gives the attempts left', async () => {
    const d = deps({
      queueing: () => true,
      passList: vi.fn(async () => [
        { membershipId: 'boss', name: 'Марат', expiresAt: Date.now() + 60_000, grants: { 'orders.refund': 'all' } },
        { membershipId: 'anna', name: 'Анна', expiresAt: Date.now() + 60_000, grants: { 'orders.refund': ['A'] } },
      ]),
      passOpen: vi.fn(async () => ({ status: 'wrong', attemptsLeft: 4 })),
    });
    const onOffline = vi.fn();
    render(<ApprovalDialog permission="orders.refund" action="Возврат" onClose={() => {}} onApproved={vi.fn()} onOfflineApproved={onOffline} deps={d} />);
    fireEvent.click(await screen.findByText('Анна'));
    typePin('1111');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' })));
    expect(await screen.findByText('Неверный PIN. Осталось попыток: 4.')).toBeInTheDocument();
    expect(d.passOpen).toHaveBeenCalledWith('anna', '1111', 'dev-1');
    expect(onOffline).not.toHaveBeenCalled();
    expect(screen.getByText('Другой сотрудник')).toBeInTheDocument();
  });

  it('offline success hands over the opened pass as approver', async () => {
    const d = deps({
      queueing: () => true,
      passList: vi.fn(async () => [{ membershipId: 'boss', name: 'Марат', expiresAt: Date.now() + 60_000, grants: { 'orders.refund': 'all' } }]),
      passOpen: vi.fn(async () => ({ status: 'ok', passId: 'p-boss', handle: 'h-boss' })),
    });
    const onOffline = vi.fn();
    render(<ApprovalDialog permission="orders.refund" action="Возврат" onClose={() => {}} onApproved={vi.fn()} onOfflineApproved={onOffline} deps={d} />);
    await screen.findByLabelText('PIN-код: Марат');
    typePin('2468');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Подтвердить' })));
    await waitFor(() => expect(onOffline).toHaveBeenCalled());
    expect(onOffline.mock.calls[0]![0]).toMatchObject({ membershipId: 'boss', name: 'Марат', key: { passId: 'p-boss', handle: 'h-boss' } });
  });

  it('offline with nobody to confirm shows the offline warning', async () => {
    render(
      <ApprovalDialog permission="orders.refund" action="Возврат" onClose={() => {}} onApproved={vi.fn()} onOfflineApproved={vi.fn()} deps={deps({ queueing: () => true })} />,
    );
    expect(
      await screen.findByText('Без связи подтвердить может только сотрудник с этим правом, который уже входил на этой кассе со связью.'),
    ).toBeInTheDocument();
  });
});
