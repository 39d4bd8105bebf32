// The menu panel of the ordering screens: search, category tabs, the menu's errors, and a grid of
// item tiles; a tap adds an item to the host's draft or opens the item dialog for an item with
// modifier groups. The dialog enforces the groups' rules before "Добавить" can be pressed.
import { useEffect, useId, useMemo, useState, useSyncExternalStore } from 'react';
import { useTexts } from '../i18n';
import {
  Alert,
  Button,
  Checkbox,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  EmptyState,
  MenuItemTile,
  Money,
  QuantityStepper,
  Radio,
  RadioGroup,
  SearchInput,
  Spinner,
  Tabs,
  TabsList,
  TabsTrigger,
} from '../kit';
import { LINE_QTY_MAX, type DraftModifier } from './draft';
import { LINE_MODIFIER_LIMIT, checkModifierChoice, menuSearch, unavailableText, type LocationMenu, type MenuEntry, type ModifierGroup } from './model';

export const PHOTO_SIZE = 480;

// What the panel needs of the photo store.
export interface MenuPhotos {
  src(address: string | null | undefined, size?: number): string | null;
  want(addresses: ReadonlyArray<string | null | undefined>): void;
  subscribe(listener: () => void): () => void;
  version(): number;
}

// Photos show when the setting is on, unless lite mode is on and asks for none.
export function menuPhotosOn(config: { menuPhotos: boolean; liteNoPhotos: boolean }, liteOn: boolean): boolean {
  return config.menuPhotos && !(liteOn && config.liteNoPhotos);
}

// The dialog's problem with a choice: a group rule, or more modifiers than one line may carry.
export function modifierProblem(entry: Pick<MenuEntry, 'name' | 'groups'>, chosen: ReadonlySet<string>, atMost: (what: string, n: number) => string): string | null {
  const broken = checkModifierChoice(entry.groups, chosen);
  if (broken !== null) return broken;
  return chosen.size > LINE_MODIFIER_LIMIT ? atMost(entry.name, LINE_MODIFIER_LIMIT) : null;
}

// The chosen modifiers as the draft keeps them: in group order, then modifier order.
export function chosenModifiers(groups: readonly ModifierGroup[], chosen: ReadonlySet<string>): DraftModifier[] {
  return groups.flatMap((g) => g.modifiers.filter((m) => chosen.has(m.id)).map((m) => ({ modifierId: m.id, name: m.name })));
}

// The next choice after a tap: a single-choice group swaps its modifier, any other toggles.
export function toggleModifier(chosen: ReadonlySet<string>, group: ModifierGroup, modifierId: string): Set<string> {
  const next = new Set(chosen);
  if (group.maxSelect === 1) {
    for (const m of group.modifiers) next.delete(m.id);
    next.add(modifierId);
  } else if (next.has(modifierId)) next.delete(modifierId);
  else next.add(modifierId);
  return next;
}

export interface MenuPanelProps {
  menu: LocationMenu | null | undefined;
  menuError: string | null;
  currency: string;
  onRetry: () => void;
  quantityOf: (itemId: string) => number;
  onAdd: (entry: MenuEntry, modifiers: DraftModifier[], qty: number) => void;
  lockedReason?: string | null;
  // Whether the host's draft takes this line (a draft holds at most 100 lines); absent = always.
  canAdd?: (itemId: string, modifiers: readonly DraftModifier[]) => boolean;
  photos?: MenuPhotos | null;
  photosOn?: boolean;
}

const noSubscribe = () => () => {};
const zero = () => 0;

