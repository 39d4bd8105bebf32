// The telemetry wiring: the environment record (system facts from the boot snapshot or the native
// side, the browser's own), long-task observation, the lite buckets kept in the meta value
// lite_perf inside the shell, and the periodic perf log line; the lite-mode state read at boot
// goes into the environment.
// Owns: the running telemetry. Listens to the recorder through it; tears it down at unmount (and
// when what it reads changes).
import { useEffect, useRef } from 'react';
import type { NativeApi } from '../native/api';
import type { LocalCache } from '../native/local-cache';
import type { PerfRecorder } from '../perf';
import type { FrameServices, PageLog } from './frame-services';
import { browserFacts, startTelemetry, type LiteState, type SystemFacts } from './telemetry';

export interface TelemetryWiringDeps {
  recorder: PerfRecorder;
  stamps: FrameServices['stamps'];
  native: NativeApi;
  insideApp: boolean;
  cache: LocalCache;
  log: PageLog;
  lite: LiteState | null;
}

export function useTelemetry(d: TelemetryWiringDeps): void {
  const { recorder, stamps, native, insideApp, cache, log, lite } = d;
  const telemetry = useRef<ReturnType<typeof startTelemetry> | null>(null);
  useEffect(() => {
    const t = startTelemetry({
      recorder,
      fromCache: (kind) => stamps.get()[kind]?.fromCache === true,
      systemFacts: async () => {
        const fromSnapshot = native.bootCache.whole()?.system;
        if (fromSnapshot && typeof fromSnapshot === 'object') return fromSnapshot as SystemFacts;
        if (!insideApp) return null;
        return ((await native.systemInfo()) ?? null) as SystemFacts | null;
      },
      browser: browserFacts(),
      ...(insideApp
        ? {
            buckets: {
              read: () => cache.getMeta('lite_perf'),
              write: (json: string) => cache.setMeta({ lite_perf: json }),
            },
          }
        : {}),
      logLine: (line) => log.info('perf', line),
    });
    telemetry.current = t;
    return () => {
      t.stop();
      if (telemetry.current === t) telemetry.current = null;
    };
  }, [recorder, stamps, native, insideApp, cache, log]);
  useEffect(() => {
    telemetry.current?.setLite(lite);
  }, [lite]);
}
