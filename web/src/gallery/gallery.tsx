// The gallery's sections. Each shows one kit slot in its states.
import { useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { applyLanguage, kitTexts, LANGUAGE_LABELS, LANGUAGES, useLanguage, useTexts, type Language } from '../i18n';
import {
  Alert,
  AppShellLayout,
  Avatar,
  Badge,
  BrandMark,
  Button,
  Card,
  Checkbox,
  ChoiceCards,
  ConfirmDialog,
  ConnectionIndicator,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  EmptyState,
  Field,
  Flag,
  FloorPlan,
  IconButton,
  Input,
  KitchenStatus,
  KitTextsProvider,
  MenuItemTile,
  Money,
  Numpad,
  OrderStatusBadge,
  OrderSummary,
  PaymentAmounts,
  PaymentStatus,
  QrCode,
  QuantityStepper,
  Radio,
  RadioGroup,
  SearchInput,
  Select,
  Separator,
  Sheet,
  SheetContent,
  SheetTitle,
  SheetTrigger,
  showToast,
  Skeleton,
  Spinner,
  StateView,
  Switch,
  TableTile,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
  Textarea,
  Toaster,
  type OrderStatus,
  type PlacedTable,
  type Tone,
} from '../kit';
import { MenuPanelDemo } from './menu-demo';
import { GuestPanelDemo } from './guest-demo';
import { mergeList, visibleOrders } from '../feed/rules';

const TONES: Tone[] = ['neutral', 'accent', 'success', 'warning', 'danger', 'info'];
const STATUSES: OrderStatus[] = ['new', 'accepted', 'cooking', 'ready', 'on_the_way', 'delivered', 'picked_up', 'cancelled'];

function Section({ id, title, children }: { id: string; title: string; children: ReactNode }) {
  return (
    <section id={id} data-gallery={id} className="flex flex-col gap-stack-sm">
      <h2 className="text-title-sm font-semibold text-fg-muted">{title}</h2>
      <div className="flex flex-wrap items-start gap-inline-md">{children}</div>
    </section>
  );
}

function Switches() {
  const lang = useLanguage();
  const root = document.documentElement;
  const [theme, setTheme] = useState(root.dataset.theme ?? 'light');
  const [density, setDensity] = useState(root.dataset.density ?? 'touch');
  const [lite, setLite] = useState(root.hasAttribute('data-lite'));
  const pick = (label: string, value: string, options: string[], set: (v: string) => void) => (
    <div role="group" aria-label={label} className="flex gap-inline-xs rounded-control bg-surface-sunken p-1">
      {options.map((o) => (
        <Button key={o} size="sm" variant={o === value ? 'secondary' : 'ghost'} aria-pressed={o === value} data-switch={`${label}-${o}`} onClick={() => set(o)}>
          {o}
        </Button>
      ))}
    </div>
  );
  return (
    <div data-slot="gallery-switches" className="flex flex-wrap items-center gap-inline-md">
      {pick('theme', theme, ['light', 'dark'], (v) => {
        root.dataset.theme = v;
        setTheme(v);
      })}
      {pick('density', density, ['touch', 'regular'], (v) => {
        root.dataset.density = v;
        setDensity(v);
      })}
      {pick('lite', lite ? 'on' : 'off', ['off', 'on'], (v) => {
        if (v === 'on') root.setAttribute('data-lite', '');
        else root.removeAttribute('data-lite');
        setLite(v === 'on');
      })}
      <div className="flex gap-inline-xs" role="group" aria-label="language">
        {LANGUAGES.map((l: Language) => (
          <Button key={l} data-switch={`language-${l}`} variant={l === lang ? 'soft' : 'ghost'} size="sm" onClick={() => applyLanguage(l)}>
            <Flag country={l === 'kk' ? 'kz' : 'ru'} />
            {LANGUAGE_LABELS[l]}
          </Button>
        ))}
      </div>
    </div>
  );
}

// Elements whose computed sizes the end-to-end test reads, under the root's density and inside a
// "regular" subtree.
function SizeProbe({ id }: { id: string }) {
  return (
    <div data-probe={id} className="flex flex-wrap items-center gap-inline-sm">
      <Button data-measure="control-md">Кнопка</Button>
      <p data-measure="body" className="text-body">Текст</p>
      <span data-measure="hit" className="inline-block size-hit bg-skeleton" />
      <span data-measure="row" className="inline-block h-row w-4 bg-skeleton" />
      <span data-measure="topbar" className="inline-block h-topbar w-4 bg-skeleton" />
      <span data-measure="surface" className="inline-block size-10 rounded-surface border border-line bg-surface" />
    </div>
  );
}

const PLAN: PlacedTable[] = [
  { id: 'p1', name: '1', status: 'free', seats: 2, x: 0, y: 0, w: 1, h: 1 },
  { id: 'p2', name: '2', status: 'busy', guests: 3, minutes: 25, total: 1_250_000, waiterInitials: 'ДК', x: 1, y: 0, w: 1, h: 1 },
  { id: 'p3', name: '3', status: 'ready', guests: 2, minutes: 40, total: 830_000, x: 2, y: 0, w: 1, h: 1, shape: 'round' },
  { id: 'p4', name: 'VIP', status: 'precheck', guests: 8, minutes: 95, total: 12_300_000, x: 0, y: 1, w: 2, h: 1, lines: [{ text: 'Бешбармак × 2' }, { text: 'Чай × 4', muted: true }] },
  { id: 'p5', name: '5', status: 'kitchen_problem', guests: 4, minutes: 12, total: 460_000, alert: { kind: 'waiter', label: 'Зовут официанта' }, x: 2, y: 1, w: 1, h: 1 },
];

function Body() {
  const t = useTexts();
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [numpad, setNumpad] = useState('');
  const [choice, setChoice] = useState('cash');
  return (
    <div className="mx-auto flex w-full max-w-content flex-col gap-stack-lg p-page">
      <header className="flex flex-wrap items-center justify-between gap-stack-md">
        <BrandMark tagline />
        <Switches />
      </header>

      <Section id="sizes" title="Sizes">
        <SizeProbe id="root" />
        <div data-density="regular" className="rounded-surface border border-dashed border-line p-card">
          <SizeProbe id="regular" />
        </div>
      </Section>

      <Section id="buttons" title="button">
        {(['primary', 'secondary', 'soft', 'ghost', 'danger', 'link'] as const).map((v) => (
          <Button key={v} variant={v}>
            {v}
          </Button>
        ))}
        <Button size="sm">sm</Button>
        <Button size="lg">lg</Button>
        <Button loading>{t.common.save}</Button>
        <Button disabled>{t.common.delete}</Button>
        <IconButton label={t.common.search} icon={<svg viewBox="0 0 24 24" className="size-icon-md" fill="none" aria-hidden="true"><circle cx="11" cy="11" r="6.5" stroke="currentColor" strokeWidth="2" /><path d="M16 16l4 4" stroke="currentColor" strokeWidth="2" /></svg>} />
      </Section>

      <Section id="fields" title="input · textarea · field · select · checkbox · radio · switch">
        <div className="grid w-full gap-stack-md sm:grid-cols-2">
          <Field label="Имя гостя" hint={t.common.optional}>
            <Input placeholder="Айгерим" />
          </Field>
          <Field label="Телефон" required error="Проверьте телефон гостя">
            <Input defaultValue="+7 701" />
          </Field>
          <Field label="Комментарий">
            <Textarea placeholder="Без лука" />
          </Field>
          <Field label="Принтер">
            <Select
              items={[
                { value: 'k', label: 'Кухня' },
                { value: 'b', label: 'Бар' },
                { value: 'x', label: 'Кассовый', disabled: true },
              ]}
              defaultValue="k"
            />
          </Field>
        </div>
        <div className="flex flex-wrap items-center gap-inline-lg">
          <Field label="Выбрано" layout="inline">
            <Checkbox defaultChecked />
          </Field>
          <Field label="Частично" layout="inline">
            <Checkbox checked="indeterminate" />
          </Field>
          <Field label="Нет" layout="inline">
            <Checkbox />
          </Field>
          <RadioGroup defaultValue="a" aria-label="radio" className="flex-row">
            <Radio value="a" aria-label="A" />
            <Radio value="b" aria-label="B" />
          </RadioGroup>
          <Switch defaultChecked aria-label="on" />
          <Switch aria-label="off" />
        </div>
      </Section>

      <Section id="badges" title="badge · avatar · separator · spinner · skeleton · tooltip">
        {TONES.map((tone) => (
          <Badge key={tone} tone={tone}>
            {tone}
          </Badge>
        ))}
        <Avatar name="Дана Ким" size="sm" />
        <Avatar name="Айгерим Сапарова" />
        <Avatar name="Бахыт Омаров" size="lg" />
        <Separator orientation="vertical" className="h-10" />
        <Spinner />
        <Skeleton className="w-40" />
      </Section>

      <Section id="cards" title="card · alert · empty-state">
        <Card className="w-56">Карточка</Card>
        <Card interactive className="w-56">Интерактивная</Card>
        <Card selected className="w-56">Выбранная</Card>
        <div className="grid w-full gap-stack-sm sm:grid-cols-2">
          {(['info', 'success', 'warning', 'danger'] as const).map((tone) => (
            <Alert key={tone} tone={tone} title={tone} actions={<Button size="sm" variant="secondary">{t.common.retry}</Button>}>
              {t.app.banner.offlineText}
            </Alert>
          ))}
        </div>
        <EmptyState title={t.orders.noActive} description={t.orders.emptyHint} action={<Button variant="secondary">{t.orders.refresh}</Button>} />
        <EmptyState tone="danger" title={t.orders.loadFailed('timeout')} />
      </Section>

      <Section id="overlays" title="dialog · confirm · sheet · dropdown-menu · toast">
        <Dialog>
          <DialogTrigger asChild>
            <Button variant="secondary" data-open="dialog">dialog</Button>
          </DialogTrigger>
          <DialogContent>
            <DialogHeader>
              <DialogTitle>{t.app.quit.title}</DialogTitle>
              <DialogDescription>{t.app.quit.text}</DialogDescription>
            </DialogHeader>
            <DialogFooter>
              <Button variant="secondary">{t.app.quit.stay}</Button>
              <Button variant="danger">{t.app.quit.quit}</Button>
            </DialogFooter>
          </DialogContent>
        </Dialog>
        <Button variant="secondary" onClick={() => setConfirmOpen(true)}>confirm</Button>
        <ConfirmDialog
          open={confirmOpen}
          onOpenChange={setConfirmOpen}
          title={t.orders.cancelTitle('128')}
          description={t.orders.cancelText}
          confirmLabel={t.orders.cancelOrder}
          tone="danger"
          onConfirm={() => new Promise((r) => setTimeout(r, 800))}
        />
        <Sheet>
          <SheetTrigger asChild>
            <Button variant="secondary">sheet</Button>
          </SheetTrigger>
          <SheetContent>
            <SheetTitle className="text-title font-semibold">{t.settings.title}</SheetTitle>
            <p>{t.settings.sync.description}</p>
          </SheetContent>
        </Sheet>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="secondary">menu</Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuItem>{t.common.edit}</DropdownMenuItem>
            <DropdownMenuItem tone="danger">{t.common.delete}</DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
        {TONES.map((tone) => (
          <Button key={tone} variant="ghost" size="sm" onClick={() => showToast({ tone: tone as never, title: t.payment.paidTitle('128'), description: t.payment.receiptPrinting })}>
            toast {tone}
          </Button>
        ))}
      </Section>

      <Section id="tabs" title="tabs · search-input · quantity-stepper · connection-indicator">
        <Tabs defaultValue="unsent">
          <TabsList>
            <TabsTrigger value="unsent" count={3} countLabel="операции">{t.settings.sync.tabs.unsent}</TabsTrigger>
            <TabsTrigger value="errors" count={0}>{t.settings.sync.tabs.errors}</TabsTrigger>
            <TabsTrigger value="sent">{t.settings.sync.tabs.sent}</TabsTrigger>
          </TabsList>
          <TabsContent value="unsent">{t.settings.sync.empty.unsent}</TabsContent>
        </Tabs>
        <SearchInput defaultValue="лагман" placeholder={t.orders.searchPlaceholder} className="max-w-list" />
        <QuantityStepper defaultValue={2} />
        <QuantityStepper defaultValue={99} />
        {(['online', 'connecting', 'syncing', 'offline'] as const).map((s) => (
          <ConnectionIndicator key={s} state={s} />
        ))}
      </Section>

      <Section id="numpad" title="numpad · choice-cards · qr-code">
        <div className="w-72">
          <Numpad value={numpad} onChange={setNumpad} onSubmit={() => setNumpad('')} allowDecimal />
        </div>
        <div className="w-72">
          <Numpad mode="code" defaultValue="05" />
        </div>
        <div className="flex max-w-narrow flex-1 flex-col gap-stack-md">
          <ChoiceCards
            label={t.payment.methodGroup}
            value={choice}
            onValueChange={setChoice}
            options={[
              { value: 'cash', title: t.payment.method.cash, description: t.payment.received, recommended: true },
              { value: 'card', title: t.payment.method.card, description: t.payment.confirmHint.card },
              { value: 'kaspi_qr', title: t.payment.method.kaspi_qr, disabled: true, disabledReason: t.payment.offlineNoShift },
            ]}
          />
          <QrCode text="https://velmor.kz/t/12" label="QR" className="size-40" />
        </div>
      </Section>

      <Section id="state-view" title="state-view">
        {(['loading', 'empty', 'error'] as const).map((s) => (
          <div key={s} className="w-72">
            <StateView status={s} size={s === 'loading' ? 'inline' : 'page'} error={{ message: 'HTTP 500', onRetry: () => {} }} />
          </div>
        ))}
      </Section>

      <Section id="money" title="money · order-status · kitchen · payment">
        <Money amount={150_000} size="figure" />
        <Money amount={-25_050} />
        <Money amount={25_000} signed />
        <Money amount={0} signed />
        {STATUSES.map((s) => (
          <OrderStatusBadge key={s} status={s} />
        ))}
        <KitchenStatus state={{ status: 'pending' }} />
        <KitchenStatus state={{ status: 'printed', printedBy: 'Касса 1' }} />
        <KitchenStatus state={{ status: 'screen' }} />
        <KitchenStatus state={{ status: 'failed', reason: 'print_failed', message: 'Замените рулон' }} />
        <PaymentStatus state={{ status: 'unpaid' }} />
        <PaymentStatus state={{ status: 'partial', due: 50_000 }} />
        <PaymentStatus state={{ status: 'paid', methodLabel: t.payment.method.card }} />
        <PaymentStatus state={{ status: 'refunded' }} />
        <div data-theme="dark" data-testid="dark-subtree" className="flex flex-wrap gap-inline-sm rounded-surface bg-bg p-card">
          {STATUSES.map((s) => (
            <OrderStatusBadge key={s} status={s} />
          ))}
        </div>
      </Section>

      <Section id="payment" title="payment-amounts · order-summary">
        <Card className="w-80"><PaymentAmounts due={150_000} total={150_000} received={200_000} cash /></Card>
        <Card className="w-80"><PaymentAmounts due={50_000} total={150_000} paid={100_000} received={30_000} cash={false} /></Card>
        <Card className="w-80"><PaymentAmounts due={150_000} total={150_000} received={null} cash /></Card>
        <Card className="w-96">
          <OrderSummary
            lines={[
              { id: '1', name: 'Лагман', note: 'без лука', qty: 2, unitPrice: 250_000 },
              { id: '2', name: 'Чай с чабрецом', qty: 1, unitPrice: 90_000 },
            ]}
            discount={30_000}
            onQuantityChange={() => {}}
            onRemove={() => {}}
          />
        </Card>
        <Card className="w-96">
          <OrderSummary
            lines={[
              { id: '1', name: 'Манты', qty: 3, unitPrice: 180_000, total: 540_000 },
              { id: '2', name: 'Вода', qty: 0, unitPrice: 30_000, total: 0 },
            ]}
            totals={{ subtotal: 540_000, total: 594_000, serviceCharge: { percent: 10, amount: 54_000 } }}
          />
        </Card>
      </Section>

      <Section id="menu" title="menu-item-tile">
        <div className="grid w-full grid-cols-[repeat(auto-fill,minmax(var(--tile-min-width),1fr))] gap-stack-sm">
          <MenuItemTile name="Плов по-ташкентски" price={250_000} hint="350 г" tone="accent" />
          <MenuItemTile name="Лагман" price={230_000} quantity={2} tone="success" />
          <MenuItemTile name="Шашлык из баранины" price={390_000} available={false} tone="warning" />
          <MenuItemTile name="Самса" price={60_000} photo="http://photo.localhost/missing?s=480" tone="info" />
        </div>
      </Section>

      <Section id="tables" title="table-tile · floor-plan">
        <div className="grid w-full grid-cols-[repeat(auto-fill,minmax(10rem,1fr))] gap-stack-sm">
          {(['free', 'busy', 'ready', 'precheck', 'kitchen_problem'] as const).map((s) => (
            <div key={s} className="h-40">
              <TableTile name={s === 'free' ? '4' : 'A1'} status={s} seats={4} guests={2} minutes={18} total={s === 'busy' ? 123_456_700 : 640_000} waiterInitials="ДК" alert={s === 'precheck' ? { kind: 'bill', label: 'Просят счёт' } : undefined} onPeek={() => showToast({ title: `peek ${s}` })} />
            </div>
          ))}
          <div className="h-24"><TableTile name="9" status="busy" density="compact" alert={{ kind: 'order', label: 'Заказ с QR' }} /></div>
          <div className="h-40"><TableTile name="10" status="busy" shape="round" guests={2} total={120_000} /></div>
          <div className="h-40"><TableTile name="11" status="free" seats={6} readOnly /></div>
        </div>
        <div className="h-96 w-full rounded-surface border border-line bg-surface-sunken">
          <FloorPlan tables={PLAN} />
        </div>
      </Section>

      <Section id="shell" title="app-shell · flag · logo">
        <div className="h-96 w-full overflow-hidden rounded-surface border border-line">
          <AppShellLayout
            brand={<BrandMark />}
            compactBrand={<BrandMark compact />}
            nav={[
              { id: 'floor', label: t.app.nav.floor, badge: 2, badgeLabel: 'запроса' },
              { id: 'orders', label: t.app.nav.orders },
              { id: 'new', label: t.app.nav.newOrder },
              { id: 'shift', label: t.app.nav.shift, group: 'Касса' },
            ]}
            footerNav={[{ id: 'settings', label: t.app.nav.settings }]}
            activeId="orders"
            status={<ConnectionIndicator state="online" />}
            topBar={<span className="text-title-sm font-semibold">{t.app.nav.orders}</span>}
          >
            <div className="p-page text-body text-fg-muted">{t.orders.emptyHint}</div>
          </AppShellLayout>
        </div>
        <Flag country="ru" />
        <Flag country="kz" />
        <BrandMark compact />
      </Section>
    </div>
  );
}

const subscribeHash = (l: () => void) => {
  window.addEventListener('hashchange', l);
  return () => window.removeEventListener('hashchange', l);
};

export function Gallery() {
  const lang = useLanguage();
  // kit.html#menu-panel shows the menu panel alone, at the window's size; #guest-panel the guests'
  // panel of a table.
  const hash = useSyncExternalStore(subscribeHash, () => location.hash);
  // The window benchmark's floor: the same tree rendered again without a change.
  const [, setTick] = useState(0);
  useEffect(() => {
    const kit = (window as unknown as { __kit: Record<string, unknown> }).__kit;
    kit.rerender = () => setTick((t) => t + 1);
    // The orders feed's merge and visible list, for the window benchmark of the feed.
    kit.feedRules = { mergeList, visibleOrders };
  }, []);
  return (
    <KitTextsProvider texts={kitTexts(lang)}>
      {hash === '#menu-panel' ? (
        <div data-slot="gallery" className="h-full">
          <MenuPanelDemo />
        </div>
      ) : hash === '#guest-panel' ? (
        <div data-slot="gallery" className="h-full">
          <GuestPanelDemo />
        </div>
      ) : (
        <div data-slot="gallery" className="h-full overflow-y-auto">
          <Body />
        </div>
      )}
      <Toaster />
    </KitTextsProvider>
  );
}
