// The Fast Flags page and its flag rows against the in-page fake core: saving with the set
// rules, findings and fixes, categories, search and views, the add and paste dialogs, the edited
// profile, copying and the serialised saves.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import type { Catalog, FlagIssue, Profile, ProfileStore } from '../../src/lib/types';
import { ARTEFACTS, DIST, callsOf, release, useBrowser, waitForCalls, type Reply } from '../support/browser';
import { bootstrapPayload, flagInfo as info } from '../support/fixtures';
import { dialogKeyboardRound } from '../support/focus';

const fx = useBrowser(DIST);


const VULKAN = 'FFlagDebugGraphicsPreferVulkan';
const OPENGL = 'FFlagDebugGraphicsPreferOpenGL';
const D3D = 'FFlagDebugGraphicsPreferD3D11';
const LEVEL = 'DFIntTextureQualityOverride';
const ENABLED = 'DFFlagTextureQualityOverrideEnabled';
const MSAA = 'FIntDebugForceMSAASamples';
const SKY = 'FFlagDebugSkyGray';


const CATALOG: Catalog = {
  schema: 1,
  reviewed: '2026-01-15',
  allowlist: { title: 'Allowlist', url: 'https://devforum.roblox.com/t/allowlist', publisher: 'Roblox', effective: '2025-09-29', summary: '' },
  sources: { forum: { label: 'DevForum', url: 'https://devforum.roblox.com/t/x' } },
  flags: [
    info(VULKAN, 'Prefer Vulkan'),
    info(OPENGL, 'Prefer OpenGL'),
    info(D3D, 'Prefer Direct3D 11'),
    info(LEVEL, 'Texture quality', { input: { kind: 'choice', options: [{ value: '0', label: 'Low' }, { value: '3', label: 'High' }] } }),
    info(ENABLED, 'Texture override'),
    info(MSAA, 'Anti-aliasing samples', { categories: ['rendering'], input: { kind: 'number', min: 0, max: 8 }, references: ['forum', 'missing'] }),
    info(SKY, 'Gray sky', { categories: ['rendering', 'debug'], summary: 'Flat grey sky colour', status: 'removal-announced' }),
  ],
  knownIgnored: [{ name: 'FFlagOldThing', reason: 'Roblox removed this flag in 2024.', replacement: null }],
};

function profile(id: string, name: string, flags: Record<string, string> = {}): Profile {
  return { id, name, description: '', builtin: null, flags, fpsCap: null, priority: 'normal', affinity: null };
}
const storeOf = (profiles: Profile[], active = profiles[0].id): ProfileStore => ({ active, default: profiles[0].id, profiles });

interface Options {
  flags?: Record<string, string>;
  profiles?: ProfileStore;
  replies?: Record<string, Reply | Reply[]>;
  verification?: Record<string, { verdict: 'accepted' | 'denied' | 'notRead'; robloxVersion: string | null; checkedAt: string }>;
  width?: number;
  target?: string;
}

async function openFlags(options: Options = {}): Promise<Page> {
  const profiles = options.profiles ?? storeOf([profile('main', 'Main', options.flags ?? {}), profile('other', 'Other')]);
  const { page } = await fx.open(
    {
      bootstrap: bootstrapPayload({ profiles, catalog: CATALOG, verification: { flags: options.verification ?? {}, lastReport: null } }),
      replies: {
        flags_published: { ok: null },
        flags_installed: { ok: { file: null, flags: null, error: null, writtenByCorvyn: false } },
        flags_validate: { ok: [] },
        ...options.replies,
      },
    },
    { width: options.width },
  );
  await page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(page, 'app_ready');
  await page.keyboard.press('Control+4');
  await page.getByRole('combobox', { name: 'Profile to edit' }).waitFor();
  return page;
}

