import { describe, expect, it } from 'vitest';
import { renderHook, waitFor } from '@testing-library/react';
import { createPerfRecorder } from './recorder';
import { useScreenMark } from './screen-mark';

const count = (recorder: ReturnType<typeof createPerfRecorder>) =>
  (recorder.peek().marks as Record<string, { n: number }>)['screen.floor']?.n ?? 0;

describe("a screen's opening mark", () => {
  it('is recorded once, after the paint that first shows the data, and never before', async () => {
    const recorder = createPerfRecorder();
    const { rerender } = renderHook(({ ready }) => useScreenMark('screen.floor', ready, recorder), { initialProps: { ready: false } });
    await new Promise((r) => setTimeout(r, 50));
    expect(count(recorder)).toBe(0);
    rerender({ ready: true });
    await waitFor(() => expect(count(recorder)).toBe(1));
    rerender({ ready: false });
    rerender({ ready: true });
    await new Promise((r) => setTimeout(r, 50));
    expect(count(recorder)).toBe(1);
  });

  it('a screen left before its paint records nothing', async () => {
    const recorder = createPerfRecorder();
    const { unmount } = renderHook(() => useScreenMark('screen.floor', true, recorder));
    unmount();
    await new Promise((r) => setTimeout(r, 50));
    expect(count(recorder)).toBe(0);
  });
});
