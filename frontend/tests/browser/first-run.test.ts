// The first-run wizard against the in-page fake core: the steps and their navigation, the live
// appearance preview, the Roblox step with its detection and folder choice, the starting profile,
// Discord, and the finish with and without a launch.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Bootstrap, Detection } from '../../src/lib/types';
import { ARTEFACTS, DIST, animationsDone, callsOf, emit, release, timeline, useBrowser, waitForCalls, type Reply } from '../support/browser';
import { bootstrapPayload, defaultSettings } from '../support/fixtures';
import { hangGuard } from '../support/machine';

const fx = useBrowser(DIST);

function firstRunBoot(overrides: Partial<Bootstrap> = {}): Bootstrap {
  const settings = defaultSettings();
  settings.firstRunComplete = false;
  return bootstrapPayload({ settings, ...overrides });
}

/** The payload the core answers the finish with: the same, with the first run done. */
function finishedBoot(boot: Bootstrap): Bootstrap {
  const next = structuredClone(boot);
  next.settings.firstRunComplete = true;
  return next;
}

const noInstall: Detection = {
  installs: [],
  preferred: null,
  protocol: null,
  storeAppPresent: false,
  overrideProblem: null,
};

async function openWizard(boot = firstRunBoot(), replies: Record<string, Reply | Reply[]> = {}): Promise<Page> {
  const { page } = await fx.open({
    bootstrap: boot,
    replies: {
      first_run_finish: { ok: finishedBoot(boot) },
      roblox_launch: { ok: null },
      perf_watch: { ok: null },
      roblox_latest: { ok: null },
      ...replies,
    },
  });
  await page.getByRole('list', { name: 'Setup progress' }).waitFor();
  await waitForCalls(page, 'app_ready');
  return page;
}

const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const argsOf = async (page: Page, cmd: string) => (await callsOf(page, cmd)).map((c) => c.args);
const panel = (page: Page) => page.locator('.panel');
const primary = (page: Page) => page.locator('.nav .btn.primary');
const back = (page: Page) => page.getByRole('button', { name: 'Back' });

/** Walks with Continue or Back to the step `target`. */
async function toStep(page: Page, target: number) {
  let at = Number(await panel(page).getAttribute('data-step'));
  while (at !== target) {
    const forward = target > at;
    await (forward ? primary(page) : back(page)).click();
    at += forward ? 1 : -1;
    await page.locator(`.panel[data-step="${at}"]`).waitFor();
  }
}

