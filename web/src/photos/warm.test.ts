import { describe, expect, it } from 'vitest';
import { photoKey } from './key';
import { warmStaffPhotos, type WarmSource } from './warm';

const A = 'https://cdn.example/a.jpg';
const B = 'https://cdn.example/b.jpg';
const C = 'https://cdn.example/c.jpg';
const url = (key: string, size: number) => `photo://localhost/${key}?s=${size}`;

function warmed(snapshot: WarmSource | null, photoUrl: (key: string, size: number) => string | null = url) {
  const loads: string[] = [];
  const started = warmStaffPhotos(snapshot, photoUrl, 160, (src) => loads.push(src));
  expect(started).toEqual(loads);
  return loads;
}

describe("the login tiles' portraits loaded at start", () => {
  const staff = [
    { membershipId: 'm1', name: 'Aigul', photoUrl: A },
    { membershipId: 'm2', name: 'Bolat', photoUrl: B },
    { membershipId: 'm3', name: 'Dana', photoUrl: '' },
    { membershipId: 'm4', name: 'Erlan' },
    { membershipId: 'm5', name: 'Aigul again', photoUrl: A },
    null,
  ];
  const cases: Array<[string, WarmSource | null, string[]]> = [
    ['each cached portrait of the stored list once, at the tiles\' size', { refs: { staff: { payload: staff } }, photoKeys: [photoKey(A), photoKey(C)] }, [url(photoKey(A), 160)]],
    ['none when the cache holds none of them', { refs: { staff: { payload: staff } }, photoKeys: [photoKey(C)] }, []],
    ['none without a stored list', { refs: { staff: null }, photoKeys: [photoKey(A)] }, []],
    ['none when the stored list is not a list', { refs: { staff: { payload: { staff } } }, photoKeys: [photoKey(A)] }, []],
    ['none when the key list is missing', { refs: { staff: { payload: staff } } }, []],
    ['none without a snapshot', null, []],
  ];
  it.each(cases)('%s', (_name, snapshot, expected) => {
    expect(warmed(snapshot)).toEqual(expected);
  });

  it('nothing outside the application, where no cached address exists', () => {
    expect(warmed({ refs: { staff: { payload: staff } }, photoKeys: [photoKey(A)] }, () => null)).toEqual([]);
  });
});
