// The settings record through the page root: changes run one after another over what was read.
import { describe, expect, it } from 'vitest';
import { currentLanguage } from '../i18n';
import { act } from '@testing-library/react';
import { SERVER, fakeClock, settingsFile, start, tick } from '../testing/app-root';

fakeClock();

describe('the settings record', () => {
  it('two updates issued together both reach the saved record', async () => {
    const file = settingsFile({ language: 'ru', serverUrl: SERVER, printers: [] });
    const t = start({ scripts: file.scripts });
    await tick();
    await act(async () => {
      await Promise.all([
        t.app.updateConfig((c) => ({ ...c, menuPhotos: true })),
        t.app.setLanguage('kk'),
      ]);
    });
    expect(file.saved).toMatchObject({ menuPhotos: true, language: 'kk', serverUrl: SERVER });
    expect(t.app.config.language).toBe('kk');
  });

  it('never saves settings it could not read', async () => {
    const t = start({ scripts: { config_get: { fail: 'Настройки не прочитаны' } } });
    await tick();
    expect(t.app.config.serverUrl).toBeNull();
    await expect(act(() => t.app.setLanguage('kk'))).rejects.toThrow('Настройки не прочитаны');
    expect(t.double.names()).not.toContain('config_set');
  });

  it('a save that fails shows the file as it is again and rejects with the native text', async () => {
    const file = settingsFile({ language: 'ru', serverUrl: SERVER, printers: [], menuPhotos: false });
    const failing = 'Не удалось сохранить настройки: Is a directory';
    const t = start({ scripts: { ...file.scripts, config_set: { fail: failing } } });
    await tick();
    const refusal = async (call: () => Promise<void>) => {
      let refused: unknown = null;
      await act(async () => {
        await call().catch((e: unknown) => {
          refused = e;
        });
      });
      return String(refused);
    };
    expect(await refusal(() => t.app.updateConfig((c) => ({ ...c, menuPhotos: true })))).toContain(failing);
    expect(t.app.config.menuPhotos).toBe(false);
    // The language follows the file too: the interface keeps speaking Russian.
    expect(await refusal(() => t.app.setLanguage('kk'))).toContain(failing);
    expect(t.app.config.language).toBe('ru');
    expect(currentLanguage()).toBe('ru');
  });

  it('a change that returns the record it was given waits for the saves before it and saves nothing', async () => {
    const file = settingsFile({ language: 'ru', serverUrl: SERVER, printers: [] });
    // Each save takes 50 ms.
    const slowSave = (a: Record<string, unknown>) =>
      new Promise((done) =>
        setTimeout(() => {
          file.saved = a.config as Record<string, unknown>;
          done(null);
        }, 50),
      );
    const t = start({ scripts: { ...file.scripts, config_set: slowSave } });
    await tick();
    let read: unknown = null;
    await act(async () => {
      const first = t.app.updateConfig((c) => ({ ...c, floorOrders: true }));
      const waited = t.app.updateConfig((c) => {
        read = c.floorOrders;
        return c;
      });
      await tick(50);
      await Promise.all([first, waited]);
    });
    expect(read).toBe(true);
    expect(t.double.names().filter((n) => n === 'config_set')).toHaveLength(1);
  });
});
