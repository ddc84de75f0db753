// Appearance: what the document root carries, what the window is asked, and the background.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Appearance } from '../../src/lib/types';
import { HARNESS, callsOf, release, useBrowser, waitForCalls, type FakeCoreConfig } from '../support/browser';
import { PIXEL_PNG, bootstrapPayload, defaultSettings } from '../support/fixtures';
import { inPage } from '../support/harness';

const fx = useBrowser(HARNESS);

const base = (): Appearance => defaultSettings().appearance;

async function open(config: FakeCoreConfig = {}): Promise<Page> {
  return (await fx.open(config)).page;
}

function apply(page: Page, appearance: Partial<Appearance>): Promise<void> {
  return inPage(page, (h, a) => h.applyAppearance(a), { ...base(), ...appearance });
}

function root(page: Page) {
  return page.evaluate(() => {
    const el = document.documentElement;
    return {
      theme: el.dataset.theme,
      motion: el.dataset.motion,
      density: el.dataset.density,
      transparency: el.dataset.transparency,
      customBg: el.dataset.customBg,
      dim: el.style.getPropertyValue('--bg-dim'),
      blur: el.style.getPropertyValue('--bg-blur'),
      picture: el.style.getPropertyValue('--custom-bg'),
    };
  });
}

const args = async (page: Page, cmd: string) => (await callsOf(page, cmd)).map((c) => c.args);

describe('document and window', () => {
  it('writes the attributes and properties and asks the window for theme, material and zoom', async () => {
    const page = await open();
    await apply(page, { density: 'compact', backgroundDim: 0, backgroundBlur: 40, scale: 90 });
    expect(await root(page)).toEqual({
      theme: 'dark',
      motion: 'full',
      density: 'compact',
      transparency: 'full',
      customBg: 'off',
      dim: '0',
      blur: '40px',
      picture: '',
    });
    expect(await args(page, 'plugin:window|set_theme')).toEqual([{ label: 'main', value: 'dark' }]);
    expect(await args(page, 'plugin:window|set_effects')).toEqual([
      { label: 'main', value: { effects: ['mica'], state: 'active' } },
    ]);
    expect(await args(page, 'plugin:webview|set_webview_zoom')).toEqual([{ label: 'main', value: 0.9 }]);
    // No picture is named, so none is fetched.
    expect(await callsOf(page, 'appearance_background_data')).toEqual([]);
  });

  it('writes the dimming as a fraction', async () => {
    const page = await open();
    await apply(page, { backgroundDim: 55, backgroundBlur: 12, scale: 125 });
    const state = await root(page);
    expect([state.dim, state.blur]).toEqual(['0.55', '12px']);
    expect(await args(page, 'plugin:webview|set_webview_zoom')).toEqual([{ label: 'main', value: 1.25 }]);
  });

  it.each(['reduced', 'off'] as const)('transparency %s clears the material', async (transparency) => {
    const page = await open();
    await apply(page, { transparency });
    expect(await args(page, 'plugin:window|set_effects')).toEqual([{ label: 'main', value: null }]);
    expect((await root(page)).transparency).toBe(transparency);
  });

  it('theme "system" lets the window follow the system and follows it on the document while open', async () => {
    const page = await open();
    await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'reduce' });
    await apply(page, { theme: 'system', motion: 'system' });
    expect(await root(page)).toMatchObject({ theme: 'dark', motion: 'reduced' });
    expect(await args(page, 'plugin:window|set_theme')).toContainEqual({ label: 'main', value: null });
    await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'no-preference' });
    await expect.poll(async () => (await root(page)).theme).toBe('light');
    await expect.poll(async () => (await root(page)).motion).toBe('full');
    await expect.poll(async () => (await callsOf(page, 'plugin:window|set_theme')).length).toBeGreaterThan(1);
    expect((await args(page, 'plugin:window|set_theme')).every((a) => a.value === null)).toBe(true);
  });

  it('an explicit theme stays whatever the system prefers', async () => {
    const page = await open();
    await page.emulateMedia({ colorScheme: 'dark' });
    await apply(page, { theme: 'light', motion: 'off' });
    expect(await root(page)).toMatchObject({ theme: 'light', motion: 'off' });
    const themes = await args(page, 'plugin:window|set_theme');
    expect(themes.length).toBeGreaterThan(0);
    expect(themes.every((a) => a.value === 'light')).toBe(true);
  });

  it('a refused window theme leaves the material alone; the zoom is still set', async () => {
    const page = await open({ replies: { 'plugin:window|set_theme': { err: 'Command plugin:window|set_theme not allowed by ACL' } } });
    await apply(page, { theme: 'dark' });
    expect(await callsOf(page, 'plugin:window|set_effects')).toEqual([]);
    expect(await callsOf(page, 'plugin:webview|set_webview_zoom')).toHaveLength(1);
    expect((await root(page)).theme).toBe('dark');
  });

  it('only the newest application changes the window: an older one finishing late changes nothing', async () => {
    const page = await open({
      replies: { 'plugin:window|set_theme': [{ hold: true, ok: null }, { ok: null }] },
    });
    await inPage(page, (h, a) => {
      void h.applyAppearance({ ...a, theme: 'dark', transparency: 'full', scale: 150 });
    }, base());
    await waitForCalls(page, 'plugin:window|set_theme');
    const second = inPage(page, (h, a) => h.applyAppearance({ ...a, theme: 'light', transparency: 'off', scale: 110 }), base());
    expect((await root(page)).theme).toBe('light');
    await release(page, 'plugin:window|set_theme');
    await second;
    expect(await args(page, 'plugin:window|set_theme')).toEqual([
      { label: 'main', value: 'dark' },
      { label: 'main', value: 'light' },
    ]);
    expect(await args(page, 'plugin:window|set_effects')).toEqual([{ label: 'main', value: null }]);
    expect(await args(page, 'plugin:webview|set_webview_zoom')).toEqual([{ label: 'main', value: 1.1 }]);
  });
});

