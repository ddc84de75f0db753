// The Customize page against the in-page fake core: loading, the outcome toasts and the last-apply
// report, every card's commands, the wheel preview, the font preview registration, the busy
// sections, the page pictures, the accessible names and the screenshots.

import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Bootstrap, ModsConfig, ModsState, Settings } from '../../src/lib/types';
import { DIST, FRONTEND, animationsDone, callsOf, release, seenToasts, shootWhole, useBrowser, waitForCalls, watchToasts, type Reply } from '../support/browser';
import { bootstrapPayload, defaultSettings, modsState, PIXEL_PNG, type StatePatch } from '../support/fixtures';
import { hangGuard } from '../support/machine';

const fx = useBrowser(DIST);
const BUILTIN = join(FRONTEND, '../src/mods/builtin');

const PRESET_CURSOR: ModsConfig['cursor'] = { source: { kind: 'preset', id: 'dot' }, scale: 120, color: '#ff6b6b', shiftLock: true };
const FILE_CURSOR: ModsConfig['cursor'] = { source: { kind: 'file', name: 'aim.png' }, scale: 90, color: null, shiftLock: true };
const look = { dim: 30, dividers: true };

interface Options {
  mods?: Reply | Reply[];
  replies?: Record<string, Reply | Reply[]>;
  boot?: Partial<Bootstrap>;
  settings?: Partial<Settings['appearance']>;
  width?: number;
}

async function openCustomize(options: Options = {}): Promise<Page> {
  const settings = defaultSettings();
  settings.appearance = { ...settings.appearance, ...options.settings };
  const { page } = await fx.open(
    {
      bootstrap: bootstrapPayload({ settings, ...options.boot }),
      replies: { mods_get: options.mods ?? { ok: modsState() }, ...options.replies },
    },
    { width: options.width, height: 900 },
  );
  await page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(page, 'app_ready');
  await watchToasts(page);
  await page.keyboard.press('Control+5');
  await page.getByRole('heading', { name: 'Make Roblox yours.' }).waitFor();
  await waitForCalls(page, 'mods_get');
  return page;
}

const argsOf = async (page: Page, cmd: string) => (await callsOf(page, cmd)).map((c) => c.args);
const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const card = (page: Page, title: string) =>
  page.locator('section.card').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const tiles = (page: Page, title: string) => card(page, title).locator('.tile');
const tileLabels = (page: Page, title: string) => tiles(page, title).locator('.label').allTextContents();
const tile = (page: Page, title: string, label: string) =>
  tiles(page, title).filter({ has: page.locator('.label', { hasText: new RegExp(`^${label.replace(/[.*+?()[\]]/g, '\\$&')}$`) }) });
