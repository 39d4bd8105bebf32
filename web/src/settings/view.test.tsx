// The settings screen over the page root and a scripted shell: the device gate, saves that fail,
// the printer dialog's checks, a test print while a save is in flight, the stub's port, the send
// queue's rows and the last server answer's time. The screen is found by its texts and accessible names.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { clockIn } from '../app/clock';
import { currentLanguage } from '../i18n';
import { useApp } from '../app/provider';
import { toasts } from '../kit';
import { activeSync, fakeClock, offlineMeta, run, session, settingsFile, start, tick, type Options } from '../testing/app-root';
import { SettingsView } from './view';

fakeClock();

function OnMain() {
  const { phase } = useApp();
  return phase === 'main' ? <SettingsView /> : null;
}

// The settings screen of a member holding `grants`, over a settings file in memory.
async function settingsOf(grants: Record<string, unknown>, o: Options & { file?: Record<string, unknown> } = {}) {
  const file = settingsFile({ language: 'ru', serverUrl: 'https://till.example', printers: [], autostartOffered: true, ...o.file });
  const t = start({ ...o, scripts: { ...file.scripts, ...o.scripts }, children: <OnMain /> });
  await tick();
  act(() => t.app.startSession({ ...session, grants: grants as Record<string, string[] | "all"> }));
  await tick();
  return { t, file };
}

const panels = () => screen.getAllByRole('region').map((r) => within(r).getByRole('heading', { level: 2 }).textContent);
const panel = (title: string) => screen.getByRole('region', { name: title });
const lastToast = () => toasts.list().at(-1);

describe('the device gate', () => {
  it('a member without devices.manage sees eleven panels, the gate in place of the equipment, a full-screen switch for the manager', async () => {
    await settingsOf({ 'orders.pay': 'all' });
    expect(panels()).toEqual([
      'Язык интерфейса',
      'Синхронизация',
      'Оборудование и касса',
      'Связь',
      'Работа без связи',
      'Меню на кассе',
      'Плитки столов',
      'Лёгкий режим',
      'Экран',
      'Журнал',
      'Касса',
    ]);
    const screenPanel = panel('Экран');
    expect(within(screenPanel).getByText('Меняет менеджер')).toBeInTheDocument();
    expect(within(screenPanel).getByRole('switch', { name: 'На весь экран' })).toBeDisabled();
  });

  it('the grant here opens all fifteen', async () => {
    await settingsOf({ 'devices.manage': ['L1'] });
    expect(panels()).toEqual([
      'Язык интерфейса',
      'Синхронизация',
      'Принтеры',
      'Чеки гостю',
      'Блокировка',
      'Принтер-заглушка для проверки',
      'Связь',
      'Работа без связи',
      'Меню на кассе',
      'Плитки столов',
      'Лёгкий режим',
      'Экран',
      'Автозапуск',
      'Журнал',
      'Касса',
    ]);
    expect(within(panel('Экран')).getByRole('switch', { name: 'На весь экран' })).toBeEnabled();
  });

  it('an offline approval opens the equipment and closes the manager pass at once', async () => {
    const expiresAt = Date.now() + 86_400_000;
    const { t } = await settingsOf(
      {},
      {
        meta: offlineMeta,
        scripts: {
          pass_open: (a) =>
            a.membershipId === 'm1'
              ? { status: 'ok', handle: 'h'.repeat(32), passId: 'p1', name: 'Айгуль', grants: {}, expiresAt }
              : { status: 'ok', handle: 'manager-handle', passId: 'p2', name: 'Менеджер', grants: {}, expiresAt },
          pass_list: {
            answer: [
              { membershipId: 'm1', name: 'Айгуль', grants: {}, expiresAt, lockedUntil: null },
              { membershipId: 'm2', name: 'Менеджер', grants: { 'devices.manage': 'all' }, expiresAt, lockedUntil: null },
            ],
          },
        },
      },
    );
    // An offline session: the till queues its writes, so the approval opens a stored pass.
    act(() => t.app.endSession());
    await run(() => t.app.loginOffline('m1', '1111'));
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Открыть с PIN менеджера' }));
    await tick();
    const dialog = screen.getByRole('dialog');
    for (const d of '4242') fireEvent.click(within(dialog).getByRole('button', { name: d }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Подтвердить' }));
    await tick();
    expect(t.double.calls.filter((c) => c.name === 'pass_open').at(-1)?.args).toMatchObject({ membershipId: 'm2', pin: '4242' });
    // Released now, not five minutes later.
    expect(t.double.calls.some((c) => c.name === 'pass_release' && c.args.handle === 'manager-handle')).toBe(true);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(panels()).toContain('Принтеры');
    expect(panels()).toContain('Автозапуск');
  });
});

describe('saves that fail', () => {
  const failing = 'Не удалось сохранить настройки: Is a directory';

  it('a choice that is not saved shows the native text and the saved choice again; so does the language switch', async () => {
    await settingsOf({}, { scripts: { config_set: { fail: failing } } });
    const menu = panel('Меню на кассе');
    fireEvent.click(within(menu).getByRole('radio', { name: /С фото/ }));
    await tick();
    expect(lastToast()).toMatchObject({ tone: 'danger', title: failing });
    expect(within(menu).getByRole('radio', { name: /Компактно/ })).toBeChecked();

    toasts.close(lastToast()!.id);
    fireEvent.click(within(panel('Язык интерфейса')).getByRole('button', { name: /Қаз/ }));
    await tick();
    expect(lastToast()).toMatchObject({ tone: 'danger', title: failing });
    expect(currentLanguage()).toBe('ru');
  });

  it('the printer dialog stays open with the edit when its save fails', async () => {
    const { t } = await settingsOf({ 'devices.manage': 'all' }, { scripts: { config_set: { fail: failing } } });
    fireEvent.click(screen.getByRole('button', { name: 'Добавить принтер' }));
    const dialog = screen.getByRole('dialog', { name: 'Принтер' });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'IP-адрес' }), { target: { value: ' 192.168.1.50 ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Сохранить' }));
    await tick();
    expect(lastToast()).toMatchObject({ tone: 'danger', title: failing });
    expect(within(screen.getByRole('dialog', { name: 'Принтер' })).getByRole('textbox', { name: 'IP-адрес' })).toHaveValue('192.168.1.50');
    expect(t.app.config.printers).toEqual([]);
  });
});