describe('background picture', () => {
  it('fetches the picture once for the same name, and again after the cache is reset', async () => {
    const page = await open({ replies: { appearance_background_data: { ok: PIXEL_PNG } } });
    await apply(page, { background: 'background.jpg' });
    await apply(page, { background: 'background.jpg', backgroundDim: 30 });
    expect(await callsOf(page, 'appearance_background_data')).toHaveLength(1);
    const state = await root(page);
    expect(state.customBg).toBe('on');
    expect(state.picture).toBe(`url("${PIXEL_PNG}")`);
    // Resetting shows a replaced picture at once, whichever of the change and the reply came first.
    await inPage(page, (h) => h.resetBackgroundCache());
    await waitForCalls(page, 'appearance_background_data', 2);
    await apply(page, { background: 'background.jpg' });
    expect(await callsOf(page, 'appearance_background_data')).toHaveLength(2);
  });

  it('clearing the background removes the picture', async () => {
    const page = await open({ replies: { appearance_background_data: { ok: PIXEL_PNG } } });
    await apply(page, { background: 'background.jpg' });
    expect(await root(page)).toMatchObject({ customBg: 'on', picture: `url("${PIXEL_PNG}")` });
    await apply(page, { background: null });
    expect(await root(page)).toMatchObject({ customBg: 'off', picture: '' });
  });

  it.each([
    ['a failed fetch', { err: 'gone' }],
    ['no picture', { ok: null }],
    ['a non-image data address', { ok: 'data:text/html;base64,PGI+' }],
    ['a quote that would end the url()', { ok: 'data:image/png;base64,AAAA")' }],
    ['a backslash', { ok: 'data:image/png;base64,AA\\AA' }],
    ['a line break', { ok: 'data:image/png;base64,AA\nAA' }],
    ['a web address', { ok: 'https://evil.example/a.png' }],
  ])('shows no picture for %s', async (_label, reply) => {
    const page = await open({ replies: { appearance_background_data: reply } });
    await apply(page, { background: 'background.jpg' });
    expect(await root(page)).toMatchObject({ customBg: 'off', picture: '' });
  });

  it('a picture that arrives after a newer application is not shown', async () => {
    const page = await open({ replies: { appearance_background_data: { hold: true, ok: PIXEL_PNG } } });
    await inPage(page, (h, a) => {
      Object.assign(window, { __first: h.applyAppearance({ ...a, background: 'background.jpg' }) });
    }, base());
    await waitForCalls(page, 'appearance_background_data');
    await apply(page, { background: null });
    await release(page, 'appearance_background_data');
    // The older application has had its reply and finished.
    await page.evaluate(() => (window as unknown as { __first: Promise<void> }).__first);
    expect(await root(page)).toMatchObject({ customBg: 'off', picture: '' });
  });

  it('a newer application of the same name shares the fetch and shows the picture', async () => {
    const page = await open({ replies: { appearance_background_data: { hold: true, ok: PIXEL_PNG } } });
    await inPage(page, (h, a) => {
      void h.applyAppearance({ ...a, background: 'background.jpg' });
    }, base());
    await waitForCalls(page, 'appearance_background_data');
    const second = apply(page, { background: 'background.jpg', density: 'compact' });
    await release(page, 'appearance_background_data');
    await second;
    expect(await callsOf(page, 'appearance_background_data')).toHaveLength(1);
    expect((await root(page)).customBg).toBe('on');
  });
});

describe('platform words', () => {
  it('are the Windows words by default and name Linux on Linux', async () => {
    const page = await open();
    expect(await inPage(page, (h) => ({ ...h.platformWords }))).toEqual({
      platform: 'windows',
      osName: 'Windows',
      deviceWord: 'PC',
      trayWord: 'tray',
      modifierPrefix: 'Ctrl+',
    });
    expect(await page.evaluate(() => document.documentElement.dataset.platform)).toBe('windows');
    const payload = bootstrapPayload();
    payload.system.platform = 'linux';
    await inPage(page, (h, p) => h.store.applyBoot(p), payload);
    expect(await inPage(page, (h) => ({ ...h.platformWords }))).toEqual({
      platform: 'linux',
      osName: 'Linux',
      deviceWord: 'PC',
      trayWord: 'tray',
      modifierPrefix: 'Ctrl+',
    });
    expect(await page.evaluate(() => document.documentElement.dataset.platform)).toBe('linux');
  });
});
