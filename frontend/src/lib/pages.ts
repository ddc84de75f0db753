// The eight pages in sidebar and shortcut order, with their labels and icons.

import type { LucideIcon } from '@lucide/svelte';
import Activity from '@lucide/svelte/icons/activity';
import Flag from '@lucide/svelte/icons/flag';
import House from '@lucide/svelte/icons/house';
import Info from '@lucide/svelte/icons/info';
import Layers from '@lucide/svelte/icons/layers';
import Palette from '@lucide/svelte/icons/palette';
import RotateCcwClock from '@lucide/svelte/icons/rotate-ccw-clock';
import Settings from '@lucide/svelte/icons/settings';
import type { PageId } from './types';

export interface PageEntry {
  id: PageId;
  label: string;
  icon: LucideIcon;
}

export const PAGES: readonly PageEntry[] = [
  { id: 'home', label: 'Home', icon: House },
  { id: 'recent', label: 'Recent', icon: RotateCcwClock },
  { id: 'profiles', label: 'Profiles', icon: Layers },
  { id: 'flags', label: 'Fast Flags', icon: Flag },
  { id: 'customize', label: 'Customize', icon: Palette },
  { id: 'performance', label: 'Performance', icon: Activity },
  { id: 'settings', label: 'Settings', icon: Settings },
  { id: 'about', label: 'About', icon: Info },
];

/** The page of a Ctrl+digit shortcut (1 to 8), or null. */
export function pageForDigit(digit: number): PageId | null {
  return Number.isInteger(digit) && digit >= 1 && digit <= PAGES.length ? PAGES[digit - 1].id : null;
}
