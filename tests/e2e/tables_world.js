// The location the table tests work in, set up in the fake cloud: two halls (the main one with
// five tables, one of them round, and a terrace), a 10 % service charge, a menu of three dishes
// from two kitchen stations, an open shift, and the staff: a waiter who may lead colleagues'
// tables but not correct orders, a manager who confirms corrections, and a colleague.
export const LOCATION = '00000000-0000-4000-8000-00000000a001';
export const HALL = { main: '00000000-0000-4000-8000-0000000001a1', terrace: '00000000-0000-4000-8000-0000000001a2' };
export const TABLES = {
  t1: '00000000-0000-4000-8000-0000000001b1',
  t2: '00000000-0000-4000-8000-0000000001b2',
  t3: '00000000-0000-4000-8000-0000000001b3',
  t4: '00000000-0000-4000-8000-0000000001b4',
  t5: '00000000-0000-4000-8000-0000000001b5',
  terrace: '00000000-0000-4000-8000-0000000001c1',
};
export const STATIONS = { hot: '00000000-0000-4000-8000-0000000003d1', bar: '00000000-0000-4000-8000-0000000003d2' };
export const MENU = {
  borsch: { id: '00000000-0000-4000-8000-0000000002c1', name: 'Борщ', price: 150_000, station: STATIONS.hot },
  ayran: { id: '00000000-0000-4000-8000-0000000002c2', name: 'Айран', price: 50_000, station: STATIONS.bar },
  tea: { id: '00000000-0000-4000-8000-0000000002c3', name: 'Чай зелёный', price: 40_000, station: STATIONS.bar },
};
export const STAFF = {
  waiter: {
    membershipId: '00000000-0000-4000-8000-0000000000f1',
    name: 'Айгуль Серикова',
    pin: '735194',
    grants: { 'orders.create': 'all', 'orders.pay': 'all', 'orders.view': 'all', 'orders.others': 'all' },
  },
  manager: { membershipId: '00000000-0000-4000-8000-0000000000f2', name: 'Марат', pin: '482915', grants: { 'orders.correct': 'all', 'orders.others': 'all' } },
  colleague: { membershipId: '00000000-0000-4000-8000-0000000000f3', name: 'Ерлан', pin: '582046', grants: { 'orders.create': 'all' } },
};

const table = (id, name, x, y, over = {}) => ({ id, hallId: HALL.main, name, seats: 4, shape: 'square', x, y, w: 2, h: 2, sort: x + y * 10, ...over });

/** The location's floor, menu, shift and staff in the fake cloud; `heartbeat` adds to what its
 * heartbeat answers (capabilities, settings, till code), `waiterGrants` to the waiter's grants. */
export async function floorSetup(cloud, { heartbeat = {}, waiterGrants = {} } = {}) {
  await cloud.control('/__fake/shift', { open: true });
  await cloud.control('/__fake/heartbeat', { tillCode: 3, ...heartbeat });
  for (const s of Object.values(STAFF)) {
    const grants = s === STAFF.waiter ? { ...s.grants, ...waiterGrants } : s.grants;
    await cloud.control('/__fake/staff', { ...s, grants, locationId: LOCATION });
  }
  await cloud.control('/__fake/menu', {
    stations: [
      { id: STATIONS.hot, name: 'Горячий цех', sort: 0, isSystem: false },
      { id: STATIONS.bar, name: 'Бар', sort: 1, isSystem: false },
    ],
    items: Object.values(MENU).map((d) => ({
      id: d.id,
      categoryId: '00000000-0000-4000-8000-00000000c001',
      name: d.name,
      description: null,
      imageUrl: null,
      images: null,
      basePrice: d.price,
      attributes: [],
      modifierGroupIds: [],
      stationId: d.station,
    })),
    locationPrices: Object.fromEntries(Object.values(MENU).map((d) => [d.id, d.price])),
  });
  await cloud.control('/__fake/floor', {
    serviceCharge: { enabled: true, percent: 10 },
    halls: [
      {
        id: HALL.main,
        locationId: LOCATION,
        name: 'Основной',
        sort: 0,
        tables: [
          table(TABLES.t1, '1', 0, 0),
          table(TABLES.t2, '2', 2, 0),
          table(TABLES.t3, '3', 4, 0),
          table(TABLES.t4, '4', 0, 2, { shape: 'rect', w: 4 }),
          table(TABLES.t5, '5', 4, 2, { shape: 'round', seats: 2 }),
        ],
      },
      {
        id: HALL.terrace,
        locationId: LOCATION,
        name: 'Терраса',
        sort: 1,
        tables: [{ id: TABLES.terrace, hallId: HALL.terrace, name: 'Т1', seats: 6, shape: 'rect', x: 0, y: 0, w: 3, h: 2, sort: 0 }],
      },
    ],
  });
}

/** Another till acts on a table: open, send, move, precheck, void, ready or close. */
export const anotherTill = (cloud, action, body) => cloud.control('/__fake/table-act', { action, ...body });
