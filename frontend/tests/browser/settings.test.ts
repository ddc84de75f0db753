// The Settings page against the in-page fake core: the frame with its table of contents and
// scroll spy, every section's controls and texts, the confirmations and the screenshots.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { BackupEntry, Bootstrap, LogEntry, ScanRow, Settings, UpdateState } from '../../src/lib/types';
import { ARTEFACTS, DIST, callsOf, emit, release, useBrowser, waitForCalls, type Reply } from '../support/browser';
import { bootstrapPayload, defaultSettings, type DeepPartial } from '../support/fixtures';

const fx = useBrowser(DIST);

interface Options {
  settings?: DeepPartial<Settings>;
  boot?: Partial<Bootstrap>;
  replies?: Record<string, Reply | Reply[]>;
  width?: number;
  height?: number;
}

function merged<T>(base: T, patch: unknown): T {
  if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return patch as T;
  const out = { ...(base as Record<string, unknown>) };
  for (const [key, value] of Object.entries(patch)) out[key] = merged(out[key], value);
  return out as T;
}

async function boot(options: Options = {}): Promise<Page> {
  const settings = merged(defaultSettings(), options.settings ?? {});
  const { page } = await fx.open(
    {
      bootstrap: bootstrapPayload({ settings, ...options.boot }),
      replies: { backups_list: { ok: [] }, servers_regions: { ok: REGIONS }, ...options.replies },
    },
    { width: options.width, height: options.height },
  );
  await page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(page, 'app_ready');
  return page;
}

/** Boots and opens Settings from the sidebar (no section). */
async function openSettings(options: Options = {}): Promise<Page> {
  const page = await boot(options);
  await page.keyboard.press('Control+7');
  await page.locator('#s-advanced').waitFor();
  return page;
}

const REGIONS = [
  { id: 'us-east', label: 'US East' },
  { id: 'eu-west', label: 'Europe West' },
  { id: 'asia', label: 'Asia' },
];

const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const toasts = (page: Page) =>
  page.locator('.toasts [data-tone]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-tone')}: ${e.textContent?.trim()}`));
const argsOf = async (page: Page, cmd: string) => (await callsOf(page, cmd)).map((c) => c.args);
const section = (page: Page, id: string) => page.locator(`#s-${id}`);
const highlighted = (page: Page) =>
  page.locator('nav[aria-label="Settings sections"] button.active').evaluateAll((els) => els.map((e) => e.textContent?.trim()));
const dialog = (page: Page) => page.getByRole('dialog');
const scrollTop = (page: Page) => page.locator('main.scroll').evaluate((e) => e.scrollTop);
const patches = async (page: Page) => (await argsOf(page, 'settings_update')).map((a) => a.patch);
const row = (page: Page, label: string) =>
  page.locator('.field').filter({ has: page.locator('.label', { hasText: new RegExp(`^${label.replace(/[()?*]/g, '\\$&')}$`) }) });
const hintOf = async (page: Page, label: string) =>
  (await row(page, label).locator('.hint').allTextContents()).join(' ').replace(/\s+/g, ' ').trim();

async function shoot(page: Page, name: string, id?: string) {
  await mkdir(ARTEFACTS, { recursive: true });
  const path = join(ARTEFACTS, `settings-${name}.png`);
  // A section as the user sees it: scrolled to the top of the page area. Scrolled again until it
  // stays there, since a slow machine may still be laying out what lies above it.
  if (id) {
    await expect
      .poll(() =>
        section(page, id).evaluate((e) => {
          const before = e.getBoundingClientRect().top;
          e.scrollIntoView({ block: 'start', behavior: 'instant' });
          return e.getBoundingClientRect().top === before;
        }),
      )
      .toBe(true);
  }
  await page.screenshot({ path, animations: 'disabled' });
}

describe('frame', () => {
  it('opening at "updates" waits for the backups, scrolls smoothly there and keeps the highlight until the wheel', async () => {
    const page = await boot({
      boot: { update: { state: 'available', version: '0.4.0', notes: '', date: null } },
      replies: { backups_list: { hold: true, ok: [] } },
    });
    await page.getByRole('button', { name: /is ready/ }).click();
    await waitForCalls(page, 'backups_list');
    await page.waitForTimeout(150);
    expect(await scrollTop(page)).toBe(0);
    expect(await highlighted(page)).toEqual(['General']);

    // Every highlight from the release to the scroll's end, sampled each frame.
    await page.evaluate(() => {
      const seen: string[] = [];
      const tops: number[] = [];
      Object.assign(window, { __seen: seen, __tops: tops });
      const region = document.querySelector('main.scroll')!;
      const look = () => {
        const active = document.querySelector('nav[aria-label="Settings sections"] button.active');
        seen.push(active?.textContent?.trim() ?? '');
        tops.push(region.scrollTop);
        requestAnimationFrame(look);
      };
      look();
    });
    await release(page, 'backups_list');
    await expect.poll(() => highlighted(page)).toEqual(['Updates']);
    // Smooth: it moves over several frames rather than jumping at once.
    await expect
      .poll(() => page.locator('#s-updates').evaluate((e) => Math.round(e.getBoundingClientRect().top - document.querySelector('main.scroll')!.getBoundingClientRect().top)))
      .toBe(12);
    const seen = await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen.slice());
    const tops = await page.evaluate(() => (window as unknown as { __tops: number[] }).__tops.slice());
    const end = await scrollTop(page);
    // Smooth: frames show positions between the top and the card, not one jump.
    expect(tops.filter((t) => t > 0 && t < end).length).toBeGreaterThan(1);
    const fromRelease = seen.slice(seen.indexOf('Updates'));
    expect(new Set(fromRelease)).toEqual(new Set(['Updates']));
    expect(await highlighted(page)).toEqual(['Updates']);

    // The wheel frees the spy: the next scroll is followed.
    await page.locator('#s-updates').hover();
    await page.mouse.wheel(0, -600);
    await expect.poll(() => highlighted(page)).not.toEqual(['Updates']);
  });

  it('an unknown section highlights nothing and scrolls nowhere; a key press brings the spy back', async () => {
    const page = await boot({
      replies: {
        roblox_launch: {
          err: { title: 'Nope', what: 'Refused.', actions: [{ kind: 'openSettings', value: 'nowhere' }] },
        },
      },
    });
    await page.getByRole('button', { name: 'Launch Roblox' }).click();
    await dialog(page).getByRole('button', { name: 'Open settings' }).click();
    await page.locator('#s-advanced').waitFor();
    await waitForCalls(page, 'backups_list');
    await page.waitForTimeout(300);
    expect(await highlighted(page)).toEqual([]);
    expect(await scrollTop(page)).toBe(0);
    // A scroll while the jump still holds changes nothing; after a key press it is followed.
    await page.locator('main.scroll').evaluate((e) => e.scrollTo({ top: e.scrollHeight }));
    await page.waitForTimeout(200);
    expect(await highlighted(page)).toEqual([]);
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'General' }).focus();
    await page.keyboard.press('Shift');
    await page.locator('main.scroll').evaluate((e) => e.scrollTo({ top: 0 }));
    await expect.poll(() => highlighted(page)).toEqual(['General']);
  });

  it('the end highlights "Advanced", the top "General"; the contents is a named navigation of nine', async () => {
    const page = await openSettings({ height: 900 });
    const nav = page.getByRole('navigation', { name: 'Settings sections' });
    expect(await nav.getByRole('button').allTextContents()).toEqual([
      'General', 'Appearance', 'Performance', 'Roblox', 'Discord', 'Servers', 'Updates', 'Backups & recovery', 'Advanced',
    ].map((t) => expect.stringContaining(t)));
    expect(await highlighted(page)).toEqual(['General']);
    await page.locator('main.scroll').evaluate((e) => e.scrollTo({ top: e.scrollHeight }));
    await expect.poll(() => highlighted(page)).toEqual(['Advanced']);
    // The Advanced card's top lies below the spy's line there: only the end rule picks it.
    const below = await page.evaluate(() => {
      const region = document.querySelector('main.scroll')!.getBoundingClientRect().top;
      return document.getElementById('s-advanced')!.getBoundingClientRect().top - region > 120;
    });
    expect(below).toBe(true);
    await page.locator('main.scroll').evaluate((e) => e.scrollTo({ top: 0 }));
    await expect.poll(() => highlighted(page)).toEqual(['General']);
    await nav.getByRole('button', { name: 'Discord' }).click();
    await expect.poll(() => highlighted(page)).toEqual(['Discord']);
  });

  it('at 1060 px one column and no table of contents', async () => {
    const page = await openSettings({ width: 1060 });
    await expect(page.getByRole('navigation', { name: 'Settings sections' }).isVisible()).resolves.toBe(false);
    const [general, advanced] = await Promise.all(['general', 'advanced'].map((id) => section(page, id).boundingBox()));
    expect(general!.x).toBe(advanced!.x);
    expect(general!.width).toBeGreaterThan(700);
    await shoot(page, 'narrow-1060');
    const wide = await openSettings({ width: 1061 });
    await expect(wide.getByRole('navigation', { name: 'Settings sections' }).isVisible()).resolves.toBe(true);
  });
});