const selectedTiles = (page: Page, title: string) => tiles(page, title).locator('xpath=self::*[contains(@class,"sel")]').locator('.label').allTextContents();
const disabledTiles = (page: Page, title: string) => tiles(page, title).evaluateAll((els) => els.filter((e) => (e as HTMLButtonElement).disabled).length);
const checkedIn = (page: Page, group: string) =>
  page.getByRole('radiogroup', { name: group }).locator('[aria-checked="true"]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));

/** The toast and report lines from a reply of mods_clear "cursor", sent by the cursor's "Roblox" tile. */
async function replyWith(page: Page, reply: ModsState) {
  const before = (await callsOf(page, 'mods_clear')).length;
  await page.evaluate((r) => (window as unknown as { __fake: { setReply(c: string, r: unknown): void } }).__fake.setReply('mods_clear', { ok: r }), reply);
  await tile(page, 'Cursor', 'Roblox').click();
  await waitForCalls(page, 'mods_clear', before + 1);
}

describe('loading and layout', { timeout: hangGuard(180_000) }, () => {
  it('sends one mods_get; the cards come in order, two columns at 1280 px and one at 1060 px', async () => {
    const page = await openCustomize({ width: 1280 });
    await expect.poll(() => tileLabels(page, 'Cursor')).toEqual(['Roblox', 'Corvyn dot', 'Crosshair', 'Ring', 'Plus', 'Arrow', 'Your image…']);
    await page.waitForTimeout(200);
    expect((await callsOf(page, 'mods_get')).length).toBe(1);
    const titles = await page.locator('.customize .grid section.card h3').allTextContents();
    expect(titles).toEqual(['Cursor', 'Emote wheel', 'Font', 'Sky', 'Death sound', 'Corvyn background', 'Custom files']);
    const lefts = async (p: Page) => new Set(await p.locator('.customize .grid > section.card').evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().left))));
    expect((await lefts(page)).size).toBe(2);
    await shoot(page, 'wide-1280');

    const narrow = await openCustomize({ width: 1060 });
    await expect.poll(() => tileLabels(narrow, 'Cursor')).toContain('Corvyn dot');
    expect((await lefts(narrow)).size).toBe(1);
    await shoot(narrow, 'narrow-1060');
  });

  it('a failing mods_get shows the problem and a page without state; the next reply fills it', async () => {
    const page = await openCustomize({
      mods: { err: { code: 'io', title: 'Customisations unreadable', what: 'Corvyn couldn’t read them.', why: '', fix: '', details: '', actions: [] } },
    });
    const dialog = page.getByRole('dialog');
    await expect(textOf(dialog)).resolves.toContain('Customisations unreadable');
    await dialog.getByRole('button', { name: 'Close' }).click();
    expect(await tileLabels(page, 'Cursor')).toEqual(['Roblox', 'Your image…']);
    expect(await tileLabels(page, 'Emote wheel')).toEqual(['Roblox', 'Your image…']);
    expect(await tileLabels(page, 'Sky')).toEqual(['Roblox', '360° picture…', 'Six pictures…']);
    await expect(page.getByRole('button', { name: 'Reset' }).count()).resolves.toBe(0);
    await expect(textOf(card(page, 'Font').locator('.choice-name'))).resolves.toBe("Roblox's own fonts");
    await expect(textOf(card(page, 'Death sound').locator('.choice-name'))).resolves.toBe("Roblox's default");
    expect(await checkedIn(page, 'Highlight colour')).toEqual(["Roblox's white"]);
    await expect(page.locator('.customize .grid').getByRole('slider').count()).resolves.toBe(0);
    await expect(textOf(card(page, 'Custom files').locator('p.muted'))).resolves.toMatch(/ 0 file\(s\) there now\.$/);

    await replyWith(page, modsState({ config: { cursor: PRESET_CURSOR } }));
    await expect.poll(() => tileLabels(page, 'Cursor')).toContain('Corvyn dot');
    expect(await selectedTiles(page, 'Cursor')).toEqual(['Corvyn dot']);
    await expect(card(page, 'Cursor').getByRole('button', { name: 'Reset' }).count()).resolves.toBe(1);
  });

  it('shows the running badge and the no-install note; "Show the files" needs an install', async () => {
    const running = await openCustomize({ mods: { ok: modsState({ robloxRunning: true }) } });
    await expect(textOf(running.locator('.head .badge'))).resolves.toBe('Roblox is running · changes apply next launch');
    await expect(running.getByText('Install Roblox first; customisations are applied to its files.').count()).resolves.toBe(0);
    await expect(running.getByRole('button', { name: 'Show the files' }).count()).resolves.toBe(5);

    const bare = await openCustomize({
      boot: { detection: { installs: [], preferred: null, protocol: null, storeAppPresent: false, overrideProblem: null } },
    });
    await expect(bare.getByText('Install Roblox first; customisations are applied to its files.').isVisible()).resolves.toBe(true);
    await expect(bare.locator('.head .badge').count()).resolves.toBe(0);
    await expect(bare.getByRole('button', { name: 'Show the files' }).count()).resolves.toBe(0);
  });
});

describe('outcome toasts and the last-apply report', { timeout: hangGuard(180_000) }, () => {
  it('shows one toast per reply, chosen from the report', async () => {
    const page = await openCustomize();
    const cases: [StatePatch, string][] = [
      [{ appliedNow: true, lastReport: { missing: ['a', 'b'], skippedForeign: ['c'] } }, "warn: 2 file(s) aren't in this Roblox version, so they were skipped."],
      [{ appliedNow: true, lastReport: { skippedForeign: ['c'], cleaned: ['d'] } }, 'warn: 1 file(s) were changed by another program, so Corvyn left them alone.'],
      [{ appliedNow: true, lastReport: { cleaned: ['d', 'e'] } }, "ok: Applied to Roblox. 2 file(s) another program had changed are Roblox's own again."],
      [{ appliedNow: true, lastReport: { written: 3 } }, 'ok: Applied to Roblox.'],
      [{ robloxRunning: true, lastReport: null }, 'ok: Saved. Applies next time Roblox starts.'],
      [{ robloxRunning: false, lastReport: { cleaned: ['d'] } }, "ok: Saved. 1 file(s) another program had changed are Roblox's own again."],
      [{}, 'ok: Saved.'],
    ];
    const expected: string[] = [];
    for (const [patch, toast] of cases) {
      await replyWith(page, modsState(patch));
      expected.push(toast);
      await expect.poll(() => seenToasts(page)).toEqual(expected);
    }
  });

  it('"Last apply" lists missing files and errors as text, and shows nothing else', async () => {
    const page = await openCustomize({
      mods: { ok: modsState({ lastReport: { cleaned: ['x'], skippedForeign: ['y'], written: 4, restored: 1 } }) },
    });
    await expect.poll(() => tileLabels(page, 'Cursor')).toContain('Corvyn dot');
    await expect(page.getByRole('heading', { name: 'Last apply' }).count()).resolves.toBe(0);

    await replyWith(page, modsState({ lastReport: { missing: ['content\\sounds\\oof.ogg'], errors: ['<b>disk</b> is full'] } }));
    const report = page.locator('section.report');
    await report.getByRole('heading', { name: 'Last apply', level: 3 }).waitFor();
    const lines = await report.locator('.line').evaluateAll((els) =>
      els.map((e) => ({ text: e.textContent, tone: e.className.match(/tone-\w+/)?.[0], mono: e.querySelector('.mono')?.textContent ?? null, bold: e.querySelector('b') !== null })),
    );
    expect(lines).toEqual([
      { text: 'Not in this Roblox version: content\\sounds\\oof.ogg', tone: 'tone-warn', mono: 'content\\sounds\\oof.ogg', bold: false },
      { text: '<b>disk</b> is full', tone: 'tone-bad', mono: null, bold: false },
    ]);

    await replyWith(page, modsState({ lastReport: { cleaned: ['x'] } }));
    await expect.poll(() => report.count()).toBe(0);
  });
});

