// The sample cafe: the fake cloud seeded with a small cafe (a menu with photos drawn here, dishes
// with choices, on the stop list and not sold, two halls of tables, a manager and a waiter with
// their photos, the shift the manager opened) and a till paired with it, whose
// settings print kitchen tickets and receipts on the till's stub printer. scripts/demo runs this
// file as a program inside scripts/with-services (a session bus and keyring of its own); the
// end-to-end test of the demo starts the same cafe through startSampleCafe.
//
//   node tests/e2e/sample_cafe.js    starts the cafe and the till's window; Ctrl+C stops both.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { binary, buildDir, forgetDeviceKeys, startApp } from './helpers.js';
import { startCloud } from './cloud.js';

export const pairTool = path.join(buildDir, 'tests', 'demo', 'till-demo-pair');

export const LOCATION = '00000000-0000-4000-8000-00000000a001';
export const STATIONS = {
  kitchen: { id: '00000000-0000-4000-8000-0000000d0001', name: 'Кухня' },
  bar: { id: '00000000-0000-4000-8000-0000000d0002', name: 'Бар' },
};
const CATEGORIES = {
  hot: { id: '00000000-0000-4000-8000-00000000c001', name: 'Горячее', sort: 0 },
  pastry: { id: '00000000-0000-4000-8000-0000000c0002', name: 'Выпечка и десерты', sort: 1 },
  drinks: { id: '00000000-0000-4000-8000-0000000c0003', name: 'Напитки', sort: 2 },
};

/** The choices of the dishes: Капучино's milk must be chosen (one of three; the hazelnut syrup is
 * on the stop list), Лагман's extras may be (up to three). Prices in tiyn. */
export const GROUPS = {
  milk: {
    id: '00000000-0000-4000-8000-0000000f0001', name: 'Молоко', minSelect: 1, maxSelect: 1,
    modifiers: [
      { id: '00000000-0000-4000-8000-0000000f1001', name: 'Обычное', priceDelta: 0 },
      { id: '00000000-0000-4000-8000-0000000f1002', name: 'Овсяное', priceDelta: 30_000 },
      { id: '00000000-0000-4000-8000-0000000f1003', name: 'Кокосовое', priceDelta: 35_000 },
    ],
  },
  syrup: {
    id: '00000000-0000-4000-8000-0000000f0002', name: 'Сироп', minSelect: 0, maxSelect: 2,
    modifiers: [
      { id: '00000000-0000-4000-8000-0000000f2001', name: 'Карамель', priceDelta: 20_000 },
      { id: '00000000-0000-4000-8000-0000000f2002', name: 'Ваниль', priceDelta: 20_000 },
      { id: '00000000-0000-4000-8000-0000000f2003', name: 'Лесной орех', priceDelta: 20_000 },
    ],
  },
  extras: {
    id: '00000000-0000-4000-8000-0000000f0003', name: 'Добавки', minSelect: 0, maxSelect: 3,
    modifiers: [
      { id: '00000000-0000-4000-8000-0000000f3001', name: 'Яйцо', priceDelta: 20_000 },
      { id: '00000000-0000-4000-8000-0000000f3002', name: 'Двойное мясо', priceDelta: 90_000 },
      { id: '00000000-0000-4000-8000-0000000f3003', name: 'Острый соус', priceDelta: 0 },
    ],
  },
};
/** The modifiers on the location's stop list. */
const STOPPED_MODIFIERS = [GROUPS.syrup.modifiers[2].id];