describe('the printer dialog', () => {
  it('refuses invalid fields: nothing saved or printed, every error shown', async () => {
    const { t } = await settingsOf({ 'devices.manage': 'all' });
    fireEvent.click(screen.getByRole('button', { name: 'Добавить принтер' }));
    const dialog = screen.getByRole('dialog', { name: 'Принтер' });
    const field = (name: string) => within(dialog).getByRole('textbox', { name });
    fireEvent.change(field('Название'), { target: { value: '   ' } });
    // The port keeps only digits: letters add nothing, a cleared field reads 0.
    fireEvent.change(field('Порт'), { target: { value: '91a0' } });
    expect(field('Порт')).toHaveValue('910');
    fireEvent.change(field('Порт'), { target: { value: '' } });
    expect(field('Порт')).toHaveValue('0');
    fireEvent.change(field('Номер таблицы кодировки (ESC t n)'), { target: { value: '256' } });
    // Nothing shows before a field is left or an action is tried.
    expect(within(dialog).queryByText('Порт от 1 до 65535')).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Пробная печать' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Сохранить' }));
    await tick();
    for (const error of ['Введите название', 'Введите IP-адрес принтера, например 192.168.1.50', 'Порт от 1 до 65535', 'Число от 0 до 255']) {
      expect(within(dialog).getByText(error)).toBeInTheDocument();
    }
    expect(t.double.names()).not.toContain('print_test');
    expect(t.double.names()).not.toContain('config_set');
  });

  it('a USB printer: the dialog sends staff to the system\'s printer settings, in both languages', async () => {
    const { t } = await settingsOf({ 'devices.manage': 'all' });
    fireEvent.click(screen.getByRole('button', { name: 'Добавить принтер' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Принтер' })).getByRole('radio', { name: 'USB / системный' }));
    expect(screen.getByRole('dialog', { name: 'Принтер' })).toHaveAccessibleDescription(
      'Принтер по USB сначала устанавливают в системе (драйвер производителя или настройки принтеров системы — CUPS), потом выбирают здесь.',
    );
    await act(() => t.app.setLanguage('kk'));
    expect(screen.getByRole('dialog')).toHaveAccessibleDescription(
      'USB принтерді алдымен жүйеге орнатады (өндіруші драйвері немесе жүйенің принтер баптаулары — CUPS), содан кейін осында таңдайды.',
    );
  });

  it('saves a network printer trimmed, with an empty table as none, and shows its row', async () => {
    const { file } = await settingsOf({ 'devices.manage': 'all' });
    fireEvent.click(screen.getByRole('button', { name: 'Добавить принтер' }));
    const dialog = screen.getByRole('dialog', { name: 'Принтер' });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Название' }), { target: { value: '  Бар  ' } });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'IP-адрес' }), { target: { value: '10.0.0.9' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Сохранить' }));
    await tick();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect((file.saved.printers as unknown[])[0]).toMatchObject({ name: 'Бар', host: '10.0.0.9', port: 9100, codepageTable: null, connection: 'network' });
    expect(within(panel('Принтеры')).getByText('10.0.0.9:9100 · CP866 (таблица 17) · 80 мм · с отрезкой')).toBeInTheDocument();
  });

  it('a test from the list waits for the save in flight and prints the printer as the file holds it', async () => {
    const printer = { id: 'p1', name: 'Кухня', host: '10.0.0.1', port: 9100 };
    const prints: unknown[] = [];
    const { t, file } = await settingsOf(
      { 'devices.manage': 'all' },
      {
        file: { printers: [printer] },
        scripts: {
          print_test: (a) => {
            prints.push(['test', (a.printer as { host: string }).host]);
            return null;
          },
          print_document: (a) => {
            prints.push(['sample', a.printerId, (a.lines as string[])[0]?.trim()]);
            return null;
          },
        },
      },
    );
    const saving = { done: () => {} };
    t.double.script('config_set', (a) => new Promise((r) => (saving.done = () => r((file.saved = a.config as Record<string, unknown>) && null))));
    // The host changes; its save is still on its way when the test is pressed.
    void t.app.updateConfig((c) => ({ ...c, printers: [{ ...c.printers[0]!, host: '10.0.0.2' }] }));
    await tick();
    fireEvent.click(within(panel('Принтеры')).getByRole('button', { name: 'Пробная печать' }));
    await tick();
    expect(prints).toEqual([]);
    saving.done();
    await tick();
    expect(prints).toEqual([
      ['test', '10.0.0.2'],
      ['sample', 'p1', '*** ОБРАЗЕЦ ***'],
    ]);
    expect(lastToast()).toMatchObject({ tone: 'success', title: '«Кухня»: пробная страница отправлена' });
    expect(within(panel('Принтеры')).getByText('Печатает')).toBeInTheDocument();
  });
});