describe('General, Appearance and Performance', () => {
  it('"When Roblox closes" follows "After launching Roblox"', async () => {
    const page = await openSettings({ settings: { general: { afterLaunch: 'stay' } } });
    await expect(row(page, 'When Roblox closes').count()).resolves.toBe(0);
    expect(await hintOf(page, 'After launching Roblox')).toBe('');
    await page.getByRole('combobox', { name: 'After launching Roblox' }).selectOption('hidden');
    await expect.poll(() => row(page, 'When Roblox closes').count()).toBe(1);
    expect(await patches(page)).toEqual([{ general: { afterLaunch: 'hidden' } }]);
    const closes = row(page, 'When Roblox closes').locator('select');
    expect(await closes.locator('option').allTextContents()).toEqual(['Bring Corvyn back', 'Leave it in the tray', 'Quit Corvyn']);
    expect(await hintOf(page, 'After launching Roblox')).toBe(
      'Corvyn leaves the taskbar and the tray while Roblox runs. Open Corvyn again from the Start menu to bring it back.',
    );
    await page.getByRole('combobox', { name: 'After launching Roblox' }).selectOption('tray');
    await expect.poll(() => closes.locator('option').nth(1).textContent()).toBe('Leave it where it is');
    expect(await hintOf(page, 'After launching Roblox')).toBe('Corvyn leaves the taskbar while Roblox runs. Open it from the tray icon.');
    await shoot(page, 'general', 'general');
  });

  it.each([
    ['Interface size', '125%', { appearance: { scale: 125 } }],
    ['Theme', 'Light', { appearance: { theme: 'light' } }],
    ['Transparency', 'Solid', { appearance: { transparency: 'off' } }],
    ['Animations', 'Reduced', { appearance: { motion: 'reduced' } }],
    ['Density', 'Compact', { appearance: { density: 'compact' } }],
    ['Close behavior', 'Quit Corvyn', { general: { closeBehavior: 'quit' } }],
    ['Sample interval', '2 s', { performance: { sampleMs: 2000 } }],
    ['Update channel', 'Beta', { updates: { channel: 'beta' } }],
  ])('%s "%s" sends only its field', async (group, choice, patch) => {
    const page = await openSettings();
    await page.getByRole('radiogroup', { name: group }).getByRole('radio', { name: choice, exact: true }).click();
    await waitForCalls(page, 'settings_update');
    expect(await patches(page)).toEqual([patch]);
    await expect
      .poll(() => page.getByRole('radiogroup', { name: group }).getByRole('radio', { checked: true }).textContent())
      .toBe(choice);
  });

  it.each([
    ['Start with Windows', { general: { startWithWindows: true } }],
    ['Start hidden', { general: { startMinimized: false } }],
    ['Minimize to tray', { general: { minimizeToTray: true } }],
    ['Launch Roblox on start', { general: { launchRobloxOnStart: true } }],
    ['Live monitoring', { performance: { monitoring: false } }],
    ['Frame-rate counter', { performance: { fpsCounter: false } }],
    ['Apply frame-rate limits', { roblox: { applyFpsCap: false } }],
    ['Check flags after launch', { roblox: { verifyAfterLaunch: false } }],
    ['Check for Roblox updates', { roblox: { checkRobloxUpdates: false } }],
    ['Show the active profile', { discord: { showProfile: false } }],
    ['Show Roblox status', { discord: { showRobloxStatus: false } }],
    ['Show the game', { discord: { showGame: false } }],
    ['Roblox profile button', { discord: { profileButton: true } }],
    ['Check automatically', { updates: { autoCheck: false } }],
  ])('switch "%s" is a switch and sends only its field', async (name, patch) => {
    const page = await openSettings();
    const control = page.locator(`[role="switch"][aria-label="${name}"]`);
    await control.click();
    await waitForCalls(page, 'settings_update');
    expect(await patches(page)).toEqual([patch]);
  });

  it('a sample interval stored elsewhere selects no segment; choosing one stores it', async () => {
    const page = await openSettings({ settings: { performance: { sampleMs: 3000 } } });
    const group = page.getByRole('radiogroup', { name: 'Sample interval' });
    await expect(group.getByRole('radio', { checked: true }).count()).resolves.toBe(0);
    await group.getByRole('radio', { name: '0.5 s' }).click();
    await waitForCalls(page, 'settings_update');
    expect(await patches(page)).toEqual([{ performance: { sampleMs: 500 } }]);
  });

  it('a refused patch opens the problem dialog and the control keeps the stored value', async () => {
    const page = await openSettings({
      replies: { settings_update: { err: { title: 'Not saved', what: 'The disk said no.' } } },
    });
    await page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Light' }).click();
    await expect(textOf(dialog(page).locator('h2'))).resolves.toBe('Something went wrong');
    await expect(textOf(dialog(page))).resolves.toContain('The disk said no.');
    await expect
      .poll(() => page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { checked: true }).textContent())
      .toBe('Dark');
    await dialog(page).getByRole('button', { name: 'Close' }).click();
    const startup = page.locator('[role="switch"][aria-label="Start hidden"]');
    await startup.click();
    await expect(dialog(page).count()).resolves.toBe(1);
    await expect.poll(() => startup.getAttribute('aria-checked')).toBe('true');
  });

  it('after a refused save every drop-down shows the stored value again', async () => {
    const refused = { err: { title: 'Not saved', what: 'The disk said no.' } };
    const page = await openSettings({
      settings: { general: { afterLaunch: 'minimize', whenRobloxCloses: 'show' }, servers: { pick: 'region', region: 'us-east' } },
      replies: { settings_update: refused, profiles_set_default: refused },
    });
    const cases: [string, string, string][] = [
      ['After launching Roblox', 'tray', 'minimize'],
      ['When Roblox closes', 'quit', 'show'],
      ['Default profile', 'quality', 'balanced'],
      ['Fast Flag handling', 'off', 'applyOnLaunch'],
      ['Log detail', 'debug', 'info'],
      ['Region or city', 'asia', 'us-east'],
    ];
    for (const [label, pick, stored] of cases) {
      const select = page.getByRole('combobox', { name: label });
      await expect(select.inputValue()).resolves.toBe(stored);
      await select.selectOption(pick);
      await expect(textOf(dialog(page))).resolves.toContain('The disk said no.');
      await dialog(page).getByRole('button', { name: 'Close' }).click();
      await expect.poll(() => dialog(page).count()).toBe(0);
      await expect.poll(() => select.inputValue(), { message: label }).toBe(stored);
    }
    expect((await callsOf(page, 'settings_update')).length + (await callsOf(page, 'profiles_set_default')).length).toBe(6);
  });

  it('"Default profile" sets the default through the profiles command', async () => {
    const profiles = bootstrapPayload().profiles;
    const page = await openSettings({ replies: { profiles_set_default: { ok: { ...profiles, default: 'quality' } } } });
    const select = page.getByRole('combobox', { name: 'Default profile' });
    await expect(select.inputValue()).resolves.toBe('balanced');
    expect(await select.locator('option').allTextContents()).toEqual(['Competitive', 'Balanced', 'Quality', 'Potato', 'Custom']);
    await select.selectOption('quality');
    await waitForCalls(page, 'profiles_set_default');
    expect(await argsOf(page, 'profiles_set_default')).toEqual([{ id: 'quality' }]);
    await expect.poll(() => select.inputValue()).toBe('quality');
    expect(await callsOf(page, 'settings_update')).toEqual([]);
  });

  it('a cancelled "Choose…" sends nothing; a chosen picture replaces the shown one, even under the same name', async () => {
    const withPicture = merged(defaultSettings(), { appearance: { background: 'background.jpg' } });
    const page = await openSettings({
      replies: {
        'plugin:dialog|open': [{ ok: null }, { ok: '/pictures/new.png' }],
        appearance_set_background: { ok: withPicture },
        appearance_background_data: [
          { ok: 'data:image/png;base64,AAAA' },
          { ok: 'data:image/png;base64,BBBB' },
        ],
      },
    });
    await expect(row(page, 'Window background').getByRole('button', { name: 'Remove' }).count()).resolves.toBe(0);
    const choose = page.getByRole('button', { name: 'Choose…' });
    await choose.click();
    await waitForCalls(page, 'plugin:dialog|open');
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'appearance_set_background')).toEqual([]);
    const [asked] = await argsOf(page, 'plugin:dialog|open');
    expect(asked).toEqual({ options: { multiple: false, filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] } });

    await choose.click();
    await waitForCalls(page, 'appearance_set_background');
    expect(await argsOf(page, 'appearance_set_background')).toEqual([{ path: '/pictures/new.png' }]);
    const shown = () => page.evaluate(() => document.documentElement.style.getPropertyValue('--custom-bg'));
    await expect.poll(shown).toContain('AAAA');
    await expect.poll(() => row(page, 'Window background').getByRole('button', { name: 'Remove' }).count()).toBe(1);

    // Picked again: the same stored name, a new picture.
    await page.evaluate(() => (window as unknown as { __fake: { setReply(c: string, r: unknown): void } }).__fake.setReply('plugin:dialog|open', { ok: '/pictures/other.png' }));
    await choose.click();
    await waitForCalls(page, 'appearance_set_background', 2);
    await expect.poll(shown).toContain('BBBB');
  });

  it('"Remove" clears the picture', async () => {
    const page = await openSettings({
      settings: { appearance: { background: 'background.jpg' } },
      replies: { appearance_clear_background: { ok: defaultSettings() }, appearance_background_data: { ok: 'data:image/png;base64,AAAA' } },
    });
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await waitForCalls(page, 'appearance_clear_background');
    await expect.poll(() => row(page, 'Window background').getByRole('button', { name: 'Remove' }).count()).toBe(0);
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute('data-custom-bg'))).toBe('off');
  });

  it.each([
    ['appearance', ['Theme', 'Transparency', 'Animations', 'Density', 'Interface size', 'Window background']],
    ['performance', ['Live monitoring', 'Sample every', 'Frame-rate counter']],
  ])('the %s section, shot from its top, shows its rows', async (id, labels) => {
    const page = await openSettings();
    // What the screenshot holds: the section starts at the top of the page area, with its rows.
    // Read right after the shot, and shot again if a late layout moved the section under it.
    const seen = () =>
      section(page, id).evaluate((e) => {
        const area = document.querySelector('main.scroll')!.getBoundingClientRect();
        return {
          // Its own scroll margin below the area's top edge.
          offset: Math.round(e.getBoundingClientRect().top - area.top - parseFloat(getComputedStyle(e).scrollMarginTop)),
          labels: [...e.querySelectorAll('.field .label')].map((l) => l.textContent?.trim()),
          firstRowInView: e.querySelector('.field')!.getBoundingClientRect().bottom <= innerHeight,
        };
      });
    await expect
      .poll(async () => {
        await shoot(page, id, id);
        return seen();
      })
      .toEqual({ offset: 0, labels, firstRowInView: true });
  });
});

