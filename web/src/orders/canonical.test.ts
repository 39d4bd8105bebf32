import { describe, expect, it } from 'vitest';
import canonicalVectors from '../../../testdata/canonical_json.json';
import signingVectors from '../../../testdata/signing_vectors.json';
import { BadOperation, canonicalJson, sha256Hex, signingText } from './canonical';

interface CanonicalVector {
  name: string;
  input: string;
  canonical: string;
  nativeNumbers?: boolean;
}

describe('canonical JSON vectors shared with the native writer', () => {
  const page = (canonicalVectors.vectors as CanonicalVector[]).filter((v) => !v.nativeNumbers);
  it.each(page.map((v) => [v.name, v] as const))('%s', (_name, v) => {
    expect(canonicalJson(JSON.parse(v.input))).toBe(v.canonical);
  });

  it('leaves out only the vectors a JavaScript reader cannot hold', () => {
    expect(page.length).toBeGreaterThan(10);
  });
});

describe('canonical JSON of page values', () => {
  it.each([
    ['undefined members are left out, null kept', { b: undefined, a: null }, '{"a":null}'],
    ['undefined list elements are null', [undefined, 1], '[null,1]'],
    ['keys B a b', { b: 1, a: 2, B: 3 }, '{"B":3,"a":2,"b":1}'],
    ['key order by code point, not UTF-16 unit', { '\uff61': 1, '😀': 2 }, '{"｡":1,"😀":2}'],
    ['the ordering example', { b: 1, a: [1, { d: null, c: 'x' }] }, '{"a":[1,{"c":"x","d":null}],"b":1}'],
    ['whole numbers as integers', [2.0, 1e16, -0], '[2,10000000000000000,0]'],
    ['integers above 2^53 exactly', [2 ** 60], '[1152921504606846976]'],
    ['beyond 64 bits in double form', [1.2345e20, 1e21, -1e19], '[1.2345e20,1e21,-1e19]'],
    ['small doubles', [0.000001, 0.00001, 1.5e-7, 123.25], '[1e-6,0.00001,1.5e-7,123.25]'],
  ])('%s', (_name, value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it.each([NaN, Infinity, -Infinity])('refuses %s', (n) => {
    expect(() => canonicalJson({ amount: n })).toThrow(BadOperation);
  });
});

const hexBytes = (hex: string) => Uint8Array.from(hex.match(/../g)!, (h) => parseInt(h, 16));

interface SigningVector {
  name: string;
  opId: string;
  kind: string;
  idempotencyKey?: string;
  clientTime: number;
  serverOffsetMs: number;
  check?: boolean;
  payloadText: string;
  canonical: string;
  chosenKey: string;
  payloadHash: string;
  signingText: string;
  secretHex: string;
  proof: string;
  nativeNumbers?: boolean;
}

describe('signing vectors shared with the native side', () => {
  const page = (signingVectors.vectors as SigningVector[]).filter((v) => !v.nativeNumbers);
  it.each(page.map((v) => [v.name, v] as const))('%s', async (_name, v) => {
    const payload: unknown = JSON.parse(v.payloadText);
    expect(canonicalJson(payload)).toBe(v.canonical);
    expect(await sha256Hex(v.canonical)).toBe(v.payloadHash);
    const text = await signingText({
      opId: v.opId,
      kind: v.kind,
      v: 1,
      idempotencyKey: v.chosenKey,
      clientTime: v.clientTime,
      serverTimeEstimate: v.clientTime + v.serverOffsetMs,
      payload,
      check: v.check,
    });
    expect(text).toBe(v.signingText);
    const key = await crypto.subtle.importKey('raw', hexBytes(v.secretHex), { name: 'HMAC', hash: 'SHA-256' }, false, [
      'sign',
    ]);
    const mac = new Uint8Array(await crypto.subtle.sign('HMAC', key, new TextEncoder().encode(text)));
    expect(btoa(String.fromCharCode(...mac)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')).toBe(v.proof);
  });
});
