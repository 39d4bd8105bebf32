// The application shell: a side column with brand, navigation, footer list and a collapse toggle
// from the shell container's large width; below it a menu button opens the lists in a sheet.
import { useEffect, useState, type ReactNode } from 'react';
import { cn } from '../lib/cn';
import { useKitTexts } from './kit-texts';
import { Sheet, SheetContent, SheetTitle, SheetTrigger } from './menus';
import { Tooltip } from './tooltip';

export interface NavItem {
  id: string;
  label: string;
  href?: string;
  icon?: ReactNode;
  badge?: number | string;
  badgeLabel?: string;
  group?: string;
}

export interface AppShellProps {
  brand: ReactNode;
  compactBrand?: ReactNode;
  nav: NavItem[];
  footerNav?: NavItem[];
  activeId?: string;
  /** Draws an item's link: its content, class and the props the link carries (its name, and the
   * current page's mark on the active item). */
  renderLink?: (item: NavItem, content: ReactNode, className: string, props: NavLinkProps) => ReactNode;
  topBar?: ReactNode;
  status?: ReactNode;
  actions?: ReactNode;
  collapsed?: boolean;
  onCollapsedChange?: (collapsed: boolean) => void;
  children: ReactNode;
}

export interface NavLinkProps {
  'aria-label': string;
  'aria-current'?: 'page';
}

/** An item's name, as its tooltip shows it and a screen reader reads it: the label, then ", " and
 * the badge's label (the count itself without one) while a badge shows. */
export function navItemName(item: NavItem): string {
  const badged = item.badge !== undefined && item.badge !== 0 && item.badge !== '';
  return badged ? `${item.label}, ${item.badgeLabel ?? String(item.badge)}` : item.label;
}

function NavList({ items, activeId, collapsed, renderLink, label }: { items: NavItem[]; activeId?: string; collapsed: boolean; renderLink: NonNullable<AppShellProps['renderLink']>; label: string }) {
  let group: string | undefined;
  return (
    <nav aria-label={label}>
      <ul className="flex flex-col gap-stack-xs">
        {items.map((item) => {
          const heading = item.group !== undefined && item.group !== group;
          group = item.group;
          const active = item.id === activeId;
          const cls = cn(
            'relative flex min-h-hit items-center gap-inline-sm rounded-control px-control-x-sm text-control font-medium text-fg-muted hover:bg-hover hover:text-fg focus-visible:focus-ring',
            active && 'bg-selected text-fg-selected indicator-start',
            collapsed && 'justify-center px-0',
          );
          const name = navItemName(item);
          const badge = item.badge !== undefined && item.badge !== 0 && (
            <span aria-hidden="true" className={cn('inline-flex min-w-[1.5em] items-center justify-center rounded-pill bg-danger px-1.5 text-caption font-semibold text-fg-on-danger', collapsed ? 'absolute -right-1 -top-1' : 'ml-auto')}>
              {item.badge}
            </span>
          );
          const content = (
            <>
              {item.icon && <span className="flex size-icon-md items-center justify-center">{item.icon}</span>}
              {/* Two lines before an ellipsis: the longest labels ("Телефоны официантов") stay whole. */}
              {!collapsed && <span className="line-clamp-2 py-stack-xs leading-tight">{item.label}</span>}
              {badge}
            </>
          );
          // The link is named by its label and badge (collapsed, it shows only an icon); the active
          // one is marked as the current page.
          const link = renderLink(item, content, cls, { 'aria-label': name, ...(active ? { 'aria-current': 'page' as const } : {}) });
          return (
            <li key={item.id}>
              {heading && (collapsed ? <hr className="my-stack-xs border-line" /> : <p className="px-control-x-sm pt-stack-sm text-caption font-semibold uppercase text-fg-subtle">{item.group}</p>)}
              {collapsed ? <Tooltip content={name} side="right">{link as never}</Tooltip> : link}
            </li>
          );
        })}
      </ul>
    </nav>
  );
}

const defaultLink: NonNullable<AppShellProps['renderLink']> = (item, content, className, props) => (
  <a href={item.href ?? `#${item.id}`} className={className} {...props}>
    {content}
  </a>
);

