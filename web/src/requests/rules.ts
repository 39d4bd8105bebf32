// The guests' alerts, pure: a change merged into the alerts, the alerts of one table, what is
// announced when requests or calls are new, and how long ago a call was made.
import { texts } from '../i18n';
import type { BoundedIds } from '../feed/bounded';
import { portions, type AlertChange, type TableAlerts, type TableCall } from './records';

/** The alerts with a change: the request (or call) of that id leaves, and comes back at the end
 * while it is still pending (open). */
export function mergeChange(alerts: TableAlerts, change: AlertChange): TableAlerts {
  if (change.request) {
    const r = change.request;
    const requests = alerts.requests.filter((x) => x.id !== r.id);
    if (r.status === 'pending') requests.push(r);
    return { requests, calls: alerts.calls };
  }
  const c = change.call;
  const calls = alerts.calls.filter((x) => x.id !== c.id);
  if (c.status === 'open') calls.push(c);
  return { requests: alerts.requests, calls };
}

/** The alerts of one table, each list sorted by creation time (compared as texts). */
export function tableAlerts(alerts: TableAlerts, tableId: string): TableAlerts {
  const byTime = <T extends { createdAt: string }>(a: T, b: T) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0);
  return {
    requests: alerts.requests.filter((r) => r.tableId === tableId).sort(byTime),
    calls: alerts.calls.filter((c) => c.tableId === tableId).sort(byTime),
  };
}

/** Announces what was not announced before (remembering it): the messages, and the new calls
 * whose ring-again timers start. */
export function announce(alerts: TableAlerts, announced: BoundedIds): { messages: string[]; newCalls: TableCall[] } {
  const t = texts().tables;
  const messages: string[] = [];
  const newCalls: TableCall[] = [];
  for (const r of alerts.requests) {
    if (announced.has(r.id)) continue;
    announced.add(r.id);
    messages.push(t.toastOrder(r.tableName, portions(r)));
  }
  for (const c of alerts.calls) {
    if (announced.has(c.id)) continue;
    announced.add(c.id);
    messages.push(c.kind === 'bill' ? t.toastBill(c.tableName) : t.toastWaiter(c.tableName));
    newCalls.push(c);
  }
  return { messages, newCalls };
}

/** The notice's title: the one message, or "Ждут ответа: n" when there are several. */
export const noticeTitle = (messages: readonly string[]) => (messages.length === 1 ? messages[0]! : texts().tables.waitingCount(messages.length));

/** "только что" below a minute, else "n мин назад" (whole minutes, at least 0). */
export function callAge(createdAt: string, now: number): string {
  const t = texts();
  const made = Date.parse(createdAt);
  const minutes = Number.isFinite(made) ? Math.max(0, Math.floor((now - made) / 60_000)) : 0;
  return minutes < 1 ? t.tables.justNow : t.tables.callAgo(minutes);
}
