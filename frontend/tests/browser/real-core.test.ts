// The embedded page as corvyn-testhost serves it, driving the real core over the host's HTTP and
// event-stream transport: boot, frame, page shortcuts and a refusal shown in the problem dialog.
// Each test gets a fresh core with a fresh data folder whose settings say the first run is done.

import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { ARTEFACTS, DIST } from '../support/browser';
import { endRealCoreSession, openRealCorePage, realCoreSuite, type RealCoreSession } from '../support/real-core-page';
import { fakeBuildRoutes, findTestHost, startRealCore, type RealCore, type RealCoreOptions } from '../support/testhost';
import { hangGuard } from '../support/machine';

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
  let stalePage: string | null | undefined;
  const suite = realCoreSuite<Session>(host, endRealCoreSession);

  /** A fresh core and a page loaded from it with the token in its address, booted to the frame. */
  async function openOnRealCore(options: { realBlur?: boolean; core?: RealCoreOptions } = {}): Promise<Session> {
    const browser = suite.browser;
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
    const session = (suite.session = await openRealCorePage(browser, core, { realBlur: options.realBlur }));
    return session;
  }

  const currentLabel = async (page: Page) =>
    (await page.locator('nav[aria-label="Main"] [aria-current="page"]').textContent())?.trim();

  const operationsOf = async (core: RealCore, op: string) =>
    (await core.shellOperations()).filter((o) => o.op === op && o.label === 'main');

  const squeeze = async (locator: { textContent(): Promise<string | null> }) =>
    ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();

  /** The core's settings file as it is on disk now. */
  const settingsOnDisk = async (core: RealCore) =>
    JSON.parse(await readFile(join(core.roaming, 'Corvyn', 'settings.json'), 'utf8')) as {
      roblox?: { flagMode?: string; applyFpsCap?: boolean; pinnedBuild?: string | null };
      games?: { profiles?: Record<string, string> };
    };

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

    it('opens without a problem dialog while performance is watched, and the Roblox card shows the detection and latest version', async () => {
      const { core, page } = await openOnRealCore({
        core: {
          player: {},
          web: { [LATEST_PATH]: { body: { version: '0.700.0.7000', clientVersionUpload: 'version-00112233aabbccdd' } } },
        },
      });
      // The core now watches performance for Home; the page opens without a problem either way.
      const watch = await core.invoke('perf_watch', { source: 'home', active: true });
      expect(watch).toHaveProperty('ok');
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
      await expect.poll(async () => (await labels()).includes('Starting Roblox… [busy]'), { timeout: hangGuard(60_000) }).toBe(true);
      // Once the core reports Roblox running, the typed place turns the button into a restart.
      await expect.poll(async () => (await labels()).at(-1), { timeout: hangGuard(60_000) }).toBe('Restart and join');
      const seen = await labels();
      expect(seen[0]).toBe('Join game');
      expect(seen[1]).toBe('Checking Roblox… [busy]');
      const starting = seen.indexOf('Starting Roblox… [busy]');
      // Every label between the first and "Starting Roblox…" is a preparing step.
      for (const label of seen.slice(1, starting)) expect(label).toMatch(/^[A-Z][^…]*… \[busy\]$/);
      for (const label of seen.slice(starting + 1)) expect(label).not.toMatch(/\[busy\]$/);
      // The core counts the player as running once its process shows, which can be before the
      // player has written down its arguments.
      await expect.poll(async () => (await core.playerRun())?.arguments).toEqual(['roblox://placeId=1818']);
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

    /** Starts a place launch from an empty Home and waits for the Now playing card. */
    async function playPlace(page: Page, place: string) {
      await box(page).fill(place);
      await expect.poll(() => squeeze(launchButton(page))).toBe('Join game');
      await launchButton(page).click();
      const card = page.locator('.hero').locator('.card').filter({ hasText: 'Now playing' });
      await card.waitFor({ timeout: hangGuard(60_000) });
      return card;
    }

    it('a place launch shows the Now playing card; the player closing in the game gives the ended notice, which rejoins the server', { timeout: hangGuard(180_000) }, async () => {
      const { core, page } = await openOnRealCore({ core: { player: { config: { mode: 'stay', stayMs: 60000 } } } });
      const card = await playPlace(page, '1818');
      // The game's details aren't known (every look-up is answered 404): the place names it.
      await expect.poll(() => squeeze(card.getByRole('heading', { level: 3 }))).toBe('Place 1818');
      await expect(squeeze(card)).resolves.toContain('less than a minute');
      // Home shows the card without its own Rejoin: the launch button restarts.
      await expect(card.getByRole('button', { name: 'Rejoin' }).count()).resolves.toBe(0);
      await expect(card.getByRole('button', { name: 'Copy join link' }).count()).resolves.toBe(1);
      await expect.poll(() => squeeze(launchButton(page))).toBe('Restart and join');
      await box(page).fill('');
      await expect.poll(() => squeeze(launchButton(page))).toBe('Restart and rejoin');

      // Roblox goes away without the log saying the game was left: a crash, as far as anyone knows.
      // (Closing before the launch counts as started would be a failed launch instead.)
      const launchState = async () => ((await core.invoke('bootstrap')) as { ok: { launch: { state: string } } }).ok.launch.state;
      await expect.poll(launchState, { timeout: hangGuard(60_000) }).toBe('running');
      const run = await core.playerRun();
      process.kill(run?.pid as number, 'SIGKILL');
      const notice = page.locator('.notice');
      await notice.waitFor({ timeout: hangGuard(60_000) });
      await expect.poll(() => card.count()).toBe(0);
      expect(await squeeze(notice.locator('.title'))).toBe('Roblox closed while you were in place 1818.');
      const ended = (await core.invoke('playing_get')) as { ok: { ended: { joinUrl: string | null } | null } };
      expect(ended.ok.ended?.joinUrl).toEqual(expect.any(String));

      // "Rejoin server" hands the core its own join link, which starts the player in that server.
      await notice.getByRole('button', { name: 'Rejoin server' }).click();
      await expect.poll(async () => (await core.playerRun())?.pid, { timeout: hangGuard(60_000) }).not.toBe(run?.pid);
      const again = await core.playerRun();
      expect(again?.arguments).toEqual([expect.stringMatching(/^roblox:\/\/.*placeId=1818.*gameInstanceId=0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0/)]);
      await card.waitFor({ timeout: hangGuard(60_000) });
      await expect.poll(() => notice.count()).toBe(0);

      await expect.poll(launchState, { timeout: hangGuard(60_000) }).toBe('running');
      process.kill(again?.pid as number, 'SIGKILL');
      await notice.waitFor({ timeout: hangGuard(60_000) });
      await notice.getByRole('button', { name: 'Dismiss' }).click();
      await expect.poll(() => notice.count()).toBe(0);
      const after = (await core.invoke('playing_get')) as { ok: { ended: unknown } };
      expect(after.ok.ended).toBeNull();
    });

    it("Open Roblox folder and Game page reach the shell's opener", async () => {
      const { core, page } = await openOnRealCore({ core: { player: { config: { mode: 'stay', stayMs: 60000 } } } });
      await page.getByRole('button', { name: 'Open Roblox folder' }).click();
      await expect.poll(async () => (await core.shellOperations()).filter((o) => o.op === 'open_path')).toHaveLength(1);
      const [folder] = (await core.shellOperations()).filter((o) => o.op === 'open_path');
      expect(folder).toEqual({ op: 'open_path', path: dirname(core.player as string) });

      const card = await playPlace(page, '1818');
      const playing = (await core.invoke('playing_get')) as { ok: { now: { pageUrl: string } } };
      await card.getByRole('button', { name: 'Game page' }).click();
      await expect.poll(async () => (await core.shellOperations()).filter((o) => o.op === 'open_url')).toEqual([
        { op: 'open_url', url: playing.ok.now.pageUrl },
      ]);
      expect(playing.ok.now.pageUrl).toMatch(/^https:\/\/www\.roblox\.com\/games\/1818/);
    });

    it("the game profile dialog and the quick switches change the core's settings file", async () => {
      const { core, page } = await openOnRealCore({ core: { player: { config: { mode: 'stay', stayMs: 60000, universeId: 4321 } } } });
      const keep = page.getByRole('switch', { name: 'Keep flags applied' });
      const cap = page.getByRole('switch', { name: 'Apply frame-rate limit' });
      const before = await settingsOnDisk(core);
      const keepOn = before.roblox?.flagMode === 'keepApplied';
      await expect(keep.getAttribute('aria-checked')).resolves.toBe(String(keepOn));
      await keep.click();
      await expect
        .poll(async () => (await settingsOnDisk(core)).roblox?.flagMode)
        .toBe(keepOn ? 'applyOnLaunch' : 'keepApplied');
      const capOn = (await cap.getAttribute('aria-checked')) === 'true';
      await cap.click();
      await expect.poll(async () => (await settingsOnDisk(core)).roblox?.applyFpsCap).toBe(!capOn);
      await expect.poll(() => cap.getAttribute('aria-checked')).toBe(String(!capOn));

      const card = await playPlace(page, '1818');
      await card.getByRole('button', { name: 'Profile for this game' }).click();
      const dialog = page.getByRole('dialog', { name: 'Profile for this game' });
      await dialog.waitFor();
      const select = dialog.getByRole('combobox', { name: 'Profile' });
      await select.selectOption('competitive');
      // The log gave the universe, so the choice is kept under it.
      await expect.poll(async () => (await settingsOnDisk(core)).games?.profiles).toEqual({ 'universe:4321': 'competitive' });
      await page.getByText('This game will launch with Competitive.').or(page.getByText(/ will launch with Competitive\.$/)).first().waitFor();
      await select.selectOption('');
      await expect.poll(async () => (await settingsOnDisk(core)).games?.profiles ?? {}).toEqual({});
      await page.getByText('Profile cleared for this game.').waitFor();
      await dialog.getByRole('button', { name: 'Done' }).click();
      await expect.poll(() => dialog.count()).toBe(0);
    });

    it('the version dialog lists older builds, downloads one with progress and goes back to latest', { timeout: hangGuard(180_000) }, async () => {
      const REPO = '/api.github.com/repos/bluepilledgreat/Roblox-DeployHistory-Tracker';
      const RAW = '/raw.githubusercontent.com/bluepilledgreat/Roblox-DeployHistory-Tracker';
      const hash = 'version-0a1b2c3d4e5f6a7b';
      const sha = 'c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00';
      const older = '0.699.0.6990123';
      if ('missing' in host) throw new Error(host.missing);
      const build = await fakeBuildRoutes(host.path, hash, older);
      let release!: () => void;
      const held = new Promise<void>((done) => (release = done));
      const app = `/setup.rbxcdn.com/${hash}-RobloxApp.zip`;
      expect(Object.keys(build)).toContain(app);
      build[app] = { ...build[app], hold: held };
      const { core, page } = await openOnRealCore({
        core: {
          player: {},
          web: {
            [LATEST_PATH]: { body: { version: '0.700.0.7000', clientVersionUpload: 'version-00112233aabbccdd' } },
            [`${REPO}/commits?path=WindowsPlayer.json&per_page=40`]: {
              body: [{ sha, commit: { author: { name: 'tracker', date: '2026-11-20T10:00:00Z' }, message: `WindowsPlayer → ${older}` } }],
            },
            [`${RAW}/${sha}/WindowsPlayer.json`]: { body: { version: older, clientVersionUpload: hash }, type: 'text/plain' },
            ...build,
          },
        },
      });
      try {
        await page.getByRole('button', { name: 'Change Roblox version' }).click();
        const dialog = page.getByRole('dialog', { name: 'Roblox version' });
        const list = dialog.getByRole('list');
        await list.waitFor({ timeout: hangGuard(60_000) });
        const row = list.getByRole('listitem');
        await expect(row.count()).resolves.toBe(1);
        await expect(squeeze(row)).resolves.toMatch(new RegExp(`^${older.replace(/\./g, '\\.')} 1 version back · released `));

        await row.getByRole('button', { name: 'Use this' }).click();
        const progress = dialog.getByRole('status');
        await progress.waitFor({ timeout: hangGuard(60_000) });
        // Half of the app package is in while the rest is held back: the bar stands between the ends.
        await expect.poll(async () => {
          const width = await progress.locator('.fill').evaluate((el) => parseFloat((el as HTMLElement).style.width));
          return width > 0 && width < 100;
        }, { timeout: hangGuard(60_000) }).toBe(true);
        expect(await squeeze(progress)).toMatch(new RegExp(`^Getting Roblox ${older.replace(/\./g, '\\.')} .+ of .+ Cancel$`));
        await expect(dialog.getByRole('button', { name: 'Refresh' }).count()).resolves.toBe(0);
        await mkdir(ARTEFACTS, { recursive: true });
        await page.screenshot({ path: join(ARTEFACTS, 'real-core-version-downloading.png') });
        release();

        await page.getByText(`Roblox ${older} is ready. Corvyn will launch it from now on.`).waitFor({ timeout: hangGuard(60_000) });
        await expect.poll(async () => (await settingsOnDisk(core)).roblox?.pinnedBuild).toBe(hash);
        await expect.poll(() => squeeze(row)).toContain('In use');
        await expect(row.getByRole('button', { name: 'Use this' }).count()).resolves.toBe(0);
        const card = page.locator('section.card').filter({ has: page.getByRole('heading', { name: 'Roblox', exact: true }) });
        await expect.poll(() => squeeze(card.locator('.subtitle'))).toBe('Older version, kept by Corvyn');

        await dialog.getByRole('button', { name: 'Back to latest' }).click();
        await page.getByText('Back on your normal Roblox.').waitFor();
        await expect.poll(async () => (await settingsOnDisk(core)).roblox?.pinnedBuild ?? null).toBeNull();
        await expect.poll(() => row.getByRole('button', { name: 'Use this' }).count()).toBe(1);
        await expect(dialog.getByRole('button', { name: 'Back to latest' }).count()).resolves.toBe(0);
      } finally {
        release();
      }
    });

    it("a player that closes at once gives the failure box with the core's problem; Dismiss clears it", async () => {
      const { core, page } = await openOnRealCore({ core: { player: { config: { mode: 'exit', writeLog: false } } } });
      await launchButton(page).click();
      const failure = page.locator('.failure');
      await failure.waitFor({ timeout: hangGuard(60_000) });
      const boot = (await core.invoke('bootstrap')) as { ok: { launch: { state: string; problem: { title: string; what: string } } } };
      expect(boot.ok.launch.state).toBe('failed');
      const shown = await squeeze(failure);
      expect(shown).toContain(boot.ok.launch.problem.title);
      expect(shown).toContain(boot.ok.launch.problem.what);
      await failure.getByRole('button', { name: 'Dismiss' }).click();
      await expect.poll(() => failure.count()).toBe(0);
      // The player's exit can reach the page just after the failure: the ready line follows it.
      await expect.poll(() => page.getByText(/^Ready to start Roblox/).count()).toBe(1);
      await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    });
  });

  describe('Profiles and Fast Flags', () => {
    interface StoredProfile {
      id: string;
      name: string;
      description: string;
      builtin: string | null;
      flags: Record<string, string>;
      fpsCap: { mode: string; value?: number } | null;
      priority: string;
    }
    interface StoredProfiles {
      active: string;
      default: string;
      profiles: StoredProfile[];
    }
    const PROFILES = join('Corvyn', 'profiles.json');
    const profilesText = (core: RealCore) => readFile(join(core.roaming, PROFILES), 'utf8');
    const profilesOnDisk = async (core: RealCore) => JSON.parse(await profilesText(core)) as StoredProfiles;
    const cardOf = (page: Page, name: string) => page.getByRole('article', { name, exact: true });
    const toast = (page: Page, text: string) => page.getByText(text, { exact: true }).first();

    async function openProfiles(options: { core?: RealCoreOptions } = {}) {
      const session = await openOnRealCore(options);
      await session.page.keyboard.press('Control+3');
      await session.page.getByRole('heading', { level: 1, name: 'Tune Roblox for the moment.' }).waitFor();
      return session;
    }

    /** Answers the page's next file dialogs itself, in order; the shell's own would answer null. */
    async function answerDialogs(page: Page, answers: (string | null)[]) {
      const asked: { cmd: string; options: Record<string, unknown> }[] = [];
      await page.route(/\/invoke\/plugin%3Adialog%7C(open|save)$/, async (route) => {
        const cmd = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop() as string);
        const body = JSON.parse(route.request().postData() ?? '{}') as { options: Record<string, unknown> };
        asked.push({ cmd, options: body.options });
        const answer = answers.length > 0 ? answers.shift() : null;
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: answer ?? null }) });
      });
      return asked;
    }

    it('create, rename, cap, priority, duplicate, default, reset and delete reach profiles.json as the page shows them', async () => {
      const { core, page } = await openProfiles();
      // A built-in changed behind the page's back, so that its reset has something to undo.
      const builtIn = (await core.invoke('profiles_get')) as { ok: StoredProfiles };
      const shipped = builtIn.ok.profiles.find((p) => p.id === 'competitive')?.priority;
      expect(shipped).not.toBe('high');
      const changed = await core.invoke('profiles_update', { id: 'competitive', patch: { priority: 'high' } });
      expect(changed).toHaveProperty('ok');

      await page.getByRole('button', { name: 'New profile' }).first().click();
      const create = page.getByRole('dialog', { name: 'New profile' });
      await create.getByRole('textbox', { name: 'Profile name' }).fill('Night');
      await create.getByRole('button', { name: 'Create' }).click();
      const editor = page.getByRole('dialog', { name: 'Edit profile' });
      const name = editor.getByRole('textbox', { name: 'Name' });
      await expect.poll(() => name.inputValue()).toBe('Night');
      await name.fill('Night owl');
      await editor.getByRole('textbox', { name: 'Description' }).focus();
      await expect.poll(async () => (await profilesOnDisk(core)).profiles.at(-1)?.name).toBe('Night owl');
      await editor.getByRole('radio', { name: '144' }).click();
      await expect.poll(async () => (await profilesOnDisk(core)).profiles.at(-1)?.fpsCap).toEqual({ mode: 'fixed', value: 144 });
      await editor.getByRole('radiogroup', { name: 'Process priority' }).getByRole('radio', { name: 'High' }).click();
      await expect.poll(async () => (await profilesOnDisk(core)).profiles.at(-1)?.priority).toBe('high');
      await editor.getByText('High priority can make other apps, voice chat and streaming stutter.').waitFor();
      await editor.getByRole('button', { name: 'Done' }).click();
      await expect.poll(() => editor.count()).toBe(0);

      const night = cardOf(page, 'Night owl');
      const made = (await profilesOnDisk(core)).profiles.length;
      await night.getByRole('button', { name: 'Duplicate' }).click();
      await expect.poll(async () => (await profilesOnDisk(core)).profiles.length).toBe(made + 1);
      const copy = (await profilesOnDisk(core)).profiles.at(-1) as StoredProfile;
      expect(copy).toMatchObject({ fpsCap: { mode: 'fixed', value: 144 }, priority: 'high', builtin: null });
      expect(copy.name).not.toBe('Night owl');
      await night.getByRole('button', { name: 'Make default' }).click();
      await expect.poll(async () => (await profilesOnDisk(core)).default).toBe((await profilesOnDisk(core)).profiles[made - 1].id);
      await cardOf(page, copy.name).getByRole('button', { name: 'Use' }).click();
      await expect.poll(async () => (await profilesOnDisk(core)).active).toBe(copy.id);

      await cardOf(page, 'Competitive').getByRole('button', { name: 'Reset to built-in' }).click();
      await toast(page, 'Reset “Competitive”').waitFor();
      await expect.poll(async () => (await profilesOnDisk(core)).profiles.find((p) => p.id === 'competitive')?.priority).toBe(shipped);

      // Deleting the active profile makes the default active.
      await cardOf(page, copy.name).getByRole('button', { name: 'Delete' }).click();
      const confirm = page.getByRole('dialog', { name: `Delete “${copy.name}”?` });
      await confirm.getByRole('button', { name: 'Delete profile' }).click();
      await toast(page, 'Profile deleted').waitFor();
      const stored = await profilesOnDisk(core);
      expect(stored.profiles.map((p) => p.id)).not.toContain(copy.id);
      expect(stored.active).toBe(stored.default);
      expect(stored.profiles.find((p) => p.id === stored.active)?.name).toBe('Night owl');

      // The page shows what the file holds: the cards in order, the active one and the default one.
      await expect.poll(() => page.getByRole('article').evaluateAll((cards) => cards.map((c) => c.getAttribute('aria-label')))).toEqual(
        stored.profiles.map((p) => p.name),
      );
      await expect(squeeze(night.locator('.top'))).resolves.toBe('Night owl Active');
      await expect(night.getByRole('img', { name: 'Default' }).count()).resolves.toBe(1);
      await expect(squeeze(night.locator('.badges'))).resolves.toBe('144 FPS 0 flags High priority');
      await expect(page.getByRole('img', { name: 'Default' }).count()).resolves.toBe(1);
    });

    it('renaming to a taken name shows the core refusal and keeps the typed text', async () => {
      const { core, page } = await openProfiles();
      const before = JSON.stringify(await core.invoke('profiles_get'));
      await cardOf(page, 'Competitive').getByRole('button', { name: 'Edit' }).click();
      const editor = page.getByRole('dialog', { name: 'Edit profile' });
      const name = editor.getByRole('textbox', { name: 'Name' });
      await name.fill('Balanced');
      await editor.getByRole('textbox', { name: 'Description' }).focus();
      const problem = page.getByRole('dialog', { name: 'Something went wrong' }).or(page.getByRole('dialog').filter({ hasText: 'Another profile already has that name.' }));
      await problem.first().waitFor();
      await expect(squeeze(problem.first())).resolves.toContain('Another profile already has that name.');
      expect(JSON.stringify(await core.invoke('profiles_get'))).toBe(before);
      await problem.first().getByRole('button', { name: 'Close', exact: true }).click();
      await expect.poll(() => name.inputValue()).toBe('Balanced');
    });

    it('a mask with processor 63 keeps every bit through the page and back', async () => {
      const at = '2026-01-01T00:00:00Z';
      const seeded = `{"active": "wide", "default": "wide", "profiles": [{"id": "wide", "name": "Wide", "description": "",
        "builtin": null, "flags": {}, "fpsCap": null, "priority": "normal", "affinity": 9223372036854775811,
        "createdAt": "${at}", "updatedAt": "${at}"}]}`;
      const { core, page } = await openProfiles({ core: { files: { [join('roaming', PROFILES)]: seeded } } });
      const system = (await core.invoke('system_info')) as { ok: { logicalProcessors: number } };
      const count = Math.min(system.ok.logicalProcessors, 64);
      expect(count, 'this check needs two processors or more').toBeGreaterThanOrEqual(2);
      const card = cardOf(page, 'Wide');
      await card.getByText('Custom affinity').waitFor();
      await card.getByRole('button', { name: 'Edit' }).click();
      const editor = page.getByRole('dialog', { name: 'Edit profile' });
      await editor.getByText('Advanced: processor affinity').click();
      const cpus = editor.getByRole('group', { name: 'Processors' }).getByRole('button');
      await expect(cpus.count()).resolves.toBe(count);
      const pressed = await cpus.evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-pressed')));
      expect(pressed).toEqual(Array.from({ length: count }, (_, i) => String(i <= 1)));
      await cpus.nth(1).click();
      await expect.poll(() => profilesText(core)).toMatch(/"affinity": 9223372036854775809\b/);
      await expect.poll(() => cpus.nth(1).getAttribute('aria-pressed')).toBe('false');
      await expect(cpus.nth(0).getAttribute('aria-pressed')).resolves.toBe('true');
    });

    it('flag edits show the core findings, the installed file and the published values; export then import round-trips', async () => {
      const version = 'version-0123456789abcdef';
      const installedFile = join('local', 'Roblox', 'Versions', version, 'ClientSettings', 'ClientAppSettings.json');
      const { core, page } = await openOnRealCore({
        core: {
          player: { folder: version },
          files: { [installedFile]: JSON.stringify({ FFlagDebugSkyGray: 'True', DFIntTaskSchedulerTargetFps: '240' }) },
          web: {
            '/clientsettings.roblox.com/v2/settings/application/PCDesktopClient': {
              body: { applicationSettings: { FIntDebugForceMSAASamples: '8' } },
            },
          },
        },
      });
      await page.keyboard.press('Control+4');
      await page.getByRole('heading', { level: 1, name: 'Only what Roblox accepts.' }).waitFor();

      // The installed card reads the version folder's flags file.
      const installed = page.locator('section.installed');
      await expect.poll(() => squeeze(installed.locator('p'))).toMatch(/^2 flag\(s\) in .*ClientAppSettings\.json · not written by Corvyn \(kept as is\)$/);

      // A custom flag that isn't on the allowlist: the core's own finding shows.
      await page.getByRole('button', { name: 'Custom flag' }).click();
      const add = page.getByRole('dialog', { name: 'Add a custom flag' });
      await add.getByRole('textbox', { name: 'Flag name' }).fill('FFlagCorvynNotAllowed');
      await add.getByRole('textbox', { name: 'Flag value' }).fill('True');
      await add.getByRole('button', { name: 'Add flag' }).click();
      await expect.poll(() => add.count()).toBe(0);
      const profiles = (await core.invoke('profiles_get')) as { ok: { active: string; profiles: { id: string; name: string; flags: Record<string, string> }[] } };
      const active = profiles.ok.profiles.find((p) => p.id === profiles.ok.active) as { id: string; name: string; flags: Record<string, string> };
      expect(active.flags).toMatchObject({ FFlagCorvynNotAllowed: 'True' });
      const validated = (await core.invoke('flags_validate', { flags: active.flags })) as { ok: { flag: string; message: string }[] };
      const mine = validated.ok.filter((f) => f.flag === 'FFlagCorvynNotAllowed');
      expect(mine.length).toBeGreaterThan(0);
      const row = page.locator('.flag').filter({ has: page.locator('.flag-name', { hasText: /^FFlagCorvynNotAllowed$/ }) });
      await expect
        .poll(() => row.locator('.issue').evaluateAll((found) => found.map((p) => p.textContent?.trim())))
        .toEqual(mine.map((f) => f.message));

      // "Refresh values" asks the client settings service and shows its value on the row.
      const publishedPath = '/clientsettings.roblox.com/v2/settings/application/PCDesktopClient';
      const asked = core.webRequests.filter((path) => path === publishedPath).length;
      await page.getByRole('button', { name: 'Refresh values' }).click();
      await expect.poll(() => core.webRequests.filter((path) => path === publishedPath).length).toBeGreaterThan(asked);
      await expect.poll(() => squeeze(page.locator('.banner'))).toMatch(/Roblox's current values fetched /);
      await page.getByRole('textbox', { name: 'Search flags' }).fill('FIntDebugForceMSAASamples');
      await page.getByRole('button', { name: /^Details for / }).first().click();
      await page.getByText('Roblox ships 8 today.').waitFor();

      // Export the profile, then import the file: a second profile with the same flags.
      const file = join(core.local, 'exported.corvyn-profile.json');
      const dialogs = await answerDialogs(page, [file, file]);
      await page.keyboard.press('Control+3');
      await cardOf(page, active.name).getByRole('button', { name: 'Export' }).click();
      await toast(page, `Exported “${active.name}”`).waitFor();
      expect(dialogs[0]).toMatchObject({ cmd: 'plugin:dialog|save', options: { defaultPath: `${active.name}.corvyn-profile.json` } });
      await page.getByRole('button', { name: 'Import' }).click();
      await page.getByText(/^Imported “/).first().waitFor();
      expect(dialogs[1].cmd).toBe('plugin:dialog|open');
      const after = await profilesOnDisk(core);
      const imported = after.profiles.at(-1) as StoredProfile;
      expect(after.profiles).toHaveLength(profiles.ok.profiles.length + 1);
      expect(imported.flags).toEqual(active.flags);
      expect(imported.id).not.toBe(active.id);
      await cardOf(page, imported.name).waitFor();
    });
  });
});
