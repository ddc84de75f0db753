// The Customize page's Shaders panel against the in-page fake core: the looks and the status from
// shaders_info, the switch, the looks, the sliders, the status badge and failure line, the
// preview, hotkey recording, the Microsoft link, the Studio script and the layout.

import { createHash } from 'node:crypto';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Settings, ShaderParams, ShadersStatus } from '../../src/lib/types';
import { DIST, callsOf, copiedTexts, emit, release, seenToasts, shootWhole, stubClipboard, useBrowser, waitForCalls, watchToasts, type Reply } from '../support/browser';
import { bootstrapPayload, defaultSettings, nowPlaying } from '../support/fixtures';
import { NEUTRAL_PARAMS } from '../../src/pages/customize/shaderLook';
import { hangGuard } from '../support/machine';

const fx = useBrowser(DIST);

const LOOKS = [
  { id: 'vivid', label: 'Vivid' },
  { id: 'cinematic', label: 'Cinematic' },
  { id: 'crisp', label: 'Crisp' },
  { id: 'warm', label: 'Golden hour' },
  { id: 'cool', label: 'Moonlight' },
  { id: 'soft', label: 'Soft glow' },
  { id: 'noir', label: 'Noir' },
];

const NEUTRAL = NEUTRAL_PARAMS;

const CINEMATIC: ShaderParams = {
  exposure: -0.05,
  contrast: 1.15,
  saturation: 0.9,
  vibrance: 0.1,
  temperature: 0.1,
  tint: 0.02,
  sharpen: 0.15,
  vignette: 0.35,
  bloom: 0.15,
  tonemap: 0.7,
};

const PROBLEM = (what: string) => ({ code: 'invalid_input', title: "That input isn't valid", what, why: '', fix: '', details: '', actions: [] });

interface Options {
  shaders?: Partial<Settings['shaders']>;
  replies?: Record<string, Reply | Reply[]>;
  width?: number;
}

async function openShaders(options: Options = {}): Promise<Page> {
  const settings = defaultSettings();
  settings.shaders = { ...settings.shaders, ...options.shaders };
  const { page } = await fx.open(
    {
      bootstrap: bootstrapPayload({ settings }),
      replies: {
        mods_get: { err: PROBLEM('no customisations here') },
        shaders_info: { ok: { status: { state: 'off' }, presets: LOOKS } },
        ...options.replies,
      },
    },
    { width: options.width ?? 1280, height: 900 },
  );
  await page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(page, 'app_ready');
  await watchToasts(page);
  await page.keyboard.press('Control+5');
  await page.getByRole('heading', { name: 'Shaders', exact: true }).waitFor();
  // The cards' customisations are not what these tests are about.
  await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
  await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
  return page;
}

const panel = (page: Page) => page.locator('section.shaders');
const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const argsOf = async (page: Page, cmd: string) => (await callsOf(page, cmd)).map((c) => c.args);
const patches = async (page: Page) => (await argsOf(page, 'settings_update')).map((a) => a.patch);
const lookLabels = (page: Page) => panel(page).locator('.tile .label').allTextContents();
const selectedLooks = (page: Page) => panel(page).locator('.tile.sel .label').allTextContents();
const look = (page: Page, label: string) =>
  panel(page).locator('.tile').filter({ has: page.locator('.label', { hasText: new RegExp(`^${label}$`) }) });
const toggle = (page: Page) => panel(page).getByRole('switch', { name: 'Shaders' });
const badge = (page: Page) => panel(page).locator('.top .badge');
const keyBox = (page: Page) => panel(page).locator('.hotkey kbd');
const slider = (page: Page, name: string) => panel(page).getByRole('slider', { name, exact: true });
const failureLine = (page: Page) => panel(page).locator('.failure');
const setReply = (page: Page, cmd: string, reply: Reply) =>
  page.evaluate(([c, r]) => (window as unknown as { __fake: { setReply(c: string, r: unknown): void } }).__fake.setReply(c as string, r), [cmd, reply] as const);

