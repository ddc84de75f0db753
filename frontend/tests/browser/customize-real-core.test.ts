// The Customize page on the real core through corvyn-testhost, with a small Roblox version folder:
// the cursor preview, "Reset", the custom files switch and the folder openers. The host's shell
// answers file dialogs with nothing, so the test answers them itself with files it wrote.

import { readFile, writeFile, mkdir, truncate } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FRONTEND } from '../support/browser';
import { robloxFiles, seededRobloxFiles, solidPng, VERSION_FOLDER } from '../support/mods-fixture';
import { endRealCoreSession, openRealCorePage, realCoreSuite, type RealCoreSession } from '../support/real-core-page';
import { findTestHost, startRealCore, type RealCore, type RealCoreOptions } from '../support/testhost';
import { hangGuard } from '../support/machine';

const SETTINGS = { schema: 1, firstRunComplete: true };
const ARROW = 'content/textures/Cursors/KeyboardMouse/ArrowCursor.png';

const host = findTestHost();
const skipped = process.env.CORVYN_SKIP_REAL_CORE === '1';

interface Session extends RealCoreSession {
  /** What the next file dialogs answer, oldest first (null: cancelled). */
  dialogAnswers: (string | string[] | null)[];
}

const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const toasts = (page: Page) => page.locator('.toasts [data-tone]').evaluateAll((els) => els.map((e) => e.textContent?.trim()));
const card = (page: Page, title: string) =>
  page.locator('section.card').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const tile = (page: Page, title: string, label: string) =>
  card(page, title).locator('.tile').filter({ has: page.locator('.label', { hasText: new RegExp(`^${label}$`) }) });
const dataBytes = (url: string | null) => Buffer.from((url ?? '').slice((url ?? '').indexOf(',') + 1), 'base64');

/** From now on, notes whether an element holding `text` is added to the page, however briefly it stays. */
async function watchForText(page: Page, text: string): Promise<() => Promise<boolean>> {
  await page.evaluate((wanted) => {
    const w = window as unknown as { __textShown: boolean };
    w.__textShown = false;
    new MutationObserver((records) => {
      for (const r of records)
        for (const node of r.addedNodes) if (node.textContent?.includes(wanted)) w.__textShown = true;
    }).observe(document.body, { childList: true, subtree: true });
  }, text);
  return () => page.evaluate(() => (window as unknown as { __textShown: boolean }).__textShown);
}

/** mods.json with one preset cursor, as the core writes it. */
const dotCursorConfig = JSON.stringify(
  {
    cursor: { source: { kind: 'preset', id: 'dot' }, scale: 100, color: null, shiftLock: true },
    emoteWheel: null,
    font: null,
    deathSound: null,
    sky: null,
    customFiles: false,
  },
  null,
  2,
);

