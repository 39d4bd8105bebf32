// The login screen: staff tiles (online from the server's list, offline from the till's passes)
// and the PIN view of the chosen member.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLanguage, useTexts } from '../i18n';
import { useApp } from '../app/provider';
import { useClock } from '../app/clock';
import { Alert, BrandMark, Button, EmptyState, FullscreenLayout, Numpad, Spinner } from '../kit';
import { orderSound } from '../feed/sound';
import type { NativeApi } from '../native/api';
import { NetworkError } from '../native/net-errors';
import { perfRecorder, PERF_MARKS } from '../perf';
import { loginFailureText, offlineTiles, PIN_LENGTH, type PassRow, type StaffListItem, type StaffTile } from './frame-rules';
import { askToShow, useShellNative } from './native-context';
import { LanguageSwitch } from './frame-screens';
import { MinimizeButton, StatusStrip } from './status';
import { StaffAvatar } from './avatar';
import { useAttendance } from '../attendance/context';

export interface LoginTimings {
  listRetryMs: number;
  clockMs: number;
  // How long the window waits, hidden, for the first tiles before it shows the screen as it is.
  showWaitMs: number;
}

export const LOGIN_TIMINGS: LoginTimings = { listRetryMs: 10_000, clockMs: 30_000, showWaitMs: 1_000 };

let staffMarked = false;

/** The stored staff list and the passes as the boot snapshot holds them, when it still holds both
 * (nothing written since, not yet taken, not too old); null otherwise. Without a server client
 * the screen has no staff list to show. */
function bootLists(
  native: Pick<NativeApi, 'bootCache'>,
  withServer: boolean,
): { staff: StaffListItem[]; passes: PassRow[] } | null {
  if (!withServer) return null;
  const staff = native.bootCache.peekRef('staff')?.payload;
  const passes = native.bootCache.peek('passes');
  if (!Array.isArray(staff) || !Array.isArray(passes)) return null;
  return { staff: staff as StaffListItem[], passes: passes as PassRow[] };
}