export function MenuPanel({ menu, menuError, currency, onRetry, quantityOf, onAdd, lockedReason = null, canAdd, photos = null, photosOn = false }: MenuPanelProps) {
  const t = useTexts();
  const o = t.order;
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<string | null>(null);
  const [open, setOpen] = useState<MenuEntry | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const showPhotos = photosOn && photos !== null;
  // Repaint when the photo store reports a change.
  useSyncExternalStore(showPhotos ? photos.subscribe : noSubscribe, showPhotos ? photos.version : zero, showPhotos ? photos.version : zero);

  useEffect(() => {
    if (showPhotos && menu) photos.want(menu.items.map((e) => e.imageUrl));
  }, [showPhotos, photos, menu]);

  const shown = useMemo(() => (menu ? menuSearch(menu.items, search, category) : []), [menu, search, category]);
  const locked = lockedReason !== null && lockedReason !== '';

  const add = (entry: MenuEntry, modifiers: DraftModifier[], qty: number) => {
    if (canAdd && !canAdd(entry.id, modifiers)) {
      setRefusal(o.atMost(o.title, 100));
      return false;
    }
    setRefusal(null);
    onAdd(entry, modifiers, qty);
    return true;
  };

  const select = (entry: MenuEntry) => {
    if (entry.groups.length > 0) setOpen(entry);
    else add(entry, [], 1);
  };

  const tabs = menu && menu.categories.length > 1 && search.trim() === '' && (
    <Tabs value={category ?? ''} onValueChange={(v) => setCategory(v === '' ? null : v)}>
      {/* One line that scrolls sideways under a finger, the chosen tab always whole in view. */}
      <TabsList aria-label={o.categories} scrollable>
        <TabsTrigger value="">{o.allCategories}</TabsTrigger>
        {menu.categories.map((c) => (
          <TabsTrigger key={c.id} value={c.id}>
            {c.name}
          </TabsTrigger>
        ))}
      </TabsList>
    </Tabs>
  );

  let list;
  if (menu === undefined) {
    list = menuError === null ? <Spinner className="self-center p-card" /> : null;
  } else if (menu === null) {
    list = <EmptyState title={o.notInMenu} description={o.notInMenuHint} />;
  } else if (shown.length === 0) {
    list = search.trim() !== '' ? <EmptyState title={o.nothingFound} description={o.checkName} /> : <EmptyState title={o.noDishes} description={o.dishesHint} />;
  } else {
    list = (
      <div data-slot="menu-grid" className="grid shrink-0 grid-cols-[repeat(auto-fill,minmax(var(--tile-min-width),1fr))] gap-stack-sm">
        {shown.map((entry) => {
          const available = entry.available && !locked;
          return (
            <MenuItemTile
              key={entry.id}
              name={entry.name}
              price={entry.price}
              currency={currency}
              quantity={quantityOf(entry.id)}
              available={available}
              unavailableLabel={available ? undefined : entry.available ? null : unavailableText(entry)}
              hint={entry.groups.length > 0 ? o.withChoice : undefined}
              photo={showPhotos ? photos.src(entry.imageUrl, PHOTO_SIZE) : null}
              onSelect={() => select(entry)}
            />
          );
        })}
      </div>
    );
  }

  const retry = (
    <Button variant="secondary" size="sm" onClick={onRetry}>
      {t.common.retry}
    </Button>
  );

  return (
    <section data-slot="menu-panel" aria-label={o.menu} className="flex min-h-0 flex-col gap-stack-sm">
      <SearchInput value={search} onChange={setSearch} label={o.findDish} placeholder={o.findDish} />
      {tabs}
      {menuError !== null &&
        (menu ? (
          <Alert tone="warning" title={o.menuStale(menuError)} actions={retry} />
        ) : (
          <Alert tone="danger" title={o.menuFailed(menuError)} actions={retry} />
        ))}
      {locked && <Alert tone="info" title={lockedReason} />}
      {refusal !== null && <Alert tone="warning" title={refusal} />}
      {list}
      {open && menu && (
        <ItemDialog
          entry={open}
          stoppedModifierIds={menu.stoppedModifierIds}
          currency={currency}
          onClose={() => setOpen(null)}
          onAdd={(modifiers, qty) => {
            if (add(open, modifiers, qty)) setOpen(null);
          }}
        />
      )}
    </section>
  );
}

