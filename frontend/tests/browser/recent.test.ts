// The Recent games page against the in-page fake core: the state cards, search, pinned and day
// groups, the visit rows and their joins, the clear confirmation, the join link, the Now playing
// card above the list and Most played.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { NowPlaying, Settings, Visit } from '../../src/lib/types';
import { ARTEFACTS, DIST, callsOf, copiedTexts, emit, stubClipboard, useBrowser, waitForCalls, type Reply } from '../support/browser';
import { bootstrapPayload, defaultSettings } from '../support/fixtures';

// Noon on a fixed local day, so "Today", "Yesterday" and the year don't depend on when tests run.
const NOON = new Date(2026, 5, 15, 12, 0, 0).getTime();
// Every page's clock stands there, from before its boot on.
const fx = useBrowser(DIST, undefined, { fixedTime: NOON });
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

const at = (ms: number) => new Date(NOON + ms).toISOString();

function visit(jobId: string, extra: Partial<Visit> = {}): Visit {
  return {
    placeId: 1000,
    universeId: 2000,
    jobId,
    kind: 'public',
    name: `Game ${jobId}`,
    creator: 'maker',
    iconUrl: null,
    location: null,
    joinedAt: at(-HOUR),
    leftAt: at(-HOUR + 10 * 60_000),
    pinned: false,
    ...extra,
  };
}

interface RecentOptions {
  visits?: Visit[];
  settings?: (s: Settings) => void;
  replies?: Record<string, Reply | Reply[]>;
  running?: boolean;
  width?: number;
}

async function openRecent(options: RecentOptions = {}): Promise<Page> {
  const settings = defaultSettings();
  options.settings?.(settings);
  const { page } = await fx.open(
    {
      bootstrap: bootstrapPayload({ settings, robloxRunning: options.running ?? false }),
      replies: {
        perf_watch: { ok: null },
        roblox_latest: { ok: null },
        history_get: { ok: { visits: options.visits ?? [] } },
        ...options.replies,
      },
    },
    { width: options.width ?? 1180 },
  );
  await page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(page, 'app_ready');
  await page.keyboard.press('Control+2');
  await page.locator('.page[data-page="recent"]').waitFor();
  return page;
}

