// The roster through the page root: fetched on the login screen while online.
import { describe, expect, it } from 'vitest';
import { netAnswer } from '../testing/shell-double';
import { fakeClock, start, tick } from '../testing/app-root';

fakeClock();

describe('the roster', () => {
  it('the login screen online fetches the roster, keeps it and hands it to the passes; a refusal is ignored', async () => {
    const roster = { generatedAt: 'x', staff: [{ membershipId: 'm1', name: 'Айгуль', grants: {}, pinVersion: 2, photoUrl: null }] };
    const t = start({
      routes: { 'GET /device-auth/roster': () => netAnswer(200, roster) },
      scripts: { pass_apply_roster: { fail: 'Пропуска недоступны' } },
    });
    await tick();
    expect(t.app.phase).toBe('staff');
    expect(t.double.calls.find((c) => c.name === 'pass_apply_roster')?.args).toEqual({
      roster: [{ membershipId: 'm1', name: 'Айгуль', grants: {}, pinVersion: 2 }],
    });
    expect((t.refs.get('roster') as { payload: unknown }).payload).toEqual(roster);
    expect(t.app.bootIssue).toBeNull();
  });
});
