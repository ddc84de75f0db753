// The Shaders panel on the real core through corvyn-testhost: the looks the core lists, and the
// switch, a look, a slider and the hotkey each written into settings.json.

import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ARTEFACTS } from '../support/browser';
import { endRealCoreSession, openRealCorePage, realCoreSuite, type RealCoreSession } from '../support/real-core-page';
import { findTestHost, startRealCore, type RealCore } from '../support/testhost';
import { hangGuard } from '../support/machine';

const SETTINGS = { schema: 1, firstRunComplete: true };

const host = findTestHost();
const skipped = process.env.CORVYN_SKIP_REAL_CORE === '1';

const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const panel = (page: Page) => page.locator('section.shaders');
const look = (page: Page, label: string) =>
  panel(page).locator('.tile').filter({ has: page.locator('.label', { hasText: new RegExp(`^${label}$`) }) });
const sliderValues = (page: Page) =>
  panel(page).getByRole('slider').evaluateAll((els) => els.map((e) => Number((e as HTMLInputElement).value)));
const stored = async (core: RealCore) =>
  JSON.parse(await readFile(join(core.roaming, 'Corvyn', 'settings.json'), 'utf8')).shaders as {
    enabled: boolean;
    preset: string | null;
    params: Record<string, number>;
    hotkey: string | null;
  };

describe.skipIf(skipped)('the Shaders panel on the real core', { timeout: hangGuard(240_000) }, () => {
  const suite = realCoreSuite<RealCoreSession>(host, endRealCoreSession);

  async function openShaders(): Promise<RealCoreSession> {
    const browser = suite.browser;
    if (!browser || 'missing' in host) throw new Error('no browser or no test host');
    const core = await startRealCore(host.path, SETTINGS);
    const session = (suite.session = await openRealCorePage(browser, core));
    await session.page.setViewportSize({ width: 1280, height: 900 });
    await session.page.keyboard.press('Control+5');
    await look(session.page, 'Vivid').waitFor();
    return session;
  }

  it('the switch and a look change settings.json; a slider clears the look', async () => {
    const { core, page } = await openShaders();
    expect(await panel(page).locator('.tile .label').allTextContents()).toEqual([
      'Vivid', 'Cinematic', 'Crisp', 'Golden hour', 'Moonlight', 'Soft glow', 'Noir',
    ]);
    const toggle = panel(page).getByRole('switch', { name: 'Shaders' });
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    await expect(textOf(panel(page).locator('.top .badge'))).resolves.toBe('Off');
    const before = await sliderValues(page);

    await toggle.click();
    await expect.poll(async () => (await stored(core)).enabled).toBe(true);
    await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('true');
    // No Roblox in the test host's process list.
    await expect.poll(() => textOf(panel(page).locator('.top .badge'))).toBe('Waiting for Roblox');
    await toggle.click();
    await expect.poll(async () => (await stored(core)).enabled).toBe(false);

    // A look also switches the overlay on.
    await look(page, 'Noir').click();
    await expect.poll(async () => (await stored(core)).preset).toBe('noir');
    const noir = await stored(core);
    expect(noir.enabled).toBe(true);
    await expect.poll(() => panel(page).locator('.tile.sel .label').allTextContents()).toEqual(['Noir']);
    // The sliders show the look's stored parameters.
    const order = ['exposure', 'contrast', 'saturation', 'vibrance', 'temperature', 'tint', 'sharpen', 'bloom', 'tonemap', 'vignette'];
    await expect.poll(() => sliderValues(page)).toEqual(order.map((key) => Math.round(noir.params[key] * 100)));
    expect(await sliderValues(page)).not.toEqual(before);

    await panel(page).getByRole('slider', { name: 'Contrast', exact: true }).fill('150');
    await expect.poll(async () => (await stored(core)).preset).toBeNull();
    expect((await stored(core)).params).toEqual({ ...noir.params, contrast: 1.5 });
    await expect.poll(() => panel(page).locator('.tile.sel').count()).toBe(0);

    await mkdir(ARTEFACTS, { recursive: true });
    await panel(page).scrollIntoViewIfNeeded();
    await page.mouse.move(0, 0);
    await panel(page).screenshot({ path: join(ARTEFACTS, 'customize-shaders-real-core.png'), animations: 'disabled' });
  });

  it("a recorded hotkey is checked by the core and stored; one it refuses isn't", async () => {
    const { core, page } = await openShaders();
    const keys = panel(page).locator('.hotkey kbd');
    await panel(page).getByRole('button', { name: 'Set hotkey' }).click();
    await page.keyboard.press('Control+Shift+KeyK');
    await expect.poll(async () => (await stored(core)).hotkey).toBe('Ctrl+Shift+KeyK');
    await expect.poll(() => textOf(keys)).toBe('Ctrl + Shift + K');

    await panel(page).getByRole('button', { name: 'Change' }).click();
    await page.keyboard.press('KeyK');
    await expect.poll(() => textOf(page.getByRole('dialog'))).toContain('Hold Ctrl, Alt or Shift and press a key.');
    expect((await stored(core)).hotkey).toBe('Ctrl+Shift+KeyK');
    await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
    expect(await textOf(keys)).toBe('Ctrl + Shift + K');
  });
});
