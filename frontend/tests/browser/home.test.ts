// The Home page against the in-page fake core: the launch box and button, the launch states,
// the profile column, the server choice and switches, the Now playing card and ended notice, the
// Roblox version dialog, the status cards and the game profile dialog.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type {
  Bootstrap,
  BuildList,
  Ended,
  LaunchStatus,
  NowPlaying,
  PerfSample,
  Problem,
  Profile,
  Settings,
} from '../../src/lib/types';
import {
  ARTEFACTS,
  animationsDone,
  DIST,
  callsOf,
  emit,
  release,
  timeline,
  useBrowser,
  waitForCalls,
  type Reply,
} from '../support/browser';
import { bootstrapPayload, defaultSettings, nowPlaying } from '../support/fixtures';
import { hangGuard } from '../support/machine';

const fx = useBrowser(DIST);

const NO_TARGET = 'Optional: paste a game link or place ID to join it directly.';
const MB = 1024 * 1024;
// Commands that succeed quietly unless a test says otherwise.
const QUIET: Record<string, Reply> = Object.fromEntries(
  [
    'perf_watch',
    'roblox_latest',
    'roblox_launch',
    'roblox_restart',
    'roblox_dismiss_launch',
    'playing_dismiss_end',
    'builds_install',
    'builds_cancel',
    'builds_dismiss',
  ].map((cmd) => [cmd, { ok: null }]),
);

/**
 * Puts the page on a paused fake clock near the real time. Pooled pages keep their clock after
 * the test, so it must not be left far from the time other tests' records are written in.
 */
async function pauseClock(page: Page): Promise<number> {
  await page.clock.install({ time: Date.now() });
  // From the page's own clock: on a busy machine a second can pass before the pause.
  const at = (await page.evaluate(() => Date.now())) + 1000;
  await page.clock.pauseAt(at);
  return at;
}

interface HomeOptions {
  boot?: Partial<Bootstrap>;
  settings?: (s: Settings) => void;
  replies?: Record<string, Reply | Reply[]>;
  width?: number;
  height?: number;
  realBlur?: boolean;
}

const place = (placeId: number, extra: Record<string, unknown> = {}) => ({
  ok: { kind: 'experience', placeId, gameInstanceId: null, linkCode: null, launchData: null, ...extra },
});

async function openHome(options: HomeOptions = {}): Promise<Page> {
  const settings = defaultSettings();
  options.settings?.(settings);
  const { page } = await fx.open(
    {
      bootstrap: bootstrapPayload({ settings, ...options.boot }),
      replies: { ...QUIET, ...options.replies },
    },
    { width: options.width, height: options.height, realBlur: options.realBlur },
  );
  await page.locator('nav[aria-label="Main"]').waitFor();
  await page.locator('.hero').waitFor();
  await waitForCalls(page, 'app_ready');
  return page;
}

