// The boot: reads the settings and the lite-mode state, starts the stub printer when the settings
// ask for it, and reads the device state (waiting for the keyring while it asks for access) to
// choose the first phase. The device refusal event is listened to before the device state is read,
// so that a refusal sent meanwhile is never lost: heard during the boot it waits for the boot's
// answer, heard later it unpairs at once.
// Owns: the boot issue shown on the boot screen and the retry count; the lite-mode state read at
// boot goes to the page's lite-mode state (lite-mode.ts). Listens to device:revoked for the page's life; tears down that listener and drops a boot
// still running at unmount (its keyring wait ends with it).
import { useCallback, useEffect, useRef, useState } from 'react';
import { applyLanguage, normalizeLanguage } from '../i18n';
import type { NativeApi } from '../native/api';
import { DEFAULT_CONFIG, KEYSTORE_WAITING_TEXT, type AppConfig } from '../native/config';
import { checkServerUrl } from '../native/net-errors';
import type { PageLog } from './frame-services';
import type { UnpairResult } from './pairing';
import type { AppPhase } from './phase';
import { normalizeConfig } from './settings-record';
import { liteMode as pageLiteMode, useLiteMode, type LiteMode, type LiteState } from './lite-mode';

const noop = () => {};

export interface BootIssue {
  message: string;
  waiting: boolean;
}

export interface BootDeps {
  native: NativeApi;
  log: PageLog;
  keystoreRetryMs: number;
  adoptConfig: (c: AppConfig) => void;
  setServer: (address: string | null) => void;
  goPhase: (p: AppPhase) => void;
  unpair: (reason: 'rejected') => Promise<UnpairResult>;
  // The page's lite-mode state (its own one unless a test gives another).
  liteMode?: LiteMode;
}

export function useBoot(d: BootDeps) {
  const { native, log, adoptConfig, setServer, goPhase } = d;
  const [bootIssue, setBootIssue] = useState<BootIssue | null>(null);
  const [bootAttempt, setBootAttempt] = useState(0);
  const liteStore = d.liteMode ?? pageLiteMode;
  const lite: LiteState | null = useLiteMode(liteStore);
  // While the boot runs, a refusal is kept for its answer instead of unpairing at once.
  const booting = useRef(true);
  const heardRevoked = useRef<string | null>(null);
  const unpairRef = useRef(d.unpair);
  unpairRef.current = d.unpair;

  // ---- device refusals: listened to before the boot reads the device state ----

  const listening = useRef<Promise<unknown> | null>(null);
  const onRefused = useCallback(
    (why: string) => {
      log.warn('unpair', `the server refused the device key (${why})`);
      if (booting.current) {
        heardRevoked.current = why;
        return;
      }
      void unpairRef.current('rejected').catch(noop);
    },
    [log],
  );
  useEffect(() => {
    let stopped = false;
    let stop: (() => void) | null = null;
    listening.current = native
      .onDeviceRevoked((reason: never) => onRefused(String(reason ?? '')))
      .then((off) => {
        if (stopped) off();
        else stop = off;
      })
      .catch(noop);
    return () => {
      stopped = true;
      stop?.();
    };
  }, [native, onRefused]);

  // ---- boot ----

  const keystoreRetryMs = d.keystoreRetryMs;
  useEffect(() => {
    let cancelled = false;
    const sleep = (ms: number) => new Promise((res) => setTimeout(res, ms));
    booting.current = true;
    void (async () => {
      let read: AppConfig;
      try {
        read = await native.configGet();
      } catch {
        read = DEFAULT_CONFIG;
      }
      if (cancelled) return;
      const c = normalizeConfig(read);
      applyLanguage(normalizeLanguage(c.language));
      adoptConfig(c);
      const snapshot = native.bootCache.whole();
      if (snapshot?.lite) liteStore.set(snapshot.lite);
      else {
        native.liteState(c.liteMode).then((a) => {
          if (a && typeof a === 'object') liteStore.set(a as LiteState);
        }, noop);
      }
      if (bootAttempt === 0 && c.stub?.enabled) {
        void native.stubStart(c.stub.port).catch(noop);
      }
      await listening.current;
      for (;;) {
        if (cancelled) return;
        const fromSnapshot = native.bootCache.holds('device');
        let status: { paired?: boolean; server?: string | null; revoked?: string | null };
        try {
          status = (await native.deviceStatus()) as typeof status;
        } catch (e) {
          if (cancelled) return;
          const message = e instanceof Error ? e.message : String(e);
          const waiting = message.startsWith(KEYSTORE_WAITING_TEXT);
          setBootIssue({ message, waiting });
          if (!waiting) return;
          await sleep(keystoreRetryMs);
          continue;
        }
        if (cancelled) return;
        setBootIssue(null);
        const address = status?.paired ? (status.server ?? null) : null;
        const refused = typeof status?.revoked === 'string' ? status.revoked : heardRevoked.current;
        booting.current = false;
        if (refused !== null) {
          // A refusal seen before the page listened, or while it booted, is the refusal event.
          heardRevoked.current = null;
          await unpairRef.current('rejected').catch(noop);
          return;
        }
        setServer(address);
        goPhase(address !== null && checkServerUrl(address).ok ? 'staff' : 'pairing');
        if (fromSnapshot && address !== null) {
          // The snapshot may predate a refusal sent before the page listened: ask once more.
          try {
            const again = (await native.till('device_status')) as { revoked?: string | null };
            if (!cancelled && typeof again?.revoked === 'string') onRefused(again.revoked);
          } catch {
            // the next heartbeat tells again
          }
        }
        return;
      }
    })();
    return () => {
      cancelled = true;
    };
    // Runs once per attempt: a retry is the only reason to read the device state again.
  }, [bootAttempt]);

  // A retry shows the check again (not the old failure) until the new attempt answers.
  const retryBoot = useCallback(() => {
    setBootIssue(null);
    setBootAttempt((n) => n + 1);
  }, []);

  return { bootIssue, retryBoot, lite };
}
