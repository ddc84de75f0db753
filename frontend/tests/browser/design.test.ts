// The design tokens as the style sheet resolves them on the document root, for each theme and
// modifier, and the page background and backdrop that the transparency and picture modes draw.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { DIST, useBrowser, waitForCalls } from '../support/browser';
import { bootstrapPayload, PIXEL_PNG } from '../support/fixtures';

const fx = useBrowser(DIST);

/**
 * The built page after boot, its root attributes replaced by `attrs` and its root properties by
 * `props`, so that only the style sheet decides what the tokens resolve to.
 */
async function styled(attrs: Record<string, string>, props: Record<string, string> = {}, reducedMotion = false): Promise<Page> {
  const { page } = await fx.open({ bootstrap: bootstrapPayload() });
  await page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(page, 'app_ready');
  await page.emulateMedia({ reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
  // The page answers a change of the system's wish by setting its own attributes again; that
  // answer comes with a rendering update, so let it pass before the attributes are replaced.
  await page.evaluate(
    (reduce) =>
      new Promise<void>((done) => {
        const settled = () => requestAnimationFrame(() => requestAnimationFrame(() => done()));
        if (matchMedia('(prefers-reduced-motion: reduce)').matches === reduce) settled();
        else matchMedia('(prefers-reduced-motion: reduce)').addEventListener('change', settled, { once: true });
      }),
    reducedMotion,
  );
  await page.evaluate(
    ([a, p]) => {
      const root = document.documentElement;
      for (const name of root.getAttributeNames()) if (name.startsWith('data-')) root.removeAttribute(name);
      root.removeAttribute('style');
      for (const [k, v] of Object.entries(a)) root.setAttribute(k, v);
      for (const [k, v] of Object.entries(p)) root.style.setProperty(k, v);
    },
    [attrs, props] as const,
  );
  return page;
}

/**
 * The tokens' computed values; durations and curves are read through a property that uses them,
 * so that they come out in one form however the built sheet writes them.
 */
function tokens(page: Page, names: string[]): Promise<Record<string, string>> {
  return page.evaluate((list) => {
    const style = getComputedStyle(document.documentElement);
    const probe = document.createElement('div');
    document.body.append(probe);
    const read = (n: string) => {
      const through = n.startsWith('--dur') ? 'transition-duration' : n.startsWith('--ease') ? 'transition-timing-function' : null;
      if (!through) return style.getPropertyValue(n).trim();
      probe.style.setProperty(through, `var(${n})`);
      return getComputedStyle(probe).getPropertyValue(through);
    };
    const out = Object.fromEntries(list.map((n) => [n, read(n)]));
    probe.remove();
    return out;
  }, names);
}

const DARK = {
  '--bg': '#0b0a14',
  '--bg-elevated': '#110f1d',
  '--surface': '#ffffff0b',
  '--surface-2': '#ffffff12',
  '--surface-3': '#ffffff1a',
  '--surface-solid': '#15131f',
  '--border': '#ffffff14',
  '--border-strong': '#ffffff24',
  '--highlight': '#ffffff0f',
  '--text': '#f2f0fa',
  '--text-2': '#b9b5cc',
  '--text-3': '#8e8aa4',
  '--text-on-accent': '#0b0a14',
  '--accent': '#9584ff',
  '--accent-strong': '#b0a3ff',
  '--ok': '#5fd3a6',
  '--warn': '#f2c46d',
  '--bad': '#ff7a8a',
  '--info': '#7fb2ff',
  '--glass-blur': '18px',
  '--accent-gradient': 'linear-gradient(135deg, #a18fff 0%, #7b8cff 55%, #5d7dff 100%)',
  '--accent-glow': '0 0 0 1px #a18fff59, 0 8px 28px -10px #7b69f0a6',
  '--focus': '0 0 0 2px #0b0a14, 0 0 0 4px #b0a3ff',
};

const LIGHT = {
  ...DARK,
  '--bg': '#f5f4fa',
  '--bg-elevated': '#fff',
  '--surface': '#ffffffb8',
  '--surface-2': '#ffffffdb',
  '--surface-3': '#f0eef8f2',
  '--surface-solid': '#fff',
  '--border': '#14122817',
  '--border-strong': '#14122829',
  '--highlight': '#ffffffe6',
  '--text': '#16141f',
  '--text-2': '#4d4960',
  '--text-3': '#6e6982',
  '--text-on-accent': '#fff',
  '--accent': '#6a58e6',
  '--accent-strong': '#5846d6',
  '--ok': '#167153',
  '--warn': '#885a17',
  '--bad': '#b0354b',
  '--info': '#3260b7',
  '--focus': '0 0 0 2px #f5f4fa, 0 0 0 4px #6a58e6',
};

const SIZES = {
  '--space-3': '12px',
  '--space-4': '16px',
  '--space-5': '20px',
  '--space-6': '24px',
  '--space-8': '32px',
  '--text-md': '13.5px',
  '--text-2xl': '26px',
};

const MOTION = {
  '--dur-fast': '0.12s',
  '--dur': '0.2s',
  '--dur-slow': '0.32s',
  '--ease-spring': 'cubic-bezier(0.34, 1.4, 0.64, 1)',
};
const REDUCED = { '--dur-fast': '0s', '--dur': '0.09s', '--dur-slow': '0.12s' };

describe('design tokens', () => {
  it.each<[string, Record<string, string>, Record<string, string>, boolean?]>([
    ['no theme attribute: the dark values', {}, DARK],
    ['dark', { 'data-theme': 'dark' }, DARK],
    ['light overrides; the blur, gradient and glow keep their dark values', { 'data-theme': 'light' }, LIGHT],
    ['comfortable density keeps the fixed sizes', { 'data-density': 'comfortable' }, SIZES],
    [
      'compact density changes only the three spaces and the base size',
      { 'data-density': 'compact' },
      { ...SIZES, '--space-4': '13px', '--space-5': '16px', '--space-6': '19px', '--text-md': '13px' },
    ],
    ['full motion', { 'data-motion': 'full' }, MOTION],
    ['full motion wins over the system wish', { 'data-motion': 'full' }, MOTION, true],
    ['reduced motion: shorter, and no overshoot', { 'data-motion': 'reduced' }, { ...REDUCED, '--ease-spring': 'cubic-bezier(0.2, 0.8, 0.2, 1)' }],
    ['motion off', { 'data-motion': 'off' }, { '--dur-fast': '0s', '--dur': '0s', '--dur-slow': '0s' }],
    ['motion off under the system wish', { 'data-motion': 'off' }, REDUCED, true],
    ['no motion attribute under the system wish', {}, { ...REDUCED, '--ease-spring': MOTION['--ease-spring'] }, true],
    ['transparency full keeps the glass', { 'data-transparency': 'full' }, { '--surface': '#ffffff0b', '--glass-blur': '18px' }],
    ['transparency reduced keeps the glass', { 'data-transparency': 'reduced' }, { '--surface': '#ffffff0b', '--surface-2': '#ffffff12', '--glass-blur': '18px' }],
    [
      'transparency off: opaque surfaces, no blur, the third surface kept',
      { 'data-transparency': 'off' },
      { '--surface': '#15131f', '--surface-2': 'color-mix(in srgb, #15131f 92%, #f2f0fa 8%)', '--surface-3': '#ffffff1a', '--glass-blur': '0px' },
    ],
    [
      'light with transparency off',
      { 'data-theme': 'light', 'data-transparency': 'off' },
      { '--surface': '#fff', '--surface-2': 'color-mix(in srgb, #fff 92%, #16141f 8%)', '--surface-3': '#f0eef8f2', '--glass-blur': '0px' },
    ],
  ])('%s', async (_what, attrs, expected, reducedMotion = false) => {
    const page = await styled(attrs, {}, reducedMotion);
    expect(await tokens(page, Object.keys(expected))).toEqual(expected);
  });

  it('compact density leaves the heading sizes and sets the base size', async () => {
    const page = await styled({ 'data-density': 'compact' });
    const sizes = await page.evaluate(() => {
      const h = document.createElement('h1');
      document.body.append(h);
      const out = [getComputedStyle(document.documentElement).fontSize, getComputedStyle(h).fontSize];
      h.remove();
      return out;
    });
    expect(sizes).toEqual(['13px', '26px']);
  });
});

/** The body's and the backdrop's painted backgrounds, and the picture layer's look. */
function backdrop(page: Page) {
  return page.evaluate(() => {
    const layer = document.querySelector('.backdrop')!;
    const style = getComputedStyle(layer);
    const over = getComputedStyle(layer, '::after');
    return {
      body: getComputedStyle(document.body).backgroundColor + ' ' + getComputedStyle(document.body).backgroundImage,
      image: style.backgroundImage,
      color: style.backgroundColor,
      filter: style.filter,
      transform: style.transform,
      size: style.backgroundSize,
      repeat: style.backgroundRepeat,
      overlay: over.content === 'none' ? null : over.backgroundColor,
    };
  });
}

describe('page background and backdrop', () => {
  it.each([
    ['reduced: an opaque page over the gradient', 'reduced', 'rgb(11, 10, 20) none', /^radial-gradient\(.*rgba\(123, 105, 240, 0\.22\).*rgba\(93, 125, 255, 0\.14\)/, 'rgb(11, 10, 20)'],
    ['off: an opaque page over the gradient', 'off', 'rgb(11, 10, 20) none', /^radial-gradient\(.*rgba\(123, 105, 240, 0\.22\)/, 'rgb(11, 10, 20)'],
    // The glows fainter and the page colour at 82 %, so that the window material shows faintly.
    ['full: no page background, a translucent backdrop', 'full', 'rgba(0, 0, 0, 0) none', /^radial-gradient\(.*rgba\(123, 105, 240, 0\.2\).*rgba\(93, 125, 255, 0\.12\)/, 'color(srgb 0.0431373 0.0392157 0.0784314 / 0.82)'],
  ])('%s', async (_what, transparency, body, image, color) => {
    const page = await styled({ 'data-theme': 'dark', 'data-transparency': transparency, 'data-custom-bg': 'off' });
    const seen = await backdrop(page);
    expect(seen.body).toBe(body);
    expect(seen.image).toMatch(image);
    expect(seen.color).toBe(color);
    expect([seen.filter, seen.transform, seen.overlay]).toEqual(['none', 'none', null]);
  });

  it.each([
    // Undimmed: the overlay is wholly transparent.
    [0, '12px', 'color(srgb 0 0 0 / 0)', 'blur(12px)'],
    [0.9, '0px', 'color(srgb 0.0431373 0.0392157 0.0784314 / 0.9)', 'blur(0px)'],
  ])('a picture with full transparency wins over the translucent form (dim %s, blur %s)', async (dim, blur, overlay, filter) => {
    const page = await styled(
      { 'data-theme': 'dark', 'data-transparency': 'full', 'data-custom-bg': 'on' },
      { '--custom-bg': `url("${PIXEL_PNG}")`, '--bg-dim': String(dim), '--bg-blur': blur },
    );
    const seen = await backdrop(page);
    expect(seen).toEqual({
      body: 'rgba(0, 0, 0, 0) none',
      image: `url("${PIXEL_PNG}")`,
      color: 'rgba(0, 0, 0, 0)',
      filter,
      transform: 'matrix(1.06, 0, 0, 1.06, 0, 0)',
      size: 'cover',
      repeat: 'no-repeat',
      overlay,
    });
  });
});