describe('Roblox', () => {
  const install = (id: string, source: string, version: string | null, location: string) => ({
    id, source, version, location, registered: id === 'official',
  });

  it('no install reads "Not found"; "Automatic" only while a folder is chosen, saving null', async () => {
    const page = await openSettings({
      boot: { detection: { installs: [], preferred: null, protocol: null, storeAppPresent: false, overrideProblem: null } },
    });
    expect(await hintOf(page, 'Roblox in use')).toBe('Not found');
    await expect(page.getByRole('button', { name: 'Automatic' }).count()).resolves.toBe(0);
    await expect(section(page, 'roblox').locator('details').count()).resolves.toBe(0);
    await expect(section(page, 'roblox').getByText('Game links from').count()).resolves.toBe(0);

    const chosen = await openSettings({ settings: { roblox: { installDir: '/games/Roblox' } } });
    await chosen.getByRole('button', { name: 'Automatic' }).click();
    await waitForCalls(chosen, 'settings_update');
    expect(await patches(chosen)).toEqual([{ roblox: { installDir: null } }]);
    await expect.poll(() => chosen.getByRole('button', { name: 'Automatic' }).count()).toBe(0);
  });

  it('"Choose folder…" picks a directory and saves it; cancelled, nothing', async () => {
    const page = await openSettings({ replies: { 'plugin:dialog|open': [{ ok: null }, { ok: '/games/Roblox/Versions' }] } });
    const choose = page.getByRole('button', { name: 'Choose folder…' });
    await choose.click();
    await waitForCalls(page, 'plugin:dialog|open');
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'settings_update')).toEqual([]);
    await choose.click();
    await waitForCalls(page, 'settings_update');
    expect(await patches(page)).toEqual([{ roblox: { installDir: '/games/Roblox/Versions' } }]);
    expect((await argsOf(page, 'plugin:dialog|open'))[0]).toEqual({
      options: { directory: true, multiple: false, title: 'Choose the Roblox Versions folder or a version folder' },
    });
  });

  it('two installs: "2 Roblox copies found", "In use" on the preferred; a missing version reads "?"', async () => {
    const page = await openSettings({
      boot: {
        detection: {
          installs: [
            install('official', 'official', '0.650.0.1', '/local/Roblox/Versions/version-a'),
            install('fish', 'fishstrap', null, '/local/Fishstrap/Versions/version-b'),
          ] as never,
          preferred: 'fish',
          protocol: { owner: 'Fishstrap', command: 'x' },
          storeAppPresent: true,
          overrideProblem: 'The chosen folder holds no Roblox.',
        },
      },
    });
    const roblox = section(page, 'roblox');
    expect(await hintOf(page, 'Roblox in use')).toBe('Fishstrap copy · ? · /local/Fishstrap/Versions/version-b');
    await expect(textOf(roblox.locator('summary'))).resolves.toBe('2 Roblox copies found');
    await roblox.locator('summary').click();
    const rows = roblox.locator('.copy');
    await expect(textOf(rows.nth(0))).resolves.toBe('Official install · registered 0.650.0.1 /local/Roblox/Versions/version-a');
    await expect(textOf(rows.nth(1))).resolves.toBe('Fishstrap copy ? /local/Fishstrap/Versions/version-b In use');
    await expect(roblox.getByText('The chosen folder holds no Roblox.').count()).resolves.toBe(1);
    await expect(roblox.getByText('The Microsoft Store edition is also installed.', { exact: false }).count()).resolves.toBe(1);
    await expect(roblox.getByText('Game links from roblox.com open in Fishstrap. Corvyn doesn\'t take over website links.').count()).resolves.toBe(1);
    await roblox.locator('[aria-label="Fast Flag handling"]').selectOption('keepApplied');
    await waitForCalls(page, 'settings_update');
    expect(await patches(page)).toEqual([{ roblox: { flagMode: 'keepApplied' } }]);
    await shoot(page, 'roblox', 'roblox');
  });

  it('one install: no list of copies', async () => {
    const page = await openSettings();
    await expect(section(page, 'roblox').locator('details').count()).resolves.toBe(0);
    expect(await hintOf(page, 'Roblox in use')).toBe(
      'Official install · 0.650.0.6500778 · %LOCALAPPDATA%\\Roblox\\Versions\\version-0123456789abcdef',
    );
  });
});

