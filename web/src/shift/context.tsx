// The shift state the main shell keeps for the screens under it: the state of the till's shift,
// the shift service in use, the member's shift rights, the Z report of the shift closed here
// last, and a version that every reload and every taken answer raises.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useTexts } from '../i18n';
import { HttpError } from '../native/net-errors';
import { useAppOptional } from '../app/provider';
import { Button, ToneIcon, Tooltip } from '../kit';
import { RequestKeys } from '../payments/request-keys';
import type { OfflineShiftService } from './backend';
import { ShiftsUnavailable, type ClosedShiftSummary, type ClosedSummary, type CloseAnswer, type Shift, type ShiftAccess, type ShiftReport, type ShiftState } from './records';
import { OPEN_ACCESS, shiftBlockReason, writeBlockReason } from './rules';

export interface ShiftContextValue {
  state: ShiftState;
  backend: OfflineShiftService | null;
  access: ShiftAccess;
  lastReport: ShiftReport | null;
  version: number;
  refresh: () => void;
  apply: (shift: Shift | null, closed?: CloseAnswer) => void;
  requestOpen: () => void;
}

const nothing = () => {};

/** The requestOpen of a shell that has no open-shift dialog: notices offer no open button. */
export const noOpenDialog = () => {};

/** What a screen reads outside the main shell. */
export const OUTSIDE_SHIFT: ShiftContextValue = {
  state: { status: 'unsupported' },
  backend: null,
  access: OPEN_ACCESS,
  lastReport: null,
  version: 0,
  refresh: nothing,
  apply: nothing,
  requestOpen: noOpenDialog,
};

export const ShiftContext = createContext<ShiftContextValue>(OUTSIDE_SHIFT);

export function useShift(): ShiftContextValue {
  return useContext(ShiftContext);
}

/** The closed summary: the shift closed here while the server names none or the same one, else
 * the server's last closed shift in the remembered currency. */
export function closedSummary(closedHere: Shift | null, lastClosed: ClosedShiftSummary | null, currency: string): ClosedSummary | null {
  if (closedHere && closedHere.closedAt && (lastClosed === null || lastClosed.id === closedHere.id)) {
    return {
      id: closedHere.id,
      number: closedHere.number,
      closedAt: closedHere.closedAt,
      countedCash: closedHere.countedCash ?? 0,
      cashDiff: closedHere.cashDiff ?? 0,
      currency: closedHere.currency,
    };
  }
  return lastClosed ? { ...lastClosed, currency } : null;
}

export interface ShiftStateOptions {
  backend: OfflineShiftService | null;
  access: ShiftAccess;
  onSessionGone: () => void;
  requestOpen: (() => void) | null;
}

/** The shift state of the main shell: reloads, taken answers and the remembered closed shift. */
export function useShiftState(o: ShiftStateOptions): ShiftContextValue {
  const { backend } = o;
  const [state, setState] = useState<ShiftState>(() => (backend ? { status: 'loading' } : { status: 'unsupported' }));
  const [version, setVersion] = useState(0);
  const [lastReport, setLastReport] = useState<ShiftReport | null>(null);
  // Reloads run side by side and answer in any order. `begun` numbers them, `landed` is the
  // number of the newest one taken, `applies` counts the answers taken by apply: an answer is
  // dropped when an apply or a later-begun reload landed since it began, so that a reload begun
  // before an open or a close never restores the state from before it.
  const memory = useRef({ currency: 'KZT', closedHere: null as Shift | null, alive: true, begun: 0, landed: 0, applies: 0 });
  const latest = useRef(o);
  latest.current = o;

  useEffect(() => {
    const m = memory.current;
    m.alive = true;
    return () => {
      m.alive = false;
    };
  }, []);

  const refresh = useCallback(() => {
    if (!backend) return;
    const m = memory.current;
    const mine = ++m.begun;
    const appliesAtStart = m.applies;
    const stale = () => !m.alive || m.applies !== appliesAtStart || m.landed > mine;
    backend.current().then(
      (a) => {
        if (stale()) return;
        m.landed = mine;
        if (a.shift) {
          m.currency = a.shift.currency;
          setState({ status: 'open', shift: a.shift });
        } else {
          setState({ status: 'closed', last: closedSummary(m.closedHere, a.lastClosed, m.currency) });
        }
        setVersion((v) => v + 1);
      },
      (e: unknown) => {
        if (!m.alive) return;
        if (e instanceof HttpError && e.status === 401) latest.current.onSessionGone();
        else if (e instanceof ShiftsUnavailable && !stale()) {
          m.landed = mine;
          setState({ status: 'unsupported' });
        }
        // Any other failure keeps the state as it was.
      },
    );
  }, [backend]);

  // No service: unsupported. A new service reloads on a zero-delay timer; the state keeps its
  // last value until that reload answers.
  useEffect(() => {
    if (!backend) {
      setState({ status: 'unsupported' });
      return;
    }
    const id = setTimeout(refresh, 0);
    return () => clearTimeout(id);
  }, [backend, refresh]);

  const apply = useCallback((shift: Shift | null, closed?: CloseAnswer) => {
    const m = memory.current;
    m.applies += 1;
    if (closed) {
      m.closedHere = closed.shift;
      setLastReport(closed.report);
    }
    if (shift) {
      m.currency = shift.currency;
      setState({ status: 'open', shift });
    } else {
      setState({ status: 'closed', last: m.closedHere ? closedSummary(m.closedHere, null, m.currency) : null });
    }
    setVersion((v) => v + 1);
  }, []);

  const asks = o.requestOpen !== null;
  const requestOpen = useMemo(() => (asks ? () => latest.current.requestOpen?.() : noOpenDialog), [asks]);
  const { access } = o;
  return useMemo(
    () => ({ state, backend, access, lastReport, version, refresh, apply, requestOpen }),
    [state, backend, access, lastReport, version, refresh, apply, requestOpen],
  );
}