// The dishes: price in tiyn, station, category, the colours of the photo drawn for each, their
// choices, and what a dish that cannot be ordered shows: Бешбармак is on the stop list ("Стоп"),
// Шашлык is not sold at this location ("Нет в продаже").
// Лагман and Чай keep the ids of the fake cloud's own two dishes, so that this menu replaces them.
export const MENU = [
  { id: '00000000-0000-4000-8000-00000000b001', slug: 'lagman', name: 'Лагман', price: 250_000, station: 'kitchen', category: 'hot', colours: ['#c0392b', '#f5cba7'], groups: ['extras'] },
  { id: '00000000-0000-4000-8000-0000000e0003', slug: 'plov', name: 'Плов', price: 280_000, station: 'kitchen', category: 'hot', colours: ['#d68910', '#fdebd0'] },
  { id: '00000000-0000-4000-8000-0000000e0004', slug: 'borsch', name: 'Борщ', price: 190_000, station: 'kitchen', category: 'hot', colours: ['#922b21', '#fadbd8'] },
  { id: '00000000-0000-4000-8000-0000000e0005', slug: 'manty', name: 'Манты', price: 220_000, station: 'kitchen', category: 'hot', colours: ['#f0e6d2', '#a04000'] },
  { id: '00000000-0000-4000-8000-0000000e000a', slug: 'beshbarmak', name: 'Бешбармак', price: 320_000, station: 'kitchen', category: 'hot', colours: ['#e5d3b3', '#784212'], stopped: true },
  { id: '00000000-0000-4000-8000-0000000e000b', slug: 'shashlyk', name: 'Шашлык', price: 300_000, station: 'kitchen', category: 'hot', colours: ['#873600', '#d5f5e3'], notSold: true },
  { id: '00000000-0000-4000-8000-0000000e0006', slug: 'samsa', name: 'Самса', price: 80_000, station: 'kitchen', category: 'pastry', colours: ['#b9770e', '#fef5e7'] },
  { id: '00000000-0000-4000-8000-0000000e0007', slug: 'cheesecake', name: 'Чизкейк', price: 160_000, station: 'bar', category: 'pastry', colours: ['#f9e79f', '#7b241c'] },
  { id: '00000000-0000-4000-8000-00000000b002', slug: 'tea', name: 'Чай', price: 60_000, station: 'bar', category: 'drinks', colours: ['#7e5109', '#e8f8f5'] },
  { id: '00000000-0000-4000-8000-0000000e0008', slug: 'ayran', name: 'Айран', price: 50_000, station: 'bar', category: 'drinks', colours: ['#fdfefe', '#5dade2'] },
  { id: '00000000-0000-4000-8000-0000000e0009', slug: 'cappuccino', name: 'Капучино', price: 120_000, station: 'bar', category: 'drinks', colours: ['#6e2c00', '#f6ddcc'], groups: ['milk', 'syrup'] },
];

const MANAGER_GRANTS = [
  'orders.create', 'orders.pay', 'orders.view', 'orders.others', 'orders.correct', 'orders.cancel',
  'orders.refund', 'orders.set_status', 'payment.record', 'payment.refund', 'shift.movement',
  'shifts.open', 'shifts.cash', 'shifts.cash_out', 'devices.manage', 'waiter.phone',
];
const WAITER_GRANTS = ['orders.create', 'orders.pay', 'orders.view', 'payment.record', 'waiter.phone'];

/** The cafe's two members (with the colour of their photos); the README gives their PINs. */
export const STAFF = {
  manager: {
    membershipId: '00000000-0000-4000-8000-0000000000f2',
    name: 'Марат Ахметов',
    slug: 'marat',
    colour: '#1f618d',
    role: 'manager',
    pin: '111111',
    grants: Object.fromEntries(MANAGER_GRANTS.map((g) => [g, 'all'])),
  },
  waiter: {
    membershipId: '00000000-0000-4000-8000-0000000000f1',
    name: 'Айгуль Серикова',
    slug: 'aigul',
    colour: '#a93226',
    role: 'waiter',
    pin: '222222',
    grants: Object.fromEntries(WAITER_GRANTS.map((g) => [g, 'all'])),
  },
};

export const HALLS = {
  main: { id: '00000000-0000-4000-8000-0000000001a1', name: 'Основной зал' },
  terrace: { id: '00000000-0000-4000-8000-0000000001a2', name: 'Терраса' },
};

/** The location's delivery zones, as the server sends them: a fee and a smallest order each, and
 * the centre's delivery free from a larger order. Money in tiyn. */