describe('guest receipts', () => {
  const printers = [
    { id: 'p1', name: 'Кухня', host: '10.0.0.1', port: 9100 },
    { id: 'p2', name: 'Бар', host: '10.0.0.2', port: 9101 },
  ];
  it.each([
    ['the chosen printer', 'p2', 'Бар · 10.0.0.2:9101'],
    ['none chosen: the first', null, 'Кухня · 10.0.0.1:9100'],
    ['the chosen one deleted: the first', 'gone', 'Кухня · 10.0.0.1:9100'],
  ])('the select shows the printer receipts go to: %s', async (_, printerId, shown) => {
    await settingsOf({ 'devices.manage': 'all' }, { file: { printers, receipts: { autoPrint: true, printerId } } });
    expect(within(panel('Чеки гостю')).getByRole('combobox')).toHaveTextContent(shown);
  });

  it('without printers asks for one first', async () => {
    await settingsOf({ 'devices.manage': 'all' });
    expect(within(panel('Чеки гостю')).getByText('Сначала добавьте принтер — чеки печатаются на нём.')).toBeInTheDocument();
    expect(within(panel('Чеки гостю')).queryByRole('combobox')).toBeNull();
  });
});

describe('the stub printer', () => {
  it('a port outside 1 to 65535 starts nothing and saves nothing', async () => {
    const { t } = await settingsOf({ 'devices.manage': 'all' });
    const stub = panel('Принтер-заглушка для проверки');
    fireEvent.change(within(stub).getByRole('textbox', { name: 'Порт' }), { target: { value: '70000' } });
    fireEvent.click(within(stub).getByRole('switch'));
    await tick();
    expect(within(stub).getByText('Порт от 1 до 65535')).toBeInTheDocument();
    expect(t.double.names()).not.toContain('stub_start');
    expect(t.double.names()).not.toContain('config_set');
  });

  it('the port is locked while the stub runs, and free again once it stops', async () => {
    let running = false;
    const status = () => ({ running, port: running ? 9300 : null });
    await settingsOf(
      { 'devices.manage': 'all' },
      {
        scripts: {
          stub_status: () => status(),
          stub_receipts: { answer: [] },
          stub_start: () => {
            running = true;
            return status();
          },
          stub_stop: () => {
            running = false;
            return status();
          },
        },
      },
    );
    const stub = panel('Принтер-заглушка для проверки');
    const port = () => within(stub).getByRole('textbox', { name: 'Порт' });
    expect(port()).toBeEnabled();
    fireEvent.change(port(), { target: { value: '9300' } });
    fireEvent.click(within(stub).getByRole('switch'));
    await tick();
    expect(within(stub).getByText('Работает на 127.0.0.1:9300')).toBeInTheDocument();
    expect(port()).toBeDisabled();
    fireEvent.click(within(stub).getByRole('switch'));
    await tick();
    expect(port()).toBeEnabled();
  });
});

