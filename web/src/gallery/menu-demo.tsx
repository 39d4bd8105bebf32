// The gallery's menu panel (kit.html#menu-panel): the real panel and item dialog over a menu
// answer, with the draft lines they make shown in the order summary beside them. The menu is the
// sample one until a test hands a server answer to window.__kit.setMenu; photos go through the
// till's photo store when the gallery runs inside the till.
import { useEffect, useMemo, useState } from 'react';
import { useTexts } from '../i18n';
import { OrderSummary } from '../kit';
import { addLine, canAddLine, itemQuantity, setLineQty, type DraftLine } from '../menu/draft';
import { buildLocationMenu, readMenuSnapshot, type LocationMenu } from '../menu/model';
import { MenuLoader } from '../menu/loader';
import { MenuPanel, type MenuPhotos } from '../menu/panel';
import { native } from '../native/api';
import { insideApp } from '../native/shell';
import { createPhotoStore } from '../photos';
import { LOC, sampleMenu } from '../testing/menu';

interface Shown {
  menu: LocationMenu | null | undefined;
  error: string | null;
  currency: string;
}

function read(snapshot: unknown, locationId: string): Shown {
  try {
    const s = readMenuSnapshot(snapshot);
    return { menu: buildLocationMenu(s, locationId), error: null, currency: s.organization.currency };
  } catch (e) {
    return { menu: undefined, error: e instanceof Error ? e.message : String(e), currency: 'KZT' };
  }
}

export function MenuPanelDemo() {
  const t = useTexts();
  const [shown, setShown] = useState<Shown>(() => read(sampleMenu(), LOC));
  const [lines, setLines] = useState<DraftLine[]>([]);
  const [, setTick] = useState(0);
  const photos = useMemo<MenuPhotos>(() => createPhotoStore({ native, insideShell: insideApp, online: () => true }), []);

  useEffect(() => {
    const kit = (window as unknown as { __kit: Record<string, unknown> }).__kit;
    kit.setMenu = (snapshot: unknown, locationId: string) => {
      setShown(read(snapshot, locationId));
      setLines([]);
    };
    kit.draftLines = () => lines;
    // The benchmark's floor: the panel rendered again without a change.
    kit.menuRerender = () => setTick((n) => n + 1);
    // A loader whose read layer answers the given value each time, for the reload benchmark.
    kit.menuLoader = (answer: () => unknown, locationId: string) =>
      new MenuLoader({ menu: async () => answer(), availability: async () => null }, locationId, () => {});
  }, [lines]);

  const prices = new Map((shown.menu?.items ?? []).map((e) => [e.id, e.price]));
  return (
    <div data-slot="menu-demo" className="grid h-full min-h-0 grid-cols-[minmax(16rem,2fr)_3fr] gap-page p-page">
      <div className="min-h-0 overflow-y-auto rounded-surface border border-line bg-surface p-card">
        <OrderSummary
          title={t.order.title}
          emptyDescription={t.order.emptyHint}
          currency={shown.currency}
          lines={lines.map((l) => ({
            id: l.key,
            name: l.name,
            note: l.modifiers.map((m) => m.name).join(', ') || undefined,
            qty: l.qty,
            unitPrice: prices.get(l.itemId) ?? 0,
          }))}
          totals={null}
          onQuantityChange={(key, qty) => setLines((ls) => setLineQty(ls, key, qty))}
        />
      </div>
      <div className="min-h-0 overflow-y-auto">
        <MenuPanel
          menu={shown.menu}
          menuError={shown.error}
          currency={shown.currency}
          onRetry={() => {}}
          quantityOf={(id) => itemQuantity(lines, id)}
          canAdd={(id, modifiers) => canAddLine(lines, id, modifiers)}
          onAdd={(entry, modifiers, qty) => setLines((ls) => addLine(ls, entry, modifiers, qty))}
          photos={photos}
          photosOn
        />
      </div>
    </div>
  );
}
