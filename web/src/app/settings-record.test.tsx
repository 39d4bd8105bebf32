// The settings record through the page root: changes run one after another over what was read.
import { describe, expect, it } from 'vitest';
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
});
