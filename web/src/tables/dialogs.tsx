// The dialogs of the table screens: the guest count (also the floor's opening of a free table),
// the void of a sent line (all or part of it), and the move of the order to a free table. None
// closes itself while its work runs.
import { useEffect, useState } from 'react';
import { useTexts } from '../i18n';
import { useClock } from '../app/clock';
import {
  Alert,
  Button,
  ChoiceCards,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Field,
  Input,
  Money,
  Numpad,
  QuantityStepper,
  Spinner,
  Switch,
  TableTile,
} from '../kit';
import { cn } from '../lib/cn';
import type { TableService, VoidInput } from './backend';
import type { FloorTable, TableLine, TableOrder, TableRound } from './records';
import { REASON_MAX, VOID_REASONS, voidQuantity, voidReasonText, type VoidReason } from './rules';

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// ---- guest count ----

export const GUEST_PRESETS = [1, 2, 3, 4, 5, 6, 7, 8] as const;

/** A typed count is valid from 1 to 99. */
export const validGuests = (digits: string): number | null => {
  const n = Number(digits);
  return digits !== '' && Number.isInteger(n) && n >= 1 && n <= 99 ? n : null;
};

export interface GuestCountDialogProps {
  tableName: string;
  seats?: number;
  current?: number;
  title?: string;
  confirmLabel?: string;
  onClose: () => void;
  onConfirm: (count: number) => Promise<unknown>;
}

