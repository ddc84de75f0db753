// Appearance: turns the Appearance settings into the look of the page and the window, and holds
// the platform words that texts insert.

import { api, shell } from './api';
import type { Appearance } from './types';

// ---- Platform words

interface PlatformWords {
  osName: string;
  deviceWord: string;
  trayWord: string;
  modifierPrefix: string;
}

const WINDOWS_WORDS: PlatformWords = {
  osName: 'Windows',
  deviceWord: 'PC',
  trayWord: 'tray',
  modifierPrefix: 'Ctrl+',
};

const words = $state<PlatformWords & { platform: string }>({ platform: 'windows', ...WINDOWS_WORDS });

/** The platform words, read reactively: `platformWords.osName`, `platformWords.trayWord`, ... */
export const platformWords: Readonly<PlatformWords & { platform: string }> = words;

/**
 * Sets the words from the core's platform name. "windows" (and anything unknown) keeps the
 * Windows words; "linux" names the system "Linux" and keeps the others.
 */
export function setPlatform(platform: string | null | undefined): void {
  const name = platform === 'linux' ? 'linux' : 'windows';
  words.platform = name;
  Object.assign(words, WINDOWS_WORDS);
  if (name === 'linux') words.osName = 'Linux';
  document.documentElement.setAttribute('data-platform', name);
}

// ---- Appearance

const DARK_QUERY = '(prefers-color-scheme: dark)';
const REDUCED_QUERY = '(prefers-reduced-motion: reduce)';

const UNSET = Symbol('unset');

let lastApplied: Appearance | null = null;
/** The background file name whose picture was last written: unset, null (none) or a name. */
let backgroundShown: string | null | typeof UNSET = UNSET;
/** A fetch of the picture in flight, shared by overlapping applications of the same name. */
let backgroundFetch: { name: string; promise: Promise<string | null> } | null = null;
/** Numbers every application; only the newest one may still write. */
let generation = 0;
/** Window calls of successive applications run one after another, never interleaved. */
let windowChain: Promise<void> = Promise.resolve();

function matches(query: string): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
}

export function resolveTheme(theme: Appearance['theme']): 'dark' | 'light' {
  if (theme === 'dark' || theme === 'light') return theme;
  return matches(DARK_QUERY) ? 'dark' : 'light';
}

export function resolveMotion(motion: Appearance['motion']): 'full' | 'reduced' | 'off' {
  if (motion === 'full' || motion === 'reduced' || motion === 'off') return motion;
  return matches(REDUCED_QUERY) ? 'reduced' : 'full';
}

/**
 * A background picture goes into CSS only as an image data address that cannot break out of the
 * quoted url(): no quote, backslash or line break.
 */
export function isSafeImageDataUrl(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  if (!/^data:image\/[a-z0-9.+-]+(;[a-z0-9=.+-]+)*,/i.test(value)) return false;
  return !/["'\\\r\n\f]/.test(value);
}

function fetchBackground(name: string): Promise<string | null> {
  if (backgroundFetch && backgroundFetch.name === name) return backgroundFetch.promise;
  const promise = api.backgroundData().then(
    (data) => (isSafeImageDataUrl(data) ? data : null),
    () => null,
  );
  const entry = { name, promise };
  backgroundFetch = entry;
  void promise.finally(() => {
    if (backgroundFetch === entry) backgroundFetch = null;
  });
  return promise;
}

function writeBackground(data: string | null): void {
  const root = document.documentElement;
  if (data) {
    root.style.setProperty('--custom-bg', `url("${data}")`);
    root.setAttribute('data-custom-bg', 'on');
  } else {
    root.style.removeProperty('--custom-bg');
    root.setAttribute('data-custom-bg', 'off');
  }
}

async function ignoreFailure(call: () => Promise<unknown>): Promise<boolean> {
  try {
    await call();
    return true;
  } catch {
    return false;
  }
}

/** Applies an appearance; never fails. Only the newest application touches window or picture. */
export async function applyAppearance(appearance: Appearance | null | undefined): Promise<void> {
  // Settings without their appearance block leave the look as it is.
  if (appearance === null || typeof appearance !== 'object') return;
  const mine = ++generation;
  const current = () => mine === generation;
  lastApplied = appearance;

  const root = document.documentElement;
  root.setAttribute('data-theme', resolveTheme(appearance.theme));
  root.setAttribute('data-motion', resolveMotion(appearance.motion));
  root.setAttribute('data-density', String(appearance.density));
  root.setAttribute('data-transparency', String(appearance.transparency));
  root.style.setProperty('--bg-dim', String(Number(appearance.backgroundDim) / 100));
  root.style.setProperty('--bg-blur', `${Number(appearance.backgroundBlur)}px`);

  const windowStep = windowChain.then(async () => {
    if (!current()) return;
    const themeSet = await ignoreFailure(() =>
      shell.setTheme(appearance.theme === 'system' ? null : resolveTheme(appearance.theme)),
    );
    if (themeSet && current()) {
      await ignoreFailure(() =>
        appearance.transparency === 'full' ? shell.setMica() : shell.clearEffects(),
      );
    }
    if (!current()) return;
    await ignoreFailure(() => shell.setZoom(Number(appearance.scale) / 100));
  });
  windowChain = windowStep;
  await windowStep;
  if (!current()) return;

  const name = appearance.background ? appearance.background : null;
  const pending = backgroundFetch !== null && backgroundFetch.name === name;
  if (name === backgroundShown && !pending) return;
  const data = name === null ? null : await fetchBackground(name);
  // A newer application settles the picture itself (sharing this fetch when the name is the same).
  if (!current()) return;
  backgroundShown = name;
  writeBackground(data);
}

/**
 * Makes the next application fetch the picture again even under the same file name. The core
 * announces a replaced picture before it replies, so the announcement may already have been
 * applied when this runs: the last appearance is applied again at once, which shows the new
 * picture whichever of the two arrived first.
 */
export function resetBackgroundCache(): void {
  backgroundShown = UNSET;
  backgroundFetch = null;
  reapply();
}

function reapply(): void {
  if (lastApplied) void applyAppearance(lastApplied);
}

if (typeof window.matchMedia === 'function') {
  window.matchMedia(DARK_QUERY).addEventListener('change', reapply);
  window.matchMedia(REDUCED_QUERY).addEventListener('change', reapply);
}
document.documentElement.setAttribute('data-platform', words.platform);