export function LoginScreen({ timings = LOGIN_TIMINGS, startedAt = null }: { timings?: LoginTimings; startedAt?: number | null }) {
  const t = useTexts();
  const clock = useClock();
  const lang = useLanguage();
  const app = useApp();
  const shellNative = useShellNative();
  const native = shellNative.api;
  const { api, loginOnline, loginOffline, staffNotice, refs } = app;
  const offline = app.connection.mode === 'offline';
  const attendance = useAttendance();

  // The first render draws the tiles from the lists the boot snapshot holds (the till's stored
  // staff list and its passes), so that the window opens on them without waiting for the reads
  // below, which take the same lists and then follow the server.
  const [boot] = useState(() => bootLists(native, api !== null && api !== undefined));
  const [staff, setStaff] = useState<StaffListItem[] | null>(boot?.staff ?? null);
  const [passes, setPasses] = useState<PassRow[]>(boot?.passes ?? []);
  const [listError, setListError] = useState<string | null>(null);
  const [refresh, setRefresh] = useState(0);
  const [selected, setSelected] = useState<StaffTile | null>(null);
  const [pin, setPin] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const submitting = useRef(false);

  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), timings.clockMs);
    return () => clearInterval(id);
  }, [timings.clockMs]);

  // Both lists, read again on mount, on a change of the offline flag, after retries and failed logins.
  useEffect(() => {
    let live = true;
    native.passList().then(
      (rows) => live && setPasses((rows as PassRow[]) ?? []),
      () => {},
    );
    if (!api) {
      setStaff([]);
      return () => {
        live = false;
      };
    }
    let retry: ReturnType<typeof setTimeout> | undefined;
    api.staffList().then(
      (list) => {
        if (!live) return;
        setStaff(list as StaffListItem[]);
        setListError(null);
      },
      (e: unknown) => {
        if (!live) return;
        if (e instanceof NetworkError) {
          setStaff((old) => old ?? []);
          setListError(null);
          return;
        }
        setListError(t.app.login.listFailed(e instanceof Error ? e.message : String(e)));
        retry = setTimeout(() => setRefresh((n) => n + 1), timings.listRetryMs);
      },
    );
    return () => {
      live = false;
      if (retry) clearTimeout(retry);
    };
    // The texts of a failure are those of the language at the time of the failure.
  }, [api, native, offline, refresh, timings.listRetryMs]);

  // The data layer answers from the till's stored list at once and asks the server behind it: a
  // list that comes back changed is read again, so the tiles follow the server's answer.
  useEffect(() => refs?.subscribe('staff', () => setRefresh((n) => n + 1)), [refs]);

  const tiles: StaffTile[] | null =
    staff === null ? null : offline ? offlineTiles(t, lang, staff, passes, now, clock) : staff.map((s) => ({ ...s }));

  // The window opens on the tiles (or their empty state, or the list's failure), not on the
  // spinner before them; a list that is slow to come shows the spinner after a short wait.
  const drawn = tiles !== null || listError !== null;
  useEffect(() => {
    if (drawn) askToShow(shellNative);
  }, [drawn, shellNative]);
  useEffect(() => {
    const id = setTimeout(() => askToShow(shellNative), timings.showWaitMs);
    return () => clearTimeout(id);
  }, [shellNative, timings.showWaitMs]);

  // The first time the tiles (or their empty state) are ready: the start-to-staff mark.
  useEffect(() => {
    if (tiles === null || staffMarked || startedAt === null) return;
    staffMarked = true;
    if (document.visibilityState === 'hidden') return;
    perfRecorder.record(PERF_MARKS.startStaff, Math.max(0, Date.now() - startedAt));
  }, [tiles, startedAt]);

  const choose = (tile: StaffTile) => {
    if (tile.ready === false) return;
    setSelected(tile);
    setPin('');
    setError(null);
  };
  const back = () => {
    setSelected(null);
    setPin('');
    setError(null);
  };

  const submit = useCallback(
    async (value: string) => {
      if (!api || !selected || submitting.current || value.length !== PIN_LENGTH) return;
      submitting.current = true;
      setBusy(true);
      setError(null);
      try {
        if (offline) await loginOffline(selected.membershipId, value);
        else {
          try {
            await loginOnline(selected.membershipId, value);
          } catch (e) {
            if (e instanceof NetworkError && passes.some((p) => p.membershipId === selected.membershipId)) {
              await loginOffline(selected.membershipId, value);
            } else throw e;
          }
        }
      } catch (e) {
        setPin('');
        setError(loginFailureText(t, e));
        setRefresh((n) => n + 1);
        submitting.current = false;
        setBusy(false);
      }
      // After a success the flag stays set: the phase changes and the screen unmounts, and a key
      // that arrives before that (Enter after the sixth digit) must not log in a second time.
    },
    [api, selected, offline, loginOffline, loginOnline, passes, t],
  );

  const change = useCallback(
    (value: string) => {
      // A touch of the keypad allows sound: the awaiting orders can ring on a till locked since start.
      orderSound.wake();
      setError(null);
      setPin(value);
      if (value.length === PIN_LENGTH) void submit(value);
    },
    [submit],
  );

  // The keyboard outside the keypad while a member is chosen.
  const pinRef = useRef(pin);
  pinRef.current = pin;
  useEffect(() => {
    if (!selected) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || (e.target instanceof Element && e.target.closest('[data-slot="numpad"]'))) return;
      const current = pinRef.current;
      if (/^[0-9]$/.test(e.key)) {
        if (current.length < PIN_LENGTH) change(current + e.key);
      } else if (e.key === 'Backspace') change(current.slice(0, -1));
      else if (e.key === 'Enter') void submit(current);
      else if (e.key === 'Escape') back();
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selected, change, submit]);

  const l = t.app.login;
  return (
    <div data-screen="login" className="h-full">
      <FullscreenLayout
        title={<BrandMark />}
        actions={
          <div className="flex items-center gap-inline-sm">
            <StatusStrip />
            <MinimizeButton />
          </div>
        }
      >
        <div className={selected ? 'mx-auto flex h-full w-full max-w-5xl flex-col gap-stack-md p-page' : 'mx-auto flex w-full max-w-5xl flex-col gap-stack-md p-page'}>
          {staffNotice && <Alert tone="info">{staffNotice}</Alert>}
          {selected === null ? (
            <>
              <div className="flex flex-wrap items-center justify-between gap-inline-md">
                <h2 className="text-title font-semibold">{l.title}</h2>
                <div className="flex flex-wrap items-center gap-inline-md">
                  {attendance.available && (
                    <Button variant="secondary" size="lg" data-testid="attendance-open" onClick={attendance.open}>
                      {t.attendance.open}
                    </Button>
                  )}
                  <LanguageSwitch />
                </div>
              </div>
              {offline && (
                <Alert tone="warning" title={l.offlineTitle}>
                  {l.offlineText}
                </Alert>
              )}
              {listError && (
                <Alert tone="warning" actions={<Button variant="secondary" onClick={() => setRefresh((n) => n + 1)}>{t.common.retry}</Button>}>
                  {listError}
                </Alert>
              )}
              {tiles === null ? (
                !listError && (
                  <div className="flex justify-center p-page">
                    <Spinner size="lg" />
                  </div>
                )
              ) : tiles.length === 0 ? (
                offline ? (
                  <EmptyState title={l.offlineEmptyTitle} description={l.offlineEmptyText} />
                ) : (
                  <EmptyState
                    title={l.noStaffTitle}
                    description={l.noStaffText}
                    action={<Button variant="secondary" onClick={() => setRefresh((n) => n + 1)}>{l.refresh}</Button>}
                  />
                )
              ) : (
                <ul data-testid="staff-tiles" className="grid grid-cols-2 gap-stack-sm md:grid-cols-3 lg:grid-cols-4">
                  {tiles.map((tile) => (
                    <li key={tile.membershipId}>
                      <button
                        type="button"
                        data-testid={`tile-${tile.membershipId}`}
                        disabled={tile.ready === false}
                        onClick={() => choose(tile)}
                        className="flex min-h-hit w-full flex-col items-center gap-stack-xs rounded-card border border-line bg-surface p-card text-center hover:bg-hover focus-visible:focus-ring disabled:disabled-look"
                      >
                        <StaffAvatar name={tile.name} photoUrl={tile.photoUrl} size="lg" />
                        <span className="text-label font-semibold text-fg">{tile.name}</span>
                        {tile.note && <span className="text-caption text-fg-muted">{tile.note}</span>}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </>
          ) : (
            // One row for the member and the way back, and a keypad that takes the rest of the
            // height: the view fits a 1024×680 screen without scrolling, lock notice included.
            <div data-testid="pin-view" className="mx-auto flex min-h-0 w-full max-w-md flex-1 flex-col items-center gap-stack-sm">
              <div className="flex w-full shrink-0 items-center gap-inline-md">
                <StaffAvatar name={selected.name} photoUrl={selected.photoUrl} size="lg" />
                <div className="flex min-w-0 flex-1 flex-col">
                  <p className="truncate text-title font-semibold">{selected.name}</p>
                  <p data-testid="pin-status" role={error ? 'alert' : undefined} className={error ? 'line-clamp-2 text-body-sm text-fg-danger' : 'text-body-sm text-fg-muted'}>
                    {error ?? (offline ? l.pinHintOffline(PIN_LENGTH) : l.pinHint(PIN_LENGTH))}
                  </p>
                </div>
                <Button variant="secondary" size="sm" className="shrink-0" data-testid="other-staff" onClick={back}>
                  {l.otherStaff}
                </Button>
              </div>
              <Numpad
                fit
                className="w-full min-h-0 flex-1"
                mode="code"
                value={pin}
                maxLength={PIN_LENGTH}
                placeholder={'○'.repeat(PIN_LENGTH)}
                format={(v) => '•'.repeat(v.length)}
                label={l.pinLabel}
                submitLabel={busy ? l.submitting : l.submit}
                submitMinLength={PIN_LENGTH}
                onChange={change}
                onSubmit={(v) => void submit(v)}
              />
            </div>
          )}
        </div>
      </FullscreenLayout>
    </div>
  );
}
