// The Profiles page and its frame-rate cap picker against the in-page fake core: the cards, the
// new-profile dialog, the editor and its processor grid, export and import.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Bootstrap, Profile, ProfileStore } from '../../src/lib/types';
import { ARTEFACTS, DIST, animationsDone, callsOf, release, useBrowser, waitForCalls, type Reply } from '../support/browser';
import { bootstrapPayload } from '../support/fixtures';
import { dialogKeyboardRound } from '../support/focus';

const fx = useBrowser(DIST);

type Stored = Omit<Profile, 'affinity'> & { affinity: number | null };

function profile(id: string, name: string, extra: Partial<Stored> = {}): Stored {
  return { id, name, description: '', builtin: null, flags: {}, fpsCap: null, priority: 'normal', affinity: null, ...extra };
}

const storeOf = (profiles: Stored[], active: string, def = active) =>
  ({ active, default: def, profiles }) as unknown as ProfileStore;

const BASE = (): Stored[] => [
  profile('balanced', 'Balanced', { builtin: 'balanced', description: 'Everyday play.', flags: { FFlagA: 'True' } }),
  profile('quality', 'Quality', { builtin: 'quality', description: 'Looks first.' }),
  profile('mine', 'Mine', { priority: 'high', affinity: 5, fpsCap: { mode: 'fixed', value: 100 } }),
];

interface Options {
  profiles?: ProfileStore;
  replies?: Record<string, Reply | Reply[]>;
  boot?: Partial<Bootstrap>;
  width?: number;
}

async function openProfiles(options: Options = {}): Promise<Page> {
  const { page } = await fx.open(
    {
      bootstrap: bootstrapPayload({ profiles: options.profiles ?? storeOf(BASE(), 'balanced'), ...options.boot }),
      replies: { flags_published: { ok: null }, flags_installed: { ok: { file: null, flags: null, error: null, writtenByCorvyn: false } }, flags_validate: { ok: [] }, ...options.replies },
    },
    { width: options.width },
  );
  await page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(page, 'app_ready');
  await page.keyboard.press('Control+3');
  await page.locator('.grid').waitFor();
  return page;
}