describe('Discord', () => {
  const game = { universeId: 1, rootPlaceId: 2, name: 'Obby', creator: 'Builder', iconUrl: null };
  const playing = (joinUrl: string | null) => ({
    placeId: 2, universeId: 1, jobId: 'job', kind: joinUrl ? 'public' : 'private', joinedAt: '2026-01-01T00:00:00Z',
    game, location: null, joinUrl, pageUrl: 'https://www.roblox.com/games/2',
  });
  const player = { id: 7, info: { id: 7, name: 'builder', displayName: 'Builder' }, profileUrl: 'https://www.roblox.com/users/7/profile' };
  const preview = async (page: Page) => ({
    lines: await section(page, 'discord').locator('.lines > div').allTextContents(),
    buttons: await section(page, 'discord').locator('.fake-button').allTextContents(),
  });
  const badge = (page: Page) => textOf(section(page, 'discord').locator('.state .badge'));

  async function discordPage(settings: DeepPartial<Settings['discord']>, extra: { now?: unknown; player?: unknown; running?: boolean } = {}) {
    const page = await openSettings({
      settings: { discord: { richPresence: true, ...settings } },
      boot: { robloxRunning: extra.running ?? false },
      replies: { playing_get: { ok: { now: extra.now ?? null, player: extra.player ?? null, ended: null } } },
    });
    return page;
  }

  it('showGame off disables play time and the join button, keeps their values, and the preview reads "Using Corvyn"', async () => {
    const page = await discordPage({ showGame: false, showPlayTime: true, joinButton: true }, { now: playing('roblox://join'), running: true });
    for (const name of ['Show play time', 'Join server button']) {
      const control = page.locator(`[role="switch"][aria-label="${name}"]`);
      await expect(control.isDisabled()).resolves.toBe(true);
      await expect(control.getAttribute('aria-checked')).resolves.toBe('true');
    }
    expect((await preview(page)).lines).toEqual(['Corvyn', 'Using Corvyn', 'Playing Roblox · Balanced profile']);
    await expect(section(page, 'discord').locator('.status').getAttribute('title')).resolves.toBe('Playing Roblox');
  });

  it.each([
    ['private server: only "Get Corvyn"', { joinButton: true }, playing(null), null, ['Get Corvyn']],
    ['public server, player known: both buttons', { joinButton: true, profileButton: true }, playing('https://join'), player, ['Join server', 'Roblox profile']],
    ['profile only', { profileButton: true }, null, player, ['Roblox profile', 'Get Corvyn']],
  ])('%s', async (_name, settings, now, who, buttons) => {
    const page = await discordPage(settings, { now, player: who, running: now !== null });
    await expect.poll(async () => (await preview(page)).buttons).toEqual(buttons);
    if (now) expect((await preview(page)).lines).toEqual(['Corvyn', 'Obby', 'by Builder']);
  });

  it.each([
    [{ showRobloxStatus: false, showProfile: true }, ['Corvyn', 'Using Corvyn', 'Balanced profile'], 0],
    [{ showRobloxStatus: false, showProfile: false }, ['Corvyn', 'Using Corvyn'], 0],
    [{ showRobloxStatus: true, showProfile: false }, ['Corvyn', 'Using Corvyn', 'In the launcher'], 1],
  ])('status line for %o', async (settings, lines, marks) => {
    const page = await discordPage(settings);
    expect((await preview(page)).lines).toEqual(lines);
    await expect(section(page, 'discord').locator('.status').count()).resolves.toBe(marks);
  });

  it('the badge follows the presence state, and reads "Off" while Rich Presence is off', async () => {
    const page = await discordPage({});
    const cases: [unknown, string, string][] = [
      [{ state: 'connected' }, 'tone-ok', 'Connected to Discord'],
      [{ state: 'connecting' }, 'tone-info', 'Connecting…'],
      [{ state: 'discordNotRunning' }, 'tone-neutral', "Discord isn't running. Corvyn will connect when it starts."],
      [{ state: 'rejected', detail: 'bad id' }, 'tone-bad', 'Discord refused the connection: bad id'],
      [{ state: 'error', detail: 'pipe broke' }, 'tone-bad', 'pipe broke'],
      [{ state: 'notConfigured' }, 'tone-warn', 'This build has no Discord application ID.'],
      [{ state: 'disabled' }, 'tone-neutral', 'Off'],
    ];
    for (const [status, tone, text] of cases) {
      await emit(page, 'discord://status', status);
      await expect.poll(() => badge(page)).toBe(text);
      await expect(section(page, 'discord').locator('.state .badge').getAttribute('class')).resolves.toContain(tone);
    }
    await emit(page, 'discord://status', { state: 'connected' });
    await expect.poll(() => badge(page)).toBe('Connected to Discord');
    await shoot(page, 'discord', 'discord');
    await page.locator('[role="switch"][aria-label="Rich Presence"]').click();
    await expect.poll(() => badge(page)).toBe('Off');
    expect(await patches(page)).toEqual([{ discord: { richPresence: false } }]);
  });

  it('without an application id the switch is disabled and the warning says why', async () => {
    const page = await openSettings({ boot: { discordConfigured: false } });
    await expect(page.locator('[role="switch"][aria-label="Rich Presence"]').isDisabled()).resolves.toBe(true);
    await expect(textOf(row(page, 'Rich Presence').locator('.warning'))).resolves.toBe(
      "This build of Corvyn wasn't given a Discord application ID, so Rich Presence can't connect.",
    );
    const configured = await openSettings();
    await expect(row(configured, 'Rich Presence').locator('.warning').count()).resolves.toBe(0);
  });

  it('the profile button hint names the player', async () => {
    const known = await discordPage({}, { player });
    await expect.poll(() => hintOf(known, '“Roblox profile” button')).toBe('Links to @builder on roblox.com.');
    const unknown = await discordPage({});
    expect(await hintOf(unknown, '“Roblox profile” button')).toBe(
      'Links to your Roblox profile. Corvyn learns which account it is the first time you join a game.',
    );
  });
});

