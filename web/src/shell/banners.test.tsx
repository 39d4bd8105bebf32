// The banners over a context of their own: the connection, the local-session flag and the data
// stamps are given; what the cashier reads is one paragraph, the bold title running on into the
// text, with the title and text together as its tooltip.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import { applyLanguage, type Language } from '../i18n';
import { INITIAL_CONNECTION, type ConnectionStatus } from '../native/connection';
import { OfflineBanner } from './banners';

type Stamp = { fetchedAt: number; fromCache: boolean };

// 11:54 and 11:55 in the location's zone (UTC+5).
const AT_1154 = Date.parse('2026-12-18T06:54:00Z');
const AT_1155 = Date.parse('2026-12-18T06:55:00Z');
const STAMPS: Record<string, Stamp> = {
  floor: { fetchedAt: AT_1154, fromCache: true },
  orders: { fetchedAt: AT_1154 + 30_000, fromCache: true },
  menu: { fetchedAt: AT_1155, fromCache: true },
  availability: { fetchedAt: AT_1155, fromCache: false },
};

function banner(mode: ConnectionStatus['mode'], o: { localSession?: boolean; stamps?: Record<string, Stamp> } = {}) {
  const connection: ConnectionStatus = { ...INITIAL_CONNECTION, mode, online: mode !== 'offline' };
  const stamps = o.stamps ?? STAMPS;
  const app = {
    localSession: o.localSession ?? false,
    getConnection: () => connection,
    subscribeConnection: () => () => {},
    getStamps: () => stamps,
    subscribeStamps: () => () => {},
    timeZone: 'Asia/Almaty',
  } as unknown as AppContext;
  return render(
    <AppContextProvider value={app}>
      <OfflineBanner timings={{ staleFirstMs: 2000, staleEveryMs: 30_000 }} />
    </AppContextProvider>,
  );
}

// The banner's words as one reads them: its paragraphs, the bold start of each, and the tooltip.
function reading(testId: string) {
  const shown = screen.getByTestId(testId);
  const strip = shown.closest('[data-slot=alert]')!;
  return {
    paragraphs: [...strip.querySelectorAll('p')].map((p) => p.textContent),
    bold: shown.querySelector('strong')?.textContent ?? null,
    tooltip: shown.getAttribute('title'),
  };
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  act(() => applyLanguage('ru'));
});

describe('the offline banner', () => {
  it.each<[string, Language, ConnectionStatus['mode'], boolean, Record<string, Stamp> | undefined, string, string]>([
    [
      'offline, with data of every group',
      'ru',
      'offline',
      false,
      undefined,
      'Нет связи.',
      'Заказы, оплаты и чеки сохраняются на кассе и уйдут сами; из ботов и с сайта заказы не приходят. Данные: зал и заказы на 11:54 · меню на 11:55 · стоп-лист на 11:55.',
    ],
    [
      'offline in Kazakh',
      'kk',
      'offline',
      false,
      undefined,
      'Байланыс жоқ.',
      'Тапсырыс, төлем, чек кассада сақталып, кейін өзі жіберіледі; бот пен сайттан тапсырыс келмейді. Деректер: зал және тапсырыстар — 11:54 · мәзір — 11:55 · стоп-лист — 11:55.',
    ],
    [
      'offline without any data stamp',
      'ru',
      'offline',
      false,
      {},
      'Нет связи.',
      'Заказы, оплаты и чеки сохраняются на кассе и уйдут сами; из ботов и с сайта заказы не приходят. Данные с кассы.',
    ],
    ['back online during a local session', 'ru', 'online', true, { menu: STAMPS.menu! }, 'Связь вернулась — отправляем и обновляем данные.', 'Данные: меню на 11:55.'],
    ['sending', 'kk', 'syncing', false, {}, 'Байланыс қалпына келді — деректерді жіберіп, жаңартып жатырмыз.', 'Деректер кассадан.'],
  ])('%s: the title runs on into the text in one paragraph, both in the tooltip', (_, lang, mode, localSession, stamps, title, text) => {
    act(() => applyLanguage(lang));
    banner(mode, { localSession, stamps });
    expect(reading('offline-banner')).toEqual({ paragraphs: [`${title} ${text}`], bold: title, tooltip: `${title} ${text}` });
  });
});

describe('the stale-data banner', () => {
  it('online, after its first check: the title runs on into the old data in one paragraph, both in the tooltip', async () => {
    vi.useFakeTimers({ now: AT_1155 + 5 * 60_000 });
    banner('online');
    expect(screen.queryByTestId('stale-banner')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    // The stop list came from the server, so it is left out.
    const title = 'Показаны сохранённые данные, обновляем.';
    const text = 'Данные: зал и заказы на 11:54 · меню на 11:55.';
    expect(reading('stale-banner')).toEqual({ paragraphs: [`${title} ${text}`], bold: title, tooltip: `${title} ${text}` });
  });
});