describe('steps', () => {
  it('navigation row, dots and step names on every step; screenshots', { timeout: hangGuard(180_000) }, async () => {
    const page = await openWizard();
    await mkdir(ARTEFACTS, { recursive: true });
    const names = ['Welcome', 'Roblox', 'Appearance', 'Profile', 'Discord', 'Done'];
    await expect(page.locator('.dots li').allTextContents()).resolves.toEqual(names);
    for (let step = 0; step < 6; step += 1) {
      if (step > 0) await primary(page).click();
      await page.locator(`.panel[data-step="${step}"]`).waitFor();
      const current = page.locator('.dots li[aria-current="step"]');
      await expect(current.count()).resolves.toBe(1);
      await expect(textOf(current)).resolves.toBe(names[step]);
      if (step === 5) {
        await expect(page.locator('.nav').count()).resolves.toBe(0);
      } else {
        await expect(back(page).count()).resolves.toBe(step === 0 ? 0 : 1);
        await expect(textOf(primary(page))).resolves.toBe(step === 0 ? 'Get started' : 'Continue');
      }
      await animationsDone(page);
      await page.screenshot({ path: join(ARTEFACTS, `first-run-${step}-${names[step].toLowerCase()}.png`) });
    }
    await expect(textOf(panel(page).locator('.lead'))).resolves.toBe(
      "Corvyn will apply the Balanced profile each time it launches Roblox, then check Roblox's log to confirm what it accepted.",
    );
  });

  it('going forward enters from the right, Back from 3 to 2 from the left', async () => {
    const page = await openWizard();
    // Records where each panel's entry animation starts, however quickly it then runs.
    await page.evaluate(() => {
      const w = window as unknown as { __starts: string[] };
      w.__starts = [];
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (this: Element, frames, options) {
        if (this.classList.contains('panel') && Array.isArray(frames)) w.__starts.push(String(frames[0]?.transform ?? ''));
        return animate.call(this, frames, options);
      };
    });
    const entry = () => page.evaluate(() => (window as unknown as { __starts: string[] }).__starts.at(-1) ?? '');
    await toStep(page, 3);
    await back(page).click();
    await page.locator('.panel[data-step="2"]').waitFor();
    expect(await entry()).toMatch(/translate\(-24px/);
    await animationsDone(page);
    await primary(page).click();
    await page.locator('.panel[data-step="3"]').waitFor();
    expect(await entry()).toMatch(/translate\(24px/);
  });
});

describe('choices', () => {
  it('"Light" changes the theme at once, survives back and forward, and is saved only by the finish', async () => {
    const page = await openWizard();
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    await expect.poll(theme).toBe('dark');
    await toStep(page, 2);
    await page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Light' }).click();
    await expect.poll(theme).toBe('light');
    await page.getByRole('radiogroup', { name: 'Transparency' }).getByRole('radio', { name: 'Solid' }).click();
    await toStep(page, 0);
    await toStep(page, 2);
    await expect(
      page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Light' }).getAttribute('aria-checked'),
    ).resolves.toBe('true');
    expect(await theme()).toBe('light');
    expect(await callsOf(page, 'settings_update')).toEqual([]);
    await toStep(page, 5);
    await page.getByRole('button', { name: 'Open Corvyn' }).click();
    await waitForCalls(page, 'first_run_finish');
    const [{ choices }] = (await argsOf(page, 'first_run_finish')) as { choices: Record<string, unknown> }[];
    expect(Object.keys(choices)).toEqual(['appearance', 'profile', 'richPresence']);
    expect(choices).toEqual({
      appearance: { ...defaultSettings().appearance, theme: 'light', transparency: 'off' },
      profile: 'balanced',
      richPresence: true,
    });
    expect(await callsOf(page, 'settings_update')).toEqual([]);
  });

  it('the presets as a radiogroup of cards reached by Tab; a click chooses', async () => {
    const page = await openWizard();
    await toStep(page, 3);
    const group = page.getByRole('radiogroup', { name: 'Starting profile' });
    const cards = group.getByRole('radio');
    await expect(cards.allTextContents()).resolves.toHaveLength(4);
    await expect(cards.evaluateAll((els) => els.map((e) => e.getAttribute('aria-checked')))).resolves.toEqual([
      'false',
      'true',
      'false',
      'false',
    ]);
    await cards.nth(0).focus();
    for (let i = 1; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      await expect(cards.nth(i).evaluate((e) => e === document.activeElement)).resolves.toBe(true);
    }
    await cards.nth(0).click();
    await expect.poll(() => cards.nth(0).getAttribute('aria-checked')).toBe('true');
    await expect(textOf(cards.nth(0))).resolves.toBe('Competitive Competitive preset. FPS unchanged');
  });

  it('a default profile that is no preset chooses no card, and finishing keeps it', async () => {
    const boot = firstRunBoot();
    boot.profiles.profiles.push({ id: 'mine', name: 'Mine', description: '', builtin: null, flags: {}, fpsCap: null, priority: 'normal', affinity: null });
    boot.profiles.default = 'mine';
    const page = await openWizard(boot);
    await toStep(page, 3);
    const cards = page.getByRole('radiogroup', { name: 'Starting profile' }).getByRole('radio');
    await expect(cards.evaluateAll((els) => els.filter((e) => e.getAttribute('aria-checked') === 'true').length)).resolves.toBe(0);
    await toStep(page, 5);
    await expect(textOf(panel(page).locator('.lead'))).resolves.toContain('apply the Mine profile');
    await page.getByRole('button', { name: 'Open Corvyn' }).click();
    await waitForCalls(page, 'first_run_finish');
    expect(((await argsOf(page, 'first_run_finish'))[0] as { choices: { profile: string } }).choices.profile).toBe('mine');
  });

  it('without a Discord application id the switch is off and disabled, says why, and the choice is false', async () => {
    const page = await openWizard(firstRunBoot({ discordConfigured: false }));
    await toStep(page, 4);
    const toggle = page.getByRole('switch', { name: 'Discord Rich Presence' });
    await expect(toggle.getAttribute('aria-checked')).resolves.toBe('false');
    await expect(toggle.isDisabled()).resolves.toBe(true);
    await page.getByText('This build has no Discord application ID, so Rich Presence is unavailable.').waitFor();
    await toStep(page, 5);
    await page.getByRole('button', { name: 'Open Corvyn' }).click();
    await waitForCalls(page, 'first_run_finish');
    expect(((await argsOf(page, 'first_run_finish'))[0] as { choices: { richPresence: boolean } }).choices.richPresence).toBe(false);
  });

  it('the Discord switch turns the choice off and says so', async () => {
    const page = await openWizard();
    await toStep(page, 4);
    const toggle = page.getByRole('switch', { name: 'Discord Rich Presence' });
    await expect(textOf(toggle.locator('xpath=..'))).resolves.toBe('On');
    await toggle.click();
    await expect.poll(() => textOf(toggle.locator('xpath=..'))).toBe('Off');
    await toStep(page, 5);
    await page.getByRole('button', { name: 'Open Corvyn' }).click();
    await waitForCalls(page, 'first_run_finish');
    expect(((await argsOf(page, 'first_run_finish'))[0] as { choices: { richPresence: boolean } }).choices.richPresence).toBe(false);
  });
});

describe('Roblox step', () => {
  it('one install: its version and source; two: the count of the others', async () => {
    const boot = firstRunBoot();
    const page = await openWizard(boot);
    await toStep(page, 1);
    await expect(textOf(panel(page).locator('.box'))).resolves.toBe(
      'Roblox 0.650.0.6500778 Official install · %LOCALAPPDATA%\\Roblox\\Versions\\version-0123456789abcdef',
    );
    await expect(page.getByText(/other copies were found/).count()).resolves.toBe(0);

    const two = firstRunBoot();
    two.detection.installs.push({ id: 'fishstrap', source: 'fishstrap', version: '0.649.0', location: 'C:\\Fishstrap', registered: false });
    const second = await openWizard(two);
    await toStep(second, 1);
    await second.getByText('1 other copies were found; Corvyn uses the one Roblox registered.').waitFor();
  });

  it('no install: the warning, Get Roblox; Launch Roblox disabled; Open Corvyn swaps in the frame without a reload', async () => {
    const boot = firstRunBoot({ detection: { ...noInstall, storeAppPresent: true } });
    const page = await openWizard(boot);
    await toStep(page, 1);
    await expect(textOf(panel(page).locator('.box'))).resolves.toBe(
      "Roblox isn't installed for this account Only the Microsoft Store edition is installed, and launchers can't use it.",
    );
    await page.getByRole('button', { name: 'Get Roblox' }).click();
    await waitForCalls(page, 'open_url');
    expect(await argsOf(page, 'open_url')).toEqual([{ url: 'https://www.roblox.com/download' }]);
    await toStep(page, 5);
    await expect(page.getByRole('button', { name: 'Launch Roblox' }).isDisabled()).resolves.toBe(true);
    await page.evaluate(() => ((window as unknown as { __same: boolean }).__same = true));
    await page.getByRole('button', { name: 'Open Corvyn' }).click();
    await page.locator('nav[aria-label="Main"]').waitFor();
    await expect(page.getByRole('list', { name: 'Setup progress' }).count()).resolves.toBe(0);
    await expect(page.evaluate(() => (window as unknown as { __same?: boolean }).__same)).resolves.toBe(true);
    expect(await callsOf(page, 'roblox_launch')).toEqual([]);
  });

  it('Detect again replaces the detection and is busy meanwhile', async () => {
    const boot = firstRunBoot({ detection: noInstall });
    const found = firstRunBoot().detection;
    const page = await openWizard(boot, { roblox_detect: { hold: true, ok: found } });
    await toStep(page, 1);
    const button = page.getByRole('button', { name: 'Detect again' });
    await button.click();
    await waitForCalls(page, 'roblox_detect');
    await expect.poll(() => button.getAttribute('aria-busy')).toBe('true');
    await release(page, 'roblox_detect');
    await expect.poll(() => textOf(panel(page).locator('.box .strong'))).toBe('Roblox 0.650.0.6500778');
    await expect(button.getAttribute('aria-busy')).resolves.toBeNull();
  });

  it.each([
    ['saved', { ok: null as unknown }],
    ['refused', { err: { code: 'io', title: "Couldn't save settings", what: 'Disk full.', actions: [] } }],
  ])("It's somewhere else…: the folder is %s, then Roblox is detected again", async (outcome, save) => {
    const boot = firstRunBoot({ detection: noInstall });
    const replies: Record<string, Reply> = {
      'plugin:dialog|open': { ok: '/games/Roblox/Versions' },
      roblox_detect: { ok: noInstall },
    };
    if (outcome === 'refused') replies.settings_update = save as Reply;
    const page = await openWizard(boot, replies);
    await toStep(page, 1);
    await page.getByRole('button', { name: "It's somewhere else…" }).click();
    await waitForCalls(page, 'roblox_detect');
    const [dialog] = await argsOf(page, 'plugin:dialog|open');
    expect(dialog).toEqual({
      options: { directory: true, multiple: false, title: 'Choose the Roblox Versions folder or a version folder' },
    });
    expect(await argsOf(page, 'settings_update')).toEqual([{ patch: { roblox: { installDir: '/games/Roblox/Versions' } } }]);
    const order = (await timeline(page)).filter((t) => /settings_update|roblox_detect/.test(t));
    expect(order).toEqual(['invoke settings_update', 'invoke roblox_detect']);
    await expect(page.getByRole('dialog', { name: 'Something went wrong' }).count()).resolves.toBe(outcome === 'refused' ? 1 : 0);
  });

  it('a folder picked after previewing a look keeps the window on the previewed look', async () => {
    const boot = firstRunBoot({ detection: noInstall });
    const page = await openWizard(boot, {
      'plugin:dialog|open': { ok: '/games/Roblox/Versions' },
      roblox_detect: { ok: noInstall },
    });
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    await toStep(page, 2);
    await page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Light' }).click();
    await expect.poll(theme).toBe('light');
    await toStep(page, 1);
    await page.getByRole('button', { name: "It's somewhere else…" }).click();
    await waitForCalls(page, 'roblox_detect');
    // As the core does after every save: the stored settings, with the saved (dark) look.
    const stored = structuredClone(boot.settings);
    stored.roblox.installDir = '/games/Roblox/Versions';
    await emit(page, 'settings://changed', stored);
    await expect.poll(theme).toBe('light');
    await toStep(page, 2);
    await expect(
      page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Light' }).getAttribute('aria-checked'),
    ).resolves.toBe('true');
    expect(await theme()).toBe('light');
  });

  it("It's somewhere else… chosen nothing: nothing saved or detected", async () => {
    const page = await openWizard(firstRunBoot(), { 'plugin:dialog|open': { ok: null } });
    await toStep(page, 1);
    await page.getByRole('button', { name: "It's somewhere else…" }).click();
    await waitForCalls(page, 'plugin:dialog|open');
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'settings_update')).toEqual([]);
    expect(await callsOf(page, 'roblox_detect')).toEqual([]);
  });
});

