// browserFallback: answers native commands when the page runs in an ordinary browser, so that
// every screen still renders. Its memory lives for one page load.
import { DEFAULT_CONFIG, type AppConfig } from './config';
import type { AppError } from './errors';
import { attendanceCode, checkAttendanceKey } from './attendance-code';

interface FallbackMemory {
  token: string | null;
  server: string | null;
  attendance: { secretHex: string; publicId: string; version: number } | null;
  config: AppConfig;
  systemPrinters: unknown[];
}

const FILES_ONLY_IN_APP = 'Файлы сохраняются только в приложении кассы';
const PRINT_ONLY_IN_APP = 'Печать работает только в приложении кассы';
const STORE_ONLY_IN_APP = 'Местная база есть только в приложении кассы';
const PASSES_ONLY_IN_APP = 'Пропуска есть только в приложении кассы';

type Args = Record<string, unknown>;

export interface NetAnswer {
  status: number;
  headers: Record<string, string>;
  body: string;
  bytesIn: number;
  bytesOut: number;
}

export class BrowserFallback {
  private memory: FallbackMemory = {
    token: null,
    server: null,
    attendance: null,
    config: DEFAULT_CONFIG,
    systemPrinters: [],
  };

  constructor(
    private readonly fetchImpl: typeof fetch = (...a) => fetch(...a),
    private readonly codeOf: (secretHex: string, publicId: string, step: number) => Promise<string> = attendanceCode,
  ) {}

  // The attendance key of an answer to GET /attendance/device (any 2xx, any query), as the
  // native proxy takes it: the `secret` member leaves the body whatever it holds, a text one is
  // kept in memory with the answer's public id and version, a key of the wrong form fails the
  // request. A body that is not a JSON object passes unchanged (the record check refuses it).
  private takeAttendanceKey(answer: NetAnswer): void {
    let body: unknown;
    try {
      body = JSON.parse(answer.body);
    } catch {
      return;
    }
    if (typeof body !== 'object' || body === null || Array.isArray(body)) return;
    const record = body as Record<string, unknown>;
    if (!('secret' in record)) return;
    const secret = record.secret;
    delete record.secret;
    answer.body = JSON.stringify(record);
    answer.bytesIn = answer.body.length;
    if (typeof secret !== 'string') return;
    const publicId = typeof record.publicId === 'string' ? record.publicId : '';
    const v = record.secretVersion;
    const version = typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v % 2 ** 32 : 0;
    const checked = checkAttendanceKey(secret, publicId);
    if (!checked.ok) {
      const failure: AppError = { kind: 'other', message: checked.message };
      throw failure;
    }
    this.memory.attendance = { secretHex: checked.secretHex, publicId, version };
  }

  private async answer(res: Response): Promise<NetAnswer> {
    const body = await res.text();
    const headers: Record<string, string> = {};
    for (const name of ['content-type', 'etag', 'retry-after']) {
      const v = res.headers.get(name);
      if (v !== null) headers[name] = v;
    }
    return { status: res.status, headers, body, bytesIn: body.length, bytesOut: 0 };
  }

  private async netFetch(url: string, init: RequestInit): Promise<NetAnswer> {
    let res: Response;
    try {
      res = await this.fetchImpl(url, { ...init, cache: 'no-store' });
    } catch (e) {
      const failure: AppError = { kind: 'connect', message: e instanceof Error ? e.message : String(e) };
      throw failure;
    }
    return this.answer(res);
  }

  // The paired server and its token, lent to the order stream outside the app.
  lent(): { server: string | null; token: string | null } {
    return { server: this.memory.server, token: this.memory.token };
  }

  async call(name: string, args: Args = {}): Promise<unknown> {
    const m = this.memory;
    switch (name) {
      case 'device_pair': {
        const server = String(args.server);
        const a = await this.netFetch(`${server}/device/pair`, {
          method: 'POST',
          headers: { 'content-type': 'application/json', accept: 'application/json' },
          body: JSON.stringify({ code: args.code, appVersion: 'browser' }),
        });
        if (a.status >= 200 && a.status < 300) {
          const body = JSON.parse(a.body) as Record<string, unknown>;
          m.token = typeof body.token === 'string' ? body.token : null;
          m.server = server;
          // A key kept for an earlier pairing is not this device's.
          m.attendance = null;
          delete body.token;
          a.body = JSON.stringify(body);
        }
        return a;
      }
      case 'net_request': {
        if (m.server === null) {
          const failure: AppError = { kind: 'not_paired', message: 'Касса не привязана' };
          throw failure;
        }
        const req = (args.request ?? {}) as {
          method: string;
          path: string;
          headers?: [string, string][] | Record<string, string>;
          body?: string | null;
        };
        // The page hands its headers over as [name, value] pairs, as the native proxy takes them.
        const headers = new Headers();
        const given = req.headers ?? [];
        for (const [name, value] of Array.isArray(given) ? given : Object.entries(given)) headers.append(name, value);
        if (m.token !== null) headers.set('authorization', `Bearer ${m.token}`);
        const a = await this.netFetch(m.server + req.path, {
          method: req.method,
          headers,
          body: req.body ?? undefined,
        });
        const route = req.path.split('?')[0];
        if (req.method === 'GET' && route === '/attendance/device' && a.status >= 200 && a.status < 300) {
          this.takeAttendanceKey(a);
        }
        return a;
      }
      case 'device_status':
        return {
          paired: m.token !== null,
          server: m.server,
          key: m.token !== null ? 'legacy' : null,
          revoked: null,
        };
      case 'device_forget':
        m.token = null;
        m.server = null;
        m.attendance = null;
        return null;
      case 'attendance_secret_info':
        return m.attendance ? { publicId: m.attendance.publicId, version: m.attendance.version } : null;
      case 'attendance_code':
        return m.attendance ? this.codeOf(m.attendance.secretHex, m.attendance.publicId, args.step as number) : null;
      case 'attendance_secret_clear':
        m.attendance = null;
        return null;
      case 'config_get':
        return m.config;
      case 'config_set':
        m.config = args.config as AppConfig;
        return null;
      case 'stub_status':
      case 'stub_stop':
        return { running: false, port: null };
      case 'stub_receipts':
      case 'pass_list':
      case 'system_printers':
      case 'photo_keys':
      case 'photo_put':
        return [];
      case 'sync_state':
        return { active: false, connection: null, counts: null, error: null, streamOpen: false };
      case 'printer_health':
        return { ok: null, error: null };
      case 'pass_open':
        return { status: 'noPass' };
      case 'pass_apply_roster':
        return 0;
      case 'lite_state': {
        const mode = typeof args.mode === 'string' ? args.mode : 'auto';
        const on = args.mode === 'on';
        return { on, mode, reason: on ? 'manual' : null };
      }
      case 'pass_sign':
        throw PASSES_ONLY_IN_APP;
      case 'log_write':
        console.warn(`[${String(args.source)}] ${String(args.message)}`);
        return null;
      case 'system_info':
        return {};
      case 'log_save':
      case 'file_save':
      case 'folder_open':
        throw FILES_ONLY_IN_APP;
      case 'print_document':
      case 'print_guest_local':
      case 'print_test':
      case 'stub_start':
        throw PRINT_ONLY_IN_APP;
      default:
        if (/^(ldb_|outbox_|journal_)/.test(name)) throw STORE_ONLY_IN_APP;
        return null;
    }
  }
}