function settingsWith(shaders: Partial<Settings['shaders']>): Settings {
  const settings = defaultSettings();
  settings.shaders = { ...settings.shaders, ...shaders };
  return settings;
}

describe('opening the panel', { timeout: hangGuard(180_000) }, () => {
  it("offers the core's looks in its order, selects the saved one and takes the status it reports", async () => {
    const page = await openShaders({
      shaders: { enabled: true, preset: 'warm' },
      replies: { shaders_info: [{ ok: { status: { state: 'off' }, presets: [] } }, { ok: { status: { state: 'running' }, presets: LOOKS } }] },
    });
    await expect.poll(() => lookLabels(page)).toEqual(LOOKS.map((l) => l.label));
    expect(await selectedLooks(page)).toEqual(['Golden hour']);
    // Once at start-up and once for the panel.
    expect(await argsOf(page, 'shaders_info')).toHaveLength(2);
    await expect.poll(() => textOf(badge(page))).toBe('On in Roblox');
    expect(await panel(page).locator('.tile').evaluateAll((els) => els.filter((e) => (e as HTMLButtonElement).disabled).length)).toBe(0);
  });

  it('a failing shaders_info offers no looks, keeps the status and shows nothing', async () => {
    const page = await openShaders({
      shaders: { enabled: true },
      replies: { shaders_info: [{ ok: { status: { state: 'running' }, presets: LOOKS } }, { err: PROBLEM('no overlay') }] },
    });
    await waitForCalls(page, 'shaders_info', 2);
    await page.waitForTimeout(200);
    expect(await panel(page).locator('.tile').count()).toBe(0);
    expect(await textOf(badge(page))).toBe('On in Roblox');
    expect(await page.getByRole('dialog').count()).toBe(0);
  });
});

