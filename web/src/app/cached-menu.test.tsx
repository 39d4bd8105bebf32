// The cached menu through the page root: stations and the time zone for the extras and the engine.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { formatTime } from '../i18n/format';
import { hasZoneRules } from '../i18n/time';
import { activeSync, fakeClock, start, tick, underWebDriver } from '../testing/app-root';

fakeClock();

describe('the cached menu', () => {
  underWebDriver();

  it('stations and the time zone come from the cached menu, for the extras and the engine', async () => {
    const menu = {
      organization: { name: 'Кафе', currency: 'KZT', timezone: 'Asia/Almaty' },
      locations: [{ id: 'L1', name: 'Абая', timezone: 'Asia/Aqtobe' }],
      items: [{ id: 'i1', stationId: 's2' }],
      stations: [
        { id: 's2', name: 'Бар', sort: 2 },
        { id: 's1', name: 'Кухня', sort: 1 },
      ],
    };
    const t = start({
      refs: { menu: { payload: menu, fetchedAt: 1 } },
      meta: { location_id: 'L1' },
      scripts: { sync_state: { answer: activeSync('online') }, heartbeat_extras: { answer: null } },
    });
    await tick();
    await tick();
    expect(t.app.stations.map((x) => x.name)).toEqual(['Кухня', 'Бар']);
    const extras = t.double.calls.filter((c) => c.name === 'heartbeat_extras').map((c) => c.args.extras);
    expect(extras.at(-1)).toEqual({ timeZone: 'Asia/Aqtobe', stationCount: 2 });
  });

  it('announces the location zone once the system rules for it are installed', async () => {
    const menu = { organization: { name: 'Кафе', currency: 'KZT' }, locations: [{ id: 'L1', name: 'Абая', timezone: 'Asia/Oral' }] };
    const data = readFileSync('/usr/share/zoneinfo/Asia/Oral').toString('base64');
    const t = start({
      refs: { menu: { payload: menu, fetchedAt: 1 } },
      meta: { location_id: 'L1' },
      scripts: { sync_state: { answer: activeSync('online') }, heartbeat_extras: { answer: null }, zone_rules: { answer: { zone: 'Asia/Oral', data } } },
    });
    await tick();
    await tick();
    expect(t.double.calls.filter((c) => c.name === 'zone_rules').map((c) => c.args)).toEqual([{ zone: 'Asia/Oral' }]);
    expect(t.app.timeZone).toBe('Asia/Oral');
    expect(hasZoneRules('Asia/Oral')).toBe(true);
    expect(formatTime(Date.UTC(2025, 0, 5, 9, 7), 'Asia/Oral')).toBe('14:07');
  });
});