describe('Servers', () => {
  const scan = (key: string, city: string, region: string, regionLabel: string, ms: number | null, measured = true): ScanRow => ({
    key, city, countryCode: 'XX', region, regionLabel, ms, measured, servers: 0,
  });
  const ROWS = [
    scan('city:US:Ashburn', 'Ashburn', 'us-east', 'US East', 79),
    scan('city:US:Miami', 'Miami', 'us-east', 'US East', 120, false),
    scan('city:NL:Amsterdam', 'Amsterdam', 'eu-west', 'Europe West', 80),
  ];

  it('tiles by ping with their colours; the button reads "Test again" after a test, also an empty one', async () => {
    const page = await openSettings({
      settings: { servers: { pick: 'region', region: 'city:DE:Frankfurt am Main' } },
      replies: {
        servers_scan: [
          { ok: ROWS },
          {
            ok: [
              scan('a', 'A', 'us-east', 'US East', 149),
              scan('b', 'B', 'eu-west', 'Europe West', 150),
              scan('c', 'C', 'asia', 'Asia', null, false),
            ],
          },
          { ok: [] },
        ],
      },
    });
    const servers = section(page, 'servers');
    const choices = servers.getByRole('combobox', { name: 'Region or city' });
    const labels = () => choices.locator('option').allTextContents();
    // Before any test: regions and the stored city, named by its city, chosen.
    expect(await labels()).toEqual(['US East', 'Europe West', 'Asia', 'Frankfurt am Main']);
    await expect(choices.inputValue()).resolves.toBe('city:DE:Frankfurt am Main');
    await expect(servers.locator('.tile').count()).resolves.toBe(0);
    const button = servers.getByRole('button', { name: 'Test ping' });
    await button.click();
    await expect.poll(() => servers.locator('.tile').count()).toBe(2);
    expect(await argsOf(page, 'servers_scan')).toEqual([{ input: null, refresh: true }]);
    const tiles = await servers.locator('.tile').evaluateAll((els) =>
      els.map((e) => [e.getAttribute('data-region'), e.querySelector('.big')!.className.match(/tone-\w+/)![0], e.textContent!.replace(/\s+/g, ' ').trim()]),
    );
    expect(tiles).toEqual([
      ['us-east', 'tone-ok', 'US East 79 ms Ashburn 79Miami 120*'],
      ['eu-west', 'tone-warn', 'Europe West 80 ms Amsterdam 80'],
    ]);
    await expect(servers.getByText('* estimated from distance.').count()).resolves.toBe(1);
    await expect(servers.locator('[title="Estimated from distance"]').count()).resolves.toBe(1);
    expect(await labels()).toEqual([
      'US East', 'Europe West', 'Asia', 'Ashburn (US East)', 'Miami (US East)', 'Amsterdam (Europe West)', 'Frankfurt am Main',
    ]);
    await choices.selectOption('city:NL:Amsterdam');
    await waitForCalls(page, 'settings_update');
    expect(await patches(page)).toEqual([{ servers: { region: 'city:NL:Amsterdam' } }]);
    await shoot(page, 'servers', 'servers');

    await servers.getByRole('button', { name: 'Test again' }).click();
    await expect.poll(() => servers.locator('.tile').count()).toBe(3);
    const colours = await servers.locator('.tile .big').evaluateAll((els) => els.map((e) => `${e.textContent} ${e.className.match(/tone-\w+/)![0]}`));
    expect(colours).toEqual(['149 tone-warn', '150 tone-bad', '— tone-bad']);

    await servers.getByRole('button', { name: 'Test again' }).click();
    await expect.poll(() => servers.locator('.tile').count()).toBe(0);
    await expect(servers.getByRole('button', { name: 'Test again' }).count()).resolves.toBe(1);
  });

  it('"Region or city" shows only while picking by region; the server pick saves', async () => {
    const page = await openSettings();
    await expect(row(page, 'Region or city').count()).resolves.toBe(0);
    await page.getByRole('combobox', { name: 'Which server to join' }).selectOption({ label: 'Server in Europe West' });
    await expect.poll(() => row(page, 'Region or city').count()).toBe(1);
    expect(await patches(page)).toEqual([{ servers: { pick: 'region', region: 'eu-west' } }]);
  });

  it('a failed test keeps the earlier tiles and opens the problem', async () => {
    const page = await openSettings({ replies: { servers_scan: [{ ok: ROWS }, { err: { title: 'No', what: 'Ping failed.' } }] } });
    await section(page, 'servers').getByRole('button', { name: 'Test ping' }).click();
    await expect.poll(() => section(page, 'servers').locator('.tile').count()).toBe(2);
    await section(page, 'servers').getByRole('button', { name: 'Test again' }).click();
    await dialog(page).waitFor();
    await expect(section(page, 'servers').locator('.tile').count()).resolves.toBe(2);
  });
});

