// The staff session: logging in online (with the offline pass sealed in the background) and
// offline (with a sealed pass), the local session's resume when the server is back, the end of a
// session, and the permission test over the open session.
// Owns: the session shown to the screens, whether it is local, the login screen's notice, and the
// seals still running per pass handle. Writes the session, staff token, local flag and signer
// holders of the frame services, which the server client and the engine read at call time.
// Listens to nothing; its only timer is a seal's 30 s limit, cleared when the seal settles.
import { useCallback, useMemo, useState } from 'react';
import { texts } from '../i18n';
import type { NativeApi } from '../native/api';
import type { LocalCache } from '../native/local-cache';
import { NetworkError } from '../native/net-errors';
import type { LoginAnswer, ServerApi, StaffSession } from '../native/server-api';
import type { PerfSink } from '../native/transport';
import { clockIn } from './clock';
import type { FrameServices } from './frame-services';
import type { AppPhase } from './phase';
import type { SealIssues } from './seal-issues';
import {
  SEAL_LIMIT_MS,
  can as canWith,
  expiryMs,
  nativeSigner,
  offlineSession,
  pageSigner,
  passCheckText,
  readTemplate,
  type OfflineSigner,
  type PassOpenAnswer,
} from './session';

const noop = () => {};

export interface StaffSessionDeps {
  native: NativeApi;
  cache: LocalCache;
  services: Pick<FrameServices, 'session' | 'token' | 'localFlag' | 'signer' | 'timeZone'>;
  // The server client at call time.
  server: () => ServerApi | null;
  phaseNow: () => AppPhase;
  goPhase: (p: AppPhase) => void;
  seals: Pick<SealIssues, 'epoch' | 'change'>;
  perf: PerfSink;
  sealLimitMs: number;
  now: () => number;
}