const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const argsOf = async (page: Page, cmd: string) => (await callsOf(page, cmd)).map((c) => c.args);
const toasts = (page: Page) =>
  page.locator('.toasts [data-tone]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-tone')}: ${e.textContent?.trim()}`));
const row = (page: Page, jobId: string) => page.locator(`.visit[data-job="${jobId}"]`);

/** The listed sections with the job ids of their rows, in page order. */
function sections(page: Page): Promise<[string, string[]][]> {
  return page
    .locator('.list-column section.section')
    .evaluateAll((els) =>
      els.map((s) => [
        s.querySelector('h2')?.textContent?.trim() ?? '',
        [...s.querySelectorAll('.visit')].map((v) => v.getAttribute('data-job') ?? ''),
      ]),
    ) as Promise<[string, string[]][]>;
}

const search = (page: Page) => page.getByRole('searchbox', { name: 'Search recent games' });

describe('state cards and search', () => {
  it('an empty history with history on: "Nothing here yet", no search, no Clear history, no Most played', async () => {
    const page = await openRecent();
    await page.getByRole('heading', { name: 'Nothing here yet' }).waitFor();
    await expect(search(page).count()).resolves.toBe(0);
    await expect(page.getByRole('button', { name: 'Clear history' }).count()).resolves.toBe(0);
    await expect(page.getByRole('heading', { name: 'Most played' }).count()).resolves.toBe(0);
    await expect(page.getByRole('heading', { level: 1 }).textContent()).resolves.toBe('Recent games');
  });

  it.each([
    [3, false],
    [4, true],
  ])('%i visits: search box shown %s', async (n, shown) => {
    const page = await openRecent({ visits: Array.from({ length: n }, (_, i) => visit(`j${i}`)) });
    await row(page, 'j0').waitFor();
    await expect(page.getByPlaceholder('Search games').count()).resolves.toBe(shown ? 1 : 0);
    await expect(page.getByRole('button', { name: 'Clear history' }).count()).resolves.toBe(1);
  });

  const searchable = [
    visit('a', { name: 'Jailbreak', creator: 'badimo', placeId: 606849621, universeId: null }),
    visit('b', { name: 'Adopt Me!', creator: 'DreamCraft', placeId: 920587237, universeId: null }),
    visit('c', { name: 'Brookhaven', creator: 'Wolfpaq', placeId: 4924922222, location: 'Frankfurt, DE', universeId: null }),
    visit('d', { name: null, creator: null, placeId: 1818, universeId: null }),
  ];

  it.each([
    ['   ', ['a', 'b', 'c', 'd']],
    ['BADIMO', ['a']],
    ['4924', ['c']],
    ['181', ['d']],
    ['frankfurt', ['c']],
  ])('the query %j lists %j', async (query, expected) => {
    const page = await openRecent({ visits: searchable });
    await search(page).fill(query);
    await expect.poll(async () => (await sections(page)).flatMap(([, jobs]) => jobs)).toEqual(expected);
    await expect(page.getByRole('heading', { name: 'No matches' }).count()).resolves.toBe(0);
  });

  it('a query that matches nothing says so with the query as typed, and Most played still counts everything', async () => {
    const page = await openRecent({ visits: searchable });
    await search(page).fill('  zz top ');
    await page.getByRole('heading', { name: 'No matches' }).waitFor();
    await expect(textOf(page.locator('.state p'))).resolves.toBe('Nothing in your recent games matches “ zz top ”.');
    const text = await page.locator('.state p').textContent();
    expect(text).toContain('“  zz top ”');
    await expect(sections(page)).resolves.toEqual([]);
    await expect(page.locator('.top li').count()).resolves.toBe(4);
  });

  it('history off with visits: "History is off" above the visits, and "Keep a history" turns it on', async () => {
    const page = await openRecent({
      visits: [visit('a')],
      settings: (s) => {
        s.games.history = false;
      },
    });
    const card = page.locator('.list-column > :first-child');
    await expect.poll(() => textOf(card.locator('h3'))).toBe('History is off');
    await expect(sections(page)).resolves.toEqual([['Today', ['a']]]);
    await card.getByRole('button', { name: 'Keep a history' }).click();
    await waitForCalls(page, 'settings_update');
    expect(await argsOf(page, 'settings_update')).toEqual([{ patch: { games: { history: true } } }]);
    await expect.poll(() => page.getByRole('heading', { name: 'History is off' }).count()).toBe(0);
    await expect(page.getByRole('switch', { name: 'Keep a history' }).getAttribute('aria-checked')).resolves.toBe('true');
  });
});

it.each([
  ['Keep a history', 'history'],
  ['Show server locations', 'locateServers'],
] as const)('the switch "%s" saves games.%s turned over, and follows the reply', async (name, key) => {
  const page = await openRecent({ visits: [visit('a')] });
  const toggle = page.getByRole('switch', { name });
  const before = (await toggle.getAttribute('aria-checked')) === 'true';
  await toggle.click();
  await waitForCalls(page, 'settings_update');
  expect(await argsOf(page, 'settings_update')).toEqual([{ patch: { games: { [key]: !before } } }]);
  await expect.poll(() => toggle.getAttribute('aria-checked')).toBe(String(!before));
});

describe('groups', () => {
  it('pinned visits only under Pinned; days grouped where their first visit stands; last year with its year', async () => {
    const lastYear = new Date(2025, 10, 3, 18, 0).toISOString();
    const thisYear = new Date(2026, 2, 9, 18, 0).toISOString();
    const page = await openRecent({
      visits: [
        visit('t1', { joinedAt: at(-HOUR) }),
        visit('p1', { joinedAt: at(-2 * HOUR), pinned: true }),
        visit('y1', { joinedAt: at(-DAY) }),
        visit('t2', { joinedAt: at(-3 * HOUR) }),
        visit('m1', { joinedAt: thisYear }),
        visit('y2', { joinedAt: at(-DAY - HOUR) }),
        visit('o1', { joinedAt: lastYear }),
        visit('p2', { joinedAt: lastYear, pinned: true }),
      ],
    });
    await row(page, 't1').waitFor();
    const found = await sections(page);
    expect(found.map(([, jobs]) => jobs)).toEqual([['p1', 'p2'], ['t1', 't2'], ['y1', 'y2'], ['m1'], ['o1']]);
    expect(found.slice(0, 3).map(([label]) => label)).toEqual(['Pinned', 'Today', 'Yesterday']);
    expect(found[3][0]).toMatch(/Mar|9/);
    expect(found[3][0]).not.toContain('2026');
    expect(found[4][0]).toContain('2025');
    await expect(row(page, 'p1').getAttribute('class')).resolves.toContain('pinned');

    // A search that leaves no pinned visit hides the Pinned section.
    await search(page).fill('Game t');
    await expect.poll(async () => (await sections(page)).map(([label]) => label)).toEqual(['Today']);

    await search(page).fill('');
    await mkdir(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, 'recent-groups.png'), fullPage: true });
  });
});

describe('visit rows', () => {
  it('a public row: meta line, the icon-only buttons with their names and tooltips, pin, remove and the game page', async () => {
    const v = visit('0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0', {
      name: 'Jailbreak',
      creator: 'Badimo',
      location: 'Frankfurt, DE',
      pinned: false,
    });
    const after = { visits: [{ ...v, pinned: true }] };
    const page = await openRecent({
      visits: [v],
      replies: { history_pin: { ok: after }, history_remove: { ok: { visits: [] } } },
    });
    const r = row(page, v.jobId);
    await expect.poll(() => textOf(r.locator('.meta'))).toBe('by Badimo 1 h ago played 10 min Frankfurt, DE');
    for (const [name, title] of [
      ['Pin', 'Pin to the top'],
      ['Profile for this game', 'Profile for this game'],
      ['Copy join link', 'Copy join link'],
      ['Game page', "Open the game's page"],
      ['Remove', 'Remove from history'],
    ]) {
      await expect(r.getByRole('button', { name, exact: true }).getAttribute('title')).resolves.toBe(title);
    }
    await expect(r.getByRole('button', { name: 'Join server' }).getAttribute('title')).resolves.toBe(
      "Join this same server, if it's still open",
    );
    await r.getByRole('button', { name: 'Pin', exact: true }).click();
    await waitForCalls(page, 'history_pin');
    expect(await argsOf(page, 'history_pin')).toEqual([{ jobId: v.jobId, pinned: true }]);
    await expect.poll(async () => (await sections(page)).map(([label]) => label)).toEqual(['Pinned']);
    await expect(r.getByRole('button', { name: 'Unpin', exact: true }).getAttribute('title')).resolves.toBe('Unpin');

    await r.getByRole('button', { name: 'Game page' }).click();
    await waitForCalls(page, 'open_url');
    expect(await argsOf(page, 'open_url')).toEqual([{ url: 'https://www.roblox.com/games/1000' }]);

    await r.getByRole('button', { name: 'Remove' }).click();
    await waitForCalls(page, 'history_remove');
    expect(await argsOf(page, 'history_remove')).toEqual([{ jobId: v.jobId }]);
    await page.getByRole('heading', { name: 'Nothing here yet' }).waitFor();
  });

  it.each([
    ['private', 'Private server'],
    ['reserved', 'Reserved server'],
  ] as const)('a %s visit has no Join server and no Copy join link, and says %s', async (kind, label) => {
    const page = await openRecent({ visits: [visit('x', { kind })] });
    const r = row(page, 'x');
    await r.waitFor();
    await expect(r.getByRole('button', { name: 'Join server' }).count()).resolves.toBe(0);
    await expect(r.getByRole('button', { name: 'Copy join link' }).count()).resolves.toBe(0);
    await expect(r.getByRole('button', { name: 'Play', exact: true }).count()).resolves.toBe(1);
    await expect(textOf(r.locator('.meta'))).resolves.toContain(label);
  });

  it.each([
    ['a lower-case UUID', '0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0', '0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0'],
    ['"&" and "#"', 'a&placeId=1#x', 'a%26placeId%3D1%23x'],
  ])('the copied join link for a job id with %s', async (_n, jobId, encoded) => {
    const page = await openRecent({ visits: [visit(jobId)] });
    await stubClipboard(page);
    await page.locator('.visit').getByRole('button', { name: 'Copy join link' }).click();
    await expect.poll(() => toasts(page)).toContain('ok: Server link copied.');
    const copied = await copiedTexts(page);
    expect(copied).toEqual([`https://www.roblox.com/games/start?placeId=1000&gameInstanceId=${encoded}`]);
    expect(new URL(copied[0]).searchParams.get('gameInstanceId')).toBe(jobId);
  });

  it('the visit being played shows "Playing" and no Join server; Copy join link stays', async () => {
    const page = await openRecent({ visits: [visit('now'), visit('old')], running: true });
    await emit(page, 'roblox://activity', nowPlayingFor('now'));
    const r = row(page, 'now');
    await expect.poll(() => r.getByText('Playing', { exact: true }).count()).toBe(1);
    await expect(r.getByRole('button', { name: 'Join server' }).count()).resolves.toBe(0);
    await expect(r.getByRole('button', { name: 'Copy join link' }).count()).resolves.toBe(1);
    await expect(row(page, 'old').getByRole('button', { name: 'Join server' }).count()).resolves.toBe(1);
  });

  it('while a launch is busy every Join server and Play is disabled', async () => {
    const page = await openRecent({ visits: [visit('a'), visit('b', { placeId: 7, universeId: 70 })] });
    const joins = page.getByRole('button', { name: /^(Join server|Play)$/ });
    await row(page, 'a').waitFor();
    await expect(joins.count()).resolves.toBe(6);
    for (const launch of [{ state: 'preparing', step: 'Checking Roblox' }, { state: 'starting' }, { state: 'updating' }]) {
      await emit(page, 'launch://status', launch);
      await expect.poll(() => joins.evaluateAll((els) => els.every((e) => (e as HTMLButtonElement).disabled))).toBe(true);
    }
    await emit(page, 'launch://status', { state: 'idle' });
    await expect.poll(() => joins.evaluateAll((els) => els.some((e) => (e as HTMLButtonElement).disabled))).toBe(false);
  });

  it.each([
    ['not running', false, 'Join server', 'roblox_launch', { input: 'https://www.roblox.com/games/start?placeId=1000&gameInstanceId=a' }],
    ['running', true, 'Join server', 'roblox_restart', { input: 'https://www.roblox.com/games/start?placeId=1000&gameInstanceId=a', rejoin: false }],
    ['not running', false, 'Play', 'roblox_launch', { input: '1000' }],
    ['running', true, 'Play', 'roblox_restart', { input: '1000', rejoin: false }],
  ])('Roblox %s: %s sends %s and then shows Home, also after a failure', async (_s, running, button, cmd, args) => {
    const failure = { err: { code: 'launch.busy', title: 'A launch is already running', what: 'Wait.', actions: [] } };
    const page = await openRecent({ visits: [visit('a')], running, replies: { [cmd]: failure } });
    await row(page, 'a').getByRole('button', { name: button, exact: true }).click();
    await waitForCalls(page, cmd);
    expect(await argsOf(page, cmd)).toEqual([args]);
    await page.locator('.page[data-page="home"]').waitFor();
    await page.getByRole('dialog', { name: 'Something went wrong' }).waitFor();
  });

  it('Most played: ranks by time, counts visits, plays its place', async () => {
    const page = await openRecent({
      visits: [
        visit('a', { placeId: 1, universeId: 11, name: 'Short', leftAt: at(-HOUR + 60_000) }),
        visit('b', { placeId: 2, universeId: 22, name: 'Long', joinedAt: at(-3 * HOUR), leftAt: at(-HOUR) }),
        visit('c', { placeId: 1, universeId: 11, name: 'Short', joinedAt: at(-5 * HOUR), leftAt: at(-5 * HOUR + 60_000) }),
      ],
      replies: { roblox_launch: { ok: null } },
    });
    const entries = page.locator('.top li');
    await expect.poll(() => entries.count()).toBe(2);
    await expect(textOf(entries.nth(0))).resolves.toBe('1 Long 2 h · 1 visit');
    await expect(textOf(entries.nth(1))).resolves.toBe('2 Short 2 min · 2 visits');
    await expect(entries.nth(1).getByRole('button', { name: 'Play' }).getAttribute('title')).resolves.toBe('Play this game');
    await entries.nth(1).getByRole('button', { name: 'Play' }).click();
    await waitForCalls(page, 'roblox_launch');
    expect(await argsOf(page, 'roblox_launch')).toEqual([{ input: '1' }]);
  });
});