describe('switch, looks and sliders', { timeout: hangGuard(180_000) }, () => {
  it('the switch saves only its own field and follows the reply', async () => {
    const page = await openShaders();
    expect(await toggle(page).getAttribute('aria-checked')).toBe('false');
    await toggle(page).click();
    await expect.poll(() => toggle(page).getAttribute('aria-checked')).toBe('true');
    await toggle(page).click();
    await expect.poll(() => toggle(page).getAttribute('aria-checked')).toBe('false');
    expect(await patches(page)).toEqual([{ shaders: { enabled: true } }, { shaders: { enabled: false } }]);
  });

  it('a refused switch stays where the settings are', async () => {
    const page = await openShaders({ replies: { settings_update: { err: PROBLEM('no settings') } } });
    await toggle(page).click();
    await expect.poll(() => page.getByRole('dialog').count()).toBe(1);
    expect(await toggle(page).getAttribute('aria-checked')).toBe('false');
  });

  it('"Cinematic" while off switches on and selects it; a slider then clears the selection', async () => {
    const page = await openShaders({ shaders: { enabled: false, preset: 'vivid', params: NEUTRAL }, replies: { shaders_preset: { ok: CINEMATIC } } });
    await expect.poll(() => selectedLooks(page)).toEqual(['Vivid']);
    await look(page, 'Cinematic').click();
    await expect.poll(() => selectedLooks(page)).toEqual(['Cinematic']);
    expect(await argsOf(page, 'shaders_preset')).toEqual([{ id: 'cinematic' }]);
    expect(await patches(page)).toEqual([{ shaders: { params: CINEMATIC, preset: 'cinematic', enabled: true } }]);
    expect(await toggle(page).getAttribute('aria-checked')).toBe('true');
    // The sliders show the look's parameters.
    await expect.poll(() => slider(page, 'Contrast').inputValue()).toBe('115');
    expect(await slider(page, 'Brightness').inputValue()).toBe('-5');

    await slider(page, 'Glow').fill('40');
    await expect.poll(() => selectedLooks(page)).toEqual([]);
    expect((await patches(page))[1]).toEqual({ shaders: { params: { ...CINEMATIC, bloom: 0.4 }, preset: null } });
  });

  it('an unknown look shows the problem and saves nothing', async () => {
    const page = await openShaders({ replies: { shaders_preset: { err: PROBLEM("That look doesn't exist.") } } });
    await look(page, 'Noir').click();
    await expect.poll(() => textOf(page.getByRole('dialog'))).toContain("That look doesn't exist.");
    expect(await patches(page)).toEqual([]);
    expect(await selectedLooks(page)).toEqual(['Cinematic']);
  });

  it.each<[string, string, Partial<ShaderParams>, string]>([
    ['Contrast', '150', { contrast: 1.5 }, '150%'],
    ['Warmth', '-35', { temperature: -0.35 }, '-35'],
    ['Saturation', '0', { saturation: 0 }, '0%'],
    ['Brightness', '-100', { exposure: -1 }, '-100'],
    ['Vignette', '100', { vignette: 1 }, '100'],
  ])('%s at %s stores %o with the other nine unchanged', async (name, value, change, shown) => {
    const page = await openShaders();
    await slider(page, name).fill(value);
    await waitForCalls(page, 'settings_update');
    expect(await patches(page)).toEqual([{ shaders: { params: { ...defaultSettings().shaders.params, ...change }, preset: null } }]);
    await expect.poll(() => textOf(slider(page, name).locator('xpath=..').locator('output'))).toBe(shown);
  });

  it('the sliders follow settings changed elsewhere, and go back when a change is refused', async () => {
    const page = await openShaders();
    expect(await slider(page, 'Contrast').inputValue()).toBe('110');
    expect(await slider(page, 'Vignette').inputValue()).toBe('25');
    await emit(page, 'settings://changed', settingsWith({ params: { ...NEUTRAL, contrast: 0.754, vignette: 0.5 } }));
    await expect.poll(() => slider(page, 'Contrast').inputValue()).toBe('75');
    expect(await slider(page, 'Vignette').inputValue()).toBe('50');

    await setReply(page, 'settings_update', { err: PROBLEM('no settings') });
    await slider(page, 'Contrast').fill('140');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(1);
    await expect.poll(() => slider(page, 'Contrast').inputValue()).toBe('75');
    expect(await textOf(slider(page, 'Contrast').locator('xpath=..').locator('output'))).toBe('75%');
  });

  it('two sliders released before the first reply both keep their change', async () => {
    const page = await openShaders();
    await setReply(page, 'settings_update', { hold: true });
    const stored = (params: Record<string, number>) => ({ ok: settingsWith({ params: params as unknown as ShaderParams, preset: null }) });
    await slider(page, 'Contrast').fill('140');
    await waitForCalls(page, 'settings_update');
    await slider(page, 'Vignette').fill('60');
    const first = (await patches(page))[0] as { shaders: { params: Record<string, number> } };
    expect(first.shaders.params).toMatchObject({ contrast: 1.4, vignette: 0.25 });
    await release(page, 'settings_update', stored(first.shaders.params));
    await waitForCalls(page, 'settings_update', 2);
    // The first reply doesn't move the second slider back while its own save is on its way.
    expect(await slider(page, 'Vignette').inputValue()).toBe('60');
    const second = (await patches(page))[1] as { shaders: { params: Record<string, number> } };
    expect(second.shaders.params).toEqual({ ...first.shaders.params, vignette: 0.6 });
    await release(page, 'settings_update', stored(second.shaders.params));
    await expect.poll(() => slider(page, 'Contrast').inputValue()).toBe('140');
    expect(await slider(page, 'Vignette').inputValue()).toBe('60');
  });
});

