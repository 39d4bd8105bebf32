// The work area when the member reaches no screen: while the shift is closed, that it is closed
// (the shift screen is not part of this build); otherwise that no work screen is open to this
// member on this till.
import { useLanguage, useTexts, type Language } from '../i18n';
import { EmptyState } from '../kit';
import { shiftBannerOf } from '../shift/banner';
import type { ShiftState } from '../shift/records';

// The dictionaries have no entry for it.
const NO_SCREENS: Record<Language, { title: string; text: string }> = {
  ru: {
    title: 'Нет доступных экранов',
    text: 'Вам на этой кассе не открыт ни один рабочий экран. Права сотрудникам выдают в панели → «Сотрудники».',
  },
  kk: {
    title: 'Қолжетімді экран жоқ',
    text: 'Бұл кассада сізге бірде-бір жұмыс экраны ашылмаған. Қызметкерлерге құқықты панельдегі «Сотрудники» бөлімінде береді.',
  },
};

export function NoScreen({ shift }: { shift: ShiftState }) {
  const t = useTexts();
  const language = useLanguage();
  const closed = shift.status === 'closed' ? shiftBannerOf(shift, Date.now(), t, language) : null;
  const view = closed?.kind === 'closed' ? { title: closed.title, text: closed.text } : NO_SCREENS[language];
  return (
    <div data-testid="no-screen" data-reason={closed ? 'shift-closed' : 'no-screens'} className="flex h-full items-center justify-center p-card">
      <EmptyState title={view.title} description={view.text} />
    </div>
  );
}