describe('clear confirmation', () => {
  it('counts every visit whatever the search; Keep them closes; Clear history clears with a toast', async () => {
    const visits = [visit('a', { pinned: true }), visit('b'), visit('c'), visit('d', { name: 'Other' })];
    const page = await openRecent({ visits, replies: { history_clear: { ok: { visits: [] } } } });
    await search(page).fill('Other');
    await expect.poll(async () => (await sections(page)).flatMap(([, jobs]) => jobs)).toEqual(['d']);
    await page.getByRole('button', { name: 'Clear history' }).click();
    const dialog = page.getByRole('dialog', { name: 'Clear recent games?' });
    await dialog.waitFor();
    await expect(textOf(dialog)).resolves.toContain('This removes all 4 entries, pinned ones too. It can\'t be undone.');
    await dialog.getByRole('button', { name: 'Keep them' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await callsOf(page, 'history_clear')).toEqual([]);

    await page.getByRole('button', { name: 'Clear history' }).click();
    await dialog.waitFor();
    // Tab stays inside the dialog, Escape closes it.
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      await expect(page.evaluate(() => Boolean(document.activeElement?.closest('[role="dialog"]')))).resolves.toBe(true);
    }
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);

    await page.getByRole('button', { name: 'Clear history' }).click();
    await dialog.getByRole('button', { name: 'Clear history' }).click();
    await waitForCalls(page, 'history_clear');
    await expect.poll(() => toasts(page)).toContain('ok: Recent games cleared');
    await expect.poll(() => dialog.count()).toBe(0);
    await page.getByRole('heading', { name: 'Nothing here yet' }).waitFor();
  });

  it('a failed clear keeps the visits and closes the confirmation', async () => {
    const problem = { code: 'io', title: "Couldn't save", what: 'The disk is full.', actions: [] };
    const page = await openRecent({ visits: [visit('a')], replies: { history_clear: { err: problem } } });
    await page.getByRole('button', { name: 'Clear history' }).click();
    const dialog = page.getByRole('dialog', { name: 'Clear recent games?' });
    await dialog.getByRole('button', { name: 'Clear history' }).click();
    await page.getByRole('dialog', { name: 'Something went wrong' }).waitFor();
    await expect.poll(() => dialog.count()).toBe(0);
    await expect(row(page, 'a').count()).resolves.toBe(1);
  });
});

