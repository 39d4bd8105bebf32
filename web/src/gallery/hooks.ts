// window.__kit: what the end-to-end tests call in the real window (test builds only).
import * as i18n from '../i18n';
import { kk, ru } from '../i18n/dictionaries';
import * as log from '../log';
import { native } from '../native/api';
import { createPerfRecorder } from '../perf';

export function installKitHooks(): void {
  const hooks = {
    dictionaries: { ru, kk },
    kitTexts: i18n.kitTexts,
    builtInKitTexts: i18n.builtInKitTexts,
    applyLanguage: i18n.applyLanguage,
    currentLanguage: i18n.currentLanguage,
    subscribeLanguage: i18n.subscribeLanguage,
    normalizeLanguage: i18n.normalizeLanguage,
    texts: i18n.texts,
    formatNumber: i18n.formatNumber,
    formatAmount: i18n.formatAmount,
    formatMoney: i18n.formatMoney,
    formatCompactMoney: i18n.formatCompactMoney,
    formatTime: i18n.formatTime,
    formatDate: i18n.formatDate,
    formatDateTime: i18n.formatDateTime,
    formatKazakhDate: i18n.formatKazakhDate,
    pluralForm: i18n.pluralForm,
    countWithWord: i18n.countWithWord,
    zoneOffset: i18n.zoneOffset,
    localZone: i18n.localZone,
    hasZoneRules: i18n.hasZoneRules,
    loadZone: (zone?: string) => (zone ? i18n.ensureZoneRules(native.zoneRules, zone) : i18n.loadZoneRules(native.zoneRules)),
    logInfo: log.logInfo,
    logWarn: log.logWarn,
    logError: log.logError,
    maskLogValue: log.maskLogValue,
    maskLogText: log.maskLogText,
    formatLogMessage: log.formatLogMessage,
    installGlobalErrorLog: log.installGlobalErrorLog,
    changeReporter: log.changeReporter,
    createPerfRecorder: (now?: () => number) => createPerfRecorder(now),
    throwLater: (message: string) => {
      setTimeout(() => {
        throw new Error(message);
      }, 0);
    },
  };
  (window as unknown as { __kit: typeof hooks }).__kit = hooks;
}
