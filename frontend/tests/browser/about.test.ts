// The About page against the in-page fake core: the version line and every link.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ARTEFACTS, DIST, callsOf, useBrowser, waitForCalls } from '../support/browser';
import { bootstrapPayload } from '../support/fixtures';

const fx = useBrowser(DIST);

async function openAbout(portable: boolean): Promise<Page> {
  const { page } = await fx.open({
    bootstrap: bootstrapPayload({ portable }),
    replies: { perf_watch: { ok: null }, roblox_latest: { ok: null } },
  });
  await page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(page, 'app_ready');
  await page.keyboard.press('Control+8');
  await page.locator('.page[data-page="about"]').waitFor();
  return page;
}

describe('About', () => {
  it.each([
    [true, 'Version 0.3.8 · portable'],
    [false, 'Version 0.3.8'],
  ])('portable %s: "%s"', async (portable, line) => {
    const page = await openAbout(portable);
    await expect(page.locator('.version').textContent()).resolves.toBe(line);
    await expect(page.getByRole('heading', { level: 1 }).textContent()).resolves.toBe('Corvyn');
    await expect(page.getByRole('img', { name: 'Corvyn logo' }).count()).resolves.toBe(1);
  });

  it('every credit row, Website and Contact open an https page on an allowed site; no link is plain text', async () => {
    const page = await openAbout(false);
    const credits = page.locator('.credits button');
    await expect(credits.count()).resolves.toBe(5);
    const names = await credits.locator('.credit-name').allTextContents();
    expect(names).toEqual(['GTK and WebKitGTK', 'Svelte', 'Geist and Geist Mono', 'Lucide', 'C++ libraries']);
    for (let i = 0; i < 5; i += 1) await credits.nth(i).click();
    await page.getByRole('button', { name: 'Website' }).click();
    await page.getByRole('button', { name: 'Contact' }).click();
    await waitForCalls(page, 'open_url', 7);
    const urls = (await callsOf(page, 'open_url')).map((c) => new URL(String(c.args.url)));
    expect(urls.map((u) => u.protocol)).toEqual(Array(7).fill('https:'));
    expect(urls.slice(0, 5).map((u) => u.host)).toEqual(Array(5).fill('github.com'));
    expect(new Set(urls.map((u) => u.href)).size).toBe(7);
    expect(urls.slice(5).map((u) => u.host)).toEqual(['corvyn.app', 'corvyn.app']);
    await expect(page.locator('a[href]').count()).resolves.toBe(0);
    await expect(page.locator('main').textContent()).resolves.not.toMatch(/https?:\/\//);
    await mkdir(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, 'about.png'), fullPage: true });
  });
});
