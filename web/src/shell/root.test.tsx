import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createNativeApi } from '../native/api';
import { BootSnapshotCache, type BootSnapshot } from '../native/boot-cache';
import { BrowserFallback } from '../native/fallback';
import type { TillShell } from '../native/shell';
import { Root } from './root';

function harness(language: string) {
  const handlers = new Map<string, (p: unknown) => void>();
  const invoke = vi.fn((name: string) =>
    Promise.resolve(name === 'config_get' ? { language } : null),
  );
  const shell: TillShell = {
    invoke,
    invokeRaw: () => Promise.resolve([]),
    listen: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    channel: () => '__CHANNEL__:1',
  };
  const api = createNativeApi({
    insideApp: true,
    shell,
    fallback: new BrowserFallback(),
    cache: new BootSnapshotCache(),
  });
  return { api, invoke, handlers };
}

const snapshot = { config: { language: 'kk' } } as unknown as BootSnapshot;

describe('Root', () => {
  it('speaks the configured language from the first render', async () => {
    const { api } = harness('kk');
    render(<Root api={api} snapshot={snapshot} />);
    expect(await screen.findByText('Кассаның қосылуын тексеріп жатырмыз…')).toBeInTheDocument();
    expect(document.documentElement.lang).toBe('kk');
  });

  it('asks before quitting when the tray requests it, and quits on confirmation', async () => {
    const { api, invoke, handlers } = harness('ru');
    render(<Root api={api} snapshot={null} />);
    await screen.findByText('Проверяем привязку кассы…');
    await act(async () => handlers.get('tray:quit-requested')?.(null));
    expect(await screen.findByText('Выйти из приложения?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Выйти' }));
    expect(invoke).toHaveBeenCalledWith('app_quit', {});
  });
});
