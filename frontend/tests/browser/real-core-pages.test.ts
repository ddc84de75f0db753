// Recent games, Performance, the first run and About on the real core (corvyn-testhost): what the
// page does reaches the core's files and shell, and what the core holds reaches the page.

import { existsSync } from 'node:fs';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Visit } from '../../src/lib/types';
import { CONTACT, CREDITS, WEBSITE } from '../../src/lib/about';
import { formatBytes } from '../../src/lib/format';
import { ARTEFACTS } from '../support/browser';
import { realCoreSuite } from '../support/real-core-page';
import { answerDialog, globalBasicSettings, openRealPage, seeded, type RealPage } from '../support/real-page';
import { findTestHost, type RealCoreOptions } from '../support/testhost';
import { hangGuard } from '../support/machine';

const host = findTestHost();
const skipped = process.env.CORVYN_SKIP_REAL_CORE === '1';
const DONE = { schema: 1, firstRunComplete: true };
const HOUR = 3_600_000;

const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();

// Each test starts its own core and browser context, which takes a while on a busy machine.
describe.skipIf(skipped)('pages on the real core', { timeout: hangGuard(180_000) }, () => {
  const suite = realCoreSuite<RealPage>(host, (ending) => ending.close());

  async function open(settings: Record<string, unknown>, options: RealCoreOptions = {}, view: Parameters<typeof openRealPage>[4] = {}): Promise<RealPage> {
    const browser = suite.browser;
    if (!browser || 'missing' in host) throw new Error('no browser or no test host');
    const session = (suite.session = await openRealPage(browser, host.path, settings, options, view));
    return session;
  }

  async function openFrame(settings: Record<string, unknown>, options: RealCoreOptions = {}, view: Parameters<typeof openRealPage>[4] = {}): Promise<RealPage> {
    const opened = await open(settings, options, view);
    await opened.page.locator('nav[aria-label="Main"]').waitFor();
    return opened;
  }

  const readJson = async (path: string) => JSON.parse(await readFile(path, 'utf8')) as Record<string, unknown>;
  const problemDialogs = (page: Page) => page.getByRole('dialog', { name: 'Something went wrong' }).count();

  describe('Recent games', () => {
    // Noon on a fixed local day, the page's clock too, so the day groups don't depend on when tests run.
    const now = new Date(2026, 5, 15, 12, 0, 0).getTime();
    const iso = (ms: number) => new Date(ms).toISOString();
    const VISITS: Visit[] = [
      visit('11111111-2222-3333-4444-555555555555', now - HOUR, { name: 'Today Game', placeId: 1818 }),
      visit('22222222-2222-3333-4444-555555555555', now - 26 * HOUR, { name: 'Pinned Game', placeId: 2020, pinned: true }),
      visit('33333333-2222-3333-4444-555555555555', now - 5 * 24 * HOUR, { name: 'Private Game', placeId: 3030, kind: 'private' }),
    ];

    function visit(jobId: string, joined: number, extra: Partial<Visit>): Visit {
      return {
        placeId: 1,
        universeId: null,
        jobId,
        kind: 'public',
        name: null,
        creator: null,
        iconUrl: null,
        location: null,
        joinedAt: iso(joined),
        leftAt: iso(joined + 20 * 60_000),
        pinned: false,
        ...extra,
      };
    }

    const options = (extra: RealCoreOptions = {}): RealCoreOptions => ({
      files: { [seeded.config('history.json')]: JSON.stringify({ visits: VISITS }) },
      ...extra,
    });

    async function openRecent(extra: RealCoreOptions = {}) {
      const opened = await openFrame(DONE, options(extra), { beforeLoad: (page) => page.clock.setFixedTime(now) });
      await opened.page.keyboard.press('Control+2');
      await opened.page.locator('.visit').first().waitFor();
      return opened;
    }

    const sections = (page: Page) =>
      page.locator('.list-column section.section').evaluateAll((els) =>
        els.map((s) => [
          s.querySelector('h2')?.textContent?.trim() ?? '',
          [...s.querySelectorAll('.visit .name')].map((n) => n.textContent?.trim() ?? ''),
        ]),
      );

    it('pin, remove and clear change history.json and the page', async () => {
      const { core, page } = await openRecent();
      const file = join(core.roaming, 'Corvyn', 'history.json');
      const saved = async () => ((await readJson(file)).visits as Visit[]).map((v) => [v.name, v.pinned]);
      const found = await sections(page);
      expect(found[0]).toEqual(['Pinned', ['Pinned Game']]);
      expect(found[1]).toEqual(['Today', ['Today Game']]);
      expect(found.flatMap(([, names]) => names)).toEqual(['Pinned Game', 'Today Game', 'Private Game']);
      const privateRow = page.locator('.visit').filter({ hasText: 'Private Game' });
      await expect(privateRow.getByRole('button', { name: 'Join server' }).count()).resolves.toBe(0);
      await expect(textOf(privateRow.locator('.meta'))).resolves.toContain('Private server');
      await mkdir(ARTEFACTS, { recursive: true });
      await page.screenshot({ path: join(ARTEFACTS, 'real-core-recent.png') });

      await page.locator('.visit').filter({ hasText: 'Today Game' }).getByRole('button', { name: 'Pin', exact: true }).click();
      await expect.poll(saved).toEqual([
        ['Today Game', true],
        ['Pinned Game', true],
        ['Private Game', false],
      ]);
      await expect.poll(async () => (await sections(page))[0]).toEqual(['Pinned', ['Today Game', 'Pinned Game']]);

      await privateRow.getByRole('button', { name: 'Remove' }).click();
      await expect.poll(saved).toEqual([
        ['Today Game', true],
        ['Pinned Game', true],
      ]);
      await expect.poll(() => privateRow.count()).toBe(0);

      await page.getByRole('button', { name: 'Clear history' }).click();
      const dialog = page.getByRole('dialog', { name: 'Clear recent games?' });
      await expect(textOf(dialog)).resolves.toContain('This removes all 2 entries');
      await dialog.getByRole('button', { name: 'Clear history' }).click();
      await expect.poll(saved).toEqual([]);
      await page.getByRole('heading', { name: 'Nothing here yet' }).waitFor();
      await expect(problemDialogs(page)).resolves.toBe(0);
    });

    it('"Play" starts the fixture player with the place and shows Home', async () => {
      const { core, page } = await openRecent({ player: { config: { mode: 'stay', stayMs: 60000 } } });
      await page.locator('.visit').filter({ hasText: 'Private Game' }).getByRole('button', { name: 'Play', exact: true }).click();
      await page.locator('.page[data-page="home"]').waitFor();
      await expect.poll(async () => (await core.playerRun())?.arguments, { timeout: hangGuard(60_000) }).toEqual(['roblox://placeId=3030']);
      await expect(problemDialogs(page)).resolves.toBe(0);
    });
  });

  describe('Performance', () => {
    it("reads Roblox's settings file, and \"Restore original\" writes the original back", async () => {
      const { core, page } = await openFrame(
        { ...DONE, originalFpsCap: 60 },
        { files: { [seeded.robloxSettings()]: globalBasicSettings(240) } },
      );
      await page.keyboard.press('Control+6');
      const limit = page.locator('section.card').filter({ has: page.getByRole('heading', { name: 'Frame-rate limit' }) });
      await expect.poll(() => textOf(limit.locator('[data-fact="now"]'))).toBe('240 FPS');
      await expect(textOf(limit.locator('[data-fact="before"]'))).resolves.toBe('60 FPS');
      await expect(problemDialogs(page)).resolves.toBe(0);

      await limit.getByRole('button', { name: 'Restore original' }).click();
      await page.getByText("Restored Roblox's frame-rate setting").waitFor();
      const file = join(core.local, 'Roblox', 'GlobalBasicSettings_13.xml');
      expect(await readFile(file, 'utf8')).toBe(globalBasicSettings(60));
      await expect.poll(() => textOf(limit.locator('[data-fact="now"]'))).toBe('60 FPS');
      await expect(textOf(limit.locator('[data-fact="before"]'))).resolves.toBe('unchanged');
      await expect(limit.getByRole('button', { name: 'Restore original' }).count()).resolves.toBe(0);
      expect((await readJson(join(core.roaming, 'Corvyn', 'settings.json'))).originalFpsCap ?? null).toBeNull();
    });
  });

  describe('Performance monitor', () => {
    it('the real monitor\'s samples show the memory total, "Live numbers from Linux." and why GPU figures are missing', async () => {
      // At debug detail the monitor says when it starts.
      const { core, page } = await openFrame({ ...DONE, advanced: { logLevel: 'debug' } });
      await page.keyboard.press('Control+6');
      const lede = page.locator('.page[data-page="performance"] .lede');
      await expect.poll(() => textOf(lede)).toMatch(/^Live numbers from Linux\. /);

      const meminfo = await readFile('/proc/meminfo', 'utf8');
      const total = Number(/^MemTotal:\s+(\d+) kB$/m.exec(meminfo)?.[1]) * 1024;
      expect(total).toBeGreaterThan(0);
      const system = page.locator('section.card').filter({ has: page.getByRole('heading', { name: 'This PC' }) });
      const memory = system.locator('dt', { hasText: /^Memory$/ }).locator('xpath=following-sibling::dd[1]');
      await expect.poll(() => textOf(memory), { timeout: hangGuard(60_000) }).toMatch(new RegExp(` of ${formatBytes(total).replace('.', '\\.')}$`));
      // The samples come from the core's monitor, which the pages' watching started.
      const logs = (await core.invoke('logs_tail', { limit: 200 })) as { ok: { msg: string }[] };
      expect(logs.ok.map((line) => line.msg)).toContain('Performance monitor started');
      if (!existsSync('/sys/class/drm')) {
        await expect.poll(() => page.getByText('GPU counters unavailable', { exact: true }).count()).toBe(1);
      }
      await expect(problemDialogs(page)).resolves.toBe(0);
    });
  });

  describe('First run', () => {
    it('the wizard from the real bootstrap: a folder without Roblox is refused; Light and Competitive are saved by "Open Corvyn"', async () => {
      const { core, page } = await open({ schema: 1, firstRunComplete: false }, { player: {} });
      await page.getByRole('list', { name: 'Setup progress' }).waitFor();
      await expect(page.locator('nav[aria-label="Main"]').count()).resolves.toBe(0);
      const next = page.locator('.nav .btn.primary');

      await next.click();
      await page.locator('.panel[data-step="1"]').waitFor();
      await expect(textOf(page.locator('.panel .box .strong'))).resolves.toMatch(/^Roblox/);
      const empty = join(core.local, 'Elsewhere');
      await mkdir(empty, { recursive: true });
      await answerDialog(page, 'open', empty);
      await page.getByRole('button', { name: "It's somewhere else…" }).click();
      const dialog = page.getByRole('dialog', { name: 'Something went wrong' });
      await dialog.waitFor();
      await expect(textOf(dialog)).resolves.toContain("Roblox isn't in that folder");
      await page.keyboard.press('Escape');
      await expect.poll(() => dialog.count()).toBe(0);

      await next.click();
      await page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Light' }).click();
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
      await next.click();
      await page.getByRole('radiogroup', { name: 'Starting profile' }).getByRole('radio', { name: /^Competitive/ }).click();
      await next.click();
      await next.click();
      await page.getByRole('button', { name: 'Open Corvyn' }).click();
      await page.locator('nav[aria-label="Main"]').waitFor();

      const settings = await readJson(join(core.roaming, 'Corvyn', 'settings.json'));
      expect(settings.firstRunComplete).toBe(true);
      expect(settings.appearance).toMatchObject({ theme: 'light' });
      const profiles = await readJson(join(core.roaming, 'Corvyn', 'profiles.json'));
      expect(profiles).toMatchObject({ active: 'competitive', default: 'competitive' });
      expect((settings.roblox as { installDir?: unknown } | undefined)?.installDir ?? null).toBeNull();
      await expect(problemDialogs(page)).resolves.toBe(0);
    });
  });

  describe('About', () => {
    it('every credit row, Website and Contact each open one link through the shell, without a problem', async () => {
      const { core, page } = await openFrame(DONE);
      await page.keyboard.press('Control+8');
      const rows = page.locator('.credits button');
      await expect.poll(() => rows.count()).toBe(CREDITS.length);
      for (let i = 0; i < CREDITS.length; i += 1) await rows.nth(i).click();
      await page.getByRole('button', { name: 'Website' }).click();
      await page.getByRole('button', { name: 'Contact' }).click();
      const opened = async () => (await core.shellOperations()).filter((o) => o.op === 'open_url');
      await expect.poll(async () => (await opened()).length).toBe(CREDITS.length + 2);
      const records = await opened();
      for (const record of records) expect(record).not.toHaveProperty('error');
      const expected = [...CREDITS.map((c) => c.page), WEBSITE, CONTACT].map((u) => new URL(u).href);
      expect(records.map((r) => new URL(String(r.url)).href)).toEqual(expected);
      await expect(problemDialogs(page)).resolves.toBe(0);
      await mkdir(ARTEFACTS, { recursive: true });
      await page.screenshot({ path: join(ARTEFACTS, 'real-core-about.png') });
    });
  });
});