describe('Updates', () => {
  it.each<[string, UpdateState, string, string, boolean]>([
    ['available', { state: 'available', version: '0.4.0', notes: '<b>Faster</b>\n- fixes', date: null }, 'Version 0.4.0 is available', 'Install and restart', true],
    ['downloading', { state: 'downloading', downloaded: 512, total: 2048 }, 'Updates are signed and verified before they install.', 'Downloading 25%', false],
    ['downloading, total 0', { state: 'downloading', downloaded: 1536, total: 0 }, 'Updates are signed and verified before they install.', 'Downloading 1.5 KB', false],
    ['installing', { state: 'installing' }, 'Updates are signed and verified before they install.', 'Installing…', false],
    ['failed', { state: 'failed', message: 'The feed could not be read.' }, 'The feed could not be read.', 'Check now', false],
    ['upToDate', { state: 'upToDate', checkedAt: '2026-01-01T00:00:00Z' }, 'Up to date · checked 3 h ago', 'Check now', false],
    ['idle', { state: 'idle' }, 'Updates are signed and verified before they install.', 'Check now', false],
  ])('%s', async (_name, update, hint, control, notes) => {
    const page = await openSettings({ boot: { update, version: '0.3.8' } });
    const updates = section(page, 'updates');
    if (update.state === 'upToDate') {
      // The page's own clock (a pooled page may run a test clock) decides what "3 h ago" is.
      const pageNow = await page.evaluate(() => Date.now());
      await emit(page, 'update://state', { ...update, checkedAt: new Date(pageNow - 3 * 3600_000).toISOString() });
    }
    expect(await textOf(updates.locator('.label').first())).toBe('Corvyn 0.3.8');
    expect(await hintOf(page, 'Corvyn 0.3.8')).toBe(hint);
    await expect(textOf(updates.locator('.field').first().locator('.control'))).resolves.toBe(control);
    if (notes) {
      await expect(updates.locator('pre').textContent()).resolves.toBe('<b>Faster</b>\n- fixes');
      await expect(updates.locator('pre b').count()).resolves.toBe(0);
      await shoot(page, 'updates', 'updates');
    } else {
      await expect(updates.locator('pre').count()).resolves.toBe(0);
    }
  });

  it('"Check now" and "Install and restart" start the core\'s work; the state comes by event', async () => {
    const page = await openSettings({ replies: { updates_check: { ok: { state: 'checking' } }, updates_install: { err: { title: 'No update', what: 'There is no update to install.' } } } });
    const updates = section(page, 'updates');
    await updates.getByRole('button', { name: 'Check now' }).click();
    await waitForCalls(page, 'updates_check');
    await emit(page, 'update://state', { state: 'checking' });
    await expect.poll(() => updates.getByRole('button', { name: 'Check now' }).getAttribute('aria-busy')).toBe('true');
    await emit(page, 'update://state', { state: 'available', version: '0.4.0', notes: '', date: null });
    await updates.getByRole('button', { name: 'Install and restart' }).click();
    await waitForCalls(page, 'updates_install');
    await expect(textOf(dialog(page))).resolves.toContain('There is no update to install.');
    await expect(updates.locator('pre').count()).resolves.toBe(0);
  });
});

