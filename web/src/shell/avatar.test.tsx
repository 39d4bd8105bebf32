// Staff avatars over a real photo store and a scripted photo cache: which address shows, when the
// initials show, a photo that reaches the cache (or leaves it) while shown, and the member's own
// photo in the top bar. Images "load" through a stand-in for the browser's image loader.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppContextProvider, type AppContext } from '../app/provider';
import { createPhotoStore, photoKey, type PhotoNative, type PhotoStore } from '../photos';
import { PersonMenu } from '../phones/person-menu';
import { StaffAvatar } from './avatar';

const MARAT = 'https://cdn.example.kz/staff/marat.jpg';
const AIGUL = 'https://cdn.example.kz/staff/aigul.jpg';
const OTHER = 'https://cdn.example.kz/staff/other.jpg';
const local = (url: string) => `photo://localhost/${photoKey(url)}?s=160`;

// The browser's image loader: an address in `loading` answers after its delay, others never.
const loading = new Map<string, number>();
class LoaderImage extends EventTarget {
  complete = false;
  naturalWidth = 0;
  crossOrigin: string | null = null;
  referrerPolicy = '';
  #src = '';
  get src() {
    return this.#src;
  }
  set src(v: string) {
    this.#src = v;
    const after = loading.get(v);
    if (after === undefined) return;
    setTimeout(() => {
      this.complete = true;
      this.naturalWidth = 160;
      this.dispatchEvent(new Event('load'));
    }, after);
  }
}

let realImage: typeof Image;
beforeEach(() => {
  vi.useFakeTimers();
  realImage = window.Image;
  window.Image = LoaderImage as unknown as typeof Image;
  loading.clear();
});
afterEach(() => {
  window.Image = realImage;
  vi.useRealTimers();
});

// A photo cache holding `keys` at start; `emit` sends a "photos:changed" event.
function photoCache(cached: string[], o: { insideShell?: boolean; online?: boolean } = {}) {
  let handler: ((p: unknown) => void) | null = null;
  const native: PhotoNative = {
    photoKeys: () => Promise.resolve(cached.map(photoKey)),
    photoWant: () => Promise.resolve(null),
    photoUrl: (key, size = 480) => `photo://localhost/${key}?s=${size}`,
    onPhotosChanged: (h) => {
      handler = h as (p: unknown) => void;
      return Promise.resolve(() => (handler = null));
    },
  };
  const store = createPhotoStore({ native, insideShell: o.insideShell ?? true, online: () => o.online ?? true });
  return { store, emit: (p: unknown) => act(() => handler?.(p)) };
}

const at = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function shown(container: HTMLElement) {
  return {
    img: container.querySelector('img')?.getAttribute('src') ?? null,
    initials: container.querySelector('[data-slot="avatar"] > span')?.textContent ?? null,
  };
}

function avatar(photos: PhotoStore, photoUrl: string | null, delay = 300) {
  return render(
    <AppContextProvider value={{ photos } as unknown as AppContext}>
      <StaffAvatar name="Марат Ахметов" photoUrl={photoUrl} size="lg" timings={{ fallbackDelayMs: delay }} />
    </AppContextProvider>,
  );
}