describe('status badge and failure line', { timeout: hangGuard(180_000) }, () => {
  it('reads the settings, the overlay state, Roblox and the game live', async () => {
    const page = await openShaders();
    const cases: [boolean, ShadersStatus, boolean, boolean, string, string, string | null][] = [
      [false, { state: 'off' }, false, false, 'neutral', 'Off', null],
      [false, { state: 'failed', detail: 'OpenGL: no GLX' }, true, true, 'neutral', 'Off', null],
      [false, { state: 'running' }, true, true, 'neutral', 'Off', null],
      [true, { state: 'off' }, false, false, 'info', 'Waiting for Roblox', null],
      [true, { state: 'waiting' }, true, false, 'info', 'Waiting for a game', null],
      [true, { state: 'waiting' }, true, true, 'info', 'Starting…', null],
      [true, { state: 'off' }, true, true, 'info', 'Starting…', null],
      [true, { state: 'running' }, true, true, 'ok', 'On in Roblox', null],
      [true, { state: 'failed', detail: 'capture: no Composite' }, true, true, 'bad', "Couldn't start", 'capture: no Composite'],
      [true, { state: 'failed', detail: 'OpenGL: version 2.1' }, false, false, 'bad', "Couldn't start", 'OpenGL: version 2.1'],
    ];
    for (const [enabled, status, running, playing, tone, text, detail] of cases) {
      const label = JSON.stringify({ enabled, status, running, playing });
      await emit(page, 'settings://changed', settingsWith({ enabled }));
      await emit(page, 'shaders://status', status);
      await emit(page, 'roblox://running', { running, pids: running ? [42] : [] });
      await emit(page, 'roblox://activity', playing ? nowPlaying() : null);
      await expect.poll(() => textOf(badge(page)), { message: label }).toBe(text);
      expect(await badge(page).getAttribute('class'), label).toContain(`tone-${tone}`);
      expect(await badge(page).locator('.dot').count(), label).toBe(1);
      if (detail === null) expect(await failureLine(page).count(), label).toBe(0);
      else expect(await textOf(failureLine(page)), label).toBe(detail);
    }
  });
});

describe('preview', { timeout: hangGuard(180_000) }, () => {
  it('draws the scene through the filter of the parameters; a vignette layer only above 0', async () => {
    const page = await openShaders();
    const preview = panel(page).locator('.preview');
    const cases: [Partial<ShaderParams>, string, number | null][] = [
      [{}, 'brightness(1) contrast(1) saturate(1)', null],
      [{ temperature: 0.5 }, 'brightness(1) contrast(1) saturate(1) sepia(0.175)', null],
      [{ temperature: -0.5, vignette: 0.4 }, 'brightness(1) contrast(1) saturate(1) hue-rotate(-7deg)', 0.4],
      [{ exposure: 1, contrast: 1.25, saturation: 1.5, vibrance: 0.5, vignette: 1 }, 'brightness(2) contrast(1.25) saturate(1.8)', 1],
      [{ exposure: -1, tint: 1, sharpen: 1, bloom: 1, tonemap: 1 }, 'brightness(0.5) contrast(1) saturate(1)', null],
    ];
    for (const [change, filter, vignette] of cases) {
      const label = JSON.stringify(change);
      await emit(page, 'settings://changed', settingsWith({ params: { ...NEUTRAL, ...change } }));
      await expect.poll(() => preview.evaluate((e) => getComputedStyle(e).filter), { message: label }).toBe(filter);
      const layer = preview.locator('.vignette');
      if (vignette === null) expect(await layer.count(), label).toBe(0);
      else expect(await layer.evaluate((e) => Number(getComputedStyle(e).opacity)), label).toBeCloseTo(vignette, 5);
    }
    // Five blocks standing in a row, hidden from assistive technology.
    const blocks = await preview.locator('.block').evaluateAll((els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        return { h: Math.round(r.height), w: Math.round(r.width), bottom: Math.round(r.bottom) };
      }),
    );
    expect(blocks.map((b) => [b.w, b.h])).toEqual([[34, 58], [34, 88], [34, 42], [34, 70], [34, 30]]);
    expect(new Set(blocks.map((b) => b.bottom)).size).toBe(1);
    const box = await preview.evaluate((e) => e.getBoundingClientRect().bottom);
    expect(Math.round(box - blocks[0].bottom)).toBe(34 + 1);
    expect(await preview.locator('[aria-hidden="true"] .block').count()).toBe(5);
  });
});