const outsideConnection: { mode: 'online' | 'offline' | 'syncing'; pending: number } = { mode: 'online', pending: 0 };
const neverChanges = () => () => {};

function useBlockInputs() {
  const app = useAppOptional();
  // Outside the application the connection reads plainly online.
  const connection = useSyncExternalStore<{ mode: 'online' | 'offline' | 'syncing'; pending: number }>(
    app?.subscribeConnection ?? neverChanges,
    app?.getConnection ?? (() => outsideConnection),
  );
  return {
    app,
    inputs: {
      mode: connection.mode,
      pending: connection.pending,
      localSession: app?.localSession ?? false,
      instant: app?.instant ?? false,
    },
  };
}

/** Why the shift cannot be opened or closed now, or null. */
export function useShiftBlockReason(): string | null {
  return shiftBlockReason(useBlockInputs().inputs);
}

/** Why money cannot be written now (movements, payments, refunds, orders), or null. */
export function useWriteBlockReason(): string | null {
  const { app, inputs } = useBlockInputs();
  const engine = (app?.tillOps ?? null) as { blockReason(): string | null } | null;
  return writeBlockReason(inputs, engine);
}

/** The "shift closed" row of the payment screen and the refund dialog, with the way to open it. */
export function ShiftClosedNotice({ text }: { text: string }) {
  const t = useTexts();
  const { state, requestOpen } = useShift();
  const block = useShiftBlockReason();
  const button = (
    <Button size="sm" variant="secondary" disabled={block !== null} onClick={requestOpen} data-testid="shift-closed-open">
      {t.shift.openShift}
    </Button>
  );
  return (
    <div role="alert" data-testid="shift-closed-notice" className="flex flex-wrap items-center gap-inline-md rounded-surface border border-line-warning bg-warning-soft p-card text-fg">
      <ToneIcon tone="warning" />
      <p className="min-w-0 flex-1 text-body">
        <strong className="font-semibold">{t.shift.closedDot}</strong> {text}
      </p>
      {state.status !== 'unsupported' &&
        requestOpen !== noOpenDialog &&
        (block === null ? (
          button
        ) : (
          <Tooltip content={block}>
            <span tabIndex={0} title={block}>
              {button}
            </span>
          </Tooltip>
        ))}
    </div>
  );
}

// The shift screens' one book of idempotency keys (the open-shift and movement dialogs): a write
// retried after a failure, or after the dialog was closed and opened again, keeps its key.
const ShiftKeysContext = createContext<RequestKeys | null>(null);
const outsideKeys = new RequestKeys();

export function useShiftKeys(): RequestKeys {
  return useContext(ShiftKeysContext) ?? outsideKeys;
}

export function ShiftProvider({ value, keys, children }: { value: ShiftContextValue; keys?: RequestKeys; children: ReactNode }) {
  const inner = <ShiftContext.Provider value={value}>{children}</ShiftContext.Provider>;
  return keys ? <ShiftKeysContext.Provider value={keys}>{inner}</ShiftKeysContext.Provider> : inner;
}