function nowPlayingFor(jobId: string, extra: Partial<NowPlaying> = {}): NowPlaying {
  return {
    placeId: 1000,
    universeId: 2000,
    jobId,
    kind: 'public',
    joinedAt: at(-5 * 60_000),
    game: { universeId: 2000, rootPlaceId: 1000, name: `Game ${jobId}`, creator: 'maker', iconUrl: null },
    location: null,
    joinUrl: `https://www.roblox.com/games/start?placeId=1000&gameInstanceId=${jobId}`,
    pageUrl: 'https://www.roblox.com/games/1000',
    ...extra,
  };
}

describe('Now playing card above the list', () => {
  it.each([
    ['public', 'Rejoin', 'Force-quit Roblox and open it again in this same server'],
    ['private', 'Restart', 'Force-quit Roblox and open this game again (this server can only be joined by invite)'],
  ] as const)('%s server: %s restarts into the same server and is disabled while busy', async (kind, label, title) => {
    const page = await openRecent({ visits: [visit('now')], running: true, replies: { roblox_restart: { ok: null } } });
    const joinUrl = kind === 'public' ? nowPlayingFor('now').joinUrl : null;
    await emit(page, 'roblox://activity', nowPlayingFor('now', { kind, joinUrl }));
    const card = page.locator('.now');
    const button = card.getByRole('button', { name: label, exact: true });
    await button.waitFor();
    await expect(button.getAttribute('title')).resolves.toBe(title);
    // The card sits above the two columns.
    const [cardBox, listBox] = await Promise.all([card.boundingBox(), page.locator('.columns').boundingBox()]);
    expect(cardBox!.y + cardBox!.height).toBeLessThanOrEqual(listBox!.y);
    await emit(page, 'launch://status', { state: 'starting' });
    await expect.poll(() => button.isDisabled()).toBe(true);
    await emit(page, 'launch://status', { state: 'running', pid: 4 });
    await expect.poll(() => button.isDisabled()).toBe(false);
    await button.click();
    await waitForCalls(page, 'roblox_restart');
    expect(await argsOf(page, 'roblox_restart')).toEqual([{ input: null, rejoin: true }]);
  });
});

describe('layout', () => {
  it('the side column follows the list at 1080 px and stands beside it above', async () => {
    for (const [width, beside] of [
      [1280, true],
      [1080, false],
    ] as const) {
      const page = await openRecent({ visits: [visit('a')], width });
      const [list, side] = await Promise.all([
        page.locator('.list-column').boundingBox(),
        page.locator('.side-column').boundingBox(),
      ]);
      if (beside) expect(side!.x).toBeGreaterThan(list!.x + list!.width - 1);
      else expect(side!.y).toBeGreaterThanOrEqual(list!.y + list!.height);
    }
  });
});
