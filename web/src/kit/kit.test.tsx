import { act, fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { kitTexts } from '../i18n/kit-texts';
import {
  AppShellLayout,
  Avatar,
  Button,
  ConfirmDialog,
  ConnectionIndicator,
  createToastStore,
  Dialog,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  initials,
  KitTextsProvider,
  Numpad,
  numpadKey,
  QuantityStepper,
  SearchInput,
  Toaster,
  type NumpadKey,
} from '.';

describe('Button', () => {
  it('marks the root with data-slot and merges classes', () => {
    render(<Button className="px-8">OK</Button>);
    const b = screen.getByRole('button', { name: 'OK' });
    expect(b).toHaveAttribute('data-slot', 'button');
    expect(b.className).toContain('px-8');
    expect(b.className).not.toContain('px-control-x-md');
  });
  it('is disabled and busy while loading', () => {
    const onClick = vi.fn();
    render(<Button loading onClick={onClick}>Сохранить</Button>);
    const b = screen.getByRole('button');
    expect(b).toBeDisabled();
    expect(b).toHaveAttribute('aria-busy', 'true');
    fireEvent.click(b);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe('numpadKey', () => {
  const amount = { mode: 'amount' as const, allowDecimal: true, maxLength: 9 };
  const code = { mode: 'code' as const, allowDecimal: true, maxLength: 6 };
  const press = (keys: NumpadKey[], rules = amount) => keys.reduce((v, k) => numpadKey(v, k, rules), '');
  it.each([
    [['0', '5'], amount, '5'],
    [['1', '2', '3', '4', '5', '6', '7', '8', '9', '1'], amount, '123456789'],
    [[','], amount, '0,'],
    [['1', ',', '5', ','], amount, '1,5'],
    [['1', ',', '2', '3', '4', '5', '6', '7', '8', '9'], amount, '1,23456789'],
    [['1', '2', 'erase'], amount, '1'],
    [['1', '2', 'clear'], amount, ''],
    [['0', '5'], code, '05'],
    [[',', '1'], code, '1'],
    [['1', '2', '3', '4', '5', '6', '7'], code, '123456'],
    [[','], { ...amount, allowDecimal: false }, ''],
  ] as [NumpadKey[], typeof amount, string][])('%j → %s', (keys, rules, want) => {
    expect(press(keys, rules)).toBe(want);
  });
});

describe('Numpad', () => {
  it('takes keys, keyboard digits, Backspace, Escape and Enter', () => {
    const onSubmit = vi.fn();
    const onChange = vi.fn();
    render(<Numpad onChange={onChange} onSubmit={onSubmit} submitMinLength={2} />);
    const pad = document.querySelector('[data-slot=numpad]') as HTMLElement;
    const submit = document.querySelector('[data-key=submit]') as HTMLButtonElement;
    fireEvent.click(screen.getByRole('button', { name: '4' }));
    expect(submit).toBeDisabled();
    fireEvent.keyDown(pad, { key: '2' });
    expect(submit).toBeEnabled();
    fireEvent.keyDown(pad, { key: 'Enter' });
    expect(onSubmit).toHaveBeenCalledWith('42');
    fireEvent.keyDown(pad, { key: 'Backspace' });
    fireEvent.keyDown(pad, { key: 'Escape' });
    expect(onChange.mock.calls.map((c) => c[0])).toEqual(['4', '42', '4', '']);
    expect(screen.getByRole('status', { name: 'Введено' }).textContent).toBe('0');
  });
  it('labels its clear key in the language of the kit texts', () => {
    render(
      <KitTextsProvider texts={kitTexts('kk')}>
        <Numpad />
      </KitTextsProvider>,
    );
    expect(screen.getByRole('button', { name: 'Тазалау' })).toBeInTheDocument();
  });
});

describe('toasts', () => {
  it('keeps the newest five; a toast closes after its time and goes a second later; an infinite one stays', () => {
    const timers: { at: number; run: () => void }[] = [];
    let now = 0;
    const store = createToastStore({ set: (run, ms) => timers.push({ at: now + ms, run }) });
    const sticky = store.show({ title: 'sticky', duration: Infinity });
    for (let i = 1; i <= 6; i++) store.show({ title: `t${i}` });
    expect(store.list().map((t) => t.title)).toEqual(['t2', 't3', 't4', 't5', 't6']);
    const advance = (ms: number) => {
      now += ms;
      for (const t of timers.filter((x) => x.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.run();
      }
    };
    const inf = store.show({ title: 'forever', duration: Infinity });
    advance(5000);
    expect(store.list().filter((t) => t.open).map((t) => t.title)).toEqual(['forever']);
    advance(1000);
    expect(store.list().map((t) => t.title)).toEqual(['forever']);
    advance(60_000);
    expect(store.list().map((t) => t.id)).toEqual([inf]);
    expect(sticky).toBe(1);
  });
  it('the toaster shows the toasts of its store with a close button', () => {
    const store = createToastStore({ set: () => {} });
    render(<Toaster store={store} />);
    act(() => {
      store.show({ tone: 'success', title: 'Оплачено', description: '1 500 ₸' });
    });
    expect(screen.getByText('Оплачено')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Закрыть' }));
    expect(store.list()[0]?.open).toBe(false);
  });
});

describe('QuantityStepper', () => {
  it('disables + at the maximum, jumps with End and Home and clamps keys', () => {
    const onChange = vi.fn();
    render(<QuantityStepper defaultValue={98} max={99} onChange={onChange} />);
    const value = screen.getByRole('spinbutton');
    fireEvent.click(screen.getByRole('button', { name: 'Больше' }));
    expect(screen.getByRole('button', { name: 'Больше' })).toBeDisabled();
    fireEvent.keyDown(value, { key: 'ArrowUp' });
    fireEvent.keyDown(value, { key: 'Home' });
    fireEvent.keyDown(value, { key: 'ArrowDown' });
    fireEvent.keyDown(value, { key: 'End' });
    expect(onChange.mock.calls.map((c) => c[0])).toEqual([99, 0, 99]);
    expect(screen.getByRole('button', { name: 'Меньше' })).toBeEnabled();
  });
});

describe('ConfirmDialog', () => {
  it('stays open with its buttons enabled again when the action fails, and closes on success', async () => {
    const onOpenChange = vi.fn();
    let fail = true;
    const onConfirm = vi.fn(async () => {
      if (fail) throw new Error('нет связи');
    });
    render(<ConfirmDialog open onOpenChange={onOpenChange} title="Удалить?" confirmLabel="Удалить" onConfirm={onConfirm} />);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Отмена' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Удалить' })));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Удалить' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Отмена' })).toBeEnabled();
    fail = false;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Удалить' })));
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
  it('falls back to the built-in confirm texts when the set lacks the group', () => {
    const partial = { ...kitTexts('kk'), confirm: undefined } as unknown as ReturnType<typeof kitTexts>;
    render(
      <KitTextsProvider texts={partial}>
        <ConfirmDialog open onOpenChange={() => {}} title="?" onConfirm={() => {}} />
      </KitTextsProvider>,
    );
    expect(screen.getByRole('button', { name: 'Подтвердить' })).toBeInTheDocument();
  });
});

describe('DialogContent', () => {
  it('keeps the header and footer out of the scrolling body, which holds the rest and a shrinking keypad', () => {
    const rows = ['Молоко', 'Сироп'];
    render(
      <Dialog open>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Латте</DialogTitle>
          </DialogHeader>
          {rows.map((r) => (
            <p key={r}>{r}</p>
          ))}
          {false}
          <Numpad onSubmit={() => {}} />
          <DialogFooter>
            <Button>Добавить</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>,
    );
    const body = document.querySelector('[data-slot=dialog-body]')!;
    expect([...body.children].map((c) => c.getAttribute('data-slot') ?? c.textContent)).toEqual(['Молоко', 'Сироп', 'numpad']);
    expect(body.contains(screen.getByText('Латте'))).toBe(false);
    expect(body.contains(screen.getByRole('button', { name: 'Добавить' }))).toBe(false);
    expect(body.querySelector('[data-slot=numpad] .grid')).toHaveClass('auto-rows-numpad-shrink');
  });
  it('has no body when there is nothing between the header and the footer', () => {
    render(<ConfirmDialog open onOpenChange={() => {}} title="Удалить?" onConfirm={() => {}} />);
    expect(document.querySelector('[data-slot=dialog-body]')).toBeNull();
  });
});

describe('avatar initials', () => {
  it.each([
    ['Айгерим Сапарова Нуркызы', 'АС'],
    ['мария', 'М'],
    ['123 Бахыт 7 Омаров', 'БО'],
    ['  ', ''],
    ['42 7', ''],
  ])('%s → %s', (name, want) => {
    expect(initials(name)).toBe(want);
  });
  it('shows the initials without a photo', () => {
    render(<Avatar name="Дана Ким" />);
    expect(screen.getByText('ДК')).toBeInTheDocument();
  });
});

describe('SearchInput', () => {
  it('Escape empties a filled field; the clear button too', () => {
    const onChange = vi.fn();
    render(<SearchInput defaultValue="чай" onChange={onChange} />);
    const box = screen.getByRole('searchbox', { name: 'Поиск' });
    fireEvent.keyDown(box, { key: 'Escape' });
    expect(box).toHaveValue('');
    expect(screen.queryByRole('button', { name: 'Очистить' })).toBeNull();
    fireEvent.change(box, { target: { value: 'кофе' } });
    fireEvent.click(screen.getByRole('button', { name: 'Очистить' }));
    expect(box).toHaveValue('');
    expect(onChange.mock.calls.map((c) => c[0])).toEqual(['', 'кофе', '']);
  });
});

describe('ConnectionIndicator', () => {
  // Without a label of its own the pill reads the kit's text of the state, in the kit's language.
  it.each([
    ['ru', 'online', 'Онлайн'],
    ['ru', 'connecting', 'Подключение…'],
    ['ru', 'syncing', 'Отправка…'],
    ['ru', 'offline', 'Нет связи'],
    ['kk', 'online', 'Онлайн'],
    ['kk', 'syncing', 'Жіберілуде…'],
    ['kk', 'offline', 'Байланыс жоқ'],
  ] as const)('%s %s reads %s', (lang, state, text) => {
    render(
      <KitTextsProvider texts={kitTexts(lang)}>
        <ConnectionIndicator state={state} />
      </KitTextsProvider>,
    );
    expect(screen.getByRole('status')).toHaveTextContent(text);
  });
  it('a given label of the state wins over the kit text', () => {
    render(<ConnectionIndicator state="online" labels={{ online: 'На связи' }} />);
    expect(screen.getByRole('status')).toHaveTextContent('На связи');
    expect(screen.getByRole('status')).not.toHaveTextContent('Онлайн');
  });
});

describe('AppShellLayout', () => {
  const aside = () => document.querySelector('[data-slot=app-shell] aside')!;
  const nav = [{ id: 'a', label: 'Заказы', href: '#a' }];
  const two = [...nav, { id: 'b', label: 'Смена', href: '#b', badge: 2, badgeLabel: 'ждут 2' }];
  // A host's own link, as the main shell draws it: every prop the shell hands over goes on the link.
  const hostLink = (item: { id: string; href?: string }, content: ReactNode, className: string, props: object) => (
    <a {...props} href={item.href} className={className} data-testid={`nav-${item.id}`}>
      {content}
    </a>
  );
  it.each([
    ['the default link, open', undefined, false],
    ['the default link, collapsed', undefined, true],
    ["a host's link, open", hostLink, false],
    ["a host's link, collapsed", hostLink, true],
  ] as const)('marks the current page on the active link itself: %s', (_name, renderLink, collapsed) => {
    render(
      <AppShellLayout brand="Касса" nav={two} footerNav={[{ id: 'c', label: 'Настройки', href: '#c' }]} activeId="b" collapsed={collapsed} renderLink={renderLink}>
        x
      </AppShellLayout>,
    );
    const current = document.querySelectorAll('[aria-current]');
    expect([...current].map((e) => [e.tagName, e.getAttribute('aria-current'), e.getAttribute('aria-label')])).toEqual([['A', 'page', 'Смена, ждут 2']]);
    expect(screen.getByRole('link', { name: 'Заказы' })).not.toHaveAttribute('aria-current');
  });
  it("the side column slides only when the member toggles it; a screen's own collapse is immediate", () => {
    const { rerender } = render(<AppShellLayout brand="Касса" nav={nav} activeId="a" collapsed={false} onCollapsedChange={() => {}}>x</AppShellLayout>);
    expect(aside().className).not.toContain('transition-layout');
    // The host collapses it for the payment screen: no slide.
    rerender(<AppShellLayout brand="Касса" nav={nav} activeId="payment" collapsed onCollapsedChange={() => {}}>x</AppShellLayout>);
    expect(aside().className).toContain('w-sidebar-collapsed');
    expect(aside().className).not.toContain('transition-layout');
    // The member toggles it: it slides until its width has moved.
    rerender(<AppShellLayout brand="Касса" nav={nav} activeId="a" collapsed onCollapsedChange={() => {}}>x</AppShellLayout>);
    fireEvent.click(screen.getByRole('button', { name: 'Развернуть меню' }));
    expect(aside().className).toContain('transition-layout');
    fireEvent.transitionEnd(aside());
    expect(aside().className).not.toContain('transition-layout');
  });
});