export function useStaffSession(d: StaffSessionDeps) {
  const { native, cache, server, phaseNow, goPhase, perf, now, sealLimitMs } = d;
  const { session: held, token, localFlag, signer, timeZone } = d.services;
  const { epoch: pairingEpoch, change: changeSealIssues } = d.seals;
  const [session, setSession] = useState<StaffSession | null>(null);
  const [localSession, setLocalSession] = useState(false);
  const [staffNotice, setStaffNotice] = useState<string | null>(null);
  // Background seals by pass handle, until they settle.
  const sealing = useMemo(() => new Map<string, Promise<void>>(), []);

  const startSessionAs = useCallback(
    (record: StaffSession, local: boolean) => {
      held.set(record);
      perf?.begin?.('login.ready');
      localFlag.set(local);
      setLocalSession(local);
      token.set(local ? null : record.sessionToken);
      setSession(record);
      setStaffNotice(null);
      goPhase('main');
    },
    [held, perf, localFlag, token, goPhase],
  );

  const startSession = useCallback((record: StaffSession) => startSessionAs(record, false), [startSessionAs]);

  const endSession = useCallback(
    (notice?: string | null, options?: { logout?: boolean }) => {
      const had = held.get();
      held.set(null);
      setSession(null);
      signer.set(null);
      const wasLocal = localFlag.get();
      localFlag.set(false);
      setLocalSession(false);
      setStaffNotice(notice ?? null);
      if (phaseNow() === 'main') goPhase('staff');
      const client = server();
      if (had && client && !wasLocal && (!notice || options?.logout === true)) {
        void client.logout().catch(noop);
      }
      token.set(null);
    },
    [held, signer, localFlag, phaseNow, goPhase, server, token],
  );

  // A refused device key ends the session without a logout: its signer, token and local flag go.
  const dropSession = useCallback(() => {
    signer.set(null);
    token.set(null);
    localFlag.set(false);
    setLocalSession(false);
    held.set(null);
    setSession(null);
  }, [signer, token, localFlag, held]);

  const sealPass = useCallback(
    async (answer: LoginAnswer, pin: string) => {
      const epoch = pairingEpoch();
      const pass = answer.offlinePass ?? null;
      const client = server();
      try {
        const [storedId, rosterEntry] = await Promise.all([
          cache.getMeta('device_id'),
          cache.getRef('roster').catch(() => null),
        ]);
        let deviceId = storedId;
        if (!deviceId && pass && client) {
          const me = await client.deviceMe();
          deviceId = me.device.id;
          if (epoch === pairingEpoch()) {
            const code = me.device.tillCode;
            await cache.setMeta({
              device_id: deviceId,
              till_code: code === null || code === undefined ? null : String(code),
            });
          }
        }
        if (!pass) return;
        if (!deviceId) throw new Error(texts().app.errors.noDeviceId);
        const roster = rosterEntry?.payload as { staff?: Array<{ membershipId?: unknown; pinVersion?: unknown }> } | undefined;
        const member = roster?.staff?.find((s) => s.membershipId === answer.membershipId);
        // A pass without a readable expiry cannot be sealed (the native side takes none): the
        // server's answer is at fault, and the issue says which field.
        const expiresAt = expiryMs(pass.expiresAt);
        if (expiresAt === null) throw new Error(`${texts().offline.server.unexpected} (offlinePass.expiresAt)`);
        const input = {
          membershipId: answer.membershipId,
          name: answer.user.name,
          grants: answer.grants,
          passId: pass.passId,
          pinVersion: typeof member?.pinVersion === 'number' ? member.pinVersion : null,
          expiresAt,
          deviceId,
        };
        if (!pass.handle) return;
        if (epoch !== pairingEpoch()) return;
        let timer: ReturnType<typeof setTimeout> | undefined;
        const limit = new Promise<never>((_, reject) => {
          timer = setTimeout(
            () => reject(new Error(texts().app.errors.sealTimeout(Math.round(SEAL_LIMIT_MS / 1000)))),
            sealLimitMs,
          );
        });
        try {
          await Promise.race([native.passSeal(input, pin, pass.handle), limit]);
        } finally {
          clearTimeout(timer);
        }
        await changeSealIssues(answer.membershipId, null, epoch);
      } catch (e) {
        const reason = e instanceof Error && e.message ? e.message : texts().app.errors.unknown;
        await changeSealIssues(
          answer.membershipId,
          { membershipId: answer.membershipId, name: answer.user.name, reason, at: now() },
          epoch,
        );
      }
    },
    [pairingEpoch, server, cache, native, changeSealIssues, sealLimitMs, now],
  );

  const loginOnline = useCallback(
    async (membershipId: string, pin: string) => {
      const client = server();
      if (!client) throw new Error(texts().app.errors.notPaired);
      const answer = await client.login(membershipId, pin);
      cache
        .setMeta({
          session_template: JSON.stringify({ organization: answer.organization, locationId: answer.locationId }),
          location_id: answer.locationId,
        })
        .catch(noop);
      const pass = answer.offlinePass ?? null;
      let next: OfflineSigner | null = null;
      try {
        // Releasing the opened pass waits for its seal, so a lock right after the login does
        // not leave the member without an offline pass.
        if (pass?.handle) {
          next = nativeSigner(pass.passId, pass.handle, {
            passSign: native.passSign,
            passRelease: (h) => (sealing.get(h) ?? Promise.resolve()).then(() => native.passRelease(h)),
          });
        }
        else if (pass?.secret) next = await pageSigner(pass.passId, pass.secret);
      } catch {
        next = null;
      }
      if (pass) delete pass.secret;
      signer.set(next);
      const { offlinePass: _dropped, ...record } = answer;
      startSessionAs(record, false);
      const sealed = sealPass(answer, pin);
      const handle = pass?.handle;
      if (handle) {
        sealing.set(
          handle,
          sealed.finally(() => sealing.delete(handle)),
        );
      }
    },
    [server, cache, native, signer, startSessionAs, sealPass, sealing],
  );

  const loginOffline = useCallback(
    async (membershipId: string, pin: string) => {
      const [deviceId, templateText] = await Promise.all([cache.getMeta('device_id'), cache.getMeta('session_template')]);
      const template = readTemplate(templateText);
      if (!deviceId || !template) throw new Error(texts().app.errors.neverOnline);
      const answer = (await native.passOpen(membershipId, pin, deviceId)) as PassOpenAnswer;
      if (answer?.status !== 'ok' || !answer.handle || !answer.passId) {
        throw new Error(passCheckText(answer ?? { status: '' }, clockIn(timeZone.get())));
      }
      signer.set(nativeSigner(answer.passId, answer.handle, native));
      startSessionAs(offlineSession(membershipId, answer, template, now()), true);
    },
    [cache, native, signer, startSessionAs, now, timeZone],
  );

  // The local session becomes a server session when the connection returns. The answer applies
  // only while the same local session is still open.
  const resume = useCallback(async () => {
    const opened = held.get();
    const key = signer.get();
    const client = server();
    if (!opened || !key || !client || !localFlag.get()) return;
    const offsetText = await cache.getMeta('server_offset_ms').catch(() => null);
    const offset = Number(offsetText);
    const ts = new Date(now() + (offsetText !== null && Number.isFinite(offset) ? offset : 0)).toISOString();
    const still = () => held.get() === opened && localFlag.get() && signer.get() === key;
    try {
      const proof = await key.sign(`resume:${ts}`);
      const answer = await client.resume({ passId: key.passId, ts, proof });
      if (!still()) return;
      const { offlinePass: _dropped, ...record } = answer;
      startSessionAs(record, false);
    } catch (e) {
      if (e instanceof NetworkError || !still()) return;
      endSession(texts().app.errors.backOnline);
    }
  }, [held, signer, server, localFlag, cache, now, startSessionAs, endSession]);

  const can = useCallback((right: string, locationId?: string) => canWith(session, right, locationId), [session]);

  return {
    session,
    localSession,
    staffNotice,
    can,
    startSession,
    endSession,
    dropSession,
    loginOnline,
    loginOffline,
    resume,
  };
}

export type StaffSessionState = ReturnType<typeof useStaffSession>;