describe('finish', () => {
  it('Launch Roblox finishes, shows the frame, then launches with no input', async () => {
    const page = await openWizard();
    await toStep(page, 5);
    await page.getByRole('button', { name: 'Launch Roblox' }).click();
    await waitForCalls(page, 'roblox_launch');
    const order = (await timeline(page)).filter((t) => /first_run_finish|roblox_launch/.test(t));
    expect(order).toEqual(['invoke first_run_finish', 'invoke roblox_launch']);
    expect(await argsOf(page, 'roblox_launch')).toEqual([{ input: null }]);
    await page.locator('nav[aria-label="Main"]').waitFor();
  });

  it('a failed finish shows the problem and leaves both buttons usable; the next try goes through', async () => {
    const problem = { code: 'io', title: "Couldn't save settings", what: 'Disk full.', actions: [] };
    const boot = firstRunBoot();
    const page = await openWizard(boot, {
      first_run_finish: [{ hold: true, err: problem }, { ok: finishedBoot(boot) }],
    });
    await toStep(page, 5);
    const launch = page.getByRole('button', { name: 'Launch Roblox' });
    const open = page.getByRole('button', { name: 'Open Corvyn' });
    await open.click();
    await waitForCalls(page, 'first_run_finish');
    await expect.poll(() => launch.getAttribute('aria-busy')).toBe('true');
    await expect(open.getAttribute('aria-busy')).resolves.toBe('true');
    await release(page, 'first_run_finish');
    const dialog = page.getByRole('dialog', { name: 'Something went wrong' });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    await expect(launch.isEnabled()).resolves.toBe(true);
    await expect(open.isEnabled()).resolves.toBe(true);
    expect(await callsOf(page, 'roblox_launch')).toEqual([]);
    await open.click();
    await page.locator('nav[aria-label="Main"]').waitFor();
  });
});
