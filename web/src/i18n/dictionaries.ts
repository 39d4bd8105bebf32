// The two dictionaries: every text of the interface, in the same sections, keys and order in
// both languages. A leaf is a text or a function of the values it names.
import { appKk, appRu } from './dict/app';
import { attendanceKk, attendanceRu } from './dict/attendance';
import { commonKk, commonRu } from './dict/common';
import { hallKk, hallRu } from './dict/hall';
import { historyKk, historyRu } from './dict/history';
import { offlineKk, offlineRu } from './dict/offline';
import { orderKk, orderRu } from './dict/order';
import { ordersKk, ordersRu } from './dict/orders';
import { paymentKk, paymentRu } from './dict/payment';
import { phonesKk, phonesRu } from './dict/phones';
import { settingsKk, settingsRu } from './dict/settings';
import { shiftKk, shiftRu } from './dict/shift';
import { tablesKk, tablesRu } from './dict/tables';

export const ru = {
  common: commonRu,
  app: appRu,
  settings: settingsRu,
  offline: offlineRu,
  hall: hallRu,
  order: orderRu,
  shift: shiftRu,
  payment: paymentRu,
  orders: ordersRu,
  history: historyRu,
  tables: tablesRu,
  attendance: attendanceRu,
  phones: phonesRu,
};

export type Dictionary = typeof ru;

export const kk: Dictionary = {
  common: commonKk,
  app: appKk,
  settings: settingsKk,
  offline: offlineKk,
  hall: hallKk,
  order: orderKk,
  shift: shiftKk,
  payment: paymentKk,
  orders: ordersKk,
  history: historyKk,
  tables: tablesKk,
  attendance: attendanceKk,
  phones: phonesKk,
};
