// The embedded page as corvyn-testhost serves it, driving the real core over the host's HTTP and
// event-stream transport: boot, frame, page shortcuts and a refusal shown in the problem dialog.
// Each test gets a fresh core with a fresh data folder whose settings say the first run is done.

import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ARTEFACTS, DIST, launchChromium } from '../support/browser';
import { endRealCoreSession, openRealCorePage, type RealCoreSession } from '../support/real-core-page';
import { findTestHost, startRealCore, type RealCore, type RealCoreOptions } from '../support/testhost';

const SETTINGS = { schema: 1, firstRunComplete: true };
const PAGES = [
  ['home', 'Home'],
  ['recent', 'Recent'],
  ['profiles', 'Profiles'],
  ['flags', 'Fast Flags'],
  ['customize', 'Customize'],
  ['performance', 'Performance'],
  ['settings', 'Settings'],
  ['about', 'About'],
] as const;

type Session = RealCoreSession;

const host = findTestHost();
const skipped = process.env.CORVYN_SKIP_REAL_CORE === '1';

describe.skipIf(skipped)('the page on the real core', () => {
  let browser: Browser | undefined;
  let session: Session | undefined;
  let stalePage: string | null | undefined;

  beforeAll(async () => {
    if ('missing' in host) throw new Error(`The real-core page tests need corvyn-testhost. ${host.missing}`);
    browser = await launchChromium();
  });

  afterEach(async () => {
    const ending = session;
    session = undefined;
    if (ending) await endRealCoreSession(ending);
  });

  afterAll(async () => {
    await browser?.close();
  });

  /** A fresh core and a page loaded from it with the token in its address, booted to the frame. */
  async function openOnRealCore(options: { realBlur?: boolean; core?: RealCoreOptions } = {}): Promise<Session> {
    if (!browser || 'missing' in host) throw new Error('no browser or no test host');
    const core = await startRealCore(host.path, SETTINGS, options.core);
    if (stalePage === undefined) {
      // The host embeds the page of its own C++ build; testing an older page proves nothing.
      const built = await readFile(join(DIST, 'index.html'), 'utf8');
      stalePage =
        (await core.indexPage()) === built
          ? null
          : `${host.path} embeds another build of the page than frontend/dist: rebuild it ` +
            '(cmake --build --preset debug) after changing the page.';
    }
    if (stalePage) {
      await core.stop();
      throw new Error(stalePage);
    }
    session = await openRealCorePage(browser, core, { realBlur: options.realBlur });
    return session;
  }

  const currentLabel = async (page: Page) =>
    (await page.locator('nav[aria-label="Main"] [aria-current="page"]').textContent())?.trim();

  const operationsOf = async (core: RealCore, op: string) =>
    (await core.shellOperations()).filter((o) => o.op === op && o.label === 'main');

  it('boots from the real start-up payload, draws the frame and shows the window', async () => {
    const { core, page } = await openOnRealCore({ realBlur: true });
    const boot = (await core.invoke('bootstrap')) as { ok: { settings: typeof SETTINGS; detection: { installs: unknown[] } } };
    expect(boot.ok.settings.firstRunComplete).toBe(true);

    await expect(currentLabel(page)).resolves.toBe('Home');
    await expect(page.locator('.page').getAttribute('data-page')).resolves.toBe('home');
    await expect(page.getByRole('heading', { level: 1 }).count()).resolves.toBe(1);
    for (const name of ['Minimize', 'Maximize', 'Close']) {
      await expect(page.getByRole('button', { name, exact: true }).count()).resolves.toBe(1);
    }
    // The fresh data folder holds no Roblox; the sidebar's status follows what the core knows
    // (a Roblox process elsewhere on this machine counts as running).
    expect(boot.ok.detection.installs).toEqual([]);
    await expect
      .poll(async () => {
        const now = (await core.invoke('bootstrap')) as { ok: { robloxRunning: boolean } };
        const expected = now.ok.robloxRunning ? 'Roblox running' : 'Roblox not found';
        return (await page.locator('aside').textContent())?.includes(expected);
      })
      .toBe(true);

    // The page's boot reached the shell: the window theme from the settings, then the window shown.
    await expect.poll(() => operationsOf(core, 'show')).toHaveLength(1);
    expect((await operationsOf(core, 'set_theme')).map((o) => o.theme)).toContain('dark');
    expect(await operationsOf(core, 'hide')).toEqual([]);

    await mkdir(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, 'real-core-frame.png') });
  });

  it('Ctrl+1 to Ctrl+8 open the pages in sidebar order', async () => {
    const { page } = await openOnRealCore();
    for (const digit of [8, 3, 1, 6, 2, 7, 4, 5]) {
      const [id, label] = PAGES[digit - 1];
      await page.keyboard.press(`Control+${digit}`);
      await expect.poll(() => currentLabel(page)).toBe(label);
      await expect.poll(() => page.locator('.page').getAttribute('data-page')).toBe(id);
      await expect(page.getByRole('heading', { level: 1 }).count()).resolves.toBe(1);
    }
  });

  it("a settings save the core refuses opens the problem dialog with the core's problem", async () => {
    const { core, page } = await openOnRealCore();
    // A folder where the settings file was: the core read its settings at start, but can't replace
    // the file now, whoever it runs as. So the save fails, whether the core refuses the command
    // itself or tries and can't write.
    const file = join(core.roaming, 'Corvyn', 'settings.json');
    await rm(file);
    await mkdir(file);
    await writeFile(join(file, 'in-the-way'), '');

    // The title bar's Close goes through the shell to the core, which asks the page (tray close).
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    const prompt = page.getByRole('dialog', { name: /keeps running in the tray/ });
    await prompt.waitFor();
    await expect(prompt.getByRole('checkbox', { name: "Don't show this again" }).isChecked()).resolves.toBe(true);
    await prompt.getByRole('button', { name: 'Keep running in tray' }).click();

    const dialog = page.getByRole('dialog', { name: 'Something went wrong' });
    await dialog.waitFor();
    // The same save, sent directly, gives the problem the page must be showing.
    const refusal = await core.invoke('settings_update', { patch: { general: { trayHintShown: true } } });
    expect(refusal).not.toHaveProperty('ok');
    const problem = (refusal as { err: { code: string; title: string; what: string; fix: string } }).err;
    expect(problem).toMatchObject({ code: expect.any(String), title: expect.any(String), what: expect.any(String) });
    expect(problem.code).not.toBe('');
    expect(problem.what).not.toBe('');
    const shown = (await dialog.textContent()) ?? '';
    expect(shown).toContain(problem.title);
    expect(shown).toContain(problem.what);
    if (problem.fix) expect(shown).toContain(problem.fix);

    // The window is still hidden after the failed save.
    await expect.poll(() => operationsOf(core, 'hide')).toHaveLength(1);

    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await expect.poll(() => page.getByRole('dialog', { name: 'Something went wrong' }).count()).toBe(0);
  });

  describe('Home', () => {
    const LATEST_PATH = '/clientsettings.roblox.com/v2/client-version/WindowsPlayer';
    const box = (page: Page) => page.getByRole('textbox', { name: 'Game link or place ID' });
    const hint = (page: Page) => page.locator('#target-hint');
    const launchButton = (page: Page) => page.locator('.launch-row .btn').first();
    const squeeze = async (locator: { textContent(): Promise<string | null> }) =>
      ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();

    /** Records every label the launch button shows, in order, from now on. */
    async function recordLabels(page: Page) {
      await page.evaluate(() => {
        const w = window as unknown as { __labels: string[] };
        w.__labels = [];
        const button = document.querySelector('.launch-row .btn');
        if (!button) throw new Error('no launch button');
        const take = () => {
          const text = (button.textContent ?? '').trim() + (button.getAttribute('aria-busy') === 'true' ? ' [busy]' : '');
          if (w.__labels[w.__labels.length - 1] !== text) w.__labels.push(text);
        };
        take();
        new MutationObserver(take).observe(button, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      return () => page.evaluate(() => (window as unknown as { __labels: string[] }).__labels.slice());
    }

    it("a website launch link is refused with the core's own words", async () => {
      const { page } = await openOnRealCore();
      await box(page).fill('roblox-player:1+launchmode:play+gameinfo:ticket+placelauncherurl:x');
      await expect
        .poll(() => squeeze(hint(page)))
        .toBe("Website launch links contain a one-time login ticket and can't be reused. Paste the game's page link instead.");
      await expect(hint(page).getAttribute('class')).resolves.toContain('bad');
      await expect(launchButton(page).isDisabled()).resolves.toBe(true);
    });

    it('opens without a problem dialog though performance watching is refused, and the Roblox card shows the detection and latest version', async () => {
      const { core, page } = await openOnRealCore({
        core: {
          player: {},
          web: { [LATEST_PATH]: { body: { version: '0.700.0.7000', clientVersionUpload: 'version-00112233aabbccdd' } } },
        },
      });
      // The core doesn't watch performance in this version; the page must not show that.
      const watch = await core.invoke('perf_watch', { source: 'home', active: true });
      expect(watch).toHaveProperty('err');
      const detection = (await core.invoke('roblox_detect')) as { ok: { installs: { source: string; version: string | null }[] } };
      expect(detection.ok.installs).toHaveLength(1);
      expect(detection.ok.installs[0]).toMatchObject({ source: 'official', version: null });

      const card = page.locator('section.card').filter({ has: page.getByRole('heading', { name: 'Roblox', exact: true }) });
      await expect.poll(() => squeeze(card.locator('.subtitle'))).toBe('Official install');
      // The fake player carries no version resource, so the version is unknown and never behind.
      await expect.poll(() => squeeze(card.locator('dl'))).toBe('Version unknown Status Up to date Last launch never');
      expect(core.webRequests).toContain(LATEST_PATH);
      const profiles = (await core.invoke('profiles_get')) as { ok: { active: string; profiles: { id: string; name: string; flags: object }[] } };
      const active = profiles.ok.profiles.find((p) => p.id === profiles.ok.active);
      const n = Object.keys(active?.flags ?? {}).length;
      const flags = n === 0 ? '' : `, applying ${n} flag${n === 1 ? '' : 's'}`;
      await expect(squeeze(page.getByText(/^Ready to start Roblox/))).resolves.toBe(
        `Ready to start Roblox with the ${active?.name} profile${flags}.`,
      );
      await page.waitForTimeout(300);
      await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    });

    it('a place launch moves the button through preparing and starting and then starts the player with the link', async () => {
      const { core, page } = await openOnRealCore({ core: { player: { config: { mode: 'stay', stayMs: 60000 } } } });
      await box(page).fill('1818');
      await expect.poll(() => squeeze(hint(page))).toBe('Place 1818');
      await expect.poll(() => squeeze(launchButton(page))).toBe('Join game');
      const labels = await recordLabels(page);
      await launchButton(page).click();
      await expect.poll(async () => (await labels()).includes('Starting Roblox… [busy]'), { timeout: 30_000 }).toBe(true);
      // Once the core reports Roblox running, the typed place turns the button into a restart.
      await expect.poll(async () => (await labels()).at(-1), { timeout: 30_000 }).toBe('Restart and join');
      const seen = await labels();
      expect(seen[0]).toBe('Join game');
      expect(seen[1]).toBe('Checking Roblox… [busy]');
      const starting = seen.indexOf('Starting Roblox… [busy]');
      // Every label between the first and "Starting Roblox…" is a preparing step.
      for (const label of seen.slice(1, starting)) expect(label).toMatch(/^[A-Z][^…]*… \[busy\]$/);
      for (const label of seen.slice(starting + 1)) expect(label).not.toMatch(/\[busy\]$/);
      const run = await core.playerRun();
      expect(run?.arguments).toEqual(['roblox://placeId=1818']);
      const boot = (await core.invoke('bootstrap')) as { ok: { launch: { state: string } } };
      expect(boot.ok.launch.state).toBe('running');
    });

    it('the profile list makes another profile active in the core, and the ready line follows', async () => {
      const { core, page } = await openOnRealCore({ core: { player: {} } });
      const select = page.getByRole('combobox', { name: 'Active profile' });
      await expect.poll(() => select.inputValue()).toBe('balanced');
      await select.selectOption('competitive');
      await expect
        .poll(async () => ((await core.invoke('profiles_get')) as { ok: { active: string } }).ok.active)
        .toBe('competitive');
      await expect.poll(() => squeeze(page.getByText(/^Ready to start Roblox/))).toContain('with the Competitive profile');
    });

    it("a player that closes at once gives the failure box with the core's problem; Dismiss clears it", async () => {
      const { core, page } = await openOnRealCore({ core: { player: { config: { mode: 'exit', writeLog: false } } } });
      await launchButton(page).click();
      const failure = page.locator('.failure');
      await failure.waitFor({ timeout: 30_000 });
      const boot = (await core.invoke('bootstrap')) as { ok: { launch: { state: string; problem: { title: string; what: string } } } };
      expect(boot.ok.launch.state).toBe('failed');
      const shown = await squeeze(failure);
      expect(shown).toContain(boot.ok.launch.problem.title);
      expect(shown).toContain(boot.ok.launch.problem.what);
      await failure.getByRole('button', { name: 'Dismiss' }).click();
      await expect.poll(() => failure.count()).toBe(0);
      await expect(page.getByText(/^Ready to start Roblox/).count()).resolves.toBe(1);
      await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    });
  });
});