describe('hotkey', { timeout: hangGuard(180_000) }, () => {
  const button = (page: Page, name: string) => panel(page).locator('.hotkey').getByRole('button', { name, exact: true });

  it.each<[string, string, string]>([
    ['Control+Shift+KeyK', 'Ctrl+Shift+KeyK', 'Ctrl + Shift + K'],
    ['Control+Digit5', 'Ctrl+Digit5', 'Ctrl + 5'],
    ['Alt+F9', 'Alt+F9', 'Alt + F9'],
    // A page shortcut is recorded, not followed.
    ['Control+Digit1', 'Ctrl+Digit1', 'Ctrl + 1'],
  ])('%s records %s, shown %s', async (keys, text, shown) => {
    const page = await openShaders({ replies: { shortcut_check: { ok: null } } });
    expect(await textOf(keyBox(page))).toBe('None');
    await button(page, 'Set hotkey').click();
    expect(await textOf(keyBox(page))).toBe('Press keys…');
    await page.keyboard.press(keys);
    await expect.poll(() => textOf(keyBox(page))).toBe(shown);
    expect(await argsOf(page, 'shortcut_check')).toEqual([{ shortcut: text }]);
    expect(await patches(page)).toEqual([{ shaders: { hotkey: text } }]);
    expect(await button(page, 'Change').count()).toBe(1);
    expect(await button(page, 'Remove').count()).toBe(1);
    await expect(page.getByRole('heading', { name: 'Make Roblox yours.' }).count()).resolves.toBe(1);
  });

  it('Shift alone keeps recording; Escape ends it and saves nothing; Cancel too', async () => {
    const page = await openShaders({ shaders: { hotkey: 'Ctrl+Alt+KeyS' } });
    expect(await textOf(keyBox(page))).toBe('Ctrl + Alt + S');
    await button(page, 'Change').click();
    await page.keyboard.press('Shift');
    await page.keyboard.press('Control');
    expect(await textOf(keyBox(page))).toBe('Press keys…');
    expect(await button(page, 'Cancel').count()).toBe(1);
    expect(await button(page, 'Remove').count()).toBe(0);
    await page.keyboard.press('Escape');
    await expect.poll(() => textOf(keyBox(page))).toBe('Ctrl + Alt + S');
    await button(page, 'Change').click();
    await button(page, 'Cancel').click();
    expect(await textOf(keyBox(page))).toBe('Ctrl + Alt + S');
    // Not recording: keys do nothing here.
    await page.keyboard.press('Control+Shift+KeyJ');
    await page.waitForTimeout(150);
    expect(await argsOf(page, 'shortcut_check')).toEqual([]);
    expect(await patches(page)).toEqual([]);
  });

  it('"K" alone is refused by the core: the problem shows and the old hotkey stays', async () => {
    const page = await openShaders({
      shaders: { hotkey: 'Ctrl+Shift+KeyK' },
      replies: { shortcut_check: { err: PROBLEM('A hotkey needs Ctrl, Alt, Shift or the Windows key.') } },
    });
    await button(page, 'Change').click();
    await page.keyboard.press('KeyK');
    await expect.poll(() => textOf(page.getByRole('dialog'))).toContain('A hotkey needs Ctrl, Alt, Shift or the Windows key.');
    expect(await argsOf(page, 'shortcut_check')).toEqual([{ shortcut: 'KeyK' }]);
    expect(await patches(page)).toEqual([]);
    expect(await textOf(keyBox(page))).toBe('Ctrl + Shift + K');
  });

  it('Space is recorded rather than pressing the focused button; "Remove" clears the hotkey', async () => {
    const page = await openShaders({ replies: { shortcut_check: { ok: null } } });
    await button(page, 'Set hotkey').focus();
    await page.keyboard.press('Enter');
    expect(await textOf(keyBox(page))).toBe('Press keys…');
    await page.keyboard.press('Alt+Space');
    await expect.poll(() => textOf(keyBox(page))).toBe('Alt + Space');
    await page.waitForTimeout(150);
    expect(await textOf(keyBox(page))).toBe('Alt + Space');
    await button(page, 'Remove').click();
    await expect.poll(() => textOf(keyBox(page))).toBe('None');
    expect(await patches(page)).toEqual([{ shaders: { hotkey: 'Alt+Space' } }, { shaders: { hotkey: null } }]);
    expect(await button(page, 'Set hotkey').count()).toBe(1);
  });
});