describe('the stub printer\'s receipts', () => {
  const receipt = (id: number, line: string) => ({ id, receivedAt: Date.UTC(2026, 2, 1, 9, 30, id), lines: [line], cut: true, bytes: 40 });
  // A receipt printed as the screen opens: the stub's list is read while it arrives, and the list
  // read may hold it or not.
  it.each([
    ['not in the list read', [receipt(1, 'Чек 1')]],
    ['already in the list read', [receipt(2, 'Чек 2'), receipt(1, 'Чек 1')]],
  ])('a receipt heard while the list is read is shown once (%s)', async (_, read) => {
    let answer = () => {};
    const { t } = await settingsOf(
      { 'devices.manage': 'all' },
      { scripts: { stub_receipts: () => new Promise((resolve) => (answer = () => resolve(read))) } },
    );
    act(() => t.double.emit('stub-printer:receipt', receipt(2, 'Чек 2')));
    answer();
    await tick();
    const stub = panel('Принтер-заглушка для проверки');
    expect(within(stub).getByText('Полученные чеки (2)')).toBeInTheDocument();
    expect(within(stub).getAllByText(/^Чек \d$/).map((e) => e.textContent)).toEqual(['Чек 2', 'Чек 1']);
  });
});

describe('the send queue', () => {
  const row = (seq: number, state: string, extra: Record<string, unknown> = {}) => ({
    seq,
    opId: `op-${seq}`,
    kind: 'payment.record',
    state,
    payload: { amount: 150000, method: 'card' },
    display: { orderNumber: 3001 + seq, staffName: 'Айгуль' },
    clientTime: Date.UTC(2026, 2, 1, 9, 30),
    lastError: null,
    ...extra,
  });
  const lists: Record<string, unknown[]> = {
    unsent: [row(1, 'pending'), row(2, 'pending'), row(3, 'sending')],
    errors: [row(4, 'blocked', { lastError: 'Ждёт: сервер не принял операцию № 3' })],
    issues: [row(5, 'issues'), row(6, 'issues', { lastError: 'Деньги ждут решения владельца', display: { orderNumber: 7, approverName: 'Менеджер' } })],
  };

  async function queue() {
    const r = await settingsOf(
      {},
      {
        scripts: {
          sync_state: {
            answer: {
              active: true,
              connection: { mode: 'online', online: true, pending: 3, oldestPendingAt: 1, lastContactAt: 1, lastError: null, offlineSince: null },
              counts: { pending: 3, oldestPendingAt: 1, errors: 1, issues: 2 },
              error: null,
              streamOpen: true,
            },
          },
          outbox_list: (a) => lists[String(a.tab)] ?? [],
          outbox_issues: (a) =>
            (a.opIds as string[]).includes('op-5')
              ? [
                  { opId: 'op-5', code: 'price_changed', message: '', details: null, createdAt: 1 },
                  { opId: 'op-5', code: 'brand_new', message: 'Новая проверка сервера', details: null, createdAt: 2 },
                ]
              : [],
        },
      },
    );
    return r;
  }

  it('counts on the tabs, a blocked row with its error and both actions, issues and held rows', async () => {
    const { t } = await queue();
    const tabs = within(panel('Синхронизация')).getByRole('tablist', { name: 'Очередь' });
    expect(within(tabs).getAllByRole('tab').map((tab) => tab.textContent)).toEqual(['Не отправлено, 3', 'Ошибки, 1', 'Расхождения, 2', 'Отправлено']);
    expect(within(panel('Синхронизация')).getAllByText('ждёт отправки')).toHaveLength(2);
    expect(within(panel('Синхронизация')).getByText('отправляется')).toBeInTheDocument();

    fireEvent.mouseDown(within(tabs).getByRole('tab', { name: /Ошибки/ }));
    await tick();
    const sync = panel('Синхронизация');
    expect(within(sync).getByText('ждёт исправления')).toBeInTheDocument();
    expect(within(sync).getByText('Ждёт: сервер не принял операцию № 3')).toHaveClass('text-fg-danger');
    fireEvent.click(within(sync).getByRole('button', { name: 'Повторить' }));
    await tick();
    expect(t.double.calls.find((c) => c.name === 'outbox_retry')?.args).toEqual({ seqs: [4] });
    expect(t.double.names()).toContain('sync_wake');
    fireEvent.click(within(sync).getByRole('button', { name: 'Убрать из очереди' }));
    await tick();
    expect(t.double.calls.find((c) => c.name === 'outbox_dismiss')?.args).toEqual({ seq: 4 });

    fireEvent.mouseDown(within(tabs).getByRole('tab', { name: /Расхождения/ }));
    await tick();
    expect(within(sync).getByText('принято с расхождениями')).toBeInTheDocument();
    expect(within(sync).getByText('Цена отличалась от сервера')).toBeInTheDocument();
    expect(within(sync).getByText('Новая проверка сервера')).toBeInTheDocument();
    expect(within(sync).getByText('ждёт решения владельца')).toBeInTheDocument();
    expect(within(sync).getByText('Деньги ждут решения владельца')).toHaveClass('text-fg-warning');
    expect(within(sync).getByText(/подтвердил Менеджер/)).toBeInTheDocument();
    expect(within(sync).queryByRole('button', { name: 'Повторить' })).toBeNull();
  });
});