export interface ItemDialogProps {
  entry: MenuEntry;
  stoppedModifierIds: ReadonlySet<string>;
  currency: string;
  onClose: () => void;
  onAdd: (modifiers: DraftModifier[], qty: number) => void;
}

export function ItemDialog({ entry, stoppedModifierIds, currency, onClose, onAdd }: ItemDialogProps) {
  const t = useTexts();
  const o = t.order;
  const [chosen, setChosen] = useState<Set<string>>(() => new Set());
  const [qty, setQty] = useState(1);
  const problem = modifierProblem(entry, chosen, o.atMost);
  const problemId = useId();

  return (
    <Dialog open onOpenChange={(v) => !v && onClose()}>
      <DialogContent data-slot="item-dialog">
        <DialogHeader>
          <DialogTitle>{entry.name}</DialogTitle>
          <DialogDescription>{o.modifiersHint}</DialogDescription>
        </DialogHeader>
        {entry.groups.map((g) => {
          const legend = `${g.name}${g.minSelect > 0 ? o.groupRequired : o.groupOptional}${g.maxSelect > 1 ? o.upTo(g.maxSelect) : ''}`;
          const single = g.maxSelect === 1;
          const current = single ? (g.modifiers.find((m) => chosen.has(m.id))?.id ?? '') : '';
          const rows = g.modifiers.map((m) => {
            const stopped = stoppedModifierIds.has(m.id);
            const controlId = `mod-${g.id}-${m.id}`;
            const control = single ? (
              <Radio id={controlId} value={m.id} disabled={stopped} />
            ) : (
              <Checkbox id={controlId} checked={chosen.has(m.id)} disabled={stopped} onCheckedChange={() => setChosen((c) => toggleModifier(c, g, m.id))} />
            );
            return (
              <label key={m.id} htmlFor={controlId} data-modifier={m.id} data-stopped={stopped || undefined} className="flex min-h-hit items-center gap-inline-sm">
                {control}
                <span className="flex-1 text-body">{m.name}</span>
                {stopped ? (
                  <span className="text-caption font-semibold text-fg-danger">{o.modifierStopped}</span>
                ) : m.priceDelta !== 0 ? (
                  <span className="text-caption text-fg-muted">
                    {m.priceDelta > 0 ? '+' : '−'}
                    <Money amount={Math.abs(m.priceDelta)} currency={currency} />
                  </span>
                ) : null}
              </label>
            );
          });
          return (
            <fieldset key={g.id} data-group={g.id} className="flex flex-col gap-stack-xs">
              <legend className="mb-stack-xs text-label font-semibold">{legend}</legend>
              {single ? (
                <RadioGroup value={current} onValueChange={(v) => setChosen((c) => toggleModifier(c, g, v))} className="gap-stack-xs">
                  {rows}
                </RadioGroup>
              ) : (
                rows
              )}
            </fieldset>
          );
        })}
        <div className="flex flex-col gap-stack-xs">
          <span className="text-label font-semibold">{o.quantity}</span>
          <QuantityStepper value={qty} min={1} max={LINE_QTY_MAX} onChange={setQty} label={o.quantityOf(entry.name)} />
        </div>
        <DialogFooter className="items-center">
          {/* Why "Добавить" is disabled stands beside it, in view however long the list above. */}
          {problem !== null && (
            <p id={problemId} data-slot="item-dialog-problem" className="mr-auto min-w-0 flex-[1_1_8rem] text-body-sm text-fg-muted">
              {problem}
            </p>
          )}
          <Button variant="secondary" onClick={onClose}>
            {t.common.cancel}
          </Button>
          <Button disabled={problem !== null} aria-describedby={problem !== null ? problemId : undefined} onClick={() => onAdd(chosenModifiers(entry.groups, chosen), qty)}>
            {t.common.add}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
