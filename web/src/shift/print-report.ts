// How the main shell prints an X or Z report for the shift screens: through the guest-document
// print service, answering what happened as the screens tell it.
import { useMemo } from 'react';
import { useTexts } from '../i18n';
import { useApp } from '../app/provider';
import type { ShiftReport } from './records';

export function usePrintReport(): (report: ShiftReport) => Promise<string> {
  const t = useTexts();
  const print = useApp().printShiftReport;
  return useMemo(
    () => async (report: ShiftReport) => {
      try {
        const result = await print(report as never);
        if (result === null) return t.app.main.reportNoPrinter;
        return result.ok ? t.app.main.reportPrinting : t.app.main.reportFailed(result.error ?? '');
      } catch (e) {
        return t.app.main.reportFailed(e instanceof Error ? e.message : String(e));
      }
    },
    [print, t],
  );
}