describe('Backups & recovery', () => {
  const backup = (n: number, reason = 'manual'): BackupEntry => ({
    id: `b${n}`,
    createdAt: new Date(Date.UTC(2026, 0, 1, 12, n)).toISOString(),
    reason: reason as BackupEntry['reason'],
    appVersion: '0.3.8',
    profileCount: 5,
    sizeBytes: 100,
  });
  const LIST = Array.from({ length: 13 }, (_, i) => backup(13 - i));
  const restored = () => ({ settings: defaultSettings(), profiles: bootstrapPayload().profiles, safetyBackup: backup(99, 'beforeRestore') });
  const recovery = (page: Page) => section(page, 'recovery');
  const rows = (page: Page) => recovery(page).locator('.backup').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')));

  it('13 backups list 12; "Back up now" twice puts both on top without a new fetch', async () => {
    const page = await openSettings({ replies: { backups_list: { ok: LIST }, backups_create: [{ ok: backup(20) }, { ok: backup(21) }] } });
    await expect.poll(async () => (await rows(page)).length).toBe(12);
    expect((await rows(page))[0]).toBe('b13');
    await expect(textOf(recovery(page).locator('.backup').first())).resolves.toContain('Manual 5 profiles · v0.3.8');
    await shoot(page, 'recovery', 'recovery');
    const now = recovery(page).getByRole('button', { name: 'Back up now' });
    await now.click();
    await expect.poll(async () => (await rows(page))[0]).toBe('b20');
    await now.click();
    await expect.poll(async () => (await rows(page)).slice(0, 3)).toEqual(['b21', 'b20', 'b13']);
    expect(await callsOf(page, 'backups_list')).toHaveLength(1);
    await expect.poll(() => toasts(page)).toContain('ok: Backup created');
  });

  it('no backups: the empty text; an unknown reason: an empty badge', async () => {
    const empty = await openSettings({ replies: { backups_list: { err: 'unreadable' } } });
    await expect(recovery(empty).getByText('No backups yet. Corvyn also makes one automatically before anything replaces your setup.').count()).resolves.toBe(1);
    const odd = await openSettings({ replies: { backups_list: { ok: [backup(1, 'beforeUpgrade'), backup(2, 'beforeReset')] } } });
    await expect.poll(async () => (await recovery(odd).locator('.backup .badge').allTextContents()).map((t) => t.trim())).toEqual(['', 'Before reset']);
  });

  it.each([
    ['Restore', 'row', 'Restore this backup?', 'primary', 'backups_restore', { id: 'b1' }, 'Restored. Your previous setup was saved as a backup first.'],
    ['Reset settings', 'recovery', "Reset Corvyn's settings?", 'danger', 'recovery_reset_settings', {}, 'Settings reset'],
    ['Import', 'header', 'Restore this backup?', 'primary', 'backups_import', { path: '/tmp/in.json' }, 'Backup restored'],
  ])('%s confirms first, then replaces settings and profiles and fetches the list again', async (button, _where, title, variant, cmd, args, toast) => {
    const changed = merged(defaultSettings(), { appearance: { density: 'compact' } });
    const page = await openSettings({
      replies: {
        backups_list: [{ ok: [backup(1)] }, { ok: [backup(2, 'beforeRestore'), backup(1)] }],
        'plugin:dialog|open': { ok: '/tmp/in.json' },
        [cmd]: { ok: { ...restored(), settings: changed, profiles: { ...bootstrapPayload().profiles, default: 'potato' } } },
      },
    });
    await expect.poll(async () => (await rows(page)).length).toBe(1);
    await recovery(page).getByRole('button', { name: button, exact: true }).first().click();
    await dialog(page).waitFor();
    await expect(textOf(dialog(page).locator('h2'))).resolves.toBe(title);
    expect(await callsOf(page, cmd)).toEqual([]);
    const action = dialog(page).locator('.actions button').last();
    await expect(action.getAttribute('class')).resolves.toContain(variant);
    await action.click();
    await waitForCalls(page, cmd);
    expect(await argsOf(page, cmd)).toEqual([args]);
    await expect.poll(() => rows(page)).toEqual(['b2', 'b1']);
    await expect.poll(() => toasts(page)).toContain(`ok: ${toast}`);
    await expect(page.getByRole('radiogroup', { name: 'Density' }).getByRole('radio', { checked: true }).textContent()).resolves.toBe('Compact');
    await expect(page.getByRole('combobox', { name: 'Default profile' }).inputValue()).resolves.toBe('potato');
    if (cmd === 'backups_import') {
      expect((await argsOf(page, 'plugin:dialog|open'))[0]).toEqual({ options: { multiple: false, filters: [{ name: 'Corvyn backup', extensions: ['json'] }] } });
    }
  });

  it('export proposes "corvyn-backup-{id}.json"; a cancelled dialog sends nothing', async () => {
    const page = await openSettings({
      replies: { backups_list: { ok: [backup(1)] }, 'plugin:dialog|save': [{ ok: null }, { ok: '/tmp/out.json' }], backups_export: { ok: null } },
    });
    const exportButton = recovery(page).getByRole('button', { name: 'Export' });
    await exportButton.click();
    await waitForCalls(page, 'plugin:dialog|save');
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'backups_export')).toEqual([]);
    expect((await argsOf(page, 'plugin:dialog|save'))[0]).toEqual({
      options: { defaultPath: 'corvyn-backup-b1.json', filters: [{ name: 'Corvyn backup', extensions: ['json'] }] },
    });
    await exportButton.click();
    await waitForCalls(page, 'backups_export');
    expect(await argsOf(page, 'backups_export')).toEqual([{ id: 'b1', path: '/tmp/out.json' }]);
    await expect.poll(() => toasts(page)).toContain('ok: Backup exported');
  });

  it('delete asks in the danger style; a failed delete keeps its row and says why, a done one removes it', async () => {
    const page = await openSettings({
      replies: {
        backups_list: { ok: [backup(2), backup(1)] },
        backups_delete: [{ err: { title: 'Not deleted', what: 'The backup file is locked.' } }, { ok: null }],
      },
    });
    await expect.poll(async () => (await rows(page)).length).toBe(2);
    const first = recovery(page).locator('.backup').first();
    await first.getByRole('button', { name: 'Delete' }).click();
    await expect(textOf(dialog(page).locator('h2'))).resolves.toBe('Delete this backup?');
    await expect(textOf(dialog(page).locator('.description'))).resolves.toBe("This can't be undone.");
    const action = dialog(page).getByRole('button', { name: 'Delete' });
    await expect(action.getAttribute('class')).resolves.toContain('danger');
    await action.click();
    await expect.poll(() => textOf(dialog(page))).toContain('The backup file is locked.');
    expect(await rows(page)).toEqual(['b2', 'b1']);
    await dialog(page).getByRole('button', { name: 'Close' }).click();
    await first.getByRole('button', { name: 'Delete' }).click();
    await dialog(page).getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => rows(page)).toEqual(['b1']);
    expect(await argsOf(page, 'backups_delete')).toEqual([{ id: 'b2' }, { id: 'b2' }]);
    expect(await callsOf(page, 'backups_list')).toHaveLength(1);
  });

  it.each([
    [{ removed: 2, keptForeign: 1, alreadyGone: 0 }, 'Removed 2 file(s), kept 1 not written by Corvyn.'],
    [{ removed: 2, keptForeign: 0, alreadyGone: 0 }, 'Removed 2 file(s).'],
  ])('"Remove flags" toasts for %o', async (summary, text) => {
    const page = await openSettings({ replies: { flags_remove_applied: { ok: summary } } });
    await recovery(page).getByRole('button', { name: 'Remove flags' }).click();
    await expect(textOf(dialog(page).locator('h2'))).resolves.toBe("Remove Corvyn's flags from Roblox?");
    const action = dialog(page).getByRole('button', { name: 'Remove', exact: true });
    await expect(action.getAttribute('class')).resolves.toContain('primary');
    await action.click();
    await expect.poll(() => toasts(page)).toContain(`ok: ${text}`);
    expect(await argsOf(page, 'flags_remove_applied')).toEqual([{ force: false }]);
  });

  it('"Undo all" confirms in the primary style and clears every customisation', async () => {
    const page = await openSettings({ replies: { mods_clear: { ok: null } } });
    await recovery(page).getByRole('button', { name: 'Undo all' }).click();
    await expect(textOf(dialog(page).locator('h2'))).resolves.toBe('Undo all customisations?');
    const action = dialog(page).getByRole('button', { name: 'Undo all' });
    await expect(action.getAttribute('class')).resolves.toContain('primary');
    await action.click();
    await expect.poll(() => toasts(page)).toContain('ok: Customisations removed');
    expect(await argsOf(page, 'mods_clear')).toEqual([{ kind: 'all' }]);
  });

  it('the frame-rate "Restore" runs at once and is disabled while Roblox runs', async () => {
    const page = await openSettings({ boot: { robloxRunning: true }, replies: { fps_cap_restore: { ok: { current: 60, original: 60, displayHz: 60, locked: false, error: null } } } });
    const restore = row(page, "Restore Roblox's frame-rate setting").getByRole('button', { name: 'Restore' });
    await expect(restore.isDisabled()).resolves.toBe(true);
    await emit(page, 'roblox://running', { running: false });
    await expect.poll(() => restore.isDisabled()).toBe(false);
    await restore.click();
    await expect.poll(() => toasts(page)).toContain('ok: Frame-rate setting restored');
    expect(await dialog(page).count()).toBe(0);
    await emit(page, 'roblox://running', { running: true });
    await expect.poll(() => restore.isDisabled()).toBe(true);
  });

  it('the confirmation traps Tab; Escape, the scrim and "Cancel" run nothing', async () => {
    const page = await openSettings({ replies: { recovery_reset_settings: { ok: restored() } } });
    const reset = recovery(page).getByRole('button', { name: 'Reset settings' });
    for (const close of ['Escape', 'scrim', 'Cancel']) {
      await reset.click();
      await dialog(page).waitFor();
      if (close === 'Escape') {
        const names: string[] = [];
        for (let i = 0; i < 4; i += 1) {
          await page.keyboard.press('Tab');
          names.push(await page.evaluate(() => document.activeElement?.textContent?.trim() ?? ''));
        }
        expect(new Set(names)).toEqual(new Set(['Cancel', 'Reset']));
        await page.keyboard.press('Escape');
      } else if (close === 'scrim') {
        await page.mouse.click(5, 5);
      } else {
        await dialog(page).getByRole('button', { name: 'Cancel' }).click();
      }
      await expect.poll(() => dialog(page).count()).toBe(0);
    }
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'recovery_reset_settings')).toEqual([]);
  });

  it('"Open" opens the configuration folder', async () => {
    const page = await openSettings();
    await row(page, 'Configuration folder').getByRole('button', { name: 'Open' }).click();
    await waitForCalls(page, 'open_folder');
    expect(await argsOf(page, 'open_folder')).toEqual([{ kind: 'config' }]);
  });
});

