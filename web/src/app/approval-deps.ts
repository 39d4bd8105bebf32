// What the manager-approval dialog needs of the frame: the screens' server client, whether the till
// queues operations now (then a colleague's offline pass signs), the logged-in member and
// location, the offline passes and the device number they are sealed to.
import { useMemo } from 'react';
import type { NativeApi } from '../native/api';
import type { ApprovalDeps } from '../orders';
import { useApp, type AppContext } from './provider';

type PassCommands = Pick<NativeApi, 'passList' | 'passOpen' | 'passSign' | 'passRelease'>;

export function approvalDeps(app: Pick<AppContext, 'api' | 'tillOps' | 'session' | 'cache'>, native: PassCommands): ApprovalDeps {
  const ops = app.tillOps as { queueing?: () => boolean } | null;
  return {
    server: app.api,
    // Without the engine nothing is queued: the server answers or the dialog says why not.
    queueing: () => ops?.queueing?.() ?? false,
    me: app.session?.membershipId ?? null,
    locationId: app.session?.locationId ?? null,
    passList: () => native.passList(),
    passOpen: (membershipId, pin, deviceId) => native.passOpen(membershipId, pin, deviceId),
    passSign: (handle, message) => native.passSign(handle, message),
    passRelease: (handle) => native.passRelease(handle),
    deviceId: () => app.cache.getMeta('device_id').catch(() => null),
  };
}

/** The dialog's deps from the page's context. */
export function useApprovalDeps(native: PassCommands): ApprovalDeps {
  const app = useApp();
  const { api, tillOps, session, cache } = app;
  return useMemo(() => approvalDeps({ api, tillOps, session, cache }, native), [api, tillOps, session, cache, native]);
}