describe.skipIf(skipped)('the Customize page on the real core', { timeout: hangGuard(240_000) }, () => {
  const suite = realCoreSuite<Session>(host, endRealCoreSession);

  async function openCustomize(options: RealCoreOptions = {}): Promise<Session> {
    const browser = suite.browser;
    if (!browser || 'missing' in host) throw new Error('no browser or no test host');
    const core = await startRealCore(host.path, SETTINGS, { ...options, files: { ...seededRobloxFiles(), ...options.files } });
    const dialogAnswers: Session['dialogAnswers'] = [];
    const answerDialogs = (page: Page) =>
      page.route(/\/invoke\/plugin%3Adialog%7Copen$/, (route) => route.fulfill({ json: { ok: dialogAnswers.shift() ?? null } }));
    const opened: Session = { ...(await openRealCorePage(browser, core, { beforeLoad: answerDialogs })), dialogAnswers };
    suite.session = opened;
    await opened.page.keyboard.press('Control+5');
    await tile(opened.page, 'Cursor', 'Corvyn dot').waitFor();
    return opened;
  }

  const version = (core: RealCore) => join(core.local, '..', VERSION_FOLDER);
  const modsFolder = (core: RealCore) => join(core.roaming, 'Corvyn', 'mods');
  const shellOps = async (core: RealCore, op: string) => (await core.shellOperations()).filter((o) => o.op === op);

  it("previews Roblox's own cursor; the tiles hold the core's presets", async () => {
    const { page } = await openCustomize();
    const preview = card(page, 'Cursor').getByRole('img', { name: 'Current cursor' });
    expect(dataBytes(await preview.getAttribute('src')).equals(robloxFiles()[ARROW])).toBe(true);
    expect(await card(page, 'Cursor').locator('.tile .label').allTextContents()).toEqual([
      'Roblox', 'Corvyn dot', 'Crosshair', 'Ring', 'Plus', 'Arrow', 'Your image…',
    ]);
    expect(await card(page, 'Sky').locator('.tile .label').allTextContents()).toEqual([
      'Roblox', 'Midnight', 'Sunset', 'Dawn', 'Overcast', 'Void', '360° picture…', 'Six pictures…',
    ]);
    await expect(card(page, 'Sky').getByRole('img', { name: 'The sky all the way around the horizon' }).count()).resolves.toBe(1);
    expect(await page.getByRole('button', { name: 'Reset' }).count()).toBe(0);
  });

  it('"Reset" clears a saved cursor and leaves Roblox\'s own file', async () => {
    const { core, page } = await openCustomize({ files: { 'roaming/Corvyn/mods/mods.json': dotCursorConfig } });
    await expect.poll(() => card(page, 'Cursor').locator('.tile.sel .label').allTextContents()).toEqual(['Corvyn dot']);
    await card(page, 'Cursor').getByRole('button', { name: 'Reset' }).click();
    await expect.poll(() => card(page, 'Cursor').locator('.tile.sel .label').allTextContents()).toEqual(['Roblox']);
    await expect(card(page, 'Cursor').getByRole('button', { name: 'Reset' }).count()).resolves.toBe(0);
    expect(JSON.parse(await readFile(join(modsFolder(core), 'mods.json'), 'utf8')).cursor).toBeNull();
    expect((await readFile(join(version(core), ARROW))).equals(robloxFiles()[ARROW])).toBe(true);
    await expect.poll(() => toasts(page)).toEqual(['Applied to Roblox.']);
  });

  it('the custom files switch applies the folder and updates the count; "Open folder" and "Show the files" go through the shell', async () => {
    const { core, page } = await openCustomize();
    const files = card(page, 'Custom files');
    await expect.poll(() => textOf(files.locator('p.muted'))).toMatch(/ 0 file\(s\) there now\.$/);
    await files.getByRole('button', { name: 'Open folder' }).click();
    const custom = join(modsFolder(core), 'custom');
    await expect.poll(() => shellOps(core, 'open_path')).toEqual([{ op: 'open_path', path: custom }]);
    // Files added now are counted with the next reply.
    const added = join(custom, 'content', 'textures', 'corvyn-test.png');
    await mkdir(join(custom, 'content', 'textures'), { recursive: true });
    await writeFile(added, solidPng(2, 2, 1, 2, 3));
    await writeFile(join(custom, 'content', 'sounds.txt'), 'not in Roblox');
    expect(await textOf(files.locator('p.muted'))).toMatch(/ 0 file\(s\) there now\.$/);
    await page.getByRole('switch', { name: 'Apply custom files' }).click();
    await expect.poll(() => textOf(files.locator('p.muted'))).toMatch(/ 2 file\(s\) there now\.$/);
    await expect(page.getByRole('switch', { name: 'Apply custom files' }).getAttribute('aria-checked')).resolves.toBe('true');
    expect((await readFile(join(version(core), 'content', 'textures', 'corvyn-test.png'))).equals(solidPng(2, 2, 1, 2, 3))).toBe(true);

    await card(page, 'Cursor').getByRole('button', { name: 'Show the files' }).click();
    await card(page, 'Font').getByRole('button', { name: 'Show the files' }).click();
    await expect.poll(async () => (await core.shellOperations()).filter((o) => o.op === 'open_path' || o.op === 'reveal_path').slice(1)).toEqual([
      { op: 'reveal_path', path: join(version(core), ARROW) },
      { op: 'open_path', path: join(version(core), 'content', 'fonts') },
    ]);
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
  });

  it('"Corvyn dot" writes the dot into the version folder; "Reset" puts Roblox\'s bytes back; a 25 MB picture is refused', async () => {
    const { core, page, dialogAnswers } = await openCustomize();
    await tile(page, 'Cursor', 'Corvyn dot').click();
    await expect.poll(() => toasts(page)).toEqual(['Applied to Roblox.']);
    const dot = await readFile(join(FRONTEND, '../src/mods/builtin/cursor-dot.png'));
    expect((await readFile(join(version(core), ARROW))).equals(dot)).toBe(true);
    await card(page, 'Cursor').getByRole('button', { name: 'Reset' }).click();
    await expect.poll(async () => (await readFile(join(version(core), ARROW))).equals(robloxFiles()[ARROW])).toBe(true);

    const large = join(core.roaming, 'large.png');
    await writeFile(large, solidPng(8, 8, 1, 1, 1));
    await truncate(large, 25 * 1024 * 1024);
    dialogAnswers.push(large);
    await tile(page, 'Cursor', 'Your image…').click();
    await expect.poll(() => textOf(page.getByRole('dialog'))).toContain('Images can be at most 20 MB.');
    expect((await readFile(join(version(core), ARROW))).equals(robloxFiles()[ARROW])).toBe(true);
  });

  it('"Dusk" writes the wheel\'s 18 textures; "Red" tints SelectedGradient in the version folder', async () => {
    const { core, page } = await openCustomize();
    const emotes = join(version(core), 'content', 'textures', 'ui', 'Emotes');
    const before = Object.fromEntries(
      await Promise.all(Object.keys(robloxFiles()).filter((p) => p.includes('/Emotes/')).map(async (p) => [p, await readFile(join(version(core), p))] as const)),
    );
    await tile(page, 'Emote wheel', 'Dusk').click();
    // The core writes 18 textures first, which takes a while in the sanitizer build on a busy machine.
    await expect.poll(() => card(page, 'Emote wheel').locator('.tile.sel .label').allTextContents(), { timeout: hangGuard(60_000) }).toEqual(['Dusk']);
    const changed = async () => {
      const out: string[] = [];
      for (const [path, bytes] of Object.entries(before)) if (!(await readFile(join(version(core), path))).equals(bytes)) out.push(path);
      return out;
    };
    expect((await changed()).filter((p) => !p.includes('SelectedGradient'))).toHaveLength(18);
    const gradient = join(emotes, 'Large', 'SelectedGradient.png');
    const plain = await readFile(gradient);
    await page.getByRole('radiogroup', { name: 'Highlight colour' }).getByRole('radio', { name: 'Red' }).click();
    await expect.poll(async () => (await readFile(gradient)).equals(plain), { timeout: hangGuard(60_000) }).toBe(false);
  });

  it('a chosen DejaVuSans.ttf draws the sample under its own name', async () => {
    const { page, dialogAnswers } = await openCustomize();
    dialogAnswers.push('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf');
    await card(page, 'Font').getByRole('button', { name: 'Choose font…' }).click();
    await expect.poll(() => textOf(card(page, 'Font').locator('.choice-name'))).toBe('DejaVu Sans · DejaVuSans.ttf');
    await expect
      .poll(() => page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family)))
      .toContain('corvyn-font-preview-1');
    await expect.poll(() => card(page, 'Font').locator('.sample').evaluate((e) => getComputedStyle(e).fontFamily)).toMatch(/^"?corvyn-font-preview-1"?,/);
  });

  it('a death sound is skipped in a version without oof.ogg, and "Last apply" says so', async () => {
    const { core, page, dialogAnswers } = await openCustomize();
    const sound = join(core.roaming, 'oof.ogg');
    await writeFile(sound, 'OggS test sound');
    dialogAnswers.push(sound);
    await card(page, 'Death sound').getByRole('button', { name: 'Choose sound…' }).click();
    await expect.poll(() => toasts(page)).toEqual(["1 file(s) aren't in this Roblox version, so they were skipped."]);
    await expect(textOf(page.locator('section.report .line'))).resolves.toBe('Not in this Roblox version: content\\sounds\\oof.ogg');
  });

  it('"Void" builds a black sky; badly named pictures and a picture over 64 MB are refused', async () => {
    const { core, page, dialogAnswers } = await openCustomize();
    const sky = card(page, 'Sky');
    // A quick build can be over between two looks at the page: the page notes the pill itself.
    const building = await watchForText(page, 'Building the sky…');
    await tile(page, 'Sky', 'Void').click();
    await expect.poll(building).toBe(true);
    await expect.poll(() => sky.getByText('Building the sky…').count()).toBe(0);
    const strip = await sky.getByRole('img', { name: 'The sky all the way around the horizon' }).evaluate(async (img: HTMLImageElement) => {
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext('2d')!;
      context.drawImage(img, 0, 0);
      return [...context.getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data];
    });
    expect(strip.slice(0, 3)).toEqual([0, 0, 0]);

    const odd = [1, 2, 3, 4, 5, 6].map((n) => join(core.roaming, `picture-${n}.png`));
    for (const path of odd) await writeFile(path, solidPng(8, 8, 10, 20, 30));
    dialogAnswers.push(odd);
    await tile(page, 'Sky', 'Six pictures…').click();
    const dialog = page.getByRole('dialog');
    await expect.poll(() => textOf(dialog)).toContain("That customisation can't be used");
    expect(await textOf(dialog)).toContain("Corvyn can't tell which side");
    await dialog.getByRole('button', { name: 'Close' }).click();

    // A sky picture may be larger than a cursor's: 64 MiB is the limit here. The padding is sparse.
    const large = join(core.roaming, 'large.png');
    await writeFile(large, solidPng(16, 8, 1, 1, 1));
    await truncate(large, 64 * 1024 * 1024 + 1);
    dialogAnswers.push(large);
    await tile(page, 'Sky', '360° picture…').click();
    await expect.poll(() => textOf(dialog)).toContain('That picture is larger than 64 MB.');
  });

  it('"Choose image…" stores background.jpg and the window shows it; "Remove" clears it', async () => {
    const { core, page, dialogAnswers } = await openCustomize();
    const picture = join(core.roaming, 'photo.png');
    await writeFile(picture, solidPng(64, 48, 200, 100, 50));
    dialogAnswers.push(picture);
    const bg = card(page, 'Corvyn background');
    await bg.getByRole('button', { name: 'Choose image…' }).click();
    await expect.poll(() => toasts(page)).toEqual(['Background updated']);
    await expect(readFile(join(core.roaming, 'Corvyn', 'background.jpg')).then((b) => b.length > 0)).resolves.toBe(true);
    await expect
      .poll(() => page.evaluate(() => document.documentElement.style.getPropertyValue('--custom-bg')))
      .toMatch(/^url\("data:image\/jpeg;base64,/);
    await bg.getByRole('button', { name: 'Remove' }).click();
    await expect.poll(() => page.getByRole('slider', { name: 'Background dim' }).count()).toBe(0);
    await expect.poll(() => page.evaluate(() => document.documentElement.style.getPropertyValue('--custom-bg'))).toBe('');
  });
});