describe('cursor card', { timeout: hangGuard(180_000) }, () => {
  it('a picture chosen with the slider at 140 is sent at 100; a preset with the slider and the saved colour', async () => {
    const page = await openCustomize({
      mods: { ok: modsState({ config: { cursor: PRESET_CURSOR } }) },
      replies: { 'plugin:dialog|open': { ok: 'C:\\pics\\aim.png' }, mods_set_cursor: { ok: modsState({ config: { cursor: PRESET_CURSOR } }) } },
    });
    const size = page.getByRole('slider', { name: 'Cursor size' });
    await expect.poll(() => size.inputValue()).toBe('120');
    expect(await size.evaluate((e: HTMLInputElement) => [e.min, e.max, e.step])).toEqual(['30', '150', '5']);
    await tile(page, 'Cursor', 'Crosshair').click();
    await waitForCalls(page, 'mods_set_cursor', 1);
    await size.fill('140');
    await waitForCalls(page, 'mods_set_cursor', 2);
    await tile(page, 'Cursor', 'Your image…').click();
    await waitForCalls(page, 'mods_set_cursor', 3);
    expect(await argsOf(page, 'mods_set_cursor')).toEqual([
      { preset: 'crosshair', path: null, scale: 120, color: '#ff6b6b', reuse: null, shiftLock: null },
      { preset: null, path: null, scale: 140, color: '#ff6b6b', reuse: true, shiftLock: null },
      { preset: null, path: 'C:\\pics\\aim.png', scale: 100, color: null, reuse: null, shiftLock: null },
    ]);
    expect((await argsOf(page, 'plugin:dialog|open')).at(-1)).toEqual({
      options: { multiple: false, filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] },
    });
    // A fresh page without a cursor sends the slider's first value.
    const fresh = await openCustomize({ replies: { mods_set_cursor: { ok: modsState() } } });
    await tile(fresh, 'Cursor', 'Ring').click();
    await waitForCalls(fresh, 'mods_set_cursor');
    expect(await argsOf(fresh, 'mods_set_cursor')).toEqual([{ preset: 'ring', path: null, scale: 100, color: null, reuse: null, shiftLock: null }]);
  });

  it('Shift Lock and Colour send reuse; "Colour" shows only for a preset', async () => {
    const page = await openCustomize({
      mods: { ok: modsState({ config: { cursor: PRESET_CURSOR } }) },
      replies: { mods_set_cursor: { ok: modsState({ config: { cursor: PRESET_CURSOR } }) } },
    });
    await page.getByRole('switch', { name: 'Use the cursor for Shift Lock too' }).click();
    await waitForCalls(page, 'mods_set_cursor', 1);
    await page.getByRole('radiogroup', { name: 'Cursor colour' }).getByRole('radio', { name: 'Mint' }).click();
    await waitForCalls(page, 'mods_set_cursor', 2);
    await page.getByRole('radiogroup', { name: 'Cursor colour' }).getByRole('radio', { name: 'Original colours' }).click();
    await waitForCalls(page, 'mods_set_cursor', 3);
    expect(await argsOf(page, 'mods_set_cursor')).toEqual([
      { preset: null, path: null, scale: 120, color: '#ff6b6b', reuse: true, shiftLock: false },
      { preset: null, path: null, scale: 120, color: '#5fd3a6', reuse: true, shiftLock: null },
      { preset: null, path: null, scale: 120, color: null, reuse: true, shiftLock: null },
    ]);
    expect(await checkedIn(page, 'Cursor colour')).toEqual(['Red']);
    await expect(page.getByRole('radiogroup', { name: 'Cursor colour' }).locator('.original').count()).resolves.toBe(1);

    const file = await openCustomize({ mods: { ok: modsState({ config: { cursor: FILE_CURSOR } }) } });
    await file.getByRole('slider', { name: 'Cursor size' }).waitFor();
    await expect(file.getByRole('radiogroup', { name: 'Cursor colour' }).count()).resolves.toBe(0);
    expect(await selectedTiles(file, 'Cursor')).toEqual(['Change image…']);
    await expect(tile(file, 'Cursor', 'Change image…').locator('img').getAttribute('src')).resolves.toBe(PIXEL_PNG);
  });

  it('a cancelled dialog sends nothing and leaves the tiles as they were', async () => {
    const page = await openCustomize({ replies: { 'plugin:dialog|open': { ok: null } } });
    await tile(page, 'Cursor', 'Your image…').click();
    await waitForCalls(page, 'plugin:dialog|open');
    await page.waitForTimeout(150);
    expect(await callsOf(page, 'mods_set_cursor')).toEqual([]);
    expect(await disabledTiles(page, 'Cursor')).toBe(0);
    expect(await seenToasts(page)).toEqual([]);
  });

  it('the try-out scene follows the pointer and hides the hint while the pointer is over it', async () => {
    const page = await openCustomize();
    const scene = card(page, 'Cursor').locator('.scene');
    const picture = scene.getByRole('img', { name: 'Current cursor' });
    await picture.waitFor();
    // The page slides in when it opens; a box read meanwhile would be off by what is left of the slide.
    await animationsDone(page);
    const hint = scene.getByText('Move your mouse here to try it');
    await expect(hint.isVisible()).resolves.toBe(true);
    const box = (await scene.boundingBox())!;
    const centre = async () => {
      const [b, s] = [(await picture.boundingBox())!, (await scene.boundingBox())!];
      return [Math.round(b.x + b.width / 2 - s.x), Math.round(b.y + b.height / 2 - s.y)];
    };
    expect(await centre()).toEqual([Math.round(box.width / 2), Math.round(box.height / 2)]);
    const at = (await scene.boundingBox())!;
    await page.mouse.move(at.x + 40, at.y + 30);
    await expect.poll(centre).toEqual([40, 30]);
    await expect(hint.count()).resolves.toBe(0);
    await expect(scene.evaluate((e) => getComputedStyle(e).cursor)).resolves.toBe('none');
    await page.mouse.move(at.x - 20, at.y - 20);
    await expect.poll(() => hint.count()).toBe(1);
  });
});