describe('Advanced', () => {
  const entry = (ts: string, level: string, area: string, msg: string): LogEntry => ({ ts, level, area, msg });

  it('a stored "trace" selects no level; choosing one saves it', async () => {
    const page = await openSettings({ settings: { advanced: { logLevel: 'trace' } } });
    const select = section(page, 'advanced').locator('[aria-label="Log detail"]');
    await expect(select.evaluate((e: HTMLSelectElement) => e.selectedIndex)).resolves.toBe(-1);
    expect(await select.locator('option').allTextContents()).toEqual(['Errors only', 'Warnings', 'Normal', 'Detailed']);
    await select.selectOption('debug');
    await waitForCalls(page, 'settings_update');
    expect(await patches(page)).toEqual([{ advanced: { logLevel: 'debug' } }]);
  });

  it('log lines read "hh:mm:ss LEVEL area msg" with the levels padded; warnings and errors coloured', async () => {
    const page = await openSettings({
      replies: {
        logs_tail: [
          {
            ok: [
              entry('2026-01-02T09:08:07.123+01:00', 'INFO', 'app', 'Corvyn 0.3.8 starting'),
              entry('2026-01-02T09:08:08.000+01:00', 'WARN', 'roblox.detect', 'No install'),
              entry('2026-01-02T09:08:09.000+01:00', 'ERROR', 'discord', 'Pipe closed'),
              entry('2026-01-02T09:08:10.000+01:00', 'DEBUG', 'servers', 'Ping'),
            ],
          },
          { err: 'gone' },
        ],
      },
    });
    const advanced = section(page, 'advanced');
    await advanced.getByRole('button', { name: 'Show recent' }).click();
    await expect.poll(() => advanced.locator('pre span').count()).toBe(4);
    const lines = await advanced.locator('pre span').evaluateAll((els) => els.map((e) => [e.className.match(/lv-\w+/)![0], e.textContent]));
    expect(lines).toEqual([
      ['lv-info', '09:08:07 INFO  app Corvyn 0.3.8 starting'],
      ['lv-warn', '09:08:08 WARN  roblox.detect No install'],
      ['lv-error', '09:08:09 ERROR discord Pipe closed'],
      ['lv-debug', '09:08:10 DEBUG servers Ping'],
    ]);
    const colours = await advanced.locator('pre span').evaluateAll((els) => els.map((e) => getComputedStyle(e).color));
    expect(colours[1]).not.toBe(colours[0]);
    expect(colours[2]).not.toBe(colours[0]);
    expect(await argsOf(page, 'logs_tail')).toEqual([{ limit: 200 }]);
    await shoot(page, 'advanced', 'advanced');
    await advanced.getByRole('button', { name: 'Show recent' }).click();
    await expect.poll(() => advanced.locator('pre').count()).toBe(0);
    expect(await dialog(page).count()).toBe(0);
    await advanced.getByRole('button', { name: 'Open folder' }).click();
    await waitForCalls(page, 'open_folder');
    expect(await argsOf(page, 'open_folder')).toEqual([{ kind: 'logs' }]);
  });

  it('diagnostics: copied and toasted when not empty; empty text neither; "Preview" shows the text', async () => {
    const page = await openSettings({ replies: { diagnostics_text: [{ ok: '' }, { ok: 'Corvyn diagnostics · 0.3.8\nOS: test' }] } });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: fx.server.url });
    await page.evaluate(() => navigator.clipboard.writeText('before'));
    const advanced = section(page, 'advanced');
    await advanced.getByRole('button', { name: 'Copy diagnostics' }).click();
    await waitForCalls(page, 'diagnostics_text');
    await page.waitForTimeout(150);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('before');
    expect(await toasts(page)).toEqual([]);
    await advanced.getByRole('button', { name: 'Copy diagnostics' }).click();
    await expect.poll(() => toasts(page)).toContain('ok: Diagnostics copied');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Corvyn diagnostics · 0.3.8\nOS: test');
    await advanced.getByRole('button', { name: 'Preview' }).click();
    await expect.poll(() => advanced.locator('pre').textContent()).toBe('Corvyn diagnostics · 0.3.8\nOS: test');
  });

  it.each([
    ['windows', 'Secrets and your Windows user name are removed before anything is written.'],
    ['linux', 'Secrets and your Linux user name are removed before anything is written.'],
  ])('the logs hint on %s', async (platform, hint) => {
    const page = await openSettings({ boot: { system: { ...bootstrapPayload().system, platform } } });
    expect(await hintOf(page, 'Logs')).toBe(hint);
  });
});

describe('accessibility', () => {
  it('every control carries its own accessible name; switches have the role switch', async () => {
    const page = await openSettings({ settings: { servers: { pick: 'region' } } });
    const names = await page.locator('.sections [aria-label]').evaluateAll((els) =>
      els.map((e) => `${e.getAttribute('role') ?? e.tagName.toLowerCase()}:${e.getAttribute('aria-label')}`),
    );
    for (const name of [
      'radiogroup:Close behavior', 'radiogroup:Sample interval', 'radiogroup:Theme', 'radiogroup:Transparency',
      'radiogroup:Animations', 'radiogroup:Density', 'radiogroup:Interface size', 'radiogroup:Update channel',
      'select:After launching Roblox', 'select:When Roblox closes', 'select:Default profile', 'select:Fast Flag handling',
      'select:Which server to join', 'select:Region or city', 'select:Log detail',
      'switch:Start with Windows', 'switch:Start hidden', 'switch:Minimize to tray', 'switch:Launch Roblox on start',
      'switch:Live monitoring', 'switch:Frame-rate counter', 'switch:Apply frame-rate limits', 'switch:Check flags after launch',
      'switch:Check for Roblox updates', 'switch:Rich Presence', 'switch:Show the active profile', 'switch:Show Roblox status',
      'switch:Show the game', 'switch:Show play time', 'switch:Join server button', 'switch:Roblox profile button',
      'switch:Check automatically',
    ]) {
      expect(names).toContain(name);
    }
    await expect(page.getByRole('switch').count()).resolves.toBe(17);
    // The name a screen reader hears is the control's own, also where the row's label says
    // something else ("Show whether Roblox is running", "Fast Flags").
    for (const name of names) {
      const [kind, label] = [name.slice(0, name.indexOf(':')), name.slice(name.indexOf(':') + 1)];
      const role = kind === 'select' ? 'combobox' : kind;
      if (role !== 'switch' && role !== 'combobox') continue;
      await expect(page.getByRole(role, { name: label, exact: true }).count(), name).resolves.toBe(1);
    }
    for (const name of ['Close behavior', 'Sample interval', 'Interface size', 'Update channel']) {
      await expect(page.getByRole('radiogroup', { name, exact: true }).count()).resolves.toBe(1);
    }
  });
});