describe('the connection section', () => {
  const lastAnswer = () => {
    const label = within(panel('Связь')).getByText('Последний ответ сервера');
    return label.nextElementSibling?.textContent;
  };
  const at = (minutes: number) => Date.UTC(2026, 2, 1, 10, minutes);
  const nativeState = (lastContactAt: number) => ({ ...activeSync('online', true), connection: { ...activeSync('online').connection, lastContactAt } });

  // [case, scripts, how the till hears from the server at a given time]
  const cases: Array<[string, Options['scripts'], (t: Awaited<ReturnType<typeof settingsOf>>['t'], when: number) => Promise<void>]> = [
    [
      'the native sync reports each answer',
      { sync_state: { answer: nativeState(at(0)) } },
      async (t, when) => {
        act(() => t.double.emit('sync:state', nativeState(when)));
      },
    ],
    [
      "the window's own requests are answered",
      {},
      async (t) => {
        // Any answer counts, a refusal too.
        await run(() => t.app.api!.deviceMe().catch(() => null));
      },
    ],
  ];

  it.each(cases)('shows the time of the last answer while the till stays online: %s', async (_, scripts, answer) => {
    const { t } = await settingsOf({}, { scripts });
    await answer(t, at(0));
    await tick();
    expect(within(panel('Связь')).getByText('На связи')).toBeInTheDocument();
    expect(lastAnswer()).toBe(clockIn(null).time(at(0)));
    for (const minutes of [7, 22]) {
      vi.setSystemTime(at(minutes));
      await answer(t, at(minutes));
      await tick();
      expect(lastAnswer()).toBe(clockIn(null).time(at(minutes)));
    }
  });
});