describe('emote wheel card', { timeout: hangGuard(180_000) }, () => {
  const wheelCalls = async (page: Page) => [...(await argsOf(page, 'mods_set_wheel')).map((a) => ['set', a]), ...(await argsOf(page, 'mods_clear')).map((a) => ['clear', a])];

  const cases: [string, ModsConfig['emoteWheel'], 'Roblox' | "Roblox's white", unknown[]][] = [
    ['"Roblox" with a highlight colour keeps the colour', { source: null, accent: '#7aa2ff', look }, 'Roblox', ['set', { preset: null, path: null, accent: '#7aa2ff', dim: null, dividers: null, reuse: null }]],
    ['"Roblox" without a colour clears', null, 'Roblox', ['clear', { kind: 'emoteWheel' }]],
    ['"Roblox\'s white" on Roblox\'s own wheel clears', { source: null, accent: '#7aa2ff', look }, "Roblox's white", ['clear', { kind: 'emoteWheel' }]],
    ['"Roblox\'s white" on a preset resends it', { source: { kind: 'preset', id: 'dusk' }, accent: '#7aa2ff', look }, "Roblox's white", ['set', { preset: 'dusk', path: null, accent: null, dim: null, dividers: null, reuse: null }]],
    ['"Roblox\'s white" on a picture reuses it', { source: { kind: 'file', name: 'me.png' }, accent: '#7aa2ff', look }, "Roblox's white", ['set', { preset: null, path: null, accent: null, dim: null, dividers: null, reuse: true }]],
  ];
  it.each(cases)('%s', async (_name, wheel, control, sent) => {
    const state = modsState({ config: { emoteWheel: wheel } });
    const page = await openCustomize({ mods: { ok: state }, replies: { mods_set_wheel: { ok: state }, mods_clear: { ok: state } } });
    await expect.poll(() => tileLabels(page, 'Emote wheel')).toContain('Dusk');
    if (control === 'Roblox') await tile(page, 'Emote wheel', 'Roblox').click();
    else await page.getByRole('radiogroup', { name: 'Highlight colour' }).getByRole('radio', { name: control }).click();
    await expect.poll(() => wheelCalls(page)).toEqual([sent]);
  });

  it('a preset keeps the accent; the picture tile sends the local look; darkening and lines show only for a picture', async () => {
    const preset = modsState({ config: { emoteWheel: { source: { kind: 'preset', id: 'glass' }, accent: '#f2c46d', look } } });
    const page = await openCustomize({
      mods: { ok: preset },
      replies: { mods_set_wheel: { ok: preset }, 'plugin:dialog|open': { ok: '/home/me/wheel.png' } },
    });
    await expect.poll(() => selectedTiles(page, 'Emote wheel')).toEqual(['Glass']);
    expect(await checkedIn(page, 'Highlight colour')).toEqual(['Gold']);
    await expect(page.getByRole('slider', { name: 'Darken picture' }).count()).resolves.toBe(0);
    await expect(page.getByRole('switch', { name: 'Lines between slots' }).count()).resolves.toBe(0);
    await expect(tile(page, 'Emote wheel', 'Dusk').locator('img').getAttribute('src')).resolves.toMatch(/^\/assets\/wheel-dusk-[\w-]+\.png$/);
    await tile(page, 'Emote wheel', 'Minimal').click();
    await tile(page, 'Emote wheel', 'Your image…').click();
    await waitForCalls(page, 'mods_set_wheel', 2);

    const picture = modsState({
      config: { emoteWheel: { source: { kind: 'file', name: 'me.png' }, accent: null, look: { dim: 45, dividers: false } } },
      previews: { wheelRing: PIXEL_PNG },
    });
    const file = await openCustomize({ mods: { ok: picture }, replies: { mods_set_wheel: { ok: picture } } });
    const dim = file.getByRole('slider', { name: 'Darken picture' });
    await expect.poll(() => dim.inputValue()).toBe('45');
    expect(await dim.evaluate((e: HTMLInputElement) => [e.min, e.max, e.step])).toEqual(['0', '80', '5']);
    await expect(file.getByRole('switch', { name: 'Lines between slots' }).getAttribute('aria-checked')).resolves.toBe('false');
    await expect(tile(file, 'Emote wheel', 'Change image…').locator('img.round').getAttribute('src')).resolves.toBe(PIXEL_PNG);
    await dim.fill('60');
    await waitForCalls(file, 'mods_set_wheel', 1);
    await file.getByRole('switch', { name: 'Lines between slots' }).click();
    await waitForCalls(file, 'mods_set_wheel', 2);
    expect([...(await argsOf(page, 'mods_set_wheel')), ...(await argsOf(file, 'mods_set_wheel'))]).toEqual([
      { preset: 'minimal', path: null, accent: '#f2c46d', dim: null, dividers: null, reuse: null },
      { preset: null, path: '/home/me/wheel.png', accent: '#f2c46d', dim: 30, dividers: true, reuse: null },
      { preset: null, path: null, accent: null, dim: 60, dividers: null, reuse: true },
      { preset: null, path: null, accent: null, dim: null, dividers: true, reuse: true },
    ]);
  });

  it('the preview highlights the slot under the pointer and keeps it when the pointer leaves', async () => {
    const page = await openCustomize();
    const wheel = page.getByRole('img', { name: /^Preview of the emote wheel/ });
    await expect(wheel.getAttribute('aria-label')).resolves.toBe('Preview of the emote wheel, slot 1 highlighted');
    const box = (await wheel.boundingBox())!;
    expect([box.width, box.height]).toEqual([210, 210]);
    /** A pointer move at `degrees` clockwise from straight up, `r` pixels from the centre, as the wheel lies now. */
    const point = (degrees: number, r: number) =>
      wheel.evaluate(
        (e, [a, d]) => {
          const b = e.getBoundingClientRect();
          const x = b.left + b.width / 2 + d * Math.sin((a * Math.PI) / 180);
          const y = b.top + b.height / 2 - d * Math.cos((a * Math.PI) / 180);
          e.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true }));
        },
        [degrees, r] as const,
      );
    const name = () => wheel.getAttribute('aria-label');
    await point(22.5, 60);
    await expect.poll(name).toBe('Preview of the emote wheel, slot 2 highlighted');
    await point(90, 11);
    await page.waitForTimeout(100);
    expect(await name()).toBe('Preview of the emote wheel, slot 2 highlighted');
    await point(180, 80);
    await expect.poll(name).toBe('Preview of the emote wheel, slot 5 highlighted');
    await point(337.5, 60);
    await expect.poll(name).toBe('Preview of the emote wheel, slot 1 highlighted');
    const now = (await wheel.boundingBox())!;
    await page.mouse.move(now.x + now.width / 2 + 50, now.y + now.height / 2);
    await expect.poll(name).toBe('Preview of the emote wheel, slot 3 highlighted');
    await page.mouse.move(now.x - 40, now.y - 40);
    await page.waitForTimeout(100);
    expect(await name()).toBe('Preview of the emote wheel, slot 3 highlighted');
  });
});

