// The page's form of the settings record and its defaults.

export type Codepage = 'cp866' | 'cp1251';

export interface PrinterConfig {
  id: string;
  name: string;
  connection: 'network' | 'system';
  host: string;
  systemName: string;
  port: number;
  codepage: Codepage;
  codepageTable: number | null;
  width: 32 | 48;
  cut: boolean;
  stations: string[];
  kitchenDefault: boolean;
  checkPaper: boolean;
}

export interface AppConfig {
  serverUrl: string | null;
  printers: PrinterConfig[];
  autostartOffered: boolean;
  stub: { enabled: boolean; port: number };
  receipts: { autoPrint: boolean; printerId: string | null };
  lock: { autoLockSeconds: number };
  language: string;
  fullscreen: boolean | null;
  menuPhotos: boolean;
  floorOrders: boolean;
  printLoopInWindow: boolean;
  syncInWindow: boolean;
  liteMode: 'auto' | 'on' | 'off';
  liteNoPhotos: boolean;
}

export const DEFAULT_CONFIG: AppConfig = {
  serverUrl: null,
  printers: [],
  autostartOffered: false,
  stub: { enabled: false, port: 9100 },
  receipts: { autoPrint: true, printerId: null },
  lock: { autoLockSeconds: 90 },
  language: 'ru',
  fullscreen: null,
  menuPhotos: false,
  floorOrders: false,
  printLoopInWindow: false,
  syncInWindow: false,
  liteMode: 'auto',
  liteNoPhotos: false,
};

export const DEFAULT_CODE_TABLES: Record<Codepage, number> = { cp866: 17, cp1251: 46 };

export const KEYSTORE_WAITING_TEXT = 'Система ждёт подтверждения доступа к хранилищу ключей';

export function normalizePrinter(raw: unknown): PrinterConfig {
  const p = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
  return {
    id: p.id as string,
    name: p.name as string,
    connection: p.connection === 'system' ? 'system' : 'network',
    host: typeof p.host === 'string' ? p.host : '',
    systemName: typeof p.systemName === 'string' ? p.systemName : '',
    port: typeof p.port === 'number' ? p.port : 9100,
    codepage: p.codepage === 'cp1251' ? 'cp1251' : 'cp866',
    codepageTable: typeof p.codepageTable === 'number' ? p.codepageTable : null,
    width: p.width === 32 ? 32 : 48,
    cut: typeof p.cut === 'boolean' ? p.cut : true,
    stations: Array.isArray(p.stations)
      ? p.stations.filter((s): s is string => typeof s === 'string')
      : [],
    kitchenDefault: typeof p.kitchenDefault === 'boolean' ? p.kitchenDefault : true,
    checkPaper: p.checkPaper === true,
  };
}

// Lays a native answer over the defaults key by key: a key the answer holds replaces the default
// even when null, and a nested object replaces the default whole.
export function configFromNative(answer: unknown): AppConfig {
  const given = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<
    string,
    unknown
  >;
  const merged = { ...DEFAULT_CONFIG, ...given } as Record<string, unknown>;
  if (merged.liteMode === null || merged.liteMode === undefined) merged.liteMode = 'auto';
  if (merged.liteNoPhotos === null || merged.liteNoPhotos === undefined) merged.liteNoPhotos = false;
  const printers = Array.isArray(merged.printers) ? merged.printers : [];
  merged.printers = printers.map(normalizePrinter);
  return merged as unknown as AppConfig;
}