const launchButton = (page: Page) => page.locator('.launch-row .btn').first();
const box = (page: Page) => page.getByRole('textbox', { name: 'Game link or place ID' });
const hint = (page: Page) => page.locator('#target-hint');
const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const toasts = (page: Page) =>
  page.locator('.toasts [data-tone]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-tone')}: ${e.textContent?.trim()}`));
const argsOf = async (page: Page, cmd: string) => (await callsOf(page, cmd)).map((c) => c.args);

function profile(id: string, name: string, flags: Record<string, string> = {}, extra: Partial<Profile> = {}): Profile {
  return { id, name, description: '', builtin: null, flags, fpsCap: null, priority: 'normal', affinity: null, ...extra };
}

function endedRecord(extra: Partial<Ended> = {}): Ended {
  return {
    placeId: 555,
    universeId: null,
    jobId: 'job-1',
    kind: 'public',
    name: null,
    iconUrl: null,
    joinUrl: 'https://www.roblox.com/games/start?placeId=555&gameInstanceId=job-1',
    playedSecs: 30,
    at: new Date().toISOString(),
    ...extra,
  };
}

const failure = (retry: boolean): Problem => ({
  code: 'roblox.closed_immediately',
  title: 'Roblox closed right after starting',
  what: 'Roblox started and closed again at once.',
  why: null,
  fix: 'Try again.',
  details: null,
  actions: retry ? [{ kind: 'retry' }, { kind: 'openLogs' }] : [{ kind: 'openLogs' }],
});

/**
 * The page's own time. A pooled page may run on a fake clock left by an earlier test, so times in
 * records the page compares with its clock are written relative to this.
 */
const pageNow = (page: Page) => page.evaluate(() => Date.now());

async function typeTarget(page: Page, text: string) {
  await box(page).fill(text);
}

describe('launch box', () => {
  it('blank sends no parse, shows the optional hint, and the button launches with the text as typed', async () => {
    const page = await openHome();
    await expect(textOf(hint(page))).resolves.toBe(NO_TARGET);
    await expect(textOf(launchButton(page))).resolves.toBe('Launch Roblox');
    await typeTarget(page, '   ');
    await page.waitForTimeout(400);
    expect(await callsOf(page, 'roblox_parse_target')).toEqual([]);
    await expect(textOf(hint(page))).resolves.toBe(NO_TARGET);
    await launchButton(page).click();
    await waitForCalls(page, 'roblox_launch');
    expect(await argsOf(page, 'roblox_launch')).toEqual([{ input: '   ' }]);
  });

  it('typing a place ID parses once, 220 ms after the last key', async () => {
    const page = await openHome({ replies: { roblox_parse_target: place(12345) } });
    await pauseClock(page);
    await box(page).focus();
    for (const key of '12345') {
      await page.keyboard.type(key);
      await page.clock.runFor(100);
    }
    expect(await callsOf(page, 'roblox_parse_target')).toEqual([]);
    await page.clock.runFor(119);
    expect(await callsOf(page, 'roblox_parse_target')).toEqual([]);
    await page.clock.runFor(1);
    expect(await argsOf(page, 'roblox_parse_target')).toEqual([{ input: '12345' }]);
    await page.clock.resume();
    await expect.poll(() => textOf(hint(page))).toBe('Place 12345');
    await expect(textOf(launchButton(page))).resolves.toBe('Join game');
    expect(await callsOf(page, 'roblox_parse_target')).toHaveLength(1);
  });

  it.each([
    [{ kind: 'experience', placeId: 9, gameInstanceId: 'abc', linkCode: 'xyz', launchData: null }, 'Place 9 · private server, specific server'],
    [{ kind: 'experience', placeId: 9, gameInstanceId: null, linkCode: 'xyz', launchData: null }, 'Place 9 · private server'],
    [{ kind: 'experience', placeId: 9, gameInstanceId: 'abc', linkCode: null, launchData: null }, 'Place 9 · specific server'],
    [{ kind: 'shareLink', url: 'https://www.roblox.com/share?code=a&type=Server' }, 'Share links open in your browser, which hands them to Roblox.'],
    [{ kind: 'app' }, 'Opens the Roblox app.'],
  ])('hint for %j', async (target, expected) => {
    const page = await openHome({ replies: { roblox_parse_target: { ok: target } } });
    await typeTarget(page, 'something');
    await expect.poll(() => textOf(hint(page))).toBe(expected);
  });

  it('a refusal shows its message in the error colour, marks the box, disables the button and Enter', async () => {
    const refusal: Problem = {
      code: 'invalid_input',
      title: "That link can't be used",
      what: "Website launch links contain a one-time login ticket and can't be reused. Paste the game's page link instead.",
      actions: [],
    };
    const page = await openHome({ replies: { roblox_parse_target: { err: refusal } } });
    await typeTarget(page, 'roblox-player:1+launchmode:play');
    await expect.poll(() => textOf(hint(page))).toBe(refusal.what);
    await expect(hint(page).getAttribute('class')).resolves.toContain('bad');
    await expect(box(page).getAttribute('class')).resolves.toContain('invalid');
    await expect(launchButton(page).isDisabled()).resolves.toBe(true);
    await box(page).press('Enter');
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'roblox_launch')).toEqual([]);
    // A refusal without a what of its own reads the fallback text.
    await page.evaluate(() => (window as any).__fake.setReply('roblox_parse_target', { err: { title: 'No', what: '' } }));
    await typeTarget(page, 'roblox-player:2');
    await expect.poll(() => textOf(hint(page))).toBe('Not a Roblox link.');
    // Clearing the box clears the message at once.
    await typeTarget(page, '');
    await expect(textOf(hint(page))).resolves.toBe(NO_TARGET);
    await expect(launchButton(page).isDisabled()).resolves.toBe(false);
  });

  it('Enter launches like the button, unless a launch is busy', async () => {
    const page = await openHome({ replies: { roblox_parse_target: place(77) } });
    await typeTarget(page, '77');
    await expect.poll(() => textOf(hint(page))).toBe('Place 77');
    await box(page).press('Enter');
    await waitForCalls(page, 'roblox_launch');
    await emit(page, 'launch://status', { state: 'starting' });
    await box(page).press('Enter');
    await page.waitForTimeout(100);
    expect(await argsOf(page, 'roblox_launch')).toEqual([{ input: '77' }]);
  });

  it('drops a parse reply that answers an older request or text no longer in the box', async () => {
    const page = await openHome({ replies: { roblox_parse_target: { hold: true, ok: null } } });
    await typeTarget(page, '111');
    await waitForCalls(page, 'roblox_parse_target', 1);
    await typeTarget(page, '222');
    await waitForCalls(page, 'roblox_parse_target', 2);
    // The first request's reply arrives after the second was sent: dropped.
    await release(page, 'roblox_parse_target', place(111));
    await page.waitForTimeout(50);
    await expect(textOf(hint(page))).resolves.toBe(NO_TARGET);
    await release(page, 'roblox_parse_target', place(222));
    await expect.poll(() => textOf(hint(page))).toBe('Place 222');
    // A reply for text the user has since erased is dropped too.
    await typeTarget(page, '333');
    await waitForCalls(page, 'roblox_parse_target', 3);
    await typeTarget(page, '');
    await release(page, 'roblox_parse_target', place(333));
    await page.waitForTimeout(50);
    await expect(textOf(hint(page))).resolves.toBe(NO_TARGET);
    await expect(textOf(launchButton(page))).resolves.toBe('Launch Roblox');
  });
});

describe('launch states', () => {
  const problem = failure(true);
  const cases: {
    name: string;
    launch: LaunchStatus;
    running: boolean;
    label: string;
    busy: boolean;
    area: 'ready' | 'running' | 'failure' | 'nothing';
  }[] = [
    { name: 'idle', launch: { state: 'idle' }, running: false, label: 'Launch Roblox', busy: false, area: 'ready' },
    { name: 'idle, running', launch: { state: 'idle' }, running: true, label: 'Restart and rejoin', busy: false, area: 'running' },
    { name: 'preparing', launch: { state: 'preparing', step: 'Checking Roblox' }, running: false, label: 'Checking Roblox…', busy: true, area: 'nothing' },
    { name: 'preparing a restart', launch: { state: 'preparing', step: 'Quitting Roblox' }, running: true, label: 'Quitting Roblox…', busy: true, area: 'running' },
    { name: 'starting', launch: { state: 'starting' }, running: false, label: 'Starting Roblox…', busy: true, area: 'nothing' },
    { name: 'starting, running', launch: { state: 'starting' }, running: true, label: 'Starting Roblox…', busy: true, area: 'running' },
    { name: 'updating', launch: { state: 'updating' }, running: false, label: 'Roblox is updating…', busy: true, area: 'nothing' },
    { name: 'updating, running', launch: { state: 'updating' }, running: true, label: 'Roblox is updating…', busy: true, area: 'running' },
    { name: 'running', launch: { state: 'running', pid: 42 }, running: false, label: 'Launch Roblox', busy: false, area: 'ready' },
    { name: 'running, running', launch: { state: 'running', pid: 42 }, running: true, label: 'Restart and rejoin', busy: false, area: 'running' },
    { name: 'failed', launch: { state: 'failed', problem }, running: false, label: 'Launch Roblox', busy: false, area: 'failure' },
    { name: 'failed, running', launch: { state: 'failed', problem }, running: true, label: 'Restart and rejoin', busy: false, area: 'failure' },
  ];

  it.each(cases)('$name', async ({ launch, running, label, busy, area }) => {
    const page = await openHome({ boot: { launch, robloxRunning: running } });
    await emit(page, 'roblox://activity', nowPlaying());
    await emit(page, 'roblox://ended', endedRecord());
    const button = launchButton(page);
    await expect.poll(() => textOf(button)).toBe(label);
    await expect(button.getAttribute('aria-busy')).resolves.toBe(busy ? 'true' : null);
    await expect(button.locator('.spinner').count()).resolves.toBe(busy ? 1 : 0);
    await expect(button.isDisabled()).resolves.toBe(busy);
    const shown = {
      ready: await page.getByText(/^Ready to start Roblox/).count(),
      running: await page.getByText(/^Roblox is running\./).count(),
      failure: await page.locator('.failure').count(),
    };
    expect(shown).toEqual({
      ready: area === 'ready' ? 1 : 0,
      running: area === 'running' ? 1 : 0,
      failure: area === 'failure' ? 1 : 0,
    });
    if (area === 'running') {
      await expect(textOf(page.getByText(/^Roblox is running\./))).resolves.toBe(
        `Roblox is running. Flag, customisation and frame-rate changes apply the next time it starts; “${label}” does that now.`,
      );
      await expect(page.locator('.hero .now').getByText('Now playing').count()).resolves.toBe(1);
    }
    // The ended notice shows only while Roblox is not running and the launch hasn't failed.
    const endedShown = !running && area !== 'failure';
    await expect(page.getByText('Roblox closed while you were in place 555.').count()).resolves.toBe(endedShown ? 1 : 0);
  });

  it('while running: an empty box restarts and rejoins, a typed place restarts into it', async () => {
    const page = await openHome({ boot: { robloxRunning: true }, replies: { roblox_parse_target: place(12345) } });
    await expect(textOf(launchButton(page))).resolves.toBe('Restart Roblox');
    await emit(page, 'roblox://activity', nowPlaying());
    await expect.poll(() => textOf(launchButton(page))).toBe('Restart and rejoin');
    await launchButton(page).click();
    await waitForCalls(page, 'roblox_restart');
    await typeTarget(page, '  12345 ');
    await expect.poll(() => textOf(launchButton(page))).toBe('Restart and join');
    await launchButton(page).click();
    await waitForCalls(page, 'roblox_restart', 2);
    expect(await argsOf(page, 'roblox_restart')).toEqual([
      { input: null, rejoin: true },
      { input: '12345', rejoin: false },
    ]);
    expect(await callsOf(page, 'roblox_launch')).toEqual([]);
  });

  it.each([
    [true, ['Try again']],
    [false, []],
  ])('a failed launch with retry %s offers %j; Dismiss sends roblox_dismiss_launch', async (retry, offered) => {
    const page = await openHome({ boot: { launch: { state: 'failed', problem: failure(retry) } } });
    const box = page.locator('.failure');
    await expect(box.getByText('Roblox closed right after starting').count()).resolves.toBe(1);
    const tryAgain = box.getByRole('button', { name: 'Try again' });
    await expect(tryAgain.count()).resolves.toBe(offered.length);
    if (retry) {
      await tryAgain.click();
      await waitForCalls(page, 'roblox_launch');
      expect(await argsOf(page, 'roblox_launch')).toEqual([{ input: '' }]);
    }
    await box.getByRole('button', { name: 'Dismiss' }).click();
    await waitForCalls(page, 'roblox_dismiss_launch');
    // The box goes when the core says the launch is idle again.
    await expect(box.count()).resolves.toBe(1);
    await emit(page, 'launch://status', { state: 'idle' });
    await expect.poll(() => box.count()).toBe(0);
    await expect(page.getByText(/^Ready to start Roblox/).count()).resolves.toBe(1);
  });

  it('a refused launch opens the problem dialog', async () => {
    const busy: Problem = { code: 'launch.busy', title: 'A launch is already running', what: 'Wait for it to finish.', actions: [] };
    const page = await openHome({ replies: { roblox_launch: { err: busy } } });
    await launchButton(page).click();
    const dialog = page.getByRole('dialog', { name: 'Something went wrong' });
    await dialog.waitFor();
    await expect(dialog.getByText('A launch is already running').count()).resolves.toBe(1);
  });
});

describe('ready line and profile column', () => {
  const profiles = (active: string) => ({
    active,
    default: 'balanced',
    profiles: [
      profile('balanced', 'Balanced', { FFlagA: 'True', FFlagB: 'False' }, { fpsCap: { mode: 'fixed', value: 144 }, priority: 'high' }),
      profile('competitive', 'Competitive', { FFlagC: 'True' }),
    ],
  });
  const history = { visits: [{ placeId: 12345, universeId: 77, jobId: 'j', kind: 'public', name: 'G', creator: null, iconUrl: null, location: null, joinedAt: '2026-01-01T00:00:00Z', leftAt: null, pinned: false }] };

  it.each([
    ['no game typed', 'balanced', '', 'Ready to start Roblox 0.650.0.6500778 with the Balanced profile, applying 2 flags.', '2 flags'],
    ['a game with its own profile', 'balanced', '12345', 'Ready to start Roblox 0.650.0.6500778 with the Competitive profile (set for this game), applying 1 flag.', '1 flag'],
    ['a game whose profile is the active one', 'competitive', '12345', 'Ready to start Roblox 0.650.0.6500778 with the Competitive profile, applying 1 flag.', '1 flag'],
  ])('%s', async (_name, active, typed, line, flagBadge) => {
    const page = await openHome({
      boot: { profiles: profiles(active) },
      settings: (s) => (s.games.profiles = { 'universe:77': 'competitive' }),
      replies: { roblox_parse_target: place(12345), history_get: { ok: history } },
    });
    if (typed) {
      await typeTarget(page, typed);
      await expect.poll(() => textOf(hint(page))).toBe('Place 12345');
    }
    await expect.poll(() => textOf(page.getByText(/^Ready to start Roblox/))).toBe(line);
    const badges = await page.locator('.profile-column .badge').allTextContents();
    // Frame rate and priority describe the active profile; the flag count the applied one.
    const activeIsBalanced = active === 'balanced';
    expect(badges.map((b) => b.trim())).toEqual(
      activeIsBalanced ? ['144 FPS', flagBadge, 'High priority'] : ['FPS unchanged', flagBadge],
    );
  });

  it('without an install the button is disabled and the not-installed line offers Get Roblox', async () => {
    const page = await openHome({
      boot: { detection: { installs: [], preferred: null, protocol: null, storeAppPresent: false, overrideProblem: null } },
    });
    await expect(launchButton(page).isDisabled()).resolves.toBe(true);
    await expect(page.getByText("Roblox isn't installed for this Windows account.").count()).resolves.toBe(1);
    await expect(page.getByText(/^Ready to start/).count()).resolves.toBe(0);
    await page.getByRole('button', { name: 'Get Roblox' }).click();
    await waitForCalls(page, 'open_url');
    expect(await argsOf(page, 'open_url')).toEqual([{ url: 'https://www.roblox.com/download' }]);
  });

  it('the profile list changes the active profile through profiles_set_active', async () => {
    const next = profiles('competitive');
    const page = await openHome({ boot: { profiles: profiles('balanced') }, replies: { profiles_set_active: { ok: next } } });
    const select = page.getByRole('combobox', { name: 'Active profile' });
    await expect(select.inputValue()).resolves.toBe('balanced');
    await select.selectOption('competitive');
    await waitForCalls(page, 'profiles_set_active');
    expect(await argsOf(page, 'profiles_set_active')).toEqual([{ id: 'competitive' }]);
    await expect.poll(() => textOf(page.getByText(/^Ready to start Roblox/))).toContain('with the Competitive profile');
  });

  it('Edit profile goes to Profiles; the update button to the updates section', async () => {
    const page = await openHome({ boot: { update: { state: 'available', version: '0.4.0', notes: '', date: null } } });
    await page.getByRole('button', { name: 'Edit profile' }).click();
    await expect.poll(() => page.locator('.page').getAttribute('data-page')).toBe('profiles');
    await page.keyboard.press('Control+1');
    await page.getByRole('button', { name: 'Corvyn 0.4.0 is ready' }).click();
    await expect.poll(() => page.locator('.page').getAttribute('data-page')).toBe('settings');
    expect(await page.evaluate(() => document.querySelector('.page')?.getAttribute('data-page'))).toBe('settings');
  });
});

describe('server choice and switches', () => {
  it('a saved city adds its own chosen option; a region and the fixed choices save their patches', async () => {
    const page = await openHome({
      settings: (s) => (s.servers = { pick: 'region', region: 'city:DE:Frankfurt am Main' }),
      replies: { servers_regions: { ok: [{ id: 'eu-west', label: 'Europe West' }, { id: 'us-east', label: 'US East' }] } },
    });
    const select = page.getByRole('combobox', { name: 'Which server to join' });
    await expect.poll(() => select.locator('option').allTextContents()).toEqual([
      'Roblox picks the server',
      'Lowest-ping server',
      'Server in Europe West',
      'Server in US East',
      'Server in Frankfurt am Main',
    ]);
    await expect(select.evaluate((el: HTMLSelectElement) => el.selectedOptions[0]?.textContent)).resolves.toBe(
      'Server in Frankfurt am Main',
    );
    await expect(page.locator('[title="For games you join from Corvyn"]').count()).resolves.toBe(1);
    await select.selectOption({ label: 'Server in Europe West' });
    await select.selectOption({ label: 'Lowest-ping server' });
    await waitForCalls(page, 'settings_update', 2);
    expect(await argsOf(page, 'settings_update')).toEqual([
      { patch: { servers: { pick: 'region', region: 'eu-west' } } },
      { patch: { servers: { pick: 'lowestPing' } } },
    ]);
  });

  it('a failed region list leaves only the two fixed choices', async () => {
    const page = await openHome({ replies: { servers_regions: { err: 'down' } } });
    await waitForCalls(page, 'servers_regions');
    const select = page.getByRole('combobox', { name: 'Which server to join' });
    await expect(select.locator('option').allTextContents()).resolves.toEqual(['Roblox picks the server', 'Lowest-ping server']);
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
  });

  it('keep flags applied: off shows off, on saves keepApplied, off again saves applyOnLaunch', async () => {
    const page = await openHome({ settings: (s) => (s.roblox.flagMode = 'off') });
    const keep = page.getByRole('switch', { name: 'Keep flags applied' });
    await expect(keep.getAttribute('aria-checked')).resolves.toBe('false');
    await keep.click();
    await expect.poll(() => keep.getAttribute('aria-checked')).toBe('true');
    await keep.click();
    await expect.poll(() => keep.getAttribute('aria-checked')).toBe('false');
    const frame = page.getByRole('switch', { name: 'Apply frame-rate limit' });
    await expect(frame.getAttribute('aria-checked')).resolves.toBe('true');
    await frame.click();
    await expect.poll(() => frame.getAttribute('aria-checked')).toBe('false');
    const discord = page.getByRole('switch', { name: 'Discord Rich Presence' });
    await discord.click();
    await expect.poll(() => discord.getAttribute('aria-checked')).toBe('true');
    expect(await argsOf(page, 'settings_update')).toEqual([
      { patch: { roblox: { flagMode: 'keepApplied' } } },
      { patch: { roblox: { flagMode: 'applyOnLaunch' } } },
      { patch: { roblox: { applyFpsCap: false } } },
      { patch: { discord: { richPresence: true } } },
    ]);
  });

  it('a refused switch save shows the problem and the switch stays as the settings are', async () => {
    const page = await openHome({ replies: { settings_update: { err: { title: "Couldn't save your settings", what: 'Disk full.' } } } });
    const frame = page.getByRole('switch', { name: 'Apply frame-rate limit' });
    await frame.click();
    await page.getByRole('dialog', { name: 'Something went wrong' }).waitFor();
    await expect(frame.getAttribute('aria-checked')).resolves.toBe('true');
  });

  it('without a Discord application the Discord switch is disabled and sends nothing', async () => {
    const page = await openHome({ boot: { discordConfigured: false } });
    const discord = page.getByRole('switch', { name: 'Discord Rich Presence' });
    await expect(discord.isDisabled()).resolves.toBe(true);
    await discord.click({ force: true });
    await page.waitForTimeout(100);
    expect(await callsOf(page, 'settings_update')).toEqual([]);
  });
});

describe('Now playing card and ended notice', () => {
  async function running(extra: Partial<NowPlaying> = {}, replies: HomeOptions['replies'] = {}) {
    const page = await openHome({ boot: { robloxRunning: true }, replies });
    const now = await pageNow(page);
    await emit(page, 'roblox://activity', nowPlaying({ joinedAt: new Date(now - 5 * 60_000).toISOString(), ...extra }));
    const card = page.locator('.hero .now');
    await card.getByText('Now playing').waitFor();
    return { page, card };
  }

  it.each([
    ['accepts', 'ok: Server link copied. Anyone with Roblox can open it to join you.'],
    ['refuses', "warn: Couldn't copy the link."],
  ])('public server: Copy join link when the clipboard %s, Game page, no Rejoin on Home', async (outcome, toast) => {
    const { page, card } = await running();
    await page.evaluate((refuse) => {
      const w = window as unknown as { __copied: string[] };
      w.__copied = [];
      Object.defineProperty(navigator.clipboard, 'writeText', {
        configurable: true,
        value: (text: string) => {
          if (refuse) return Promise.reject(new DOMException('denied', 'NotAllowedError'));
          w.__copied.push(text);
          return Promise.resolve();
        },
      });
    }, outcome === 'refuses');
    await card.getByRole('button', { name: 'Copy join link' }).click();
    await expect.poll(() => toasts(page)).toContain(toast);
    const copied = await page.evaluate(() => (window as unknown as { __copied: string[] }).__copied);
    expect(copied).toEqual(outcome === 'refuses' ? [] : [nowPlaying().joinUrl]);
    await expect(card.getByRole('button', { name: /^(Rejoin|Restart)$/ }).count()).resolves.toBe(0);
    await expect(textOf(card.locator('h3'))).resolves.toBe('Jailbreak');
    await expect(textOf(card.locator('.meta'))).resolves.toBe('by Badimo 5 min Frankfurt, DE');
    await card.getByRole('button', { name: 'Game page' }).click();
    await waitForCalls(page, 'open_url');
    expect(await argsOf(page, 'open_url')).toEqual([{ url: 'https://www.roblox.com/games/606849621' }]);
  });

  it('private server without details: no copy, the Private server badge, Place name, no "by"', async () => {
    const { card } = await running({ kind: 'private', joinUrl: null, game: null, location: null });
    await expect(card.getByRole('button', { name: 'Copy join link' }).count()).resolves.toBe(0);
    await expect(textOf(card.locator('h3'))).resolves.toBe('Place 606849621');
    await expect(card.locator('h3').getAttribute('title')).resolves.toBeNull();
    await expect(textOf(card.locator('.meta'))).resolves.toBe('5 min Private server');
    await expect(card.locator('.meta').getByText(/^by/).count()).resolves.toBe(0);
  });

  it.each([
    [40_000, 'less than a minute', 'less than a minute'],
    [75 * 60_000, '1 h 15 min', '1 h 15 min'],
    [59 * 60_000 + 50_000, '59 min', '1 h'],
  ])('joined %i ms ago shows %s, and %s after the next 15 s tick', async (ago, first, later) => {
    const page = await openHome({ boot: { robloxRunning: true } });
    const now = await pauseClock(page);
    await emit(page, 'roblox://activity', nowPlaying({ joinedAt: new Date(now - ago).toISOString() }));
    const meta = page.locator('.hero .now .meta');
    await expect.poll(() => textOf(meta)).toBe(`by Badimo ${first} Frankfurt, DE`);
    await page.clock.runFor(14_999);
    await expect(textOf(meta)).resolves.toBe(`by Badimo ${first} Frankfurt, DE`);
    await page.clock.runFor(1);
    await expect.poll(() => textOf(meta)).toBe(`by Badimo ${later} Frankfurt, DE`);
  });

  it.each([
    ['a join link', 'https://www.roblox.com/games/start?placeId=555&gameInstanceId=job-1', 'Rejoin server'],
    ['no join link', null, 'Play again'],
  ])('ended notice with %s: %s sends its target, disabled while busy; Dismiss sends playing_dismiss_end', async (_n, joinUrl, label) => {
    const page = await openHome({ replies: { playing_dismiss_end: { ok: null } } });
    await emit(page, 'roblox://ended', endedRecord({ joinUrl }));
    const notice = page.locator('.notice');
    await expect.poll(() => textOf(notice.locator('.title'))).toBe('Roblox closed while you were in place 555.');
    await expect(textOf(notice.locator('p').nth(1))).resolves.toBe(
      'After less than a minute, without leaving the game first. A crash, a kick or a lost connection can do that.',
    );
    const again = notice.getByRole('button', { name: label });
    await emit(page, 'launch://status', { state: 'preparing', step: 'Checking Roblox' });
    await expect.poll(() => again.isDisabled()).toBe(true);
    await emit(page, 'launch://status', { state: 'idle' });
    await expect.poll(() => again.isDisabled()).toBe(false);
    await again.click();
    await waitForCalls(page, 'roblox_launch');
    expect(await argsOf(page, 'roblox_launch')).toEqual([{ input: joinUrl ?? '555' }]);
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await waitForCalls(page, 'playing_dismiss_end');
    await emit(page, 'roblox://ended', null);
    await expect.poll(() => notice.count()).toBe(0);
  });

  it('an ended record with a name names the game', async () => {
    const page = await openHome();
    await emit(page, 'roblox://ended', endedRecord({ name: 'Adopt Me!', playedSecs: 3 * 3600 }));
    await expect.poll(() => textOf(page.locator('.notice .title'))).toBe('Roblox closed while you were in Adopt Me!.');
    await expect(textOf(page.locator('.notice p').nth(1))).resolves.toContain('After 3 h,');
  });
});

describe('Roblox version dialog', () => {
  const hash = (c: string) => c.repeat(16);
  const listAt = (now: number): BuildList => ({
    builds: [
      { version: '0.699.0.6990100', hash: hash('a'), released: null, versionsBack: 1, tooOld: false },
      { version: '0.698.0.6980100', hash: hash('b'), released: new Date(now - 3 * 86_400_000).toISOString(), versionsBack: 2, tooOld: false },
      { version: '0.690.0.6900100', hash: hash('c'), released: null, versionsBack: 3, tooOld: true },
    ],
    base: '0.700.0.7000',
    partial: false,
  });
  /** Home with the dialog open; `listReplies` gives the list replies from the list at the page's time. */
  async function openDialog(options: HomeOptions = {}, listReplies?: (list: BuildList) => Reply | Reply[]) {
    const page = await openHome(options);
    const list = listAt(await pageNow(page));
    const replies = listReplies ? listReplies(list) : (options.replies?.builds_list ?? { ok: list });
    await page.evaluate((r) => (window as any).__fake.setReply('builds_list', r), JSON.parse(JSON.stringify(replies)));
    await page.getByRole('button', { name: 'Change Roblox version' }).click();
    const dialog = page.getByRole('dialog', { name: 'Roblox version' });
    await dialog.waitFor();
    return { page, dialog };
  }

  const rows = (dialog: ReturnType<Page['getByRole']>) =>
    dialog.getByRole('list').locator('li').evaluateAll((els) =>
      els.map((el) => ({
        text: el.querySelector('.left')?.textContent?.replace(/\s+/g, ' ').trim(),
        buttons: [...el.querySelectorAll('button')].map((b) => b.textContent?.trim()),
        badges: [...el.querySelectorAll('.badge')].map((b) => b.textContent?.trim()),
      })),
    );

  it('asks for the list once, keeps it across openings, and Refresh asks again with refresh', async () => {
    const { page, dialog } = await openDialog({}, (list) => [{ ok: list }, { delayMs: 400, ok: list }]);
    await expect.poll(() => rows(dialog)).toEqual([
      { text: '0.699.0.6990100 1 version back', buttons: ['Use this'], badges: [] },
      { text: '0.698.0.6980100 2 versions back · released 3 days ago', buttons: ['Use this'], badges: [] },
      { text: '0.690.0.6900100 3 versions back', buttons: [], badges: ['Too old'] },
    ]);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await page.getByRole('button', { name: 'Change Roblox version' }).click();
    await dialog.waitFor();
    expect(await argsOf(page, 'builds_list')).toEqual([{ refresh: false }]);
    const refresh = dialog.getByRole('button', { name: 'Refresh' });
    await refresh.click();
    await expect.poll(() => refresh.getAttribute('aria-busy')).toBe('true');
    await expect.poll(() => refresh.getAttribute('aria-busy')).toBeNull();
    expect(await argsOf(page, 'builds_list')).toEqual([{ refresh: false }, { refresh: true }]);
  });

  it('a pinned build: current row with Back to latest, In use without a button; Back to latest toasts', async () => {
    const unpinned = defaultSettings();
    const { page, dialog } = await openDialog({
      settings: (s) => (s.roblox.pinnedBuild = hash('b')),
      replies: { builds_use_latest: { ok: unpinned } },
    });
    await expect.poll(() => rows(dialog)).toEqual([
      { text: '0.699.0.6990100 1 version back', buttons: ['Use this'], badges: [] },
      { text: '0.698.0.6980100 In use 2 versions back · released 3 days ago', buttons: [], badges: ['In use'] },
      { text: '0.690.0.6900100 3 versions back', buttons: [], badges: ['Too old'] },
    ]);
    await expect(textOf(dialog.locator('.current .left'))).resolves.toBe('Your normal Roblox Roblox 0.700.0.7000');
    await dialog.getByRole('button', { name: 'Back to latest' }).click();
    await expect.poll(() => toasts(page)).toContain('ok: Back on your normal Roblox.');
    await expect(dialog.locator('.current').count()).resolves.toBe(0);
    await expect.poll(() => rows(dialog)).toEqual([
      { text: '0.699.0.6990100 1 version back', buttons: ['Use this'], badges: [] },
      { text: '0.698.0.6980100 2 versions back · released 3 days ago', buttons: ['Use this'], badges: [] },
      { text: '0.690.0.6900100 3 versions back', buttons: [], badges: ['Too old'] },
    ]);
  });

  it.each([
    [true, "Corvyn couldn't reach the list of older versions.", 1],
    [false, 'No older versions found right now.', 0],
  ])('an empty list, partial %s, reads %s', async (partial, text, partialNote) => {
    const { dialog } = await openDialog({ replies: { builds_list: { ok: { builds: [], base: null, partial } } } });
    await expect.poll(() => dialog.getByText(text).count()).toBe(1);
    await expect(dialog.getByText("Only Roblox's current version could be checked. Try again in a little while.").count()).resolves.toBe(partialNote);
    await expect(dialog.getByRole('list').count()).resolves.toBe(0);
  });

  it('a download shows progress (a quarter at 45 of 180 MB, "…" before the size), hides Refresh, cancels', async () => {
    const { page, dialog } = await openDialog();
    await dialog.getByRole('list').waitFor();
    await dialog.getByRole('button', { name: 'Use this' }).first().click();
    await waitForCalls(page, 'builds_install');
    expect(await argsOf(page, 'builds_install')).toEqual([{ hash: hash('a'), version: '0.699.0.6990100' }]);
    await emit(page, 'builds://status', { state: 'working', version: '0.699.0.6990100', hash: hash('a'), done: 0, total: 0 });
    const progress = dialog.getByRole('status');
    await expect.poll(() => textOf(progress.locator('.head'))).toBe('Getting Roblox 0.699.0.6990100 0 B of …');
    await expect(dialog.getByRole('button', { name: 'Refresh' }).count()).resolves.toBe(0);
    await expect(dialog.getByRole('list').count()).resolves.toBe(0);
    await emit(page, 'builds://status', { state: 'working', version: '0.699.0.6990100', hash: hash('a'), done: 45 * MB, total: 180 * MB });
    await expect.poll(() => textOf(progress.locator('.head'))).toBe('Getting Roblox 0.699.0.6990100 45.0 MB of 180.0 MB');
    await expect.poll(() => progress.locator('.fill').evaluate((el) => el.style.width)).toBe('25%');
    await progress.getByRole('button', { name: 'Cancel' }).click();
    await waitForCalls(page, 'builds_cancel');
    await emit(page, 'builds://status', { state: 'idle' });
    await dialog.getByRole('list').waitFor();
    await expect(dialog.getByRole('button', { name: 'Refresh' }).count()).resolves.toBe(1);
  });

  it('retrying a failed download dismisses it and installs the same build again', async () => {
    const { page, dialog } = await openDialog({ replies: { builds_dismiss: { ok: null }, builds_install: { ok: null }, builds_cancel: { ok: null } } });
    await dialog.getByRole('list').waitFor();
    await dialog.getByRole('button', { name: 'Use this' }).nth(1).click();
    await waitForCalls(page, 'builds_install');
    await emit(page, 'builds://status', { state: 'failed', problem: { ...failure(true), title: "Couldn't get Roblox 0.698" } });
    await dialog.getByText("Couldn't get Roblox 0.698").waitFor();
    await dialog.getByRole('button', { name: 'Try again' }).click();
    await waitForCalls(page, 'builds_install', 2);
    const steps = (await timeline(page)).filter((s) => /invoke builds_(dismiss|install)/.test(s));
    expect(steps).toEqual(['invoke builds_install', 'invoke builds_dismiss', 'invoke builds_install']);
    expect(await argsOf(page, 'builds_install')).toEqual([
      { hash: hash('b'), version: '0.698.0.6980100' },
      { hash: hash('b'), version: '0.698.0.6980100' },
    ]);
  });

  it('a failure without retry has a Dismiss that goes back to the list', async () => {
    const { page, dialog } = await openDialog({ replies: { builds_dismiss: { ok: null }, builds_install: { ok: null } } });
    await dialog.getByRole('list').waitFor();
    await dialog.getByRole('button', { name: 'Use this' }).first().click();
    await emit(page, 'builds://status', { state: 'failed', problem: { ...failure(false), title: 'That build is damaged' } });
    await dialog.getByText('That build is damaged').waitFor();
    await expect(dialog.getByRole('button', { name: 'Try again' }).count()).resolves.toBe(0);
    await dialog.getByRole('button', { name: 'Dismiss' }).click();
    await waitForCalls(page, 'builds_dismiss');
    await emit(page, 'builds://status', { state: 'idle' });
    await dialog.getByRole('list').waitFor();
    // The chosen build is forgotten: no install followed the dismiss.
    expect(await callsOf(page, 'builds_install')).toHaveLength(1);
  });

  it('a failed list request shows its problem; Try again asks with refresh', async () => {
    const down: Problem = { title: "Couldn't list older versions", what: 'The list is unreachable.', actions: [{ kind: 'retry' }] };
    const { page, dialog } = await openDialog({}, (list) => [{ err: down }, { ok: list }]);
    await dialog.getByText("Couldn't list older versions").waitFor();
    await dialog.getByRole('button', { name: 'Try again' }).click();
    await dialog.getByRole('list').waitFor();
    expect(await argsOf(page, 'builds_list')).toEqual([{ refresh: false }, { refresh: true }]);
  });
});

describe('status cards', () => {
  const card = (page: Page, title: string) => page.locator('section.card').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
  const install = (version: string | null) => ({
    installs: [{ id: 'official', source: 'official' as const, version, location: 'C:\\Roblox', registered: true }],
    preferred: 'official',
    protocol: { owner: 'Bloxstrap', command: 'x' },
    storeAppPresent: false,
    overrideProblem: null,
  });
  const latest = { version: '0.700.0.7000', versionHash: 'version-0000000000000000', fetchedAt: '2026-01-01T00:00:00Z' };

  it.each([
    ['0.699.1.1', latest, null, 'Official install', 'Version 0.699.1.1 Status Update available · 0.700 Last launch never'],
    ['0.700.0.7000', latest, null, 'Official install', 'Version 0.700.0.7000 Status Up to date Last launch never'],
    [null, latest, null, 'Official install', 'Version unknown Status Up to date Last launch never'],
    ['0.699.1.1', null, null, 'Official install', 'Version 0.699.1.1 Status Not checked Last launch never'],
    ['0.699.1.1', latest, 'b'.repeat(16), 'Older version, kept by Corvyn', 'Version 0.699.1.1 Status Older version Last launch never'],
  ])('install %s against latest %j, pinned %s', async (version, reply, pinned, subtitle, list) => {
    const page = await openHome({
      boot: { detection: install(version) },
      settings: (s) => (s.roblox.pinnedBuild = pinned),
      replies: { roblox_latest: { ok: reply } },
    });
    await waitForCalls(page, 'roblox_latest');
    expect(await argsOf(page, 'roblox_latest')).toEqual([{ refresh: false }]);
    const roblox = card(page, 'Roblox');
    await expect.poll(() => textOf(roblox.locator('dl'))).toBe(list);
    await expect(textOf(roblox.locator('.subtitle'))).resolves.toBe(subtitle);
    await expect(roblox.getByText('Game links from the website open in Bloxstrap. Launch from Corvyn to use your profile.').count()).resolves.toBe(1);
  });

  it.each([
    [{ version: '0.600.0.1', kind: 'refused' }, 'Roblox refused 0.600.0.1 when joining (error 280), so it\'s too old.'],
    [{ version: '0.600.0.1', kind: 'blankApp' }, "Roblox 0.600.0.1 can't open its app, so it shows a blank window. It's too old."],
    [null, "If Roblox says it's out of date (error 280), this version is too old."],
  ])('a pinned build with issue %j notes it and links to the dialog', async (issue, note) => {
    const page = await openHome({
      settings: (s) => (s.roblox.pinnedBuild = 'c'.repeat(16)),
      replies: { builds_issue: { ok: issue }, builds_list: { ok: { builds: [], base: null, partial: false } } },
    });
    const roblox = card(page, 'Roblox');
    await expect.poll(() => textOf(roblox.locator('.note').first())).toBe(`${note} Pick a newer one or go back to latest`);
    await roblox.getByRole('button', { name: 'Pick a newer one or go back to latest' }).click();
    await page.getByRole('dialog', { name: 'Roblox version' }).waitFor();
  });

  it('without an install: Not detected, only Detect again, which replaces the detection', async () => {
    const none = { installs: [], preferred: null, protocol: null, storeAppPresent: false, overrideProblem: null };
    const page = await openHome({ boot: { detection: none }, replies: { roblox_detect: { ok: install('0.700.0.7000') } } });
    const roblox = card(page, 'Roblox');
    await expect(textOf(roblox.locator('.subtitle'))).resolves.toBe('Not detected');
    await expect(roblox.getByText('Install Roblox, open it once, then press Detect again.').count()).resolves.toBe(1);
    await expect(roblox.locator('header button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).resolves.toEqual(['Detect again']);
    await roblox.getByRole('button', { name: 'Detect again' }).click();
    await expect.poll(() => textOf(roblox.locator('.subtitle'))).toBe('Official install');
    await expect(launchButton(page).isDisabled()).resolves.toBe(false);
    await expect(roblox.locator('header button').evaluateAll((els) => els.map((e) => `${e.getAttribute('aria-label')} / ${e.getAttribute('title')}`))).resolves.toEqual([
      'Change Roblox version / Change Roblox version',
      'Detect again / Detect again',
      'Open Roblox folder / Open folder',
    ]);
    await roblox.getByRole('button', { name: 'Open Roblox folder' }).click();
    await waitForCalls(page, 'open_folder');
    expect(await argsOf(page, 'open_folder')).toEqual([{ kind: 'roblox' }]);
  });

  it.each([
    [{ accepted: ['A', 'B', 'C'], denied: [], notRead: [], complete: true }, '3 accepted', 'Roblox 0.650.0.1 ·', null],
    [{ accepted: ['A', 'B', 'C'], denied: ['D', 'E'], notRead: ['F'], complete: false }, '2 denied, 3 accepted', ' · log incomplete', "1 flag(s) weren't read, likely because a different Roblox copy was launched."],
  ])('last check %j', async (parts, big, line, note) => {
    const report = { robloxVersion: '0.650.0.1', checkedAt: new Date().toISOString(), ...parts };
    const page = await openHome({ boot: { verification: { flags: {}, lastReport: report } } });
    const check = card(page, 'Last check');
    await expect(textOf(check.locator('.big'))).resolves.toBe(big);
    await expect(textOf(check.locator('p.small'))).resolves.toContain(line);
    await expect(check.locator('.note').count()).resolves.toBe(note ? 1 : 0);
    if (note) await expect(textOf(check.locator('.note'))).resolves.toBe(note);
    await check.getByRole('button', { name: 'See flags' }).click();
    await expect.poll(() => page.locator('.page').getAttribute('data-page')).toBe('flags');
  });

  const sample = (roblox: boolean): PerfSample => ({
    at: 1,
    system: { cpuPercent: 23.4, memoryUsed: 8 * 1024 * MB, memoryTotal: 16 * 1024 * MB, gpuPercent: 41 },
    roblox: roblox
      ? { pid: 1, processes: 1, cpuPercent: 12.34, workingSet: 900 * MB, privateBytes: 0, gpuPercent: null, gpuMemory: null, frames: { fps: 143.6, frameTimeAvgMs: 7, frameTimeP99Ms: 9, frames: 100 } }
      : null,
    gpuError: null,
    fpsStatus: { state: 'measuring' },
  });

  it.each([
    ['running with Roblox figures', true, true, 'Roblox', 'FPS 144 CPU 12.3% Memory 900.0 MB', 'Roblox CPU usage'],
    ['running without a roblox member', true, false, 'Roblox', 'CPU 23% Memory 8.0 GB / 16.0 GB GPU 41%', 'CPU usage'],
    ['not running', false, true, 'This PC', 'CPU 23% Memory 8.0 GB / 16.0 GB GPU 41%', 'CPU usage'],
  ])('performance card %s', async (_n, running, withRoblox, subtitle, figures, chart) => {
    const page = await openHome({ boot: { robloxRunning: running } });
    const perf = card(page, 'Performance');
    await expect(textOf(perf.locator('.subtitle'))).resolves.toBe(subtitle);
    await expect(textOf(perf)).resolves.toContain('Collecting the first sample…');
    await emit(page, 'perf://sample', sample(withRoblox));
    await expect.poll(() => textOf(perf.locator('dl'))).toBe(figures);
    await expect(perf.getByRole('img', { name: chart }).count()).resolves.toBe(1);
  });

  it('the figures that change with every sample keep the look of a plain line of text', async () => {
    const page = await openHome();
    const perf = card(page, 'Performance');
    await emit(page, 'perf://sample', sample(false));
    await expect.poll(() => textOf(perf.locator('dl'))).toBe('CPU 23% Memory 8.0 GB / 16.0 GB GPU 41%');
    const rows = await perf.locator('dd').evaluateAll((dds) =>
      dds.map((dd) => {
        const figure = dd.querySelector('.figure');
        const style = getComputedStyle(dd);
        return {
          height: dd.getBoundingClientRect().height,
          line: parseFloat(style.lineHeight),
          cut: figure ? figure.scrollHeight > figure.clientHeight || figure.scrollWidth > figure.clientWidth : false,
          figure: figure !== null,
        };
      }),
    );
    expect(rows.map((r) => r.figure)).toEqual([true, true, true]);
    for (const row of rows) {
      expect(row.height).toBeCloseTo(row.line, 0);
      expect(row.cut).toBe(false);
    }
  });

  it('the figures and the chart follow every sample, in both sets of figures', async () => {
    const page = await openHome({ boot: { robloxRunning: true } });
    const perf = card(page, 'Performance');
    const chart = () => perf.locator('svg.spark path').evaluateAll((paths) => paths.map((p) => p.getAttribute('d')));
    await emit(page, 'perf://sample', sample(true));
    await expect.poll(() => textOf(perf.locator('dl'))).toBe('FPS 144 CPU 12.3% Memory 900.0 MB');
    const next = sample(true);
    next.at = 2;
    next.roblox = { ...next.roblox!, cpuPercent: 80, workingSet: 1024 * MB, frames: null };
    await emit(page, 'perf://sample', next);
    await expect.poll(() => textOf(perf.locator('dl'))).toBe('FPS — CPU 80.0% Memory 1.0 GB');
    const drawn = await chart();
    expect(drawn).toHaveLength(2);
    expect(drawn[1]).toMatch(/^M0\.0,[\d.]+ L240\.0,[\d.]+$/);

    // Roblox ends: the PC's figures take the same places, and go on following samples.
    await emit(page, 'roblox://running', { running: false });
    const pc = sample(false);
    pc.at = 3;
    await emit(page, 'perf://sample', pc);
    await expect.poll(() => textOf(perf.locator('dl'))).toBe('CPU 23% Memory 8.0 GB / 16.0 GB GPU 41%');
    const later = sample(false);
    later.at = 4;
    later.system = { cpuPercent: 7, memoryUsed: 9 * 1024 * MB, memoryTotal: 16 * 1024 * MB, gpuPercent: null };
    await emit(page, 'perf://sample', later);
    await expect.poll(() => textOf(perf.locator('dl'))).toBe('CPU 7% Memory 9.0 GB / 16.0 GB GPU —');
    await expect.poll(async () => (await chart())[1]).not.toBe(drawn[1]);
  });

  it('a memory pair too long for a narrow card ends in an ellipsis on its one line', async () => {
    const page = await openHome();
    await page.setViewportSize({ width: 1061, height: 760 });
    const perf = card(page, 'Performance');
    const long = sample(false);
    long.system = { ...long.system, memoryUsed: 1000.5 * 1024 * MB, memoryTotal: 1023.9 * 1024 * MB };
    await emit(page, 'perf://sample', long);
    await expect.poll(() => textOf(perf.locator('dl'))).toBe('CPU 23% Memory 1000.5 GB / 1023.9 GB GPU 41%');
    const memory = await perf.locator('.figure').nth(1).evaluate((figure) => {
      const style = getComputedStyle(figure);
      return {
        lines: Math.round(figure.getBoundingClientRect().height / parseFloat(style.lineHeight)),
        overflowing: figure.scrollWidth > figure.clientWidth,
        ellipsis: style.textOverflow,
      };
    });
    expect(memory).toEqual({ lines: 1, overflowing: true, ellipsis: 'ellipsis' });
  });

  it('no sample and monitoring off says so; the arrow opens Performance', async () => {
    const page = await openHome({ settings: (s) => (s.performance.monitoring = false) });
    const perf = card(page, 'Performance');
    await expect(perf.getByText('Monitoring is off. Turn it on in Settings → Performance.').count()).resolves.toBe(1);
    await perf.getByRole('button', { name: 'Open performance' }).click();
    await expect.poll(() => page.locator('.page').getAttribute('data-page')).toBe('performance');
  });

  it('showing Home watches performance and leaving stops; a refused watch shows nothing', async () => {
    const page = await openHome({ replies: { perf_watch: { err: { title: 'Not available yet', what: 'This feature is not available in this version.' } } } });
    await waitForCalls(page, 'perf_watch');
    await page.keyboard.press('Control+2');
    await waitForCalls(page, 'perf_watch', 2);
    await page.keyboard.press('Control+1');
    await waitForCalls(page, 'perf_watch', 3);
    expect(await argsOf(page, 'perf_watch')).toEqual([
      { source: 'home', active: true },
      { source: 'home', active: false },
      { source: 'home', active: true },
    ]);
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
  });

  it('a hidden window lets the monitor go and takes it again when shown', async () => {
    const page = await openHome();
    const watches = async (source: string) =>
      (await argsOf(page, 'perf_watch')).filter((a) => a.source === source).map((a) => a.active);
    await expect.poll(() => watches('home')).toEqual([true]);
    const setVisibility = (state: 'hidden' | 'visible') =>
      page.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
    await setVisibility('hidden');
    await expect.poll(() => watches('home')).toEqual([true, false]);
    // A second hidden report changes nothing.
    await setVisibility('hidden');
    await setVisibility('visible');
    await expect.poll(() => watches('home')).toEqual([true, false, true]);
    // Leaving Home while hidden still lets go; the page opened while hidden waits to be shown.
    await setVisibility('hidden');
    await expect.poll(() => watches('home')).toEqual([true, false, true, false]);
    await page.keyboard.press('Control+6');
    await expect.poll(() => watches('home')).toEqual([true, false, true, false, false]);
    expect(await watches('performance')).toEqual([]);
    await setVisibility('visible');
    await expect.poll(() => watches('performance')).toEqual([true]);
    expect(await watches('home')).toEqual([true, false, true, false, false]);
  });
});

describe('game profile dialog', () => {
  async function openFor(game: Partial<NowPlaying>, options: HomeOptions = {}) {
    const page = await openHome({ ...options, boot: { robloxRunning: true, ...options.boot } });
    await emit(page, 'roblox://activity', nowPlaying(game));
    await page.getByRole('button', { name: 'Profile for this game' }).click();
    const dialog = page.getByRole('dialog', { name: 'Profile for this game' });
    await dialog.waitFor();
    return { page, dialog, select: dialog.getByRole('combobox', { name: 'Profile' }) };
  }

  const settingsWith = (profiles: Record<string, string>) => {
    const s = defaultSettings();
    s.games.profiles = profiles;
    return s;
  };

  it.each([
    ['a known universe', 245662005, 'universe:245662005'],
    ['no universe yet', null, 'place:606849621'],
  ])('with %s writes under %s and toasts the choice', async (_n, universeId, key) => {
    const { page, select } = await openFor(
      { universeId },
      { replies: { games_profile_set: { ok: settingsWith({ [key]: 'quality' }) } } },
    );
    await select.selectOption('quality');
    await waitForCalls(page, 'games_profile_set');
    expect(await argsOf(page, 'games_profile_set')).toEqual([{ key, profile: 'quality' }]);
    await expect.poll(() => toasts(page)).toContain('ok: Jailbreak will launch with Quality.');
    await expect(select.inputValue()).resolves.toBe('quality');
  });

  it('with entries under both keys shows the universe one; name null gives "this game"', async () => {
    const { page, dialog, select } = await openFor(
      { game: null },
      {
        settings: (s) => (s.games.profiles = { 'universe:245662005': 'potato', 'place:606849621': 'quality' }),
        replies: { games_profile_set: { ok: settingsWith({ 'universe:245662005': 'competitive', 'place:606849621': 'quality' }) } },
      },
    );
    await expect(select.inputValue()).resolves.toBe('potato');
    await expect(textOf(dialog.locator('.description'))).resolves.toBe(
      'When you join this game from Corvyn, it launches with the profile you pick here. Your active profile stays as it is.',
    );
    await select.selectOption('competitive');
    await expect.poll(() => toasts(page)).toContain('ok: This game will launch with Competitive.');
  });

  it.each([
    ['the place entry is cleared too', [{ ok: settingsWith({ 'place:606849621': 'quality' }) }, { ok: settingsWith({}) }], true],
    ['the place entry refuses to clear', [{ ok: settingsWith({ 'place:606849621': 'quality' }) }, { err: { title: 'Nope', what: 'Refused.' } }], false],
  ])('clearing the universe choice: %s', async (_n, replies, cleared) => {
    const { page, select } = await openFor(
      {},
      {
        settings: (s) => (s.games.profiles = { 'universe:245662005': 'potato', 'place:606849621': 'quality' }),
        replies: { games_profile_set: replies as Reply[] },
      },
    );
    await select.selectOption('');
    await waitForCalls(page, 'games_profile_set', 2);
    expect(await argsOf(page, 'games_profile_set')).toEqual([
      { key: 'universe:245662005', profile: null },
      { key: 'place:606849621', profile: null },
    ]);
    if (cleared) {
      await expect.poll(() => toasts(page)).toContain('ok: Profile cleared for this game.');
      await expect(select.inputValue()).resolves.toBe('');
    } else {
      await page.getByRole('dialog', { name: 'Something went wrong' }).waitFor();
      expect(await toasts(page)).not.toContain('ok: Profile cleared for this game.');
    }
  });

  it('an entry naming a deleted profile leaves the list without a chosen option', async () => {
    const { select } = await openFor({}, { settings: (s) => (s.games.profiles = { 'universe:245662005': 'deleted-one' }) });
    await expect.poll(() => select.evaluate((el: HTMLSelectElement) => el.selectedIndex)).toBe(-1);
    await expect(select.locator('option').allTextContents()).resolves.toEqual([
      'Whatever profile is active', 'Competitive', 'Balanced', 'Quality', 'Potato', 'Custom',
    ]);
  });

  it('clearing with no place entry sends one call', async () => {
    const { page, select } = await openFor(
      {},
      { settings: (s) => (s.games.profiles = { 'universe:245662005': 'potato' }), replies: { games_profile_set: { ok: settingsWith({}) } } },
    );
    await select.selectOption('');
    await expect.poll(() => toasts(page)).toContain('ok: Profile cleared for this game.');
    expect(await argsOf(page, 'games_profile_set')).toEqual([{ key: 'universe:245662005', profile: null }]);
  });
});

describe('accessibility', () => {
  const focusedName = (page: Page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      return el ? el.getAttribute('aria-label') || el.textContent?.trim() || el.tagName : null;
    });

  it.each([
    ['Change Roblox version', 'Roblox version', false],
    ['Profile for this game', 'Profile for this game', true],
  ])('the %s dialog traps Tab, closes on Escape and gives focus back', async (opener, title, running) => {
    const page = await openHome({ boot: { robloxRunning: running }, replies: { builds_list: { ok: { builds: [], base: null, partial: false } } } });
    if (running) await emit(page, 'roblox://activity', nowPlaying());
    const button = page.getByRole('button', { name: opener });
    await button.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: title });
    await dialog.waitFor();
    const inside = () => dialog.evaluate((el) => el.contains(document.activeElement));
    await expect.poll(inside).toBe(true);
    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.press(i % 2 === 0 ? 'Tab' : 'Shift+Tab');
      expect(await inside()).toBe(true);
    }
    for (let i = 0; i < 5; i += 1) {
      await page.keyboard.press('Tab');
      expect(await inside()).toBe(true);
    }
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => focusedName(page)).toBe(opener);
  });

  it('switches have the switch role, the build list the list role, the progress block the status role', async () => {
    const page = await openHome({ replies: { builds_list: { ok: { builds: [{ version: '0.1.0.1', hash: 'a'.repeat(16), released: null, versionsBack: 1, tooOld: false }], base: null, partial: false } } } });
    await expect(page.getByRole('switch').count()).resolves.toBe(3);
    await page.getByRole('button', { name: 'Change Roblox version' }).click();
    const dialog = page.getByRole('dialog', { name: 'Roblox version' });
    await expect.poll(() => dialog.getByRole('list').count()).toBe(1);
    await emit(page, 'builds://status', { state: 'working', version: '0.1.0.1', hash: 'a'.repeat(16), done: 1, total: 4 });
    await expect.poll(() => dialog.getByRole('status').count()).toBe(1);
  });
});

describe('screenshots', () => {
  it('keeps idle, running, failed, downloading, the cards with a kept build and the 1060 px layout', { timeout: hangGuard(240_000) }, async () => {
    await mkdir(ARTEFACTS, { recursive: true });
    const latest = { ok: { version: '0.651.0.6510000', versionHash: 'version-1', fetchedAt: '2026-01-01T00:00:00Z' } };
    const report = { robloxVersion: '0.650.0.6500778', checkedAt: new Date(Date.now() - 3_600_000).toISOString(), accepted: ['A', 'B'], denied: ['C'], notRead: [], complete: true };
    const boot = { verification: { flags: {}, lastReport: report } };
    const servers = { servers_regions: { ok: [{ id: 'eu-west', label: 'Europe West' }] } };

    const idle = await openHome({ boot, replies: { roblox_latest: latest, ...servers }, realBlur: true, height: 1000 });
    await emit(idle, 'perf://sample', {
      at: 1,
      system: { cpuPercent: 18, memoryUsed: 7.2 * 1024 * MB, memoryTotal: 16 * 1024 * MB, gpuPercent: 9 },
      roblox: null,
      gpuError: null,
      fpsStatus: { state: 'off' },
    });
    await animationsDone(idle);
    await idle.screenshot({ path: join(ARTEFACTS, 'home-idle.png')});

    const running = await openHome({ boot: { ...boot, robloxRunning: true, launch: { state: 'running', pid: 4 } }, replies: servers, realBlur: true, height: 1000 });
    await emit(running, 'roblox://activity', nowPlaying());
    await running.locator('.hero .now').waitFor();
    await animationsDone(running);
    await running.screenshot({ path: join(ARTEFACTS, 'home-running.png')});

    const failed = await openHome({ boot: { ...boot, launch: { state: 'failed', problem: failure(true) } }, replies: servers, realBlur: true, height: 1000 });
    await animationsDone(failed);
    await failed.screenshot({ path: join(ARTEFACTS, 'home-failed.png')});

    const dl = await openHome({ replies: { builds_list: { ok: { builds: [{ version: '0.649.0.6490100', hash: 'a'.repeat(16), released: null, versionsBack: 1, tooOld: false }], base: '0.650.0.6500778', partial: false } } } });
    await dl.getByRole('button', { name: 'Change Roblox version' }).click();
    await emit(dl, 'builds://status', { state: 'working', version: '0.649.0.6490100', hash: 'a'.repeat(16), done: 45 * MB, total: 180 * MB });
    await dl.getByRole('dialog', { name: 'Roblox version' }).getByRole('status').waitFor();
    await animationsDone(dl);
    await dl.screenshot({ path: join(ARTEFACTS, 'home-version-downloading.png') });

    const pinned = await openHome({
      settings: (s) => (s.roblox.pinnedBuild = 'c'.repeat(16)),
      boot: { detection: { ...bootstrapPayload().detection, protocol: { owner: 'Bloxstrap', command: 'x' } } },
      replies: { builds_issue: { ok: { version: '0.640.0.6400100', kind: 'refused' } } },
      realBlur: true,
    });
    await pinned.getByText(/^Roblox refused/).waitFor();
    await animationsDone(pinned);
    await pinned.locator('.cards').screenshot({ path: join(ARTEFACTS, 'home-cards-pinned.png') });

    const narrow = await openHome({ boot, replies: { roblox_latest: latest, ...servers }, width: 1060, realBlur: true, height: 1500 });
    await animationsDone(narrow);
    // The narrow layout: one column in the hero, the cards and the quick switches stacked.
    const columns = await narrow.locator('.hero').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
    expect(columns).toBe(1);
    const cards = await narrow.locator('.cards').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
    expect(cards).toBe(1);
    await narrow.screenshot({ path: join(ARTEFACTS, 'home-1060.png')});
  });
});
