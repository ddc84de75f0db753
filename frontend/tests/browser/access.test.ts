// Every screen as a reader and a keyboard user meet it: axe's WCAG 2.1 A/AA rules in both themes,
// and a focus ring at every Tab stop.

import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Catalog } from '../../src/lib/types';
import { animationsDone, DIST, useBrowser, waitForCalls } from '../support/browser';
import { bootstrapPayload, defaultSettings, flagInfo, modsState } from '../support/fixtures';
import { showsRing, walkTabs } from '../support/focus';

const fx = useBrowser(DIST);
const AXE = readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const VULKAN = 'FFlagDebugGraphicsPreferVulkan';
const MSAA = 'FIntDebugForceMSAASamples';

// A few flags in two of the categories, so that the other category chips have none.
const CATALOG: Catalog = {
  ...bootstrapPayload().catalog,
  flags: [
    flagInfo(VULKAN, 'Prefer Vulkan'),
    flagInfo(MSAA, 'Anti-aliasing samples', { categories: ['rendering'], input: { kind: 'number', min: 0, max: 8 } }),
  ],
};

const checkedAt = '2026-01-20T10:00:00Z';

/** The active profile sets both flags; the last launch took one and refused the other. */
function withFlags() {
  const base = bootstrapPayload();
  const profiles = base.profiles.profiles.map((p) => (p.id === 'balanced' ? { ...p, flags: { [VULKAN]: 'True', [MSAA]: '4' } } : p));
  return {
    profiles: { ...base.profiles, profiles },
    verification: {
      flags: {
        [VULKAN]: { verdict: 'accepted' as const, robloxVersion: '0.650.0.6500778', checkedAt },
        [MSAA]: { verdict: 'denied' as const, robloxVersion: '0.650.0.6500778', checkedAt },
      },
      lastReport: null,
    },
  };
}

/** The eight pages by their Ctrl+digit shortcut, then the first run. */
const SCREENS = ['home', 'recent', 'profiles', 'flags', 'customize', 'performance', 'settings', 'about', 'first-run'] as const;
type Screen = (typeof SCREENS)[number];

async function openScreen(screen: Screen, theme: 'dark' | 'light'): Promise<Page> {
  const settings = defaultSettings();
  settings.appearance.theme = theme;
  // Transitions off, so that colours and rings are read in their final state.
  settings.appearance.motion = 'off';
  settings.firstRunComplete = screen !== 'first-run';
  const { page } = await fx.open(
    {
      bootstrap: bootstrapPayload({ settings, catalog: CATALOG, ...withFlags() }),
      replies: {
        flags_published: { ok: null },
        flags_installed: { ok: { file: null, flags: null, error: null, writtenByCorvyn: false } },
        flags_validate: { ok: [{ flag: MSAA, severity: 'warning', code: 'range', message: 'Roblox reads at most 8 samples.', fix: null }] },
        mods_get: { ok: modsState() },
        perf_watch: { ok: null },
        roblox_latest: { ok: null },
        fps_cap_status: { ok: { current: 144, original: null, displayHz: 144, locked: false, error: null } },
        backups_list: { ok: [] },
        servers_regions: { ok: [] },
      },
    },
    {},
  );
  await waitForCalls(page, 'app_ready');
  if (screen === 'first-run') {
    await page.getByRole('heading', { name: 'Welcome to Corvyn' }).waitFor();
  } else {
    await page.locator('nav[aria-label="Main"]').waitFor();
    await page.keyboard.press(`Control+${SCREENS.indexOf(screen) + 1}`);
    await page.locator(`.page[data-page="${screen}"]`).waitFor();
  }
  await animationsDone(page);
  return page;
}

interface Finding {
  rule: string;
  impact: string | null;
  nodes: string[];
}

/**
 * axe's WCAG 2.1 A and AA rules on the whole document. The window paints the theme's page colour
 * behind the page, and the backdrop is not an ancestor of the content, so the root gets that
 * colour for the contrast rules to measure against.
 */
async function axeFindings(page: Page): Promise<Finding[]> {
  // Evaluated through the debugging protocol, which the page's script policy does not govern.
  await page.evaluate(await AXE);
  return page.evaluate(async () => {
    const root = document.documentElement;
    root.style.background = getComputedStyle(root).getPropertyValue('--bg');
    const axe = (window as unknown as { axe: { run(ctx: Document, opts: object): Promise<{ violations: { id: string; impact: string | null; nodes: { target: string[]; failureSummary?: string }[] }[] }> } }).axe;
    const result = await axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => ({
      rule: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary ?? ''}`),
    }));
  });
}

describe('readable in both themes', () => {
  it.each(SCREENS.flatMap((screen) => (['dark', 'light'] as const).map((theme) => [screen, theme] as const)))(
    '%s in the %s theme breaks no WCAG 2.1 A/AA rule',
    async (screen, theme) => {
      const page = await openScreen(screen, theme);
      expect(await axeFindings(page)).toEqual([]);
    },
  );
});

describe('keyboard', () => {
  it.each(SCREENS.filter((s) => s !== 'first-run'))('every Tab stop of %s shows the focus ring', async (screen) => {
    const page = await openScreen(screen, 'dark');
    const stops = await walkTabs(page, { max: 80 });
    // The walk came round to a control a second time, so no stop was left out.
    expect(stops.length).toBeGreaterThan(12);
    expect(stops.length).toBeLessThan(80);
    expect(stops.filter((s) => !showsRing(s))).toEqual([]);
  });
});