describe('StaffAvatar', () => {
  // [case, cached, shell, address, loads after ms (none: never), injected delay, [ms, what shows]...]
  const cases: Array<[string, string[], { insideShell?: boolean; online?: boolean }, string | null, number | null, number, Array<[number, { img: string | null; initials: string | null }]>]> = [
    ['no address: the initials at once', [MARAT], {}, null, null, 300, [[0, { img: null, initials: 'МА' }]]],
    ['an address the till does not hold: the initials at once', [AIGUL], {}, MARAT, null, 300, [[0, { img: null, initials: 'МА' }]]],
    [
      'a cached photo: its 160-pixel variant once loaded, no initials meanwhile',
      [MARAT],
      {},
      MARAT,
      100,
      300,
      [
        [0, { img: null, initials: null }],
        [100, { img: local(MARAT), initials: null }],
      ],
    ],
    [
      'a cached photo that does not load: the initials after the delay',
      [MARAT],
      {},
      MARAT,
      null,
      300,
      [
        [299, { img: null, initials: null }],
        [1, { img: null, initials: 'МА' }],
      ],
    ],
    [
      'the delay is the one given',
      [MARAT],
      {},
      MARAT,
      null,
      40,
      [
        [39, { img: null, initials: null }],
        [1, { img: null, initials: 'МА' }],
      ],
    ],
    ['outside the application, online: the photo from its own address', [], { insideShell: false }, MARAT, 10, 300, [[10, { img: MARAT, initials: null }]]],
    ['outside the application, offline: the initials', [], { insideShell: false, online: false }, MARAT, 10, 300, [[10, { img: null, initials: 'МА' }]]],
  ];

  it.each(cases)('%s', async (_, cached, shell, address, after, delay, steps) => {
    if (after !== null && address) {
      loading.set(local(address), after);
      loading.set(address, after);
    }
    const { store } = photoCache(cached, shell);
    const { container } = avatar(store, address, delay);
    for (const [ms, what] of steps) {
      await at(ms);
      expect(shown(container)).toEqual(what);
    }
  });

  it('shows a photo that reaches the cache while shown, and the initials at once when it leaves', async () => {
    loading.set(local(MARAT), 20);
    const { store, emit } = photoCache([]);
    const { container } = avatar(store, MARAT);
    await at(0);
    expect(shown(container)).toEqual({ img: null, initials: 'МА' });
    emit({ saved: [photoKey(OTHER)], dropped: [] });
    await at(50);
    expect(shown(container)).toEqual({ img: null, initials: 'МА' });
    emit({ saved: [photoKey(MARAT)], dropped: [] });
    await at(20);
    expect(shown(container)).toEqual({ img: local(MARAT), initials: null });
    emit({ saved: [], dropped: [photoKey(MARAT)] });
    await at(0);
    expect(shown(container)).toEqual({ img: null, initials: 'МА' });
  });
});

describe("the member's own photo in the top bar", () => {
  // [case, the session's photo, cached staff list, cached roster, photo shown]
  const cases: Array<[string, string | null, unknown, unknown, string | null]> = [
    ["the session's photo first", MARAT, [{ membershipId: 'm1', photoUrl: AIGUL }], { staff: [{ membershipId: 'm1', photoUrl: OTHER }] }, MARAT],
    ['else the cached staff list', null, [{ membershipId: 'm2', photoUrl: OTHER }, { membershipId: 'm1', photoUrl: AIGUL }], null, AIGUL],
    ['the roster over the staff list', '', [{ membershipId: 'm1', photoUrl: AIGUL }], { staff: [{ membershipId: 'm1', photoUrl: OTHER }] }, OTHER],
    ['a roster without a photo leaves the staff list', null, [{ membershipId: 'm1', photoUrl: AIGUL }], { staff: [{ membershipId: 'm1', photoUrl: '' }] }, AIGUL],
    ['no photo anywhere: the initials', null, [{ membershipId: 'm2', photoUrl: AIGUL }], 'not a roster', null],
  ];

  it.each(cases)('%s', async (_, own, staff, roster, expected) => {
    for (const url of [MARAT, AIGUL, OTHER]) loading.set(local(url), 5);
    const { store } = photoCache([MARAT, AIGUL, OTHER]);
    const refs = new Map<string, unknown>([
      ['staff', staff],
      ['roster', roster],
    ]);
    const app = {
      photos: store,
      api: null,
      localSession: false,
      can: () => false,
      endSession: () => {},
      refs: null,
      cache: { getRef: (kind: string) => Promise.resolve(refs.get(kind) == null ? null : { payload: refs.get(kind), fetchedAt: 1 }) },
      session: { membershipId: 'm1', locationId: 'L1', user: { id: 'u1', name: 'Марат Ахметов', photoUrl: own } },
    } as unknown as AppContext;
    const { container } = render(
      <AppContextProvider value={app}>
        <PersonMenu shiftOpen />
      </AppContextProvider>,
    );
    // The cached lists are read, then the photo loads.
    await at(0);
    await at(5);
    expect(shown(container)).toEqual(expected ? { img: local(expected), initials: null } : { img: null, initials: 'МА' });
  });
});
