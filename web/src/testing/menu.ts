// A small menu answer that reads as a full menu, for tests of the menu model, panel and dialog and
// for the gallery. Ids are UUID texts built from a number so that their sort order is known.
import { ID } from './orders';

export const LOC = ID(900);
export const CAT = { hot: ID(801), drinks: ID(802), empty: ID(803) };
export const ITEM = { plov: ID(101), lagman: ID(102), latte: ID(103), tea: ID(104), samsa: ID(105), soup: ID(106) };
export const GROUP = { milk: ID(201), syrup: ID(202) };
export const MOD = { cow: ID(301), oat: ID(302), caramel: ID(311), vanilla: ID(312), nut: ID(313) };

type Rec = Record<string, unknown>;

export function sampleItem(id: string, name: string, over: Rec = {}): Rec {
  return {
    id,
    categoryId: CAT.hot,
    name,
    description: null,
    imageUrl: null,
    images: null,
    basePrice: 1000,
    attributes: [],
    modifierGroupIds: [],
    ...over,
  };
}

export function sampleLocationItem(itemId: string, price: number, over: Rec = {}): Rec {
  return { itemId, price, isAvailable: true, stopped: false, stopUntil: null, ...over };
}

export const MILK: Rec = {
  id: GROUP.milk,
  name: 'Молоко',
  minSelect: 1,
  maxSelect: 1,
  modifiers: [
    { id: MOD.cow, name: 'Коровье', priceDelta: 0 },
    { id: MOD.oat, name: 'Овсяное', priceDelta: 30000 },
  ],
};

export const SYRUP: Rec = {
  id: GROUP.syrup,
  name: 'Сироп',
  minSelect: 0,
  maxSelect: 2,
  modifiers: [
    { id: MOD.caramel, name: 'Карамель', priceDelta: 15000 },
    { id: MOD.vanilla, name: 'Ваниль', priceDelta: 15000 },
    { id: MOD.nut, name: 'Орех', priceDelta: -5000 },
  ],
};

// Two categories, one with a stopped item and one not sold here, a coffee with two groups
// (milk required, syrup up to 2), the nut syrup on the location's stop list.
// A fresh copy each call: tests may spoil it.
export function sampleMenu(over: { items?: Rec[]; locationItems?: Rec[]; groups?: Rec[]; location?: Rec; categories?: Rec[] } = {}): Rec {
  return structuredClone({
    organization: { id: ID(1), name: 'Кафе', slug: 'cafe', currency: 'KZT', timezone: 'Asia/Almaty' },
    locations: [
      {
        id: LOC,
        name: 'Центр',
        country: 'KZ',
        city: 'Алматы',
        address: 'Абая, 1',
        timezone: 'Asia/Almaty',
        items: over.locationItems ?? [
          sampleLocationItem(ITEM.plov, 250000),
          sampleLocationItem(ITEM.lagman, 230000, { isAvailable: false, stopped: true, stopUntil: '2026-12-14T09:30:00Z' }),
          sampleLocationItem(ITEM.latte, 120000),
          sampleLocationItem(ITEM.tea, 50000, { isAvailable: false, stopped: false }),
          sampleLocationItem(ITEM.samsa, 60000, { isAvailable: false, stopped: true }),
        ],
        stoppedModifierIds: [MOD.nut],
        ...over.location,
      },
    ],
    categories: over.categories ?? [
      { id: CAT.drinks, name: 'Напитки', sort: 2 },
      { id: CAT.hot, name: 'Горячее', sort: 1 },
      { id: CAT.empty, name: 'Десерты', sort: 0 },
    ],
    items: over.items ?? [
      sampleItem(ITEM.plov, 'Плов', { basePrice: 240000, imageUrl: 'https://cdn.example/plov.jpg' }),
      sampleItem(ITEM.lagman, 'Лагман'),
      sampleItem(ITEM.latte, 'Латте', {
        categoryId: CAT.drinks,
        modifierGroupIds: [GROUP.milk, GROUP.syrup],
        images: { small: 'https://cdn.example/latte-s.jpg', medium: 'https://cdn.example/latte-m.jpg', large: 'https://cdn.example/latte-l.jpg', width: 800, height: 600 },
      }),
      sampleItem(ITEM.tea, 'Чай чёрный', { categoryId: CAT.drinks }),
      sampleItem(ITEM.samsa, 'Самса'),
    ],
    modifierGroups: over.groups ?? [MILK, SYRUP],
  });
}
