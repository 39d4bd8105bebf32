import { describe, expect, it } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import { createPerfRecorder } from './recorder';
import { useCartAddMark, useCartTotalMark } from './cart-marks';

type Recorder = ReturnType<typeof createPerfRecorder>;
const count = (recorder: Recorder, name: string) => (recorder.peek().marks as Record<string, { n: number }>)[name]?.n ?? 0;
const settle = () => new Promise((r) => setTimeout(r, 50));

describe("the cart's marks", () => {
  it('a total is recorded once per cart content, when that content has its total, never for an older one', async () => {
    const recorder = createPerfRecorder();
    const { rerender } = renderHook(({ content, totalFor }) => useCartTotalMark(content, totalFor, recorder), {
      initialProps: { content: 'a' as string | null, totalFor: null as string | null },
    });
    await settle();
    expect(count(recorder, 'cart.total')).toBe(0);
    rerender({ content: 'a', totalFor: 'a' });
    await waitFor(() => expect(count(recorder, 'cart.total')).toBe(1));
    rerender({ content: 'a', totalFor: 'a' });
    // The cart changes while the old total is still on show: nothing until the new one is there.
    rerender({ content: 'ab', totalFor: 'a' });
    await settle();
    expect(count(recorder, 'cart.total')).toBe(1);
    rerender({ content: 'ab', totalFor: 'ab' });
    await waitFor(() => expect(count(recorder, 'cart.total')).toBe(2));
    rerender({ content: null, totalFor: null });
    await settle();
    expect(count(recorder, 'cart.total')).toBe(2);
  });

  it('presses before one paint record one add; a screen left before its paint records none', async () => {
    const recorder = createPerfRecorder();
    const { result, unmount } = renderHook(() => useCartAddMark(recorder));
    act(() => {
      result.current();
      result.current();
    });
    await waitFor(() => expect(count(recorder, 'cart.add')).toBe(1));
    await settle();
    expect(count(recorder, 'cart.add')).toBe(1);
    act(() => result.current());
    unmount();
    await settle();
    expect(count(recorder, 'cart.add')).toBe(1);
  });
});
