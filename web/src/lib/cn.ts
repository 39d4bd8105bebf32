import { clsx, type ClassValue } from 'clsx';
import { extendTailwindMerge } from 'tailwind-merge';
import { COLOR_ROLES, LAYER_ROLES, RADIUS_ROLES, SHADOW_ROLES, SPACING_ROLES, TEXT_ROLES } from './look-vocabulary';

const merge = extendTailwindMerge<'layer'>({
  extend: {
    theme: {
      color: COLOR_ROLES,
      spacing: SPACING_ROLES,
      text: TEXT_ROLES,
      radius: RADIUS_ROLES,
      shadow: SHADOW_ROLES,
      'font-weight': ['regular'],
      aspect: ['tile-photo'],
    },
    classGroups: {
      'border-w': ['border-strong'],
      'border-w-l': ['border-l-strong'],
      'border-w-b': ['border-b-strong'],
      layer: LAYER_ROLES.map((r) => `layer-${r}`),
      'rounded-t': ['rounded-t-overlay'],
    },
  },
});

// Merges class names; later Tailwind utilities win over earlier conflicting ones, the page's role
// classes included.
export function cn(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}