describe('font and death sound cards', { timeout: hangGuard(180_000) }, () => {
  const fontUrl = async (name: string) =>
    `data:font/woff2;base64,${(await readFile(join(FRONTEND, 'node_modules/geist/dist/fonts/geist-pixel', name))).toString('base64')}`;
  const families = (page: Page) => page.evaluate(() => [...document.fonts].map((f) => f.family).filter((f) => f.startsWith('corvyn-')));

  it('registers each preview under the next name and draws the sample in it; the launcher buttons hide their own font', async () => {
    const first = await fontUrl('GeistPixel-Square.woff2');
    const second = await fontUrl('GeistPixel-Grid.woff2');
    const font = (name: string) => ({ name });
    // The fonts travel as answers, not in the page's address, which would grow too long.
    const page = await openCustomize({ mods: { hold: true, ok: null } });
    await release(page, 'mods_get', {
      ok: modsState({
        config: { font: font("Fishstrap's font") },
        fontName: 'Geist <Pixel>',
        launcherFonts: ['Fishstrap', 'Bloxstrap'],
        previews: { font: first },
      }),
    });
    const next = modsState({ config: { font: font("Bloxstrap's font") }, fontName: "Bloxstrap's font", launcherFonts: ['Fishstrap', 'Bloxstrap'], previews: { font: second } });
    await page.evaluate((r) => (window as unknown as { __fake: { setReply(c: string, r: unknown): void } }).__fake.setReply('mods_use_launcher_font', { ok: r }), next);
    const fontCard = card(page, 'Font');
    await expect.poll(() => families(page)).toEqual(['corvyn-font-preview-1']);
    await expect.poll(() => fontCard.locator('.sample').evaluate((e) => getComputedStyle(e).fontFamily)).toMatch(/^"?corvyn-font-preview-1"?, Geist/);
    await expect(textOf(fontCard.locator('.choice-name'))).resolves.toBe("Geist <Pixel> · Fishstrap's font");
    expect(await fontCard.locator('.buttons').getByRole('button').allTextContents()).toEqual(['Choose font…', "Use Bloxstrap's font", 'Find free fonts'].map((t) => expect.stringContaining(t)));
    await fontCard.getByRole('button', { name: "Use Bloxstrap's font" }).click();
    await expect.poll(() => families(page)).toEqual(['corvyn-font-preview-2']);
    expect(await argsOf(page, 'mods_use_launcher_font')).toEqual([{ launcher: 'Bloxstrap' }]);
    await expect.poll(() => textOf(fontCard.locator('.choice-name'))).toBe("Bloxstrap's font");
    await expect(fontCard.getByRole('button', { name: "Use Fishstrap's font" }).count()).resolves.toBe(1);
    // Leaving the page takes the preview out of the document.
    await page.keyboard.press('Control+1');
    await expect.poll(() => families(page)).toEqual([]);
  });

  it('"Choose font…", "Choose sound…" and "Find free fonts" send their commands', async () => {
    const page = await openCustomize({
      replies: {
        'plugin:dialog|open': [{ ok: '/fonts/Nice.ttf' }, { ok: '/sounds/oof.ogg' }],
        mods_set_font: { ok: modsState({ config: { font: { name: 'Nice.ttf' } } }) },
        mods_set_sound: { ok: modsState({ config: { deathSound: { name: 'oof.ogg' } } }) },
      },
    });
    await card(page, 'Font').getByRole('button', { name: 'Choose font…' }).click();
    await waitForCalls(page, 'mods_set_font');
    await card(page, 'Death sound').getByRole('button', { name: 'Choose sound…' }).click();
    await waitForCalls(page, 'mods_set_sound');
    await card(page, 'Font').getByRole('button', { name: 'Find free fonts' }).click();
    await waitForCalls(page, 'open_url');
    expect((await argsOf(page, 'plugin:dialog|open')).map((a) => (a.options as { filters: unknown }).filters)).toEqual([
      [{ name: 'Font', extensions: ['ttf', 'otf', 'ttc'] }],
      [{ name: 'Sound', extensions: ['ogg', 'mp3'] }],
    ]);
    expect(await argsOf(page, 'mods_set_font')).toEqual([{ path: '/fonts/Nice.ttf' }]);
    expect(await argsOf(page, 'mods_set_sound')).toEqual([{ path: '/sounds/oof.ogg' }]);
    expect(await argsOf(page, 'open_url')).toEqual([{ url: 'https://fonts.google.com/' }]);
    await expect.poll(() => textOf(card(page, 'Death sound').locator('.choice-name'))).toBe('oof.ogg');
  });
});