export const ZONES = [
  {
    id: '00000000-0000-4000-8000-0000000a5001', locationId: LOCATION, name: 'Центр', kind: 'radius', polygon: null,
    center: { lat: 43.2383, lng: 76.9456 }, radiusM: 3000, fee: 50_000, minOrder: 300_000, freeFrom: 1_500_000,
    etaMin: 40, priority: 1, isActive: true,
  },
  {
    id: '00000000-0000-4000-8000-0000000a5002', locationId: LOCATION, name: 'Дальние районы', kind: 'radius', polygon: null,
    center: { lat: 43.2383, lng: 76.9456 }, radiusM: 8000, fee: 90_000, minOrder: 500_000, freeFrom: null,
    etaMin: 70, priority: 2, isActive: true,
  },
];

const table = (hall, n, x, y, over = {}) => ({
  id: `00000000-0000-4000-8000-0000000001${hall === HALLS.main ? 'b' : 'c'}${n}`,
  hallId: hall.id,
  name: hall === HALLS.main ? String(n) : `Т${n}`,
  seats: 4,
  shape: 'square',
  x,
  y,
  w: 2,
  h: 2,
  sort: n,
  ...over,
});

const FLOOR = {
  serviceCharge: { enabled: false, percent: 0 },
  halls: [
    {
      ...HALLS.main,
      locationId: LOCATION,
      sort: 0,
      tables: [
        table(HALLS.main, 1, 0, 0),
        table(HALLS.main, 2, 3, 0),
        table(HALLS.main, 3, 6, 0),
        table(HALLS.main, 4, 0, 3, { shape: 'rect', w: 4, seats: 6 }),
        table(HALLS.main, 5, 5, 3, { shape: 'round', seats: 2 }),
        table(HALLS.main, 6, 8, 3, { shape: 'round', seats: 2 }),
      ],
    },
    {
      ...HALLS.terrace,
      locationId: LOCATION,
      sort: 1,
      tables: [table(HALLS.terrace, 1, 0, 0, { shape: 'rect', w: 3, seats: 6 }), table(HALLS.terrace, 2, 4, 0)],
    },
  ],
};

/** A JPEG drawn with ImageMagick's convert from `args` (its size and drawing). */
function drawPhoto(what, args) {
  const r = spawnSync('convert', [...args, '-quality', '85', 'jpg:-'], { maxBuffer: 4 << 20 });
  if (r.error || r.status !== 0) {
    throw new Error(`the photo of ${what} could not be drawn (ImageMagick's convert): ${r.error?.message ?? r.stderr}`);
  }
  return r.stdout;
}

/** A 480×360 photo of a dish on a plate in the dish's colours. */
export const dishPhoto = ({ colours: [food, plate] }) =>
  drawPhoto('a dish', ['-size', '480x360', 'gradient:#efe6da-#cdbfae',
    '-fill', '#fbfbf8', '-stroke', '#d5d0c8', '-strokewidth', '4', '-draw', 'circle 240,180 240,28',
    '-fill', plate, '-stroke', 'none', '-draw', 'circle 240,180 240,62',
    '-fill', food, '-draw', 'ellipse 240,180 92,70 0,360']);

/** A 320×320 portrait of a member: a head over shoulders in the member's colour. */
const memberPhoto = ({ colour }) =>
  drawPhoto('a member', ['-size', '320x320', 'gradient:#eaf2f8-#aab7b8',
    '-fill', colour, '-draw', 'ellipse 160,330 120,110 180,360',
    '-fill', '#f0c8a0', '-draw', 'circle 160,125 160,60']);

