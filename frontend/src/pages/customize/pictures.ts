// The page's eight small pictures, drawn by the core's picture generator into src/mods/builtin.
// The cursors travel inside the script as data addresses (byte for byte what the core writes into
// Roblox); the wheel previews are files of their own.

import cursorArrow from '../../../../src/mods/builtin/cursor-arrow.png?inline';
import cursorCrosshair from '../../../../src/mods/builtin/cursor-crosshair.png?inline';
import cursorDot from '../../../../src/mods/builtin/cursor-dot.png?inline';
import cursorPlus from '../../../../src/mods/builtin/cursor-plus.png?inline';
import cursorRing from '../../../../src/mods/builtin/cursor-ring.png?inline';
import wheelDusk from '../../../../src/mods/builtin/wheel-dusk.png?no-inline';
import wheelGlass from '../../../../src/mods/builtin/wheel-glass.png?no-inline';
import wheelMinimal from '../../../../src/mods/builtin/wheel-minimal.png?no-inline';

const pictures: Record<string, string> = {
  'cursor-arrow': cursorArrow,
  'cursor-crosshair': cursorCrosshair,
  'cursor-dot': cursorDot,
  'cursor-plus': cursorPlus,
  'cursor-ring': cursorRing,
  'wheel-dusk': wheelDusk,
  'wheel-glass': wheelGlass,
  'wheel-minimal': wheelMinimal,
};

/** The page picture of a preset ("cursor-" or "wheel-" and its id), or null for an unknown one. */
export function pagePicture(kind: 'cursor' | 'wheel', id: string): string | null {
  const key = `${kind}-${id}`;
  return Object.prototype.hasOwnProperty.call(pictures, key) ? pictures[key] : null;
}

export const accentColors: readonly { label: string; color: string }[] = [
  { label: 'Lavender', color: '#a596ff' },
  { label: 'Blue', color: '#7aa2ff' },
  { label: 'Mint', color: '#5fd3a6' },
  { label: 'Pink', color: '#ff8ccf' },
  { label: 'Gold', color: '#f2c46d' },
  { label: 'Red', color: '#ff6b6b' },
];

/** Public libraries that open_url accepts. */
export const FREE_FONTS_URL = 'https://fonts.google.com/';
export const FREE_SKIES_URL = 'https://polyhaven.com/hdris/skies';