describe('sky card', { timeout: hangGuard(180_000) }, () => {
  it('sends one file of "Six pictures…" as a list; a preset or a panorama selects its tile', async () => {
    const panorama = modsState({ config: { sky: { source: { kind: 'file', name: 'alps <4k>.jpg' }, layout: 'panorama' } } });
    const page = await openCustomize({
      mods: { ok: modsState({ config: { sky: { source: { kind: 'preset', id: 'sunset' }, layout: 'faces' } } }) },
      replies: { 'plugin:dialog|open': [{ ok: '/skies/Front.png' }, { ok: ['/skies/a.png', '/skies/b.png'] }, { ok: [] }], mods_set_sky: { ok: panorama } },
    });
    await expect.poll(() => selectedTiles(page, 'Sky')).toEqual(['Sunset']);
    await expect(tile(page, 'Sky', 'Sunset').locator('.art').evaluate((e) => getComputedStyle(e).backgroundImage)).resolves.toContain('linear-gradient');
    await tile(page, 'Sky', 'Six pictures…').click();
    await waitForCalls(page, 'mods_set_sky', 1);
    await expect.poll(() => selectedTiles(page, 'Sky')).toEqual(['360° picture…']);
    await expect(textOf(card(page, 'Sky').locator('.choice-name'))).resolves.toBe('alps <4k>.jpg');
    await tile(page, 'Sky', 'Six pictures…').click();
    await waitForCalls(page, 'mods_set_sky', 2);
    await tile(page, 'Sky', 'Six pictures…').click();
    await waitForCalls(page, 'plugin:dialog|open', 3);
    await page.waitForTimeout(150);
    expect(await argsOf(page, 'mods_set_sky')).toEqual([
      { preset: null, panorama: null, faces: ['/skies/Front.png'] },
      { preset: null, panorama: null, faces: ['/skies/a.png', '/skies/b.png'] },
    ]);
    expect((await argsOf(page, 'plugin:dialog|open'))[0]).toEqual({
      options: { multiple: true, filters: [{ name: 'Six pictures', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] },
    });
    await card(page, 'Sky').getByRole('button', { name: 'Find free 360° skies' }).click();
    await waitForCalls(page, 'open_url');
    expect(await argsOf(page, 'open_url')).toEqual([{ url: 'https://polyhaven.com/hdris/skies' }]);
  });

  it('shows "Building the sky…" during every sky command; a running sky command keeps its tiles disabled while a cursor command comes and goes', async () => {
    const page = await openCustomize({
      mods: { ok: modsState({ config: { sky: { source: { kind: 'preset', id: 'void' }, layout: 'faces' } }, previews: { sky: PIXEL_PNG } }) },
      replies: { mods_clear: [{ hold: true, ok: modsState() }, { ok: modsState() }], mods_set_sky: { hold: true, ok: modsState() } },
    });
    const pill = card(page, 'Sky').getByText('Building the sky…');
    await expect.poll(() => card(page, 'Sky').getByRole('img', { name: 'The sky all the way around the horizon' }).count()).toBe(1);
    expect(await pill.count()).toBe(0);
    await card(page, 'Sky').getByRole('button', { name: 'Reset' }).click();
    await pill.waitFor();
    expect(await disabledTiles(page, 'Sky')).toBe(8);
    await release(page, 'mods_clear');
    await expect.poll(() => pill.count()).toBe(0);
    expect(await disabledTiles(page, 'Sky')).toBe(0);

    await tile(page, 'Sky', 'Midnight').click();
    await pill.waitFor();
    await tile(page, 'Cursor', 'Roblox').click();
    await waitForCalls(page, 'mods_clear', 2);
    await expect.poll(() => seenToasts(page)).toEqual(['ok: Saved.', 'ok: Saved.']);
    expect(await disabledTiles(page, 'Cursor')).toBe(0);
    expect(await disabledTiles(page, 'Sky')).toBe(8);
    expect(await pill.count()).toBe(1);
    await release(page, 'mods_set_sky');
    await expect.poll(() => disabledTiles(page, 'Sky')).toBe(0);
    expect(await pill.count()).toBe(0);
  });
});

describe('custom files and background', { timeout: hangGuard(180_000) }, () => {
  it('the switch runs mods_set_custom; "Open folder" is sent directly and refreshes nothing', async () => {
    const page = await openCustomize({
      replies: {
        mods_set_custom: { ok: modsState({ config: { customFiles: true }, customFileCount: 7 }) },
        mods_open_custom_folder: { err: { title: 'No', what: 'Nothing opens here.' } },
      },
    });
    const files = card(page, 'Custom files');
    await expect.poll(() => textOf(files.locator('p.muted'))).toBe(
      "Put files in the folder below using the same paths as inside Roblox's version folder, e.g. content\\textures\\…. 3 file(s) there now.",
    );
    await expect(files.locator('p.muted .mono').textContent()).resolves.toBe('content\\textures\\…');
    await files.getByRole('button', { name: 'Open folder' }).click();
    await waitForCalls(page, 'mods_open_custom_folder');
    await page.waitForTimeout(150);
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    expect((await callsOf(page, 'mods_get')).length).toBe(1);
    await expect(textOf(files.locator('p.muted'))).resolves.toMatch(/ 3 file\(s\) there now\.$/);
    const toggle = page.getByRole('switch', { name: 'Apply custom files' });
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    await toggle.click();
    await expect.poll(() => textOf(files.locator('p.muted'))).toMatch(/ 7 file\(s\) there now\.$/);
    expect(await argsOf(page, 'mods_set_custom')).toEqual([{ enabled: true }]);
    expect(await toggle.getAttribute('aria-checked')).toBe('true');
    expect(await seenToasts(page)).toEqual(['ok: Saved.']);
  });

  it('the sliders show only with a background, within their ranges; a replaced picture under the same name shows; "Remove" hides them', async () => {
    const withBackground = { ...defaultSettings().appearance, background: 'background.jpg', backgroundDim: 55, backgroundBlur: 12 };
    const settingsWith = (appearance: Partial<Settings['appearance']>) => ({ ...defaultSettings(), appearance: { ...withBackground, ...appearance } });
    const first = PIXEL_PNG;
    const second = PIXEL_PNG.replace('iVBOR', 'iVBOR0');
    const page = await openCustomize({
      settings: withBackground,
      replies: {
        appearance_background_data: [{ ok: first }, { ok: second }],
        'plugin:dialog|open': { ok: '/pics/new.jpg' },
        appearance_set_background: { ok: settingsWith({}) },
        appearance_clear_background: { ok: settingsWith({ background: null }) },
      },
    });
    const customBg = () => page.evaluate(() => document.documentElement.style.getPropertyValue('--custom-bg'));
    await expect.poll(customBg).toBe(`url("${first}")`);
    const bgCard = card(page, 'Corvyn background');
    const dim = page.getByRole('slider', { name: 'Background dim' });
    const blur = page.getByRole('slider', { name: 'Background blur' });
    expect(await dim.evaluate((e: HTMLInputElement) => [e.min, e.max, e.step, e.value])).toEqual(['0', '90', '5', '55']);
    expect(await blur.evaluate((e: HTMLInputElement) => [e.min, e.max, e.step, e.value])).toEqual(['0', '40', '2', '12']);
    // The range itself stops at 90 and moves in fives; at 40 and in twos.
    await dim.evaluate((e: HTMLInputElement) => {
      e.value = '97';
    });
    expect(await dim.inputValue()).toBe('90');
    await dim.evaluate((e: HTMLInputElement) => {
      e.value = '63';
    });
    expect(await dim.inputValue()).toBe('65');
    await blur.evaluate((e: HTMLInputElement) => {
      e.value = '41';
    });
    expect(await blur.inputValue()).toBe('40');
    await dim.fill('70');
    await blur.fill('20');
    await waitForCalls(page, 'settings_update', 2);
    expect((await argsOf(page, 'settings_update')).map((a) => a.patch)).toEqual([
      { appearance: { backgroundDim: 70 } },
      { appearance: { backgroundBlur: 20 } },
    ]);
    await expect(textOf(bgCard.locator('output').first())).resolves.toBe('70%');

    await bgCard.getByRole('button', { name: 'Change image…' }).click();
    await waitForCalls(page, 'appearance_set_background');
    expect(await argsOf(page, 'appearance_set_background')).toEqual([{ path: '/pics/new.jpg' }]);
    await expect.poll(customBg).toBe(`url("${second}")`);
    await expect.poll(() => seenToasts(page)).toEqual(['ok: Background updated']);

    await bgCard.getByRole('button', { name: 'Remove' }).click();
    await expect.poll(() => dim.count()).toBe(0);
    expect(await blur.count()).toBe(0);
    await expect(bgCard.getByRole('button', { name: 'Choose image…' }).count()).resolves.toBe(1);
    await expect.poll(customBg).toBe('');
    expect(await seenToasts(page)).toEqual(['ok: Background updated']);
  });
});

describe('pictures and names', { timeout: hangGuard(180_000) }, () => {
  it('each cursor tile holds the built-in picture byte for byte; each wheel tile is its page asset', async () => {
    const page = await openCustomize();
    await expect.poll(() => tileLabels(page, 'Cursor')).toContain('Arrow');
    for (const id of ['dot', 'crosshair', 'ring', 'plus', 'arrow']) {
      const label = { dot: 'Corvyn dot', crosshair: 'Crosshair', ring: 'Ring', plus: 'Plus', arrow: 'Arrow' }[id]!;
      const src = (await tile(page, 'Cursor', label).locator('img').getAttribute('src'))!;
      expect(src.startsWith('data:image/png;base64,'), id).toBe(true);
      const bytes = Buffer.from(src.slice(src.indexOf(',') + 1), 'base64');
      expect(bytes.equals(await readFile(join(BUILTIN, `cursor-${id}.png`))), id).toBe(true);
    }
    for (const [id, label] of [['dusk', 'Dusk'], ['glass', 'Glass'], ['minimal', 'Minimal']]) {
      const src = (await tile(page, 'Emote wheel', label).locator('img').getAttribute('src'))!;
      expect(src).toMatch(new RegExp(`^/assets/wheel-${id}-[\\w-]+\\.png$`));
      const served = Buffer.from(await (await fetch(new URL(src, fx.server.url))).arrayBuffer());
      expect(served.equals(await readFile(join(BUILTIN, `wheel-${id}.png`))), id).toBe(true);
    }
  });

  it('names the radio groups, sliders, switches and icon buttons', async () => {
    const page = await openCustomize({
      settings: { background: 'background.jpg' },
      replies: { mods_reveal: { ok: null } },
      mods: {
        ok: modsState({
          config: {
            cursor: PRESET_CURSOR,
            emoteWheel: { source: { kind: 'file', name: 'w.png' }, accent: '#ff8ccf', look },
          },
        }),
      },
    });
    await page.getByRole('slider', { name: 'Cursor size' }).waitFor();
    expect(await checkedIn(page, 'Cursor colour')).toEqual(['Red']);
    expect(await checkedIn(page, 'Highlight colour')).toEqual(['Pink']);
    for (const group of ['Cursor colour', 'Highlight colour']) {
      const radios = page.getByRole('radiogroup', { name: group }).getByRole('radio');
      expect(await radios.evaluateAll((els) => els.map((e) => [e.getAttribute('aria-label'), e.getAttribute('title'), e.getAttribute('aria-checked')]))).toEqual(
        [group === 'Cursor colour' ? 'Original colours' : "Roblox's white", 'Lavender', 'Blue', 'Mint', 'Pink', 'Gold', 'Red'].map((n) => [
          n,
          n,
          n === (group === 'Cursor colour' ? 'Red' : 'Pink') ? 'true' : 'false',
        ]),
      );
    }
    const sliders = await page.getByRole('slider').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    expect(sliders).toEqual([
      'Cursor size', 'Darken picture', 'Background dim', 'Background blur',
      'Brightness', 'Contrast', 'Saturation', 'Vibrance', 'Warmth', 'Tint', 'Sharpen', 'Glow', 'Film tone', 'Vignette',
    ]);
    for (const name of ['Use the cursor for Shift Lock too', 'Lines between slots', 'Apply custom files', 'Shaders']) {
      await expect(page.getByRole('switch', { name, exact: true }).count(), name).resolves.toBe(1);
    }
    const reveal = page.getByRole('button', { name: 'Show the files' });
    expect(await reveal.evaluateAll((els) => els.map((e) => e.getAttribute('title')))).toEqual(Array(5).fill('Show these files in File Explorer'));
    await card(page, 'Emote wheel').getByRole('button', { name: 'Show the files' }).click();
    await waitForCalls(page, 'mods_reveal');
    expect(await argsOf(page, 'mods_reveal')).toEqual([{ kind: 'emoteWheel' }]);
    await shoot(page, 'customised-1280');
  });
});

// The whole page at once: the window grows to the height of the scrolled content.
const shoot = (page: Page, name: string) => shootWhole(page, `customize-${name}.png`);