export function GuestCountDialog({ tableName, seats, current, title, confirmLabel, onClose, onConfirm }: GuestCountDialogProps) {
  const t = useTexts();
  const h = t.hall;
  const [other, setOther] = useState(false);
  const [digits, setDigits] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const typed = validGuests(digits);

  const confirm = async (n: number | null) => {
    if (busy || n === null) return;
    setBusy(true);
    setError(null);
    try {
      await onConfirm(n);
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent data-testid="guests-dialog" hideClose={busy} className="max-h-[calc(100dvh-2*var(--padding-page))]">
        <DialogHeader>
          <DialogTitle>{title ?? h.guestsTitle(tableName)}</DialogTitle>
          <DialogDescription>
            {seats !== undefined ? h.seatsAt(seats) : ''}
            {h.howMany}
          </DialogDescription>
        </DialogHeader>
        {other ? (
          // The footer's button is the one confirm: the keypad has no submit key of its own, and
          // Enter typed on it confirms the same way.
          <div className="flex min-h-0 flex-1 flex-col" onKeyDown={(e) => e.key === 'Enter' && void confirm(typed)}>
            <Numpad mode="code" maxLength={2} label={h.guestsLabel} value={digits} onChange={setDigits} fit className="min-h-0 flex-1" />
          </div>
        ) : (
          <div role="group" aria-label={h.guestsLabel} className="grid grid-cols-4 gap-stack-sm">
            {GUEST_PRESETS.map((n) => (
              <Button
                key={n}
                size="lg"
                variant={n === current ? 'primary' : 'secondary'}
                aria-pressed={n === current}
                data-guests={n}
                disabled={busy}
                className="h-numpad-key text-numpad"
                onClick={() => void confirm(n)}
              >
                {n}
              </Button>
            ))}
          </div>
        )}
        {error && (
          <Alert tone="danger">
            <span data-testid="guests-error">{error}</span>
          </Alert>
        )}
        <DialogFooter>
          {other ? (
            <>
              <Button variant="secondary" disabled={busy} onClick={() => setOther(false)}>
                1–8
              </Button>
              <Button data-testid="guests-confirm" disabled={typed === null || busy} loading={busy} onClick={() => void confirm(typed)}>
                {(confirmLabel ?? h.openTable) + (digits !== '' ? ` · ${digits}` : '')}
              </Button>
            </>
          ) : (
            <>
              <Button variant="secondary" disabled={busy} onClick={onClose}>
                {t.common.cancel}
              </Button>
              <Button variant="secondary" data-testid="guests-other" disabled={busy} onClick={() => setOther(true)}>
                {h.other}
              </Button>
            </>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// ---- void ----

/** What the voided part of a line costs: the line's total (modifiers included) per portion. */
export const voidAmount = (line: Pick<TableLine, 'total' | 'qty'>, quantity: number) =>
  line.qty > 0 ? Math.round((line.total * quantity) / line.qty) : 0;

export interface VoidDialogProps {
  line: TableLine;
  round: TableRound;
  tableName: string;
  currency: string;
  partial: boolean;
  needsManager: boolean;
  busy: boolean;
  error: string | null;
  onClose: () => void;
  onConfirm: (input: VoidInput) => void;
}

export function VoidDialog({ line, round, tableName, currency, partial, needsManager, busy, error, onClose, onConfirm }: VoidDialogProps) {
  const t = useTexts();
  const clock = useClock();
  const h = t.hall;
  const [chosen, setChosen] = useState<number | null>(null);
  const [reason, setReason] = useState<VoidReason | null>(null);
  const [own, setOwn] = useState('');
  const [writeOff, setWriteOff] = useState(false);
  const stepper = line.qty > 1 && partial;
  const quantity = voidQuantity(line.qty, chosen, stepper);
  const text = voidReasonText(reason, own);

  const confirm = () => {
    if (busy || text === null) return;
    onConfirm({ reason: text, ...(quantity < line.qty ? { quantity } : {}), writeOff });
  };

  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent data-testid="void-dialog" hideClose={busy} wide className="overflow-hidden">
        <DialogHeader className="shrink-0">
          <DialogTitle>{h.voidTitle}</DialogTitle>
          <DialogDescription>{h.voidWhere(tableName, h.round(round.no).toLowerCase(), clock.time(round.sentAt))}</DialogDescription>
        </DialogHeader>
        <div className="-mx-1 flex min-h-0 flex-1 flex-col gap-stack-md overflow-y-auto px-1">
        <div className="flex items-start justify-between gap-inline-md rounded-surface bg-surface-sunken p-card">
          <div className="min-w-0">
            <p className="text-label font-semibold">{line.name}</p>
            {line.modifiers.length > 0 && <p className="text-body-sm text-fg-muted">{line.modifiers.join(', ')}</p>}
          </div>
          <span data-testid="void-amount">
            <Money amount={voidAmount(line, quantity)} currency={currency} className="text-label font-semibold" />
          </span>
        </div>
        {stepper ? (
          <div className="flex flex-wrap items-center gap-inline-md">
            <QuantityStepper value={quantity} min={1} max={line.qty} label={h.howManyVoid(line.name)} onChange={setChosen} />
            <span className="text-body text-fg-muted" data-testid="void-of">
              {h.ofQty(quantity === line.qty, line.qty)}
            </span>
          </div>
        ) : (
          <p className="text-body">{line.qty > 1 ? h.wholeLine(line.qty) : h.onePiece}</p>
        )}
        <label className="flex items-center gap-inline-md">
          <Switch checked={writeOff} onCheckedChange={setWriteOff} data-testid="void-write-off" />
          <span className="flex flex-col">
            <span className="text-label">{h.writeOff}</span>
            <span className="text-caption text-fg-muted">{h.writeOffHint}</span>
          </span>
        </label>
        <fieldset className="flex flex-col gap-stack-xs">
          <legend className="mb-stack-xs text-label font-semibold">{h.reasonLabel}</legend>
          <ChoiceCards
            label={h.reasonLabel}
            columns={3}
            className="grid-cols-3"
            value={reason ?? ''}
            onValueChange={(v) => setReason(v as VoidReason)}
            options={VOID_REASONS.map((r) => ({ value: r, title: h.reasons[r] }))}
          />
        </fieldset>
        {reason === 'other' && (
          <Field label={h.ownReason}>
            <Input autoFocus maxLength={REASON_MAX} placeholder={h.ownReasonHint} value={own} onChange={(e) => setOwn(e.target.value.slice(0, REASON_MAX))} data-testid="void-own" />
          </Field>
        )}
        {error && (
          <Alert tone="danger">
            <span data-testid="void-error">{error}</span>
          </Alert>
        )}
        </div>
        {needsManager && <p className="shrink-0 text-body-sm text-fg-muted">{h.managerConfirms}</p>}
        <DialogFooter className="mt-0 shrink-0">
          <Button variant="secondary" disabled={busy} onClick={onClose}>
            {h.keep}
          </Button>
          <Button variant="danger" data-testid="void-confirm" disabled={busy || text === null} loading={busy} onClick={confirm}>
            {h.voidN(quantity)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// ---- move ----

/** The free tables of every hall, in hall and table order, each with its hall's name. */
export function freeTables(halls: readonly { name: string; tables: readonly FloorTable[] }[]) {
  return halls.flatMap((h) => h.tables.filter((t) => t.order === null).map((table) => ({ table, hallName: h.name })));
}

export interface MoveDialogProps {
  backend: Pick<TableService, 'floor' | 'move'>;
  order: TableOrder;
  approvalId?: string | null;
  onClose: () => void;
  onMoved: (moved: TableOrder) => void;
}

export function MoveDialog({ backend, order, approvalId, onClose, onMoved }: MoveDialogProps) {
  const t = useTexts();
  const h = t.hall;
  const [free, setFree] = useState<ReturnType<typeof freeTables> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let current = true;
    backend.floor().then(
      (floor) => current && setFree(freeTables(floor.halls)),
      (e: unknown) => {
        if (!current) return;
        setError(message(e));
        setFree([]);
      },
    );
    return () => {
      current = false;
    };
  }, [backend]);

  const choose = async (tableId: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      onMoved(await backend.move(order.orderId, tableId, order.revision, approvalId ?? null));
    } catch (e) {
      setError(message(e));
      setBusy(false);
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent data-testid="move-dialog" hideClose={busy} wide className="overflow-hidden">
        <DialogHeader className="shrink-0">
          <DialogTitle>{h.moveTitle(order.tableName)}</DialogTitle>
          <DialogDescription>{h.moveText}</DialogDescription>
        </DialogHeader>
        {error && (
          <Alert tone="danger">
            <span data-testid="move-error">{error}</span>
          </Alert>
        )}
        {free === null ? (
          <div className="flex justify-center p-card">
            <Spinner />
          </div>
        ) : free.length === 0 ? (
          !error && <p className="text-body text-fg-muted">{h.noFree}</p>
        ) : (
          <div className="grid min-h-0 grid-cols-3 gap-stack-sm overflow-y-auto" data-testid="move-tables">
            {free.map(({ table, hallName }) => (
              <div key={table.id} className={cn('h-28', busy && 'pointer-events-none opacity-70')} data-move-table={table.name} title={hallName}>
                <TableTile name={table.name} status="free" seats={table.seats} shape={table.shape === 'round' ? 'round' : 'square'} onSelect={() => void choose(table.id)} />
              </div>
            ))}
          </div>
        )}
        <DialogFooter className="shrink-0">
          <Button variant="secondary" disabled={busy} onClick={onClose}>
            {t.common.cancel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
