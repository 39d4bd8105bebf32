// Pairing and unpairing: completing a pairing (with the start-at-login offer once), and unpairing
// at a member's request (refused while operations are unsent or paid counter orders unfinished,
// unless forced) or because the server refused the device key.
// Owns: the notice that the server refused the key, and the flag that a member's unpairing is
// revoking the key (a refusal heard meanwhile is that revocation's own). Listens to nothing and
// tears nothing down; it drops the server client, the seal issues and the session through them.
import { useCallback, useRef, useState } from 'react';
import type { NativeApi } from '../native/api';
import type { AppConfig } from '../native/config';
import type { LocalCache } from '../native/local-cache';
import { HttpError } from '../native/net-errors';
import type { ServerApi } from '../native/server-api';
import type { PageLog } from './frame-services';
import type { AppPhase } from './phase';
import { unpairGuard } from './session';
import type { Wip } from './wip';

const noop = () => {};

export interface UnpairResult {
  allowed: boolean;
  revokedOnServer?: boolean;
  unsent?: number;
  takenOrders?: number;
  takenSum?: number;
  notRevoked?: true;
}

export interface PairingDeps {
  native: NativeApi;
  insideApp: boolean;
  cache: LocalCache;
  wip: Wip;
  log: PageLog;
  server: { serverNow: () => ServerApi | null; setServer: (address: string | null) => void; forget: () => void };
  clearSealIssues: () => void;
  dropSession: () => void;
  updateConfig: (change: (old: AppConfig) => AppConfig) => Promise<void>;
  configNow: () => AppConfig;
  goPhase: (p: AppPhase) => void;
}

export function usePairing(d: PairingDeps) {
  const { native, insideApp, cache, wip, log, clearSealIssues, dropSession, updateConfig, configNow, goPhase } = d;
  const { serverNow, setServer, forget } = d.server;
  const [unpairedNotice, setUnpairedNotice] = useState(false);
  const unpairing = useRef(false);

  const unpair = useCallback(
    async (reason: 'user' | 'rejected', options?: { force?: boolean }): Promise<UnpairResult> => {
      if (reason === 'rejected' && unpairing.current) return { allowed: true };
      const force = options?.force === true;
      let revokedOnServer = false;
      if (reason === 'user') {
        const counts = insideApp
          ? ((await native.localStore.outboxCounts()) as { pending: number; errors: number })
          : { pending: 0, errors: 0 };
        const guard = unpairGuard(counts, await wip.all());
        const refusal = guard.allowed ? { unsent: 0, takenOrders: 0, takenSum: 0 } : guard;
        if (!guard.allowed && !force) return guard;
        if (!guard.allowed) {
          log.warn(
            'unpair',
            `forced by a manager with ${guard.unsent} unsent operations and ${guard.takenOrders} unfinished paid orders (saved to a file first)`,
          );
        }
        const client = serverNow();
        if (client) {
          unpairing.current = true;
          try {
            await client.revokeDevice();
            revokedOnServer = true;
            log.info('unpair', 'the key was revoked on the server');
          } catch (e) {
            if (e instanceof HttpError && e.status === 401) {
              revokedOnServer = true;
            } else if (force) {
              const message = e instanceof Error ? e.message : String(e);
              log.warn(
                'unpair',
                `forced without revoking the key on the server (${message}): it stays in the panel until revoked there`,
              );
            } else {
              unpairing.current = false;
              return {
                allowed: false,
                notRevoked: true,
                unsent: refusal.unsent,
                takenOrders: refusal.takenOrders,
                takenSum: refusal.takenSum,
              };
            }
          }
        }
      } else {
        try {
          const counts = (await native.localStore.outboxCounts()) as { pending: number; errors: number };
          const n = (counts.pending ?? 0) + (counts.errors ?? 0);
          if (n > 0) log.warn('unpair', `the server rejected the token with ${n} operations unsent`);
        } catch {
          // counts unknown: no line
        }
      }
      await native.deviceForget().catch(noop);
      await native.passClear().catch(noop);
      clearSealIssues();
      forget();
      // A refused key also ends the session's token and local flag; no logout is sent.
      dropSession();
      setUnpairedNotice(reason === 'rejected');
      goPhase('pairing');
      return { allowed: true, revokedOnServer };
    },
    [insideApp, native, wip, log, serverNow, clearSealIssues, forget, dropSession, goPhase],
  );

  const completePairing = useCallback(
    async (address: string) => {
      unpairing.current = false;
      await native.passClear().catch(noop);
      clearSealIssues();
      // The former pairing's device number must not seal a new login.
      await cache.setMeta({ device_id: null, till_code: null }).catch(noop);
      await updateConfig((c) => ({ ...c, serverUrl: address }));
      setServer(address);
      setUnpairedNotice(false);
      goPhase(configNow().autostartOffered ? 'staff' : 'autostart');
    },
    [native, cache, clearSealIssues, updateConfig, setServer, configNow, goPhase],
  );

  const finishAutostartOffer = useCallback(async () => {
    await updateConfig((c) => ({ ...c, autostartOffered: true }));
    goPhase('staff');
  }, [updateConfig, goPhase]);

  return { unpairedNotice, unpair, completePairing, finishAutostartOffer };
}

export type Unpair = ReturnType<typeof usePairing>['unpair'];
