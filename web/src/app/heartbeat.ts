// The heartbeat on the page's side: reading the server's answer (device, clock, templates,
// instant switches), the values it leaves in meta, and the extras the page adds to the native
// heartbeat. No staff name, PIN or token ever goes into the extras.
import { z } from 'zod';

const text = z.string();

export const heartbeatAnswerForm = z.object({
  device: z.object({
    id: text,
    name: text,
    type: text,
    locationId: text,
    tillCode: z.number().int().min(1).max(9).nullish(),
  }),
  serverTime: z.iso.datetime({ offset: true }),
  printTemplates: z.object({ revision: text }).optional(),
  capabilities: z.array(text).optional(),
  settings: z.object({ instantActions: z.boolean().optional() }).optional(),
  revisions: z.record(z.string(), text.optional()).optional(),
});
export type HeartbeatReply = z.infer<typeof heartbeatAnswerForm>;

/** The answer when it has the expected shape, else null (such an answer is ignored). */
export function readHeartbeat(value: unknown): HeartbeatReply | null {
  const r = heartbeatAnswerForm.safeParse(value);
  return r.success ? r.data : null;
}

/** Instant actions are on only when the server can take them and this till's setting asks. */
export const instantWanted = (a: HeartbeatReply) =>
  (a.capabilities ?? []).includes('instant_ops') && a.settings?.instantActions === true;

export interface HeartbeatDeps {
  instant: () => boolean;
  setInstant: (on: boolean) => void;
  metaSet: (entries: Record<string, string | null>) => Promise<unknown>;
  refreshTemplates: (revision: string | undefined) => Promise<unknown>;
  info: (source: string, message: string) => void;
  now: () => number;
}

/** Handles one heartbeat answer; answers false when it was not readable. Writes are
 * fire-and-forget: a failure leaves the former values. */
export function handleHeartbeat(value: unknown, d: HeartbeatDeps): boolean {
  const a = readHeartbeat(value);
  if (!a) return false;
  const on = instantWanted(a);
  if (on !== d.instant()) {
    d.info('instant', on ? 'instant actions on' : 'instant actions off');
    d.metaSet({ instant_actions: on ? '1' : null }).catch(() => {});
    d.setInstant(on);
  }
  const now = d.now();
  const code = a.device.tillCode;
  d.metaSet({
    device_id: a.device.id,
    location_id: a.device.locationId,
    till_code: code === null || code === undefined ? null : String(code),
    server_offset_ms: String(Date.parse(a.serverTime) - now),
    last_contact_at: String(now),
  }).catch(() => {});
  d.refreshTemplates(a.printTemplates?.revision).catch(() => {});
  return true;
}

export interface ExtrasState {
  timeZone: string | null;
  stationCount: number;
  /** Only when the page runs the sync. */
  windowSync: { pending: number; oldestPendingAt: number | null; claimPaused: boolean } | null;
}

/** A time as ISO 8601, or null when it is not a finite time (a count read without it). */
export function isoOrNull(ms: number | null | undefined): string | null {
  return typeof ms === 'number' && Number.isFinite(ms) ? new Date(ms).toISOString() : null;
}

export function heartbeatExtras(s: ExtrasState): Record<string, unknown> {
  return {
    ...(s.timeZone ? { timeZone: s.timeZone } : {}),
    stationCount: s.stationCount,
    ...(s.windowSync
      ? {
          outboxPending: s.windowSync.pending,
          oldestPendingAt: isoOrNull(s.windowSync.oldestPendingAt),
          claimPaused: s.windowSync.claimPaused,
        }
      : {}),
  };
}

export const EXTRAS_EVERY_MS = 20_000;

/** Sends the extras when their text changed since the last send, and repeats them every
 * `everyMs` (then runs `tick`, the telemetry step); failures are ignored. Answers {poke, stop}:
 * poke tries a send now. */
export function followExtras(
  build: () => Record<string, unknown>,
  send: (extras: Record<string, unknown>) => Promise<unknown>,
  everyMs = EXTRAS_EVERY_MS,
  tick?: () => void,
) {
  let last: string | null = null;
  const poke = () => {
    const extras = build();
    const t = JSON.stringify(extras);
    if (t === last) return;
    last = t;
    send(extras).catch(() => {});
  };
  const timer = setInterval(() => {
    last = null;
    poke();
    tick?.();
  }, everyMs);
  poke();
  return { poke, stop: () => clearInterval(timer) };
}
