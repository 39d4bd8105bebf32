import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../i18n';
import { configurePageLog } from '../log';
import { netAnswer, nativeOver, shellDouble, type Script } from '../testing/shell-double';
import { requestCrash } from './crash';
import { Dialog, DialogContent, DialogTitle, showToast } from '../kit';
import { createQuitRequests } from './quit';
import { PageRoot } from './root';
import type { BootSnapshot } from '../native/boot-cache';

const SERVER = 'https://till.example';

function start(o: { paired?: boolean; counts?: { pending: number; errors: number }; scripts?: Record<string, Script>; boot?: BootSnapshot } = {}) {
  const double = shellDouble({
    config_get: { answer: { language: 'ru', serverUrl: o.paired ? SERVER : null, autostartOffered: true } },
    device_status: { answer: { paired: o.paired ?? false, server: o.paired ? SERVER : null, key: null, revoked: null } },
    lite_state: { answer: { on: false, mode: 'auto', reason: null } },
    sync_state: {
      answer: {
        active: true,
        connection: { lastContactAt: null, online: false, lastError: null, mode: 'online', offlineSince: null, pending: 0, oldestPendingAt: null },
        counts: { pending: o.counts?.pending ?? 0, oldestPendingAt: null, errors: o.counts?.errors ?? 0, issues: 0 },
        error: null,
        streamOpen: false,
      },
    },
    ...o.scripts,
  });
  const api = nativeOver(double);
  if (o.boot) api.bootCache.store(o.boot);
  const quit = createQuitRequests();
  const view = render(<PageRoot api={api} insideApp snapshot={null} quitRequests={quit} />);
  return { double, quit, view };
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

// A paired till whose server lists one member, Айгуль (m1), and logs her in after `delayMs`.
const SESSION = {
  sessionToken: 'stok-1',
  expiresAt: '2030-01-01T00:00:00.000Z',
  user: { id: 'u1', name: 'Айгуль' },
  organization: { id: 'org', name: 'Кафе', slug: 'cafe' },
  membershipId: 'm1',
  locationId: 'L1',
  grants: {},
};
const loginScripts = (delayMs: number): Record<string, Script> => ({
  pass_list: { answer: [] },
  net_request: (a) => {
    const req = a.request as { method: string; path: string };
    if (req.path.startsWith('/device-auth/staff')) return netAnswer(200, { staff: [{ membershipId: 'm1', name: 'Айгуль', photoUrl: null }] });
    if (req.path === '/device-auth/login') return new Promise((r) => setTimeout(() => r(netAnswer(200, SESSION)), delayMs));
    return netAnswer(404, { message: 'not here' });
  },
});

afterEach(() => {
  cleanup();
  applyLanguage('ru');
});

describe('page root', () => {
  it('a quit request made before the root mounted opens the dialog once it is there', async () => {
    const quit = createQuitRequests();
    quit.request();
    const double = shellDouble({ config_get: { answer: { language: 'ru' } } });
    render(<PageRoot api={nativeOver(double)} insideApp snapshot={null} quitRequests={quit} />);
    expect(await screen.findByText('Выйти из приложения?')).toBeInTheDocument();
  });

  it.each([
    [1, 0, 'операция'],
    [2, 1, 'операции'],
    [11, 0, 'операций'],
  ])('with %i waiting and %i refused the quit notice counts them as "%s"', async (pending, errors, word) => {
    const t = start({ counts: { pending, errors } });
    await settle();
    act(() => t.quit.request());
    const notice = await screen.findByTestId('quit-unsent');
    expect(notice.textContent).toContain(`${pending + errors} ${word}`);
  });

  it('"Выйти" asks the program to quit; "Остаться" closes the dialog', async () => {
    const t = start();
    await settle();
    act(() => t.quit.request());
    expect(screen.queryByTestId('quit-unsent')).toBeNull();
    fireEvent.click(await screen.findByRole('button', { name: 'Выйти' }));
    // The table drafts are written first.
    await waitFor(() => expect(t.double.names()).toContain('app_quit'));
    fireEvent.click(screen.getByRole('button', { name: 'Остаться' }));
    await settle();
    expect(screen.queryByText('Выйти из приложения?')).toBeNull();
  });

  it('a screen crash is logged and shows the crash view; the quit dialog still opens; restart remounts', async () => {
    const lines: string[] = [];
    configurePageLog({ sink: (level, source, message) => void lines.push(`${level} ${source}: ${message}`) });
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = start();
    await screen.findByText('Подключение кассы');
    act(() => requestCrash('boom'));
    expect(await screen.findByText('Что-то пошло не так')).toBeInTheDocument();
    expect(lines.some((l) => l.startsWith('error screen: the screen crashed: Error: boom'))).toBe(true);
    expect(lines.find((l) => l.includes('crashed'))).toMatch(/where/);
    act(() => t.quit.request());
    expect(await screen.findByText('Выйти из приложения?')).toBeInTheDocument();
    act(() => t.quit.close());
    fireEvent.click(screen.getByTestId('crash-restart'));
    expect(await screen.findByText('Подключение кассы')).toBeInTheDocument();
    spy.mockRestore();
    configurePageLog({});
  });

  it('shows the window once, after the first screen past the boot wait', async () => {
    const t = start();
    await screen.findByText('Подключение кассы');
    await settle();
    expect(t.double.names().filter((n) => n === 'window_show')).toHaveLength(1);
  });

  it('a paired till opens its window on the login tiles, not on the spinner before them', async () => {
    let answer: (v: unknown) => void = () => {};
    const t = start({
      paired: true,
      scripts: {
        pass_list: { answer: [] },
        net_request: (a) => {
          const req = a.request as { path: string };
          if (req.path.startsWith('/device-auth/staff'))
            return new Promise((r) => (answer = () => r(netAnswer(200, { staff: [{ membershipId: 'm1', name: 'Айгуль', photoUrl: null }] }))));
          return netAnswer(404, { message: 'not here' });
        },
      },
    });
    const shows = () => t.double.names().filter((n) => n === 'window_show').length;
    expect(await screen.findByText('Кто работает?')).toBeInTheDocument();
    await settle();
    expect(shows()).toBe(0);
    act(() => answer(null));
    expect(await screen.findByRole('button', { name: /Айгуль/ })).toBeInTheDocument();
    await settle();
    expect(shows()).toBe(1);
  });

  it('a staff list that does not come opens the window on the spinner after a short wait', async () => {
    const t = start({ paired: true, scripts: { pass_list: { answer: [] }, net_request: () => new Promise(() => {}) } });
    expect(await screen.findByText('Кто работает?')).toBeInTheDocument();
    await waitFor(() => expect(t.double.names()).toContain('window_show'), { timeout: 5000 });
    expect(t.double.names().filter((n) => n === 'window_show')).toHaveLength(1);
  });

  it('the language switch changes every text at once and saves the language', async () => {
    let saved: Record<string, unknown> = { language: 'ru', serverUrl: SERVER, autostartOffered: true };
    start({
      paired: true,
      scripts: {
        config_get: () => saved,
        config_set: (a) => {
          saved = a.config as Record<string, unknown>;
          return null;
        },
        pass_list: { answer: [] },
        net_request: { fail: { kind: 'connect', message: 'down' } },
      },
    });
    expect(await screen.findByText('Кто работает?')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('language-kk'));
    expect(await screen.findByText('Кім жұмыста?')).toBeInTheDocument();
    expect(document.documentElement.lang).toBe('kk');
    expect(screen.getByTestId('language-kk').getAttribute('aria-pressed')).toBe('true');
    await settle();
    expect(saved.language).toBe('kk');
  });

  it('six digits and a quick Enter log in once, and the main shell follows', async () => {
    const t = start({
      paired: true,
      scripts: loginScripts(5),
    });
    fireEvent.click(await screen.findByRole('button', { name: /Айгуль/ }));
    for (const d of '735194') fireEvent.keyDown(window, { key: d });
    await act(() => new Promise((r) => setTimeout(r, 6)));
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(await screen.findByTestId('lock')).toBeInTheDocument();
    await settle();
    const logins = t.double.calls.filter((c) => c.name === 'net_request' && (c.args.request as { path: string }).path === '/device-auth/login');
    expect(logins).toHaveLength(1);
  });

  it('toasts stand at the top centre before login and in the main shell\'s top bar after it, never in both', async () => {
    start({
      paired: true,
      scripts: loginScripts(0),
    });
    const placed = () => [...document.querySelectorAll('[data-slot=toast]')].map((e) => e.getAttribute('data-position'));
    fireEvent.click(await screen.findByRole('button', { name: /Айгуль/ }));
    act(() => void showToast({ title: 'до входа' }));
    await waitFor(() => expect(placed()).toEqual(['top-center']));
    for (const d of '735194') fireEvent.keyDown(window, { key: d });
    fireEvent.keyDown(window, { key: 'Enter' });
    await screen.findByTestId('lock', {}, { timeout: 5000 });
    act(() => void showToast({ title: 'после входа' }));
    await waitFor(() => expect(placed()).toEqual(['header']));
    expect(screen.getByText('после входа').closest('header')).not.toBeNull();
    // A dialog's shade dims the bar: the newest toast stands above the shade, and goes back to the
    // bar when the dialog closes.
    const dialog = (open: boolean) => (
      <Dialog open={open}>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>X-отчёт</DialogTitle>
        </DialogContent>
      </Dialog>
    );
    const over = render(dialog(true));
    act(() => void showToast({ title: 'X-отчёт', description: 'Отчёт печатается.' }));
    await waitFor(() => expect(placed()).toEqual(['top-center']));
    expect(screen.getByText('Отчёт печатается.').closest('header')).toBeNull();
    over.rerender(dialog(false));
    await waitFor(() => expect(placed()).toEqual(['header']));
  }, 15_000);

  it('under StrictMode one listener per native event, and none after unmount', async () => {
    const double = shellDouble({
      config_get: { answer: { language: 'ru', serverUrl: SERVER, autostartOffered: true } },
      device_status: { answer: { paired: true, server: SERVER, key: null, revoked: null } },
      pass_list: { answer: [] },
      net_request: { fail: { kind: 'connect', message: 'down' } },
    });
    const view = render(
      <StrictMode>
        <PageRoot api={nativeOver(double)} insideApp snapshot={null} quitRequests={createQuitRequests()} />
      </StrictMode>,
    );
    await screen.findByText('Кто работает?');
    await settle();
    const events = ['sync:state', 'sync:applied', 'print:printer', 'print:job'];
    expect(events.map((e) => double.listenerCount(e))).toEqual([1, 1, 1, 1]);
    view.unmount();
    await settle();
    expect(events.map((e) => double.listenerCount(e))).toEqual([0, 0, 0, 0]);
  });
});

describe('login tiles from the till\'s stored staff list', () => {
  const stored = [
    { membershipId: 'm1', name: 'Айгуль', photoUrl: null },
    { membershipId: 'm2', name: 'Бауыржан', photoUrl: null },
  ];
  const tiles = () => screen.queryAllByTestId(/^tile-/).map((b) => b.getAttribute('data-testid'));

  // The staff list requests are held until the test settles them; other requests go unanswered.
  function pairedWithStoredList() {
    let settleList: { resolve: (v: unknown) => void; reject: (e: unknown) => void } = { resolve: () => {}, reject: () => {} };
    const held = new Promise((resolve, reject) => (settleList = { resolve, reject }));
    const t = start({
      paired: true,
      scripts: {
        pass_list: { answer: [] },
        ldb_ref_get: (a) => (a.kind === 'staff' ? { payload: stored, fetchedAt: Date.now() - 3_600_000 } : null),
        net_request: (a) => {
          const req = a.request as { path: string };
          if (req.path === '/device-auth/staff') return held;
          return new Promise(() => {});
        },
      },
    });
    return { ...t, settleList };
  }

  it('shows the stored tiles while the server has not answered, then the changed list it answers', async () => {
    const t = pairedWithStoredList();
    await screen.findByTestId('tile-m2');
    expect(tiles()).toEqual(['tile-m1', 'tile-m2']);
    await waitFor(() => expect(t.double.names()).toContain('window_show'));
    const changed = [
      { membershipId: 'm1', name: 'Айгуль', photoUrl: null },
      { membershipId: 'm3', name: 'Данияр', photoUrl: null },
    ];
    await act(async () => t.settleList.resolve(netAnswer(200, { staff: changed })));
    await screen.findByTestId('tile-m3');
    expect(tiles()).toEqual(['tile-m1', 'tile-m3']);
    expect(screen.getByTestId('tile-m3').textContent).toContain('Данияр');
  });

  it.each([
    ['cannot be reached', (t: ReturnType<typeof pairedWithStoredList>) => t.settleList.reject({ kind: 'connect', message: 'down' })],
    ['answers an error', (t: ReturnType<typeof pairedWithStoredList>) => t.settleList.resolve(netAnswer(500, { message: 'boom' }))],
  ])('keeps the stored tiles when the server %s', async (_case, outcome) => {
    const t = pairedWithStoredList();
    await screen.findByTestId('tile-m2');
    await act(async () => outcome(t));
    await settle();
    expect(screen.getByTestId('tile-m1').textContent).toContain('Айгуль');
    expect(screen.getByTestId('tile-m2').textContent).toContain('Бауыржан');
  });
});

describe('login tiles from the boot snapshot', () => {
  const stored = [
    { membershipId: 'm1', name: 'Айгуль', photoUrl: null },
    { membershipId: 'm2', name: 'Бауыржан', photoUrl: null },
  ];
  const boot = (refs: BootSnapshot['refs']): BootSnapshot => ({
    startedAt: Date.now(),
    readMs: 1,
    config: null,
    refs,
    meta: {},
    passes: [],
    photoKeys: [],
    lite: { on: false, mode: 'auto', reason: null },
    system: null,
    device: null,
  });

  // Whether the login screen ever showed its spinner, watched from before the first render.
  function watchSpinner() {
    let seen = false;
    const look = () => {
      if (document.querySelector('[data-screen="login"] [data-slot="spinner"]')) seen = true;
    };
    const observer = new MutationObserver(look);
    observer.observe(document.body, { childList: true, subtree: true });
    return {
      seen: () => {
        look();
        observer.disconnect();
        return seen;
      },
    };
  }

  it.each([
    ['holds the stored staff list: the first render has the tiles', { staff: { payload: stored, fetchedAt: 1 } }, false],
    ['holds no staff list: the tiles wait for the list, behind a spinner', {}, true],
  ])('a boot snapshot that %s', async (_case, refs, spinner) => {
    const spinnerWatch = watchSpinner();
    start({
      paired: true,
      boot: boot(refs),
      scripts: {
        pass_list: { answer: [] },
        ldb_ref_get: (a) => (a.kind === 'staff' ? { payload: stored, fetchedAt: 1 } : null),
        // The server never answers: the tiles come from the till's own copy either way.
        net_request: () => new Promise(() => {}),
      },
    });
    await screen.findByTestId('tile-m2');
    expect(screen.queryAllByTestId(/^tile-/).map((b) => b.getAttribute('data-testid'))).toEqual(['tile-m1', 'tile-m2']);
    expect(spinnerWatch.seen()).toBe(spinner);
  });
});