describe('links and the Studio script', { timeout: hangGuard(180_000) }, () => {
  it('"Report a mistake to Microsoft" opens Microsoft\'s page; a failure shows nothing', async () => {
    const page = await openShaders({ replies: { open_url: { err: PROBLEM('no browser') } } });
    await panel(page).getByRole('button', { name: 'Report a mistake to Microsoft' }).click();
    await waitForCalls(page, 'open_url');
    expect(await argsOf(page, 'open_url')).toEqual([{ url: 'https://www.microsoft.com/en-us/wdsi/filesubmission' }]);
    await page.waitForTimeout(150);
    expect(await page.getByRole('dialog').count()).toBe(0);
  });

  it.each([
    ['accepts', ['ok: Studio script copied. Paste it into a LocalScript in StarterPlayerScripts.']],
    ['refuses', []],
  ])('"Copy Studio script" when the clipboard %s', async (outcome, toasts) => {
    const page = await openShaders();
    await stubClipboard(page, outcome === 'refuses');
    const copy = panel(page).getByRole('button', { name: 'Copy Studio script' });
    expect(await copy.isVisible()).toBe(false);
    await panel(page).getByText('Making your own game? Copy these looks as a Studio script').click();
    await copy.click();
    await expect.poll(async () => (await copiedTexts(page)).length).toBe(1);
    const [text] = await copiedTexts(page);
    expect(text.length).toBe(2348);
    expect(createHash('sha256').update(text).digest('hex')).toBe('8cb764bef120f31b27a8a24262f38031d89beec27c3e5c767560702eea9e6f90');
    expect(text.split('\n').filter((l) => l.includes('= { Saturation')).length).toBe(9);
    await page.waitForTimeout(200);
    expect(await seenToasts(page)).toEqual(toasts);
  });
});

describe('layout', { timeout: hangGuard(180_000) }, () => {
  it('preview beside two slider columns at 1280 px, one slider column at 1200 px, all stacked at 1060 px', async () => {
    const cases: [number, number, number][] = [
      [1280, 2, 2],
      [1200, 2, 1],
      [1060, 1, 1],
    ];
    for (const [width, bodyColumns, sliderColumns] of cases) {
      const page = await openShaders({ width, shaders: { enabled: true, hotkey: 'Ctrl+Shift+KeyK' } });
      await expect.poll(() => lookLabels(page)).toHaveLength(7);
      const lefts = (selector: string) =>
        panel(page).locator(selector).evaluateAll((els) => new Set(els.map((e) => Math.round(e.getBoundingClientRect().left))).size);
      expect(await lefts('.body > *'), `${width}`).toBe(bodyColumns);
      expect(await lefts('.sliders > .cell'), `${width}`).toBe(sliderColumns);
      // Nothing in the panel runs past its edge.
      const overflow = await panel(page).evaluate((e) => e.scrollWidth - e.clientWidth);
      expect(overflow, `${width}`).toBe(0);
      if (width === 1280) {
        await emit(page, 'shaders://status', { state: 'running' });
        await expect.poll(() => textOf(badge(page))).toBe('On in Roblox');
        await shoot(page, 'shaders-1280');
      }
      if (width === 1060) await shoot(page, 'shaders-1060');
    }
  });
});

// The window grows to the page's whole height, so the panel is drawn in one piece.
const shoot = (page: Page, name: string) => shootWhole(page, `customize-${name}.png`, panel(page));