/** Seeds `cloud` (a started fake cloud) with the sample cafe. */
export async function seedSampleCafe(cloud) {
  await cloud.control('/__fake/heartbeat', { tillCode: 1 });
  for (const s of Object.values(STAFF)) {
    await cloud.serve(`/media/${s.slug}.jpg`, memberPhoto(s));
    await cloud.control('/__fake/staff', { ...s, locationId: LOCATION, photoUrl: `${cloud.url}/media/${s.slug}.jpg` });
  }
  for (const dish of MENU) await cloud.serve(`/media/${dish.slug}.jpg`, dishPhoto(dish));
  await cloud.control('/__fake/menu', {
    stations: Object.values(STATIONS).map((s, sort) => ({ ...s, sort, isSystem: false })),
    categories: Object.values(CATEGORIES),
    items: MENU.map((d) => ({
      id: d.id,
      categoryId: CATEGORIES[d.category].id,
      name: d.name,
      description: null,
      imageUrl: `${cloud.url}/media/${d.slug}.jpg`,
      images: null,
      basePrice: d.price,
      attributes: [],
      modifierGroupIds: (d.groups ?? []).map((g) => GROUPS[g].id),
      stationId: STATIONS[d.station].id,
    })),
    groups: Object.values(GROUPS),
    locationPrices: Object.fromEntries(MENU.map((d) => [d.id, d.price])),
    stops: MENU.filter((d) => d.stopped).map((d) => ({ itemId: d.id, until: null })),
    notSold: MENU.filter((d) => d.notSold).map((d) => d.id),
    stoppedModifierIds: STOPPED_MODIFIERS,
  });
  await cloud.control('/__fake/floor', FLOOR);
  await cloud.control('/__fake/zones', { locationId: LOCATION, zones: ZONES });
  // The server makes the kitchen print jobs of every order taken at the counter, as it does for
  // the tables' rounds.
  await cloud.control('/__fake/order-kitchen', { on: true });
  await cloud.control('/__fake/shift', { open: true, openingCash: 2_000_000, openedBy: STAFF.manager.membershipId });
}

/** The till's settings in the demo: its two printers (the kitchen's for every station, and the
 * receipt printer) both print on the till's stub printer at `stubPort`, whose paper the settings
 * screen shows; the menu shows its photos and the floor the orders' first lines. */
export const demoSettings = (stubPort) => {
  const printer = (id, name, extra) => ({ id, name, connection: 'network', host: '127.0.0.1', port: stubPort, codepage: 'cp1251', width: 32, ...extra });
  return {
    printers: [
      printer('kitchen', 'Кухня', { stations: Object.values(STATIONS).map((s) => s.id) }),
      printer('receipt', 'Касса', { stations: [], kitchenDefault: false }),
    ],
    autostartOffered: true,
    stub: { enabled: true, port: stubPort },
    receipts: { autoPrint: true, printerId: 'receipt' },
    fullscreen: false,
    menuPhotos: true,
    floorOrders: true,
  };
};

/** A port free on the loopback now. */
const freePort = () =>
  new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

/** Runs the pairing tool in the till's folders `env`; rejects with what it said when it fails. */
function pairTill(env, server, code, settingsFile) {
  return new Promise((resolve, reject) => {
    const p = spawn(pairTool, [server, code, settingsFile], { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    p.stderr.on('data', (c) => (said += c));
    p.on('error', reject);
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`the till could not be paired (${code}): ${said.trim()}`))));
  });
}

/** Copies the till's own log (its numbered older copies first, then till.log) from the data
 * folder `dataFolder` into the one file `to`; answers whether there was any log to copy. */
export function keepTillLog(dataFolder, to) {
  const folder = path.join(dataFolder, 'logs');
  const parts = ['till.log.3', 'till.log.2', 'till.log.1', 'till.log']
    .map((f) => path.join(folder, f))
    .filter((f) => existsSync(f))
    .map((f) => readFileSync(f));
  if (parts.length === 0) return false;
  writeFileSync(to, Buffer.concat(parts), { mode: 0o600 });
  return true;
}

/** Starts the fake cloud with the sample cafe and pairs a till whose folders lie in `dir` (made
 * when missing) with it, through the session keyring. Answers {cloud, env: the till's environment,
 * dataFolder, stop()}. */
export async function startSampleCafe(dir) {
  const folders = {
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
  };
  for (const f of Object.values(folders)) mkdirSync(f, { recursive: true });
  const cloud = await startCloud();
  try {
    await seedSampleCafe(cloud);
    const code = 'DEMO-0001';
    await cloud.control('/__fake/pairing-code', { code, mode: 'rotating' });
    const settingsFile = path.join(dir, 'demo-settings.json');
    writeFileSync(settingsFile, JSON.stringify(demoSettings(await freePort())));
    const env = { ...folders, TILL_EXTRA_CA_FILE: cloud.caFile };
    await pairTill(env, cloud.url, code, settingsFile);
    return { cloud, env, dataFolder: path.join(folders.XDG_DATA_HOME, 'kz.velmor.revor'), stop: () => cloud.stop() };
  } catch (e) {
    await cloud.stop();
    throw e;
  }
}

