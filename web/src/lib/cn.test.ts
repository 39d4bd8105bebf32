import { describe, expect, it } from 'vitest';
import { cn } from './cn';

describe('cn over the role vocabulary', () => {
  it.each([
    // Different properties: both stay.
    [['text-caption', 'text-fg-muted'], 'text-caption text-fg-muted'],
    [['border-line', 'border-strong'], 'border-line border-strong'],
    [['bg-surface', 'text-fg'], 'bg-surface text-fg'],
    [['px-control-x-md', 'h-control-md'], 'px-control-x-md h-control-md'],
    [['rounded-control', 'shadow-raised'], 'rounded-control shadow-raised'],
    [['border-l-success', 'border-l-strong'], 'border-l-success border-l-strong'],
    // Same property: the later wins.
    [['h-control-md', 'h-control-lg'], 'h-control-lg'],
    [['text-caption', 'text-title'], 'text-title'],
    [['text-fg', 'text-fg-danger'], 'text-fg-danger'],
    [['bg-surface', 'bg-status-ready-bg'], 'bg-status-ready-bg'],
    [['rounded-control', 'rounded-pill'], 'rounded-pill'],
    [['border', 'border-strong'], 'border-strong'],
    [['layer-modal', 'layer-toast'], 'layer-toast'],
    [['size-icon-sm', 'size-icon-lg'], 'size-icon-lg'],
    [['p-card', 'p-dialog'], 'p-dialog'],
    [['font-regular', 'font-bold'], 'font-bold'],
    [['shadow-raised', 'shadow-modal'], 'shadow-modal'],
    [['hover:bg-hover', 'hover:bg-pressed'], 'hover:bg-pressed'],
  ])('%j → %s', (classes, want) => {
    expect(cn(...classes)).toBe(want);
  });
});
