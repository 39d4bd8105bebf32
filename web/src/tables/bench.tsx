// Under WebDriver only: what the page benchmark of tables measures in the real window. Each
// measure mounts its content in an overlay of its own over the screen and answers the
// milliseconds from its start to the first frame painted with the content.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { FloorPlan, KitTextsProvider } from '../kit';
import { kitTexts } from '../i18n/kit-texts';
import type { FloorView } from './records';
import { tileModel } from './tiles';

const painted = () => new Promise<number>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));

function overlay() {
  const el = document.createElement('div');
  el.dataset.bench = 'tables';
  el.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:var(--color-surface, #fff);';
  document.body.appendChild(el);
  return el;
}

async function measure(node: (done: () => void) => React.ReactNode, trigger?: (el: HTMLElement) => void): Promise<number> {
  const el = overlay();
  const root = createRoot(el);
  let started = performance.now();
  try {
    if (trigger) {
      await new Promise<void>((ready) => root.render(node(ready)));
      await painted();
      started = performance.now();
      trigger(el);
    } else {
      root.render(node(() => {}));
    }
    return (await painted()) - started;
  } finally {
    root.unmount();
    el.remove();
  }
}

/** The plan of the first hall of a floor read by `floor`, from the call to the painted plan. */
export async function floorToPlan(floor: () => Promise<FloorView>): Promise<{ ms: number; tiles: number }> {
  const el = overlay();
  const root = createRoot(el);
  try {
    const started = performance.now();
    const view = await floor();
    const hall = view.halls[0]!;
    const tiles = hall.tables.map((t) => ({ ...tileModel(t, { membershipId: null, canLeadOthers: true }, Date.now(), view.currency, () => {}), onPeek: () => {} }));
    root.render(
      <KitTextsProvider texts={kitTexts('ru')}>
        <FloorPlan tables={tiles} />
      </KitTextsProvider>,
    );
    // The plan draws its tiles once it has measured its box.
    while (el.querySelectorAll('[data-slot=table-tile]').length < tiles.length) await painted();
    const ms = (await painted()) - started;
    return { ms, tiles: el.querySelectorAll('[data-slot=table-tile]').length };
  } finally {
    root.unmount();
    el.remove();
  }
}

/** The same number of plain buttons, mounted and painted. */
export const plainButtons = (count: number) =>
  measure(() => (
    <div style={{ display: 'flex', flexWrap: 'wrap' }}>
      {Array.from({ length: count }, (_, i) => (
        <button key={i} type="button">
          {`Стол ${i + 1}`}
        </button>
      ))}
    </div>
  ));

function Counter({ ready }: { ready: () => void }) {
  const [n, setN] = useState(0);
  queueMicrotask(ready);
  return (
    <button type="button" data-bench="bare" onClick={() => setN((x) => x + 1)}>
      {n}
    </button>
  );
}

/** A click on a bare component to its state painted. */
export const bareUpdate = () => measure((ready) => <Counter ready={ready} />, (el) => (el.querySelector('[data-bench=bare]') as HTMLButtonElement).click());