const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const toasts = (page: Page) =>
  page.locator('.toasts [data-tone]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-tone')}: ${e.textContent?.trim()}`));
const savedMaps = async (page: Page) => (await callsOf(page, 'profiles_update')).map((c) => (c.args.patch as { flags: Record<string, string> }).flags);
const row = (page: Page, name: string) => page.locator('.flag').filter({ has: page.locator('.flag-name', { hasText: new RegExp(`^${name}$`) }) });
const rowNames = (page: Page) => page.locator('.flag .flag-name').allTextContents();
const saved = (store: ProfileStore): Reply => ({ ok: store });

describe('set rules and rows', () => {
  it('On for OpenGL while Vulkan is True saves a map without Vulkan', async () => {
    const page = await openFlags({ flags: { [VULKAN]: 'True' } });
    await row(page, OPENGL).getByRole('radio', { name: 'On' }).click();
    await waitForCalls(page, 'profiles_update');
    expect(await savedMaps(page)).toEqual([{ [OPENGL]: 'True' }]);
  });

  it('a texture level also saves the enabling flag', async () => {
    const page = await openFlags();
    await row(page, LEVEL).getByRole('combobox').selectOption('3');
    await waitForCalls(page, 'profiles_update');
    expect(await savedMaps(page)).toEqual([{ [LEVEL]: '3', [ENABLED]: 'True' }]);
  });

  it.each([
    ['a set catalog number flag is removed', { [MSAA]: '4' }, MSAA, [{}]],
    ['a custom flag keeps its value', { FIntMine: '4' }, 'FIntMine', []],
  ])('emptying the input: %s', async (_what, flags, name, maps) => {
    const page = await openFlags({ flags });
    const input = row(page, name).getByRole('textbox');
    await input.fill('');
    await input.press('Enter');
    await page.waitForTimeout(150);
    expect(await savedMaps(page)).toEqual(maps);
  });

  it('a rejected entry keeps the text and shows the error under the row', async () => {
    const page = await openFlags();
    const input = row(page, MSAA).getByRole('textbox');
    await input.fill('1.5');
    await input.press('Enter');
    await expect(textOf(row(page, MSAA).locator('.entry-error'))).resolves.toBe('Use a whole number.');
    await expect(input.inputValue()).resolves.toBe('1.5');
    expect(await callsOf(page, 'profiles_update')).toEqual([]);
  });

  it('an unknown choice value shows as a chosen custom option', async () => {
    const page = await openFlags({ flags: { [LEVEL]: '7' } });
    const select = row(page, LEVEL).getByRole('combobox');
    await expect(select.locator('option:checked').textContent()).resolves.toBe('7 (custom)');
  });

  it.each([
    ['denied wins over ignored', { FFlagOldThing: 'True' }, 'FFlagOldThing', { FFlagOldThing: { verdict: 'denied' as const, robloxVersion: '0.650.1', checkedAt: '' } }, 'Denied by Roblox'],
    ['denied wins over custom', { FFlagMine: 'True' }, 'FFlagMine', { FFlagMine: { verdict: 'denied' as const, robloxVersion: null, checkedAt: '' } }, 'Denied by Roblox'],
    ['ignored', { FFlagOldThing: 'True' }, 'FFlagOldThing', {}, 'Ignored by Roblox'],
    ['custom', { FFlagMine: 'True' }, 'FFlagMine', {}, 'Not on allowlist'],
    ['accepted', {}, SKY, { [SKY]: { verdict: 'accepted' as const, robloxVersion: '0.651.2.1', checkedAt: '' } }, 'Accepted · 0.651'],
  ])('status badge: %s', async (_what, flags, name, verification, label) => {
    const page = await openFlags({ flags, verification });
    await expect(textOf(row(page, name).locator('.badges .badge').first())).resolves.toBe(label);
  });

  it('expand buttons carry aria-expanded and their name; pills only for known sources', async () => {
    const page = await openFlags();
    const expand = page.getByRole('button', { name: 'Details for Anti-aliasing samples' });
    await expect(expand.getAttribute('aria-expanded')).resolves.toBe('false');
    await expand.click();
    await expect(expand.getAttribute('aria-expanded')).resolves.toBe('true');
    const details = row(page, MSAA).locator('.details');
    await expect(textOf(details)).resolves.toContain('Usual range 0–8.');
    await expect(details.locator('.pill').allTextContents()).resolves.toEqual(['DevForum ']);
    await details.locator('.pill').click();
    await waitForCalls(page, 'open_url');
    expect((await callsOf(page, 'open_url'))[0].args).toEqual({ url: 'https://devforum.roblox.com/t/x' });
  });
});

describe('findings', () => {
  const issues: FlagIssue[] = [
    { flag: SKY, severity: 'info', code: 'removal_announced', message: 'Roblox will remove this flag.', fix: null },
    { flag: OPENGL, severity: 'warning', code: 'conflict', message: 'Two graphics APIs are preferred.', fix: { kind: 'remove', flag: VULKAN } },
  ];

  it('an info finding shows on its row only; a conflict fix removes the other flag', async () => {
    const page = await openFlags({ flags: { [VULKAN]: 'True', [OPENGL]: 'True' }, replies: { flags_validate: { ok: issues } } });
    const card = page.getByRole('region', { name: 'Findings' });
    await card.waitFor();
    await expect(textOf(card.locator('h3'))).resolves.toBe('1 thing to look at');
    await expect(textOf(card)).resolves.not.toContain('Roblox will remove this flag.');
    await expect(textOf(row(page, SKY))).resolves.toContain('Roblox will remove this flag.');
    await card.getByRole('button', { name: `Remove ${VULKAN}` }).click();
    await waitForCalls(page, 'profiles_update');
    expect(await savedMaps(page)).toEqual([{ [OPENGL]: 'True' }]);
  });

  it('an info finding alone shows no card', async () => {
    const page = await openFlags({ replies: { flags_validate: { ok: [issues[0]] } } });
    await expect.poll(() => textOf(row(page, SKY))).toContain('Roblox will remove this flag.');
    await expect(page.getByRole('region', { name: 'Findings' }).count()).resolves.toBe(0);
  });
});

describe('categories, search and views', () => {
  it('Miscellaneous at 0 is dimmed yet opens its empty state, also with a search typed', async () => {
    const page = await openFlags();
    const misc = page.getByRole('group', { name: 'Category' }).getByRole('button', { name: /Miscellaneous/ });
    await expect(textOf(misc)).resolves.toBe('Miscellaneous 0');
    // Dimmed by the faint text colour, which stays readable, where a chip with flags has the secondary one.
    const colours = await page.getByRole('group', { name: 'Category' }).evaluate((group) => {
      const probe = (v: string) => {
        const el = document.createElement('span');
        el.style.color = `var(${v})`;
        group.append(el);
        const c = getComputedStyle(el).color;
        el.remove();
        return c;
      };
      const chips = [...group.querySelectorAll('button')];
      const colourOf = (name: RegExp) => getComputedStyle(chips.find((c) => name.test(c.textContent ?? ''))!).color;
      return { misc: colourOf(/Miscellaneous/), graphics: colourOf(/Graphics/), faint: probe('--text-3'), muted: probe('--text-2') };
    });
    expect([colours.misc, colours.graphics]).toEqual([colours.faint, colours.muted]);
    expect(colours.faint).not.toBe(colours.muted);
    await page.getByRole('textbox', { name: 'Search flags' }).fill('sky');
    await misc.click();
    await expect(textOf(page.locator('.empty-state h3'))).resolves.toBe('No Miscellaneous flags are allowed');
  });

  it.each([
    ['two words across fields', 'grey debug', 'all', [SKY]],
    ['words in no single row', 'grey vulkan', 'all', []],
    ['needs attention keeps info-only, known-ignored and denied rows', '', 'issues', [VULKAN, SKY, 'FFlagOldThing']],
    ['set', '', 'set', [OPENGL, 'FFlagOldThing']],
  ])('%s', async (_what, search, view, names) => {
    const page = await openFlags({
      flags: { [OPENGL]: 'False', FFlagOldThing: 'True' },
      verification: { [VULKAN]: { verdict: 'denied', robloxVersion: '1.2', checkedAt: '' } },
      replies: { flags_validate: { ok: [{ flag: SKY, severity: 'info', code: 'removal_announced', message: 'Going.', fix: null }] } },
    });
    await page.getByRole('textbox', { name: 'Search flags' }).fill(search);
    const label = view === 'issues' ? 'Needs attention' : view === 'set' ? 'Set · 2' : 'All';
    await page.getByRole('radiogroup', { name: 'Show' }).getByRole('radio', { name: label }).click();
    await expect.poll(() => rowNames(page)).toEqual(names);
  });

  it('Ctrl+F focuses the search input', async () => {
    const page = await openFlags();
    await page.locator('h1').click();
    await page.keyboard.press('Control+f');
    await expect(page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).resolves.toBe('Search flags (Ctrl+F)');
  });
});

describe('dialogs and profile', () => {
  it('a paste merges True and 4; a list is refused in the dialog', async () => {
    const page = await openFlags({ flags: { [OPENGL]: 'True' }, replies: { profiles_update: saved(storeOf([profile('main', 'Main')])) } });
    await page.getByRole('button', { name: 'Paste JSON' }).click();
    const area = page.getByRole('textbox', { name: 'Flags JSON' });
    await area.fill('[1]');
    await page.getByRole('button', { name: 'Merge flags' }).click();
    await expect(textOf(page.getByRole('dialog').locator('.bad-text'))).resolves.toBe('Expected a JSON object of flags.');
    await area.fill(`{"${SKY}": true, "${MSAA}": 4}`);
    await page.getByRole('button', { name: 'Merge flags' }).click();
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    expect(await savedMaps(page)).toEqual([{ [OPENGL]: 'True', [SKY]: 'True', [MSAA]: '4' }]);
  });

  it('a refused added flag leaves the dialog open with its texts; a check error shows inside', async () => {
    const page = await openFlags({ replies: { profiles_update: { err: 'refused' } } });
    await page.getByRole('button', { name: 'Custom flag' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add a custom flag' });
    await dialog.getByRole('textbox', { name: 'Flag name' }).fill(' FIntMine ');
    await dialog.getByRole('textbox', { name: 'Flag value' }).fill('abc');
    await dialog.getByRole('button', { name: 'Add flag' }).click();
    await expect(textOf(dialog.locator('.bad-text'))).resolves.toBe('Use a whole number.');
    await dialog.getByRole('textbox', { name: 'Flag value' }).fill('007');
    await dialog.getByRole('textbox', { name: 'Flag value' }).press('Enter');
    await page.getByRole('dialog', { name: 'Something went wrong' }).waitFor();
    expect(await savedMaps(page)).toEqual([{ FIntMine: '7' }]);
    await page.keyboard.press('Escape');
    await expect(dialog.getByRole('textbox', { name: 'Flag name' }).inputValue()).resolves.toBe(' FIntMine ');
    await expect(dialog.getByRole('textbox', { name: 'Flag value' }).inputValue()).resolves.toBe('007');
  });

  it('a target naming a deleted profile edits the active one; the picker changes the target', async () => {
    const page = await openFlags({ profiles: storeOf([profile('main', 'Main', { [SKY]: 'True' }), profile('other', 'Other')], 'main') });
    const picker = page.getByRole('combobox', { name: 'Profile to edit' });
    await expect(picker.locator('option').allTextContents()).resolves.toEqual(['Main (active)', 'Other']);
    await picker.selectOption('other');
    await expect.poll(() => page.getByRole('radio', { name: 'Set · 0' }).count()).toBe(1);
    // The other profile goes away: the page falls back to the active one.
    await page.evaluate(() => (window as unknown as { __fake: { emit(n: string, p: unknown): void } }).__fake.emit('profiles://changed', {
      active: 'main', default: 'main', profiles: [{ id: 'main', name: 'Main', description: '', builtin: null, flags: { FFlagDebugSkyGray: 'True' }, fpsCap: null, priority: 'normal', affinity: null }],
    }));
    await expect.poll(() => picker.inputValue()).toBe('main');
    await expect.poll(() => page.getByRole('radio', { name: 'Set · 1' }).count()).toBe(1);
  });

  it('Copy profile as JSON writes two-space JSON', async () => {
    const page = await openFlags({ flags: { [SKY]: 'True', [MSAA]: '4' } });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
    await page.getByRole('button', { name: 'Copy profile as JSON' }).click();
    await expect.poll(() => toasts(page)).toContain('ok: Copied as ClientAppSettings.json');
    const text = await page.evaluate(() => navigator.clipboard.readText());
    expect(text).toBe(`{\n  "${SKY}": "True",\n  "${MSAA}": "4"\n}`);
  });

  it('two toggles sent before the first reply both end up saved', async () => {
    const after1 = storeOf([profile('main', 'Main', { [SKY]: 'True' }), profile('other', 'Other')]);
    const after2 = storeOf([profile('main', 'Main', { [SKY]: 'True', [ENABLED]: 'True' }), profile('other', 'Other')]);
    const page = await openFlags({ replies: { profiles_update: [{ hold: true, ok: after1 }, { ok: after2 }] } });
    await row(page, SKY).getByRole('radio', { name: 'On' }).click();
    await row(page, ENABLED).getByRole('radio', { name: 'On' }).click();
    await waitForCalls(page, 'profiles_update');
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'profiles_update')).toHaveLength(1);
    await release(page, 'profiles_update');
    await waitForCalls(page, 'profiles_update', 2);
    expect(await savedMaps(page)).toEqual([{ [SKY]: 'True' }, { [SKY]: 'True', [ENABLED]: 'True' }]);
    await expect.poll(() => page.getByRole('radio', { name: 'Set · 2' }).count()).toBe(1);
  });

  it('import edits the new profile and toasts', async () => {
    const got = profile('got', 'Got', { [SKY]: 'True' });
    const page = await openFlags({ replies: { 'plugin:dialog|open': { ok: '/tmp/f.json' }, profiles_import: { ok: { store: storeOf([profile('main', 'Main'), got], 'main'), profile: got, issues: [] } } } });
    await page.getByRole('button', { name: 'Import JSON as a profile' }).click();
    await expect.poll(() => toasts(page)).toContain("ok: Imported as a new profile, “Got”. Your other profiles weren't changed.");
    await expect.poll(() => page.getByRole('combobox', { name: 'Profile to edit' }).inputValue()).toBe('got');
  });
});

describe('dialog keyboard', () => {
  it.each([
    ['Custom flag', 'Add a custom flag'],
    ['Paste JSON', 'Paste flags'],
  ])('the dialog of %s keeps Tab inside, closes on Escape and gives focus back', async (opener, title) => {
    const page = await openFlags();
    const round = await dialogKeyboardRound(page, page.getByRole('button', { name: opener }), page.getByRole('dialog', { name: title }));
    expect(round).toEqual({ focusedFirst: true, left: [], backOnOpener: true });
    expect(await callsOf(page, 'profiles_update')).toEqual([]);
  });
});

describe('SegmentedControl', () => {
  it('is a radiogroup with one tabbable radio; arrows wrap and focus stays', async () => {
    const page = await openFlags();
    const group = page.getByRole('radiogroup', { name: 'Show' });
    const tabbable = await group.getByRole('radio').evaluateAll((els) => els.map((e) => (e as HTMLElement).tabIndex));
    expect(tabbable).toEqual([0, -1, -1]);
    await group.getByRole('radio', { name: 'Needs attention' }).click();
    await page.keyboard.press('ArrowRight');
    await expect(group.locator('[aria-checked="true"]').textContent()).resolves.toBe('All');
    await expect(page.evaluate(() => document.activeElement?.textContent)).resolves.toBe('Needs attention');
    await page.keyboard.press('ArrowLeft');
    await expect(group.locator('[aria-checked="true"]').textContent()).resolves.toBe('Needs attention');
  });
});

describe('screenshots', () => {
  it('flags with findings; at 1060 px a row puts its badge and editor under its text', async () => {
    await mkdir(ARTEFACTS, { recursive: true });
    const options: Options = {
      flags: { [VULKAN]: 'True', [OPENGL]: 'True', [MSAA]: '4', FFlagOldThing: 'True' },
      replies: { flags_validate: { ok: [{ flag: OPENGL, severity: 'warning', code: 'conflict', message: 'Two graphics APIs are preferred.', fix: { kind: 'remove', flag: VULKAN } }] } },
    };
    // Where a flag row puts its status badge and its editor against its text: beside it in the
    // wide layout, under it (in the text's column) in the narrow one.
    const placement = (page: Page) =>
      page.locator('.flag .line').first().evaluate((line) => {
        const box = (sel: string) => line.querySelector(sel)!.getBoundingClientRect();
        const text = box('.text');
        return (['.badges', '.editor'] as const).map((sel) => {
          const b = box(sel);
          return b.left >= text.right ? 'beside' : b.top >= text.bottom && Math.round(b.left) === Math.round(text.left) ? 'under' : 'overlapping';
        });
      });
    const sidebar = (page: Page) => page.locator('aside').evaluate((el) => el.getBoundingClientRect().width);
    let page = await openFlags({ ...options, width: 1061 });
    await page.getByRole('region', { name: 'Findings' }).waitFor();
    await expect(placement(page)).resolves.toEqual(['beside', 'beside']);
    await expect.poll(() => sidebar(page)).toBe(216);
    await page.screenshot({ path: join(ARTEFACTS, 'flags-findings.png'), fullPage: true });
    page = await openFlags({ ...options, width: 1060 });
    await page.getByRole('region', { name: 'Findings' }).waitFor();
    await expect(placement(page)).resolves.toEqual(['under', 'under']);
    await expect.poll(() => sidebar(page)).toBe(66);
    await page.screenshot({ path: join(ARTEFACTS, 'flags-1060.png'), fullPage: true });
  });
});