export function AppShellLayout({ brand, compactBrand, nav, footerNav = [], activeId, renderLink = defaultLink, topBar, status, actions, collapsed: collapsedProp, onCollapsedChange, children }: AppShellProps) {
  const texts = useKitTexts();
  const [ownCollapsed, setOwnCollapsed] = useState(false);
  const collapsed = collapsedProp ?? ownCollapsed;
  const [sheetOpen, setSheetOpen] = useState(false);
  // The side column's width moves smoothly only when the member toggles it. A change that comes
  // with the screen (a host that collapses it for one screen) is immediate, so the new screen's
  // buttons do not slide under a finger that is already tapping them.
  const [animated, setAnimated] = useState(false);
  useEffect(() => {
    setSheetOpen(false);
    setAnimated(false);
  }, [activeId]);
  const toggle = () => {
    setAnimated(true);
    if (collapsedProp === undefined) setOwnCollapsed(!collapsed);
    onCollapsedChange?.(!collapsed);
  };
  const lists = (isCollapsed: boolean) => (
    <>
      <NavList items={nav} activeId={activeId} collapsed={isCollapsed} renderLink={renderLink} label={texts.shell.mainMenu} />
      {footerNav.length > 0 && (
        <div className="mt-auto border-t border-line pt-stack-sm">
          <NavList items={footerNav} activeId={activeId} collapsed={isCollapsed} renderLink={renderLink} label={texts.shell.footer} />
        </div>
      )}
    </>
  );
  return (
    <div data-slot="app-shell" data-collapsed={collapsed || undefined} className="@container/shell flex h-full bg-bg">
      <aside
        onTransitionEnd={(e) => e.target === e.currentTarget && setAnimated(false)}
        className={cn('hidden shrink-0 flex-col gap-stack-md overflow-y-auto border-r border-line bg-surface p-stack-sm @lg/shell:flex', animated && 'transition-layout', collapsed ? 'w-sidebar-collapsed' : 'w-sidebar')}
      >
        <div className="flex min-h-hit items-center px-stack-xs">{collapsed ? (compactBrand ?? brand) : brand}</div>
        {lists(collapsed)}
        <button
          type="button"
          onClick={toggle}
          aria-label={collapsed ? texts.shell.expand : texts.shell.collapse}
          className="flex min-h-hit items-center justify-center gap-inline-sm rounded-control text-control-sm text-fg-muted hover:bg-hover focus-visible:focus-ring"
        >
          <svg viewBox="0 0 24 24" className={cn('size-icon-sm', collapsed && 'rotate-180')} fill="none" aria-hidden="true"><path d="M15 6l-6 6 6 6" stroke="currentColor" strokeWidth="2" /></svg>
          {!collapsed && texts.shell.collapseShort}
        </button>
      </aside>
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="@container/status flex h-topbar shrink-0 items-center gap-inline-md border-b border-line bg-surface px-page">
          <Sheet open={sheetOpen} onOpenChange={setSheetOpen}>
            <SheetTrigger asChild>
              <button type="button" aria-label={texts.shell.openMenu} className="flex size-hit items-center justify-center rounded-control hover:bg-hover focus-visible:focus-ring @lg/shell:hidden">
                <svg viewBox="0 0 24 24" className="size-icon-md" fill="none" aria-hidden="true"><path d="M4 7h16M4 12h16M4 17h16" stroke="currentColor" strokeWidth="2" strokeLinecap="round" /></svg>
              </button>
            </SheetTrigger>
            <SheetContent side="left" className="w-sidebar">
              <SheetTitle className="sr-only">{texts.shell.menu}</SheetTitle>
              {brand}
              {lists(false)}
              {actions && <div className="flex flex-wrap gap-inline-sm @sm/shell:hidden">{actions}</div>}
            </SheetContent>
          </Sheet>
          <div className="min-w-0 flex-1">{topBar}</div>
          {status}
          {actions && <div className="hidden min-w-0 items-center gap-inline-sm @sm/shell:flex">{actions}</div>}
        </header>
        <main id="main" className="min-h-0 flex-1 overflow-y-auto">
          {children}
        </main>
      </div>
    </div>
  );
}
