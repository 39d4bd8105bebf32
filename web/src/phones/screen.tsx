// PhonesScreen, the main shell's "#phones": who works from a phone at this location now, with a
// disconnect button per phone for members the server lets disconnect. It loads at once and every
// 20 s while shown (never in a session opened offline); loads are numbered so that an older
// answer never overwrites a newer one, and a lost connection keeps a list already shown. Leaving
// the screen stops its timer and drops the answers still on their way.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { useClock } from '../app/clock';
import { Alert, Button, ConfirmDialog, EmptyState, Page, Spinner, showToast } from '../kit';
import { StaffAvatar } from '../shell/avatar';
import { HttpError, NetworkError, isUnauthorized } from '../native/net-errors';
import { logInfo } from '../log';
import type { PhoneSession, WaiterPhones } from './records';
import { disconnectFailureText, listFailureText, minutesAgo } from './rules';

export const PHONES_REFRESH_MS = 20_000;

export interface PhonesServer {
  waiterPhones(): Promise<WaiterPhones>;
  disconnectWaiterPhone(sessionId: string): Promise<void>;
}

type ListState = { kind: 'loading' } | { kind: 'ready'; list: WaiterPhones } | { kind: 'error'; error: unknown };

export interface PhonesScreenProps {
  /** The server client; the context's by default. */
  api?: PhonesServer | null;
  /** The shell's session-gone handling; by default the session ends with its text. */
  onSessionGone?: () => void;
  refreshMs?: number;
  log?: (message: string) => void;
}

const pageLog = (message: string) => logInfo('phone', message);

export function PhonesScreen({ api: apiProp, onSessionGone, refreshMs = PHONES_REFRESH_MS, log = pageLog }: PhonesScreenProps) {
  const t = useTexts();
  const app = useApp();
  const api: PhonesServer | null = apiProp === undefined ? app.api : apiProp;
  const local = app.localSession;
  const [state, setState] = useState<ListState>({ kind: 'loading' });
  const [loadedAt, setLoadedAt] = useState(0);
  const [asking, setAsking] = useState<PhoneSession | null>(null);
  const clock = useClock();
  const latest = useRef(0);
  const sessionGone = useRef<() => void>(() => {});
  sessionGone.current = onSessionGone ?? (() => app.endSession(t.app.main.sessionGone));

  const load = useCallback(() => {
    if (!api || local) return;
    const n = ++latest.current;
    api.waiterPhones().then(
      (list) => {
        if (n !== latest.current) return;
        setState({ kind: 'ready', list });
        setLoadedAt(Date.now());
      },
      (e: unknown) => {
        if (n !== latest.current) return;
        if (isUnauthorized(e)) return sessionGone.current();
        setState((s) => (e instanceof NetworkError && s.kind === 'ready' ? s : { kind: 'error', error: e }));
      },
    );
  }, [api, local]);

  useEffect(() => {
    load();
    const id = setInterval(load, refreshMs);
    return () => {
      clearInterval(id);
      // Answers of this screen's loads land nowhere once it is left.
      latest.current++;
    };
  }, [load, refreshMs]);

  const disconnect = async (s: PhoneSession) => {
    if (!api) return;
    try {
      await api.disconnectWaiterPhone(s.id);
    } catch (e) {
      // 404: the server no longer knows the phone, which is what was asked for.
      if (!(e instanceof HttpError && e.status === 404)) {
        showToast({ tone: 'danger', title: disconnectFailureText(t, e) });
        throw e;
      }
    }
    log('a waiter phone was disconnected on the till');
    showToast({ tone: 'success', title: t.phones.list.disconnected(s.person.name) });
    setState((st) => (st.kind === 'ready' ? { kind: 'ready', list: { ...st.list, sessions: st.list.sessions.filter((x) => x.id !== s.id) } } : st));
    setAsking(null);
    load();
  };

  const l = t.phones.list;
  let body;
  if (local) body = <Alert tone="info">{l.local}</Alert>;
  else if (state.kind === 'loading')
    body = (
      <div className="flex justify-center p-page">
        <Spinner size="lg" />
      </div>
    );
  else if (state.kind === 'error')
    body = (
      <EmptyState
        icon={<PhoneIcon />}
        title={listFailureText(t, state.error)}
        action={
          <Button variant="secondary" data-testid="phones-retry" onClick={load}>
            {t.common.retry}
          </Button>
        }
      />
    );
  else if (state.list.sessions.length === 0) body = <EmptyState icon={<PhoneIcon />} title={l.empty} description={l.emptyHint} />;
  else
    body = (
      <div className="flex flex-col gap-stack-md">
        <ul data-testid="phones-list" className="flex flex-col divide-y divide-line rounded-surface border border-line bg-surface">
          {state.list.sessions.map((s) => {
            const ago = minutesAgo(s.lastActiveAt, loadedAt);
            return (
              <li key={s.id} data-testid={`phone-${s.id}`} className="flex flex-wrap items-center gap-inline-md p-card">
                <StaffAvatar name={s.person.name} photoUrl={s.person.photoUrl ?? null} size="sm" />
                <p className="min-w-0 flex-1 text-body">
                  <strong className="font-semibold">{s.person.name}</strong>
                  {Number.isFinite(Date.parse(s.connectedAt)) && <>{' · '}{l.connectedAt(clock.time(s.connectedAt))}</>}
                  {' · '}
                  {ago === 0 ? l.activeNow : l.activeAgo(ago)}
                </p>
                {state.list.canDisconnect && (
                  <Button variant="secondary" size="sm" data-testid={`disconnect-${s.id}`} onClick={() => setAsking(s)}>
                    {l.disconnect}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
        {!state.list.canDisconnect && <p className="text-body-sm text-fg-muted">{l.noRight}</p>}
      </div>
    );

  return (
    <div data-screen="phones">
      <Page title={l.title} description={l.text} status="ready">
        {body}
      </Page>
      <ConfirmDialog
        open={asking !== null}
        onOpenChange={(open) => !open && setAsking(null)}
        title={asking ? l.confirmTitle(asking.person.name) : ''}
        description={l.confirmText}
        confirmLabel={l.disconnect}
        tone="danger"
        onConfirm={() => (asking ? disconnect(asking) : undefined)}
      />
    </div>
  );
}

function PhoneIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-icon-lg" fill="none" aria-hidden="true">
      <path d="M8 3h8v18H8zM11 18h2" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
