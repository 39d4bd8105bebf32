import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatTime } from './format';
import { setLocalZone } from './time';
import { ensureZoneRules, loadZoneRules } from './zones';

const answer = (zone: string) => ({
  zone,
  data: readFileSync(`/usr/share/zoneinfo/${zone}`).toString('base64'),
});

afterEach(() => setLocalZone(null));

describe('zone rules from the native side', () => {
  it('the computer zone becomes the local zone', async () => {
    const source = vi.fn(async () => answer('Asia/Tashkent'));
    expect(await loadZoneRules(source)).toBe('Asia/Tashkent');
    expect(source).toHaveBeenCalledWith(undefined);
    expect(formatTime(Date.UTC(2024, 2, 5, 9, 7), null)).toBe('14:07');
  });

  it('a failed or unreadable answer leaves the engine rules and answers null', async () => {
    expect(await loadZoneRules(() => Promise.reject(new Error('Часовой пояс не найден: X')), 'X')).toBeNull();
    expect(await loadZoneRules(async () => ({ zone: 'Y', data: btoa('not a zone file') }), 'Y')).toBeNull();
  });

  it('loads a zone once, and tries again after a failure', async () => {
    let fail = true;
    const source = vi.fn(async (zone?: string) => {
      if (fail) throw new Error('not yet');
      return answer(zone ?? 'UTC');
    });
    expect(await ensureZoneRules(source, 'Europe/Berlin')).toBeNull();
    fail = false;
    const [a, b] = await Promise.all([ensureZoneRules(source, 'Europe/Berlin'), ensureZoneRules(source, 'Europe/Berlin')]);
    expect([a, b]).toEqual(['Europe/Berlin', 'Europe/Berlin']);
    expect(await ensureZoneRules(source, 'Europe/Berlin')).toBe('Europe/Berlin');
    expect(source).toHaveBeenCalledTimes(2);
  });
});
