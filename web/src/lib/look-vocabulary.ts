// The role names of the page's sheet, as the class-name merger must know them: a class such as
// text-caption (a size) and text-fg-muted (a colour) set different properties, and only a merger
// that knows which is which keeps both.

export const COLOR_ROLES = [
  'bg', 'surface', 'surface-raised', 'surface-sunken', 'surface-overlay', 'surface-inverse', 'scrim',
  'hover', 'hover-subtle', 'pressed', 'selected', 'fg-selected', 'indicator', 'busy-soft', 'line-busy',
  'fg-busy', 'skeleton', 'fg', 'fg-muted', 'fg-subtle', 'fg-inverse', 'line', 'line-strong', 'accent',
  'accent-hover', 'accent-active', 'accent-soft', 'accent-soft-hover', 'fg-accent', 'fg-on-accent',
  'selection-bg', 'focus-ring',
  ...['success', 'warning', 'danger', 'info'].flatMap((f) => [f, `${f}-soft`, `fg-${f}`, `line-${f}`, `fg-on-${f}`]),
  'danger-hover', 'danger-active', 'neutral-soft', 'fg-neutral',
  ...['new', 'accepted', 'cooking', 'ready', 'on-the-way', 'done', 'cancelled'].flatMap((s) => [
    `status-${s}-bg`,
    `status-${s}-fg`,
  ]),
];

export const SPACING_ROLES = [
  'stack-xs', 'stack-sm', 'stack-md', 'stack-lg', 'stack-xl', 'inline-xs', 'inline-sm', 'inline-md', 'inline-lg',
  'page', 'card', 'dialog', 'cell-x', 'cell-y', 'control-x-sm', 'control-x-md', 'control-x-lg', 'badge-x',
  'icon-start', 'topbar', 'control-sm', 'control-md', 'control-lg', 'badge', 'row', 'numpad-key',
  'skeleton-line', 'separator', 'switch-w', 'switch-h', 'stepper-value', 'tile-w', 'tile-h', 'hit', 'bill',
  'numpad', 'numpad-fit', 'numpad-fit-submit', 'combobox-list', 'sheet-max-h', 'icon-sm', 'icon-md',
  'icon-lg', 'icon-xl', 'avatar-sm', 'avatar-md', 'avatar-lg', 'check', 'radio-dot', 'switch-thumb',
  'stepper', 'empty-icon', 'sort-icon', 'sidebar', 'sidebar-collapsed', 'content', 'narrow', 'list',
  'settings-nav', 'pos-categories', 'pos-order', 'auth', 'system', 'modal', 'modal-wide', 'popover', 'sheet',
  'toast', 'tooltip', 'topbar-name', 'menu-min', 'control-gap', 'numpad-gap', 'toast-gap', 'delta-gap',
];

export const TEXT_ROLES = [
  'caption', 'body-sm', 'body', 'label', 'control-sm', 'control', 'control-lg', 'title-sm', 'title', 'heading',
  'display', 'figure', 'numpad', 'numpad-display',
];

export const RADIUS_ROLES = ['control', 'surface', 'overlay', 'small', 'pill', 'flag'];
export const SHADOW_ROLES = ['raised', 'floating', 'modal'];
export const LAYER_ROLES = ['base', 'raised', 'sticky', 'overlay', 'modal', 'dropdown', 'toast', 'tooltip'];