// As a program: the cafe, then the till's window until it closes or Ctrl+C; both stop together.
async function main() {
  if (!process.env.TILL_SERVICES_DIR) {
    console.error('sample_cafe: run it through scripts/demo (a session keyring of its own)');
    process.exit(2);
  }
  // The cafe's folder lies outside the services' folder, which scripts/with-services removes as
  // soon as Ctrl+C reaches it: the till stops on its own data, and its log is copied out before
  // this program removes the folder.
  const dir = mkdtempSync(path.join(tmpdir(), 'till-demo-cafe-'));
  let cafe;
  try {
    cafe = await startSampleCafe(dir);
  } catch (e) {
    rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  console.log(`demo: the sample cafe is served at ${cafe.cloud.url} (certificate authority: ${cafe.cloud.caFile})`);
  console.log(`demo: the till's data is in ${dir}`);
  // What the till's process prints goes to the demo's log with the services' messages, and the
  // till's own log is copied beside it when the demo stops (scripts/demo names both). The line on
  // how to stop the demo comes last.
  const log = process.env.TILL_DEMO_LOG;
  const tillLog = process.env.TILL_DEMO_TILL_LOG;
  const output = log ? openSync(log, 'a') : 'inherit';
  if (log) console.log(`demo: the messages of the till and its services go to ${log}`);
  if (tillLog) console.log(`demo: the till's own log is kept in ${tillLog} when the demo stops`);
  console.log(`demo: log in as ${STAFF.manager.name} (PIN ${STAFF.manager.pin}) or ${STAFF.waiter.name} (PIN ${STAFF.waiter.pin}); Ctrl+C stops the demo`);
  // The till may download the photos of this server, which runs on this machine.
  const till = spawn(binary, [`--demo-server=${cafe.cloud.url}`], { env: { ...process.env, ...cafe.env }, stdio: ['ignore', output, output] });
  let stopping = false;
  const stop = async (code) => {
    if (stopping) return;
    stopping = true;
    if (till.pid !== undefined && till.exitCode === null && till.signalCode === null) {
      const ended = new Promise((r) => till.once('exit', r));
      till.kill('SIGTERM');
      await ended;
    }
    await cafe.stop();
    if (tillLog) {
      try {
        if (keepTillLog(cafe.dataFolder, tillLog)) console.log(`demo: the till's log is kept in ${tillLog}`);
        else console.error('demo: the till wrote no log');
      } catch (e) {
        console.error(`demo: the till's log could not be kept: ${e.message}`);
      }
    }
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    process.exit(code);
  };
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => void stop(0));
  till.on('exit', (code, signal) => {
    // Ctrl+C reaches the till too: an end by a stop signal is the demo's own.
    const failed = signal === null ? code !== 0 : !['SIGINT', 'SIGTERM', 'SIGHUP'].includes(signal);
    if (!stopping && failed && log) {
      console.error(`demo: the till ended (${code ?? signal}); its messages are in ${log}`);
    }
    void stop(code ?? 0);
  });
  till.on('error', (e) => {
    console.error(`demo: the till did not start: ${e.message}`);
    void stop(1);
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((e) => {
    console.error(`demo: ${e.message}`);
    process.exit(1);
  });
}

/** The sample cafe and a till paired with it in a folder of its own, its window ready: what a
 * newcomer has after `scripts/run --demo`. Answers {cafe, app}; stop the app, then the cafe. */
export async function startSampleCafeTill() {
  const dir = mkdtempSync(path.join(tmpdir(), 'till-e2e-'));
  forgetDeviceKeys();
  const cafe = await startSampleCafe(dir);
  const app = await startApp({ reuse: { dir }, cloud: cafe.cloud });
  await app.ready();
  return { cafe, app };
}