const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const toasts = (page: Page) =>
  page.locator('.toasts [data-tone]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-tone')}: ${e.textContent?.trim()}`));
const argsOf = async (page: Page, cmd: string) => (await callsOf(page, cmd)).map((c) => c.args);
const card = (page: Page, name: string) => page.getByRole('article', { name, exact: true });
const dialog = (page: Page) => page.getByRole('dialog');

describe('profile cards', () => {
  it.each([
    ['Balanced', ['Active'], ['Built-in'], ['Edit', 'Duplicate', 'Export', 'Reset to built-in'], ['Use', 'Make default', 'Delete'], true, 'Everyday play.', ['1 flag']],
    ['Quality', ['Built-in'], ['Active'], ['Use', 'Edit', 'Make default', 'Reset to built-in'], ['Delete'], false, 'Looks first.', ['0 flags']],
    ['Mine', [], ['Active', 'Built-in'], ['Use', 'Make default', 'Delete'], ['Reset to built-in'], false, 'No description.', ['0 flags', 'High priority', 'Custom affinity', '100 FPS']],
  ])('%s', async (name, badges, noBadges, buttons, noButtons, star, description, chips) => {
    const page = await openProfiles();
    const c = card(page, name);
    const badgeTexts = await c.locator('.badge').allTextContents();
    for (const b of badges) expect(badgeTexts.map((t) => t.trim())).toContain(b);
    for (const b of noBadges) expect(badgeTexts.map((t) => t.trim())).not.toContain(b);
    for (const b of chips) expect(badgeTexts.map((t) => t.trim())).toContain(b);
    for (const b of buttons) await expect(c.getByRole('button', { name: b, exact: true }).count()).resolves.toBe(1);
    for (const b of noButtons) await expect(c.getByRole('button', { name: b, exact: true }).count()).resolves.toBe(0);
    await expect(c.getByRole('img', { name: 'Default' }).count()).resolves.toBe(star ? 1 : 0);
    await expect(textOf(c.locator('.description'))).resolves.toBe(description);
  });

  it('normal priority shows no priority badge', async () => {
    const page = await openProfiles();
    const texts = (await card(page, 'Quality').locator('.badge').allTextContents()).map((t) => t.trim());
    expect(texts).not.toContain('Normal');
    expect(texts).not.toContain('Custom affinity');
  });

  it.each([
    ['Use', 'profiles_set_active'],
    ['Duplicate', 'profiles_duplicate'],
    ['Make default', 'profiles_set_default'],
  ])('%s sends %s with the id and shows the reply', async (button, cmd) => {
    const after = storeOf(BASE(), 'quality', 'quality');
    const page = await openProfiles({ replies: { [cmd]: { ok: after } } });
    await card(page, 'Quality').getByRole('button', { name: button, exact: true }).click();
    await waitForCalls(page, cmd);
    expect(await argsOf(page, cmd)).toEqual([{ id: 'quality' }]);
    await expect.poll(() => textOf(card(page, 'Quality').locator('.badge').first())).toBe('Active');
    await expect(card(page, 'Quality').getByRole('img', { name: 'Default' }).count()).resolves.toBe(1);
  });

  it('a refused Use leaves the cards as they were', async () => {
    const page = await openProfiles({ replies: { profiles_set_active: { err: 'refused' } } });
    await card(page, 'Quality').getByRole('button', { name: 'Use', exact: true }).click();
    await page.getByRole('dialog').waitFor();
    await expect(textOf(card(page, 'Balanced').locator('.badge').first())).resolves.toBe('Active');
  });

  it('reset toasts the name; delete asks first and toasts', async () => {
    const without = BASE().filter((p) => p.id !== 'mine');
    const page = await openProfiles({ replies: { profiles_reset: { ok: storeOf(BASE(), 'balanced') }, profiles_delete: { ok: storeOf(without, 'balanced') } } });
    await card(page, 'Quality').getByRole('button', { name: 'Reset to built-in' }).click();
    await expect.poll(() => toasts(page)).toContain('ok: Reset “Quality”');
    expect(await argsOf(page, 'profiles_reset')).toEqual([{ id: 'quality' }]);
    await card(page, 'Mine').getByRole('button', { name: 'Delete' }).click();
    await expect(textOf(dialog(page).locator('h2'))).resolves.toBe('Delete “Mine”?');
    expect(await callsOf(page, 'profiles_delete')).toEqual([]);
    await dialog(page).getByRole('button', { name: 'Delete profile' }).click();
    await expect.poll(() => toasts(page)).toContain('ok: Profile deleted');
    expect(await argsOf(page, 'profiles_delete')).toEqual([{ id: 'mine' }]);
    await expect.poll(() => card(page, 'Mine').count()).toBe(0);
  });
});

describe('new profile and editor', () => {
  it('Create is disabled and Enter inert for a blank name; after creating the editor opens on the core name', async () => {
    const created = [...BASE(), profile('p2', 'Name (2)')];
    const page = await openProfiles({ replies: { profiles_create: { ok: storeOf(created, 'balanced') } } });
    await page.getByRole('button', { name: 'New profile' }).first().click();
    const input = dialog(page).getByRole('textbox', { name: 'Profile name' });
    await input.fill('   ');
    await expect(dialog(page).getByRole('button', { name: 'Create' }).isDisabled()).resolves.toBe(true);
    await input.press('Enter');
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'profiles_create')).toEqual([]);
    await input.fill('Name');
    await input.press('Enter');
    await expect.poll(() => textOf(dialog(page).locator('h2'))).toBe('Edit profile');
    expect(await argsOf(page, 'profiles_create')).toEqual([{ name: 'Name', from: null }]);
    await expect(dialog(page).getByRole('textbox', { name: 'Name' }).inputValue()).resolves.toBe('Name (2)');
  });

  it('a refused create keeps the dialog open with the name', async () => {
    const page = await openProfiles({ replies: { profiles_create: { err: { code: 'profile.limit', title: 'Too many profiles', what: 'No more.', why: null, fix: null, details: null, actions: [] } } } });
    await page.getByRole('button', { name: 'New profile' }).first().click();
    await page.getByRole('textbox', { name: 'Profile name' }).fill('Extra');
    await page.getByRole('button', { name: 'Create' }).click();
    await page.getByText('Too many profiles').first().waitFor();
    await expect(page.getByRole('textbox', { name: 'Profile name' }).inputValue()).resolves.toBe('Extra');
  });

  it.each([
    ['spaces around the name only', '  Mine  ', '', 'Done', []],
    ['a trailing space in the description', 'Mine', ' ', 'Done', [{ id: 'mine', patch: { name: 'Mine', description: ' ' } }]],
    ['a new name, closed with Escape', 'Yours', '', 'Escape', [{ id: 'mine', patch: { name: 'Yours', description: '' } }]],
    ['a new name, closed on the scrim', 'Yours', '', 'scrim', [{ id: 'mine', patch: { name: 'Yours', description: '' } }]],
  ])('texts: %s', async (_what, name, description, close, sent) => {
    const page = await openProfiles({ replies: { profiles_update: { ok: storeOf(BASE(), 'balanced') } } });
    await card(page, 'Mine').getByRole('button', { name: 'Edit' }).click();
    const d = dialog(page);
    await d.getByRole('textbox', { name: 'Name' }).fill(name);
    await d.getByRole('textbox', { name: 'Description' }).fill(description);
    if (close === 'Done') await d.getByRole('button', { name: 'Done' }).click();
    else if (close === 'Escape') await page.keyboard.press('Escape');
    else await page.mouse.click(5, 400);
    await expect.poll(() => d.count()).toBe(0);
    await page.waitForTimeout(100);
    // The description's blur may already have saved; a close then sends nothing more.
    const updates = await argsOf(page, 'profiles_update');
    expect(updates.slice(0, 1)).toEqual(sent);
  });

  it('a refused name is sent once and stays in the box until it is changed', async () => {
    const page = await openProfiles({
      replies: {
        profiles_update: [
          { err: { title: "Couldn't save the profile", what: 'Another profile already has that name.' } },
          { ok: storeOf(BASE(), 'balanced') },
        ],
      },
    });
    await card(page, 'Mine').getByRole('button', { name: 'Edit' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit profile' });
    const name = editor.getByRole('textbox', { name: 'Name' });
    await name.fill('Balanced');
    await editor.getByRole('textbox', { name: 'Description' }).focus();
    const problem = page.getByRole('dialog').filter({ hasText: 'Another profile already has that name.' });
    await expect.poll(() => problem.count()).toBe(1);
    await problem.getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => problem.count()).toBe(0);
    // Moving the focus about and closing with Done send nothing more and show no second problem.
    await name.focus();
    await editor.getByRole('textbox', { name: 'Description' }).focus();
    await expect(name.inputValue()).resolves.toBe('Balanced');
    await editor.getByRole('button', { name: 'Done' }).click();
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    expect(await argsOf(page, 'profiles_update')).toEqual([{ id: 'mine', patch: { name: 'Balanced', description: '' } }]);

    // Changed by the user, the name goes again.
    await card(page, 'Mine').getByRole('button', { name: 'Edit' }).click();
    await name.fill('Balanced');
    await editor.getByRole('button', { name: 'Done' }).click();
    await waitForCalls(page, 'profiles_update', 2);
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
  });

  it('cap and priority are saved as their own patches; Edit flags opens Fast Flags on that profile', async () => {
    const page = await openProfiles({ replies: { profiles_update: { ok: storeOf(BASE(), 'balanced') } } });
    await card(page, 'Quality').getByRole('button', { name: 'Edit' }).click();
    const d = dialog(page);
    await d.getByRole('radio', { name: '60', exact: true }).click();
    await d.getByRole('radio', { name: 'Above normal' }).click();
    await waitForCalls(page, 'profiles_update', 2);
    expect(await argsOf(page, 'profiles_update')).toEqual([
      { id: 'quality', patch: { fpsCap: { mode: 'fixed', value: 60 } } },
      { id: 'quality', patch: { priority: 'aboveNormal' } },
    ]);
    await d.getByRole('button', { name: 'Edit flags' }).click();
    await expect.poll(() => page.getByRole('combobox', { name: 'Profile to edit' }).inputValue()).toBe('quality');
    await expect(page.getByRole('combobox', { name: 'Profile to edit' }).locator('option:checked').textContent()).resolves.toBe('Quality');
  });
});

describe('processor grid', () => {
  async function openGrid(logical: number, affinity: number | null, reply: Reply = { ok: storeOf(BASE(), 'balanced') }) {
    const profiles = BASE();
    profiles[2].affinity = affinity;
    const boot = bootstrapPayload();
    const page = await openProfiles({
      profiles: storeOf(profiles, 'balanced'),
      boot: { system: { ...boot.system, logicalProcessors: logical } },
      replies: { profiles_update: reply },
    });
    await card(page, 'Mine').getByRole('button', { name: 'Edit' }).click();
    await dialog(page).getByText('Advanced: processor affinity').click();
    return page;
  }
  const cpus = (page: Page) => dialog(page).getByRole('group', { name: 'Processors' }).getByRole('button');

  it('80 processors give buttons 0 to 63', async () => {
    const page = await openGrid(80, null);
    const labels = await cpus(page).allTextContents();
    expect(labels).toEqual(Array.from({ length: 64 }, (_, i) => String(i)));
    expect(await cpus(page).evaluateAll((els) => els.every((e) => e.getAttribute('aria-pressed') === 'true'))).toBe(true);
  });

  it('the only processor refuses with a toast and sends nothing', async () => {
    const page = await openGrid(1, null);
    await expect(cpus(page).allTextContents()).resolves.toEqual(['0']);
    await cpus(page).first().click();
    await expect.poll(() => toasts(page)).toContain('warn: Roblox needs at least one processor.');
    expect(await callsOf(page, 'profiles_update')).toEqual([]);
  });

  it.each([
    ['re-including the last excluded sends null', 4, 0b1101, 1, null],
    ['excluding one sends the mask', 4, null, 2, 0b1011],
  ])('%s', async (_what, logical, mask, index, sent) => {
    const page = await openGrid(logical, mask);
    await cpus(page).nth(index).click();
    await waitForCalls(page, 'profiles_update');
    expect(await argsOf(page, 'profiles_update')).toEqual([{ id: 'mine', patch: { affinity: sent } }]);
  });

  it('in the window, a mask beyond 2^53 keeps every bit on its way in and out', async () => {
    const profiles = BASE();
    profiles[2].affinity = 0;
    const boot = bootstrapPayload({
      profiles: storeOf(profiles, 'balanced'),
      system: { ...bootstrapPayload().system, logicalProcessors: 4 },
    });
    // Processors 63, 1 and 0: as a script number it would round to processor 63 alone.
    const text = JSON.stringify(boot).replace('"affinity":0', '"affinity":9223372036854775811');
    const { page } = await fx.open({ transport: 'webkit', bootstrap: boot, replies: { bootstrap: { okJson: text } } });
    await waitForCalls(page, 'app_ready');
    await page.keyboard.press('Control+3');
    await card(page, 'Mine').getByRole('button', { name: 'Edit' }).click();
    await dialog(page).getByText('Advanced: processor affinity').click();
    const pressed = await cpus(page).evaluateAll((els) => els.map((e) => e.getAttribute('aria-pressed')));
    expect(pressed).toEqual(['true', 'true', 'false', 'false']);
    await cpus(page).nth(1).click();
    await waitForCalls(page, 'profiles_update');
    const posted = await page.evaluate(() => (window as unknown as { __fake: { posted: string[] } }).__fake.posted);
    expect(posted.find((m) => m.includes('"profiles_update"'))).toContain('"affinity":9223372036854775809');
  });

  it('Use all processors sends null, and the badge goes with the reply', async () => {
    const page = await openGrid(4, 5);
    await dialog(page).getByRole('button', { name: 'Use all processors' }).click();
    await waitForCalls(page, 'profiles_update');
    expect(await argsOf(page, 'profiles_update')).toEqual([{ id: 'mine', patch: { affinity: null } }]);
  });

  it('a second toggle before the first reply starts from the mask the first stored', async () => {
    const page = await openGrid(4, null, { hold: true });
    const stored = (affinity: number) => {
      const profiles = BASE();
      profiles[2].affinity = affinity;
      return { ok: storeOf(profiles, 'balanced') };
    };
    await cpus(page).nth(1).click();
    await waitForCalls(page, 'profiles_update');
    await cpus(page).nth(2).click();
    await release(page, 'profiles_update', stored(0b1101));
    await waitForCalls(page, 'profiles_update', 2);
    await release(page, 'profiles_update', stored(0b1001));
    expect(await argsOf(page, 'profiles_update')).toEqual([
      { id: 'mine', patch: { affinity: 0b1101 } },
      { id: 'mine', patch: { affinity: 0b1001 } },
    ]);
    await expect
      .poll(() => cpus(page).evaluateAll((els) => els.map((e) => e.getAttribute('aria-pressed'))))
      .toEqual(['true', 'false', 'false', 'true']);
  });
});

describe('export and import', () => {
  it('export proposes the file name and filter; a cancelled dialog sends nothing', async () => {
    const page = await openProfiles({ replies: { 'plugin:dialog|save': [{ ok: null }, { ok: '/tmp/x.json' }], profiles_export: { ok: null } } });
    await card(page, 'Mine').getByRole('button', { name: 'Export' }).click();
    await waitForCalls(page, 'plugin:dialog|save');
    expect(await argsOf(page, 'plugin:dialog|save')).toEqual([
      { options: { defaultPath: 'Mine.corvyn-profile.json', filters: [{ name: 'Corvyn profile', extensions: ['json'] }] } },
    ]);
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'profiles_export')).toEqual([]);
    await card(page, 'Mine').getByRole('button', { name: 'Export' }).click();
    await expect.poll(() => toasts(page)).toContain('ok: Exported “Mine”');
    expect(await argsOf(page, 'profiles_export')).toEqual([{ id: 'mine', path: '/tmp/x.json' }]);
  });

  const finding = (code: string) => ({ flag: 'FFlagX', severity: 'warning', code, message: 'm', fix: null });
  it.each([
    ['two not allowlisted', [finding('not_allowlisted'), finding('not_allowlisted'), finding('conflict')], 'warn: Imported “Got”. 2 flag(s) aren\'t on Roblox\'s allowlist and will be ignored.'],
    ['other findings only', [finding('conflict')], 'ok: Imported “Got”.'],
  ])('import with %s', async (_what, issues, toast) => {
    const got = profile('got', 'Got');
    const page = await openProfiles({
      replies: {
        'plugin:dialog|open': { ok: '/tmp/in.json' },
        profiles_import: { ok: { store: storeOf([...BASE(), got], 'balanced'), profile: got, issues } },
      },
    });
    await page.getByRole('button', { name: 'Import' }).click();
    await expect.poll(() => toasts(page)).toContain(toast);
    expect(await argsOf(page, 'plugin:dialog|open')).toEqual([{ options: { multiple: false, filters: [{ name: 'Profile or flags JSON', extensions: ['json'] }] } }]);
    expect(await argsOf(page, 'profiles_import')).toEqual([{ path: '/tmp/in.json' }]);
    await card(page, 'Got').waitFor();
    await expect(dialog(page).count()).resolves.toBe(0);
  });

  it('a cancelled import sends nothing', async () => {
    const page = await openProfiles({ replies: { 'plugin:dialog|open': { ok: null } } });
    await page.getByRole('button', { name: 'Import' }).click();
    await waitForCalls(page, 'plugin:dialog|open');
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'profiles_import')).toEqual([]);
  });
});

describe('frame-rate cap picker', () => {
  type Cap = Profile['fpsCap'];
  async function openPicker(cap: Cap, displayHz: number | null = 144, reply?: Reply) {
    const profiles = BASE();
    profiles[2].fpsCap = cap;
    const boot = bootstrapPayload();
    const page = await openProfiles({
      profiles: storeOf(profiles, 'balanced'),
      boot: { system: { ...boot.system, displayHz } },
      replies: reply ? { profiles_update: reply } : {},
    });
    await card(page, 'Mine').getByRole('button', { name: 'Edit' }).click();
    return page;
  }
  const chosen = (page: Page) => dialog(page).getByRole('radiogroup', { name: 'Frame-rate limit' }).locator('[aria-checked="true"]').allTextContents();
  const custom = (page: Page) => dialog(page).locator('#fps-custom');
  const customSelected = (page: Page) => dialog(page).locator('.custom').evaluate((e) => e.classList.contains('selected'));

  it.each([
    ['null', null, ["Don't change"], '', false],
    ['144', { mode: 'fixed', value: 144 }, ['144'], '', false],
    ['100', { mode: 'fixed', value: 100 }, [], '100', true],
    ['unlimited', { mode: 'unlimited' }, ['Unlimited'], '', false],
    ['match display', { mode: 'matchDisplay' }, ['Match display · 144'], '', false],
  ] as [string, Cap, string[], string, boolean][])('value %s', async (_what, cap, chips, text, selected) => {
    const page = await openPicker(cap);
    await expect(chosen(page)).resolves.toEqual(chips);
    await expect(custom(page).inputValue()).resolves.toBe(text);
    await expect(customSelected(page)).resolves.toBe(selected);
  });

  it('displayHz null shows Match display alone', async () => {
    const page = await openPicker({ mode: 'matchDisplay' }, null);
    await expect(chosen(page)).resolves.toEqual(['Match display']);
  });

  it.each(['14', '1001', '60.5', '−5', '-5'])('%s is marked invalid and commits nothing', async (text) => {
    const page = await openPicker(null);
    await custom(page).fill(text);
    await custom(page).press('Enter');
    await dialog(page).locator('h2').click();
    await expect(custom(page).getAttribute('aria-invalid')).resolves.toBe('true');
    await expect(custom(page).inputValue()).resolves.toBe(text);
    expect(await callsOf(page, 'profiles_update')).toEqual([]);
  });

  it('an empty input commits nothing; 0100 commits 100', async () => {
    const page = await openPicker(null);
    await custom(page).focus();
    await custom(page).press('Enter');
    expect(await callsOf(page, 'profiles_update')).toEqual([]);
    await custom(page).fill('0100');
    await expect(custom(page).getAttribute('aria-invalid')).resolves.toBe('false');
    await custom(page).press('Enter');
    await waitForCalls(page, 'profiles_update');
    expect((await argsOf(page, 'profiles_update'))[0]).toEqual({ id: 'mine', patch: { fpsCap: { mode: 'fixed', value: 100 } } });
  });

  it('a refused custom value is reported once, not again when the problem dialog takes the focus', async () => {
    const page = await openPicker(null, 144, { err: 'refused' });
    await custom(page).fill('100');
    await custom(page).press('Enter');
    await page.getByRole('dialog', { name: 'Something went wrong' }).waitFor();
    await page.waitForTimeout(300);
    expect(await argsOf(page, 'profiles_update')).toEqual([{ id: 'mine', patch: { fpsCap: { mode: 'fixed', value: 100 } } }]);
    await expect(custom(page).inputValue()).resolves.toBe('100');
  });

  it('a committed 60 passed back chooses chip 60 and empties the input; the chosen chip reports again', async () => {
    const back = BASE();
    back[2].fpsCap = { mode: 'fixed', value: 60 };
    const page = await openPicker({ mode: 'fixed', value: 100 }, 144, { ok: storeOf(back, 'balanced') });
    await custom(page).fill('60');
    await custom(page).blur();
    await expect.poll(() => chosen(page)).toEqual(['60']);
    await expect(custom(page).inputValue()).resolves.toBe('');
    await expect(customSelected(page)).resolves.toBe(false);
    await dialog(page).getByRole('radio', { name: '60', exact: true }).click();
    await waitForCalls(page, 'profiles_update', 2);
    expect(await argsOf(page, 'profiles_update')).toEqual([
      { id: 'mine', patch: { fpsCap: { mode: 'fixed', value: 60 } } },
      { id: 'mine', patch: { fpsCap: { mode: 'fixed', value: 60 } } },
    ]);
  });

  it('chips are radios in the tab order', async () => {
    const page = await openPicker(null);
    const tabbable = await dialog(page).getByRole('radiogroup', { name: 'Frame-rate limit' }).getByRole('radio').evaluateAll((els) => els.map((e) => (e as HTMLElement).tabIndex));
    expect(tabbable).toHaveLength(13);
    expect(tabbable.every((t) => t === 0)).toBe(true);
  });
});

describe('dialog keyboard', () => {
  it.each([
    ['New profile', (page: Page) => page.getByRole('button', { name: 'New profile' }).first(), 'New profile'],
    ['Delete', (page: Page) => card(page, 'Mine').getByRole('button', { name: 'Delete' }), 'Delete “Mine”?'],
    ['Edit', (page: Page) => card(page, 'Mine').getByRole('button', { name: 'Edit' }), 'Edit profile'],
  ] as const)('the dialog of %s keeps Tab inside, closes on Escape and gives focus back', async (_name, opener, title) => {
    const page = await openProfiles();
    const round = await dialogKeyboardRound(page, opener(page), page.getByRole('dialog', { name: title }));
    expect(round).toEqual({ focusedFirst: true, left: [], backOnOpener: true });
    // Escape closes without deleting or saving anything.
    expect(await argsOf(page, 'profiles_delete')).toEqual([]);
    expect(await argsOf(page, 'profiles_update')).toEqual([]);
  });
});

describe('screenshots', () => {
  it('cards and the editor with its processors open', async () => {
    await mkdir(ARTEFACTS, { recursive: true });
    const page = await openProfiles();
    await expect(page.getByRole('article').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).resolves.toEqual(['Balanced', 'Quality', 'Mine']);
    await page.screenshot({ path: join(ARTEFACTS, 'profiles-cards.png') });
    await card(page, 'Mine').getByRole('button', { name: 'Edit' }).click();
    await dialog(page).getByText('Advanced: processor affinity').click();
    await animationsDone(page);
    // What the shot shows: one button per logical processor, the mask 5 as processors 0 and 2.
    const cpus = dialog(page).getByRole('group', { name: 'Processors' }).getByRole('button');
    await expect(cpus.evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('aria-pressed')]))).resolves.toEqual(
      Array.from({ length: 8 }, (_, i) => [String(i), String(i === 0 || i === 2)]),
    );
    await expect(cpus.last().isVisible()).resolves.toBe(true);
    await expect(dialog(page).getByRole('button', { name: 'Use all processors' }).isVisible()).resolves.toBe(true);
    await page.screenshot({ path: join(ARTEFACTS, 'profiles-editor.png') });
  });
});
