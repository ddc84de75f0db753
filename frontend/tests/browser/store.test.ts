// The store's rules, driven through the harness against the recording fake core.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { LaunchReport, PerfSample } from '../../src/lib/types';
import { HARNESS, callsOf, emit, release, timeline, useBrowser, waitForCalls, type FakeCoreConfig } from '../support/browser';
import { bootstrapPayload, defaultSettings, nowPlaying } from '../support/fixtures';
import { inPage } from '../support/harness';

const fx = useBrowser(HARNESS);

async function booted(config: FakeCoreConfig = { bootstrap: bootstrapPayload() }): Promise<Page> {
  const { page } = await fx.open(config);
  await inPage(page, (h) => h.store.init());
  return page;
}

/** Starts the boot with the start-up payload held back by the fake core until `releaseBoot`. */
async function bootHeld(payload = bootstrapPayload()): Promise<Page> {
  const { page } = await fx.open({ bootstrap: payload, replies: { bootstrap: { hold: true, ok: payload } } });
  await inPage(page, (h) => {
    void h.store.init();
  });
  await waitForCalls(page, 'bootstrap');
  return page;
}

async function releaseBoot(page: Page): Promise<void> {
  await release(page, 'bootstrap');
  await page.waitForFunction(() => (window as unknown as { harness: { store: { ready: boolean } } }).harness.store.ready);
}

const toasts = (page: Page) => inPage(page, (h) => h.store.toasts.map((t) => ({ ...t })));
const messages = async (page: Page) => (await toasts(page)).map((t) => `${t.tone}: ${t.message}`);

function sample(at: number): PerfSample {
  return {
    at,
    system: { cpuPercent: 10, memoryUsed: 1, memoryTotal: 2, gpuPercent: null },
    roblox: null,
    gpuError: null,
    fpsStatus: { state: 'off' },
  };
}

function report(accepted: string[], denied: string[], notRead: string[] = []): LaunchReport {
  return { robloxVersion: '0.650.0.1', checkedAt: '2026-03-10T10:00:00Z', accepted, denied, notRead, complete: true };
}

describe('toasts', () => {
  it('keeps the newest four; a fifth pushes the oldest out; equal texts are separate toasts', async () => {
    const page = await booted();
    await inPage(page, (h) => {
      for (const m of ['one', 'two', 'same', 'same', 'five']) h.store.toast(m);
    });
    const list = await toasts(page);
    expect(list.map((t) => t.message)).toEqual(['two', 'same', 'same', 'five']);
    expect(list.map((t) => t.id)).toEqual([2, 3, 4, 5]);
    expect(list.every((t) => t.tone === 'info')).toBe(true);
  });

  it('removes a toast after 4200 ms, a bad one after 7000 ms; a pushed-out toast is simply gone', async () => {
    const page = await booted();
    // A paused fake clock: time moves only when the test says so.
    await page.clock.install({ time: 0 });
    // The installed clock runs until paused; pause far enough ahead that a slow machine can't
    // have passed that time already.
    await page.clock.pauseAt(60_000);
    await inPage(page, (h) => {
      h.store.toast('fine', 'ok');
      h.store.toast('broken', 'bad');
    });
    await page.clock.runFor(4199);
    expect(await messages(page)).toEqual(['ok: fine', 'bad: broken']);
    await page.clock.runFor(1);
    expect(await messages(page)).toEqual(['bad: broken']);
    await inPage(page, (h) => {
      for (const m of ['a', 'b', 'c', 'd']) h.store.toast(m, 'warn');
    });
    expect(await messages(page)).toEqual(['warn: a', 'warn: b', 'warn: c', 'warn: d']);
    await page.clock.runFor(2800);
    expect(await messages(page)).toEqual(['warn: a', 'warn: b', 'warn: c', 'warn: d']);
    await page.clock.runFor(1400);
    expect(await messages(page)).toEqual([]);
  });
});

describe('operations', () => {
  it('go sets the page and the section; an unknown page id changes nothing', async () => {
    const page = await booted();
    const state = await inPage(page, (h) => {
      h.store.go('settings', 'recovery');
      const first = [h.store.page, h.store.settingsSection];
      h.store.go('about');
      const second = [h.store.page, h.store.settingsSection];
      h.store.go('nowhere' as never);
      return [first, second, [h.store.page, h.store.settingsSection]];
    });
    expect(state).toEqual([
      ['settings', 'recovery'],
      ['about', null],
      ['about', null],
    ]);
  });

  it('attempt gives back the reply and toasts its success text, also for a null reply', async () => {
    const page = await booted();
    const reply = await inPage(page, (h) => h.store.attempt(() => h.api.appHide(), 'Hidden'));
    expect(reply).toBeNull();
    expect(await messages(page)).toEqual(['ok: Hidden']);
  });

  it('attempt turns a failure into the shown problem and gives back undefined', async () => {
    const problem = { code: 'launch.busy', title: 'Roblox is already launching', what: 'A launch is still in progress.' };
    const page = await booted({ bootstrap: bootstrapPayload(), replies: { roblox_launch: { err: problem } } });
    const result = await inPage(page, async (h) => {
      const value = await h.store.attempt(() => h.api.robloxLaunch(), 'Launched');
      return { undefinedReply: value === undefined, problem: h.store.problem, toasts: h.store.toasts.length };
    });
    expect(result).toEqual({ undefinedReply: true, problem, toasts: 0 });
  });

  it('saveSettings stores the saved settings; a failure keeps the old ones and shows the problem', async () => {
    const page = await booted({
      bootstrap: bootstrapPayload(),
      replies: { settings_update: [{ ok: { ...defaultSettings(), firstRunComplete: false } }, { err: 'refused' }] },
    });
    const first = await inPage(page, async (h) => {
      await h.store.saveSettings({ general: { trayHintShown: true } });
      return h.store.settings?.firstRunComplete;
    });
    expect(first).toBe(false);
    const second = await inPage(page, async (h) => {
      const reply = await h.store.saveSettings({ general: { trayHintShown: true } });
      return { reply: reply === undefined, kept: h.store.settings?.firstRunComplete, code: h.store.problem?.code };
    });
    expect(second).toEqual({ reply: true, kept: false, code: 'unexpected' });
    expect((await callsOf(page, 'settings_update')).map((c) => c.args)).toEqual([
      { patch: { general: { trayHintShown: true } } },
      { patch: { general: { trayHintShown: true } } },
    ]);
  });

  it('setProfiles ignores null and undefined', async () => {
    const page = await booted();
    const active = await inPage(page, (h) => {
      h.store.setProfiles(null);
      h.store.setProfiles(undefined);
      const kept = h.store.profiles.active;
      h.store.setProfiles({ active: 'quality', default: 'balanced', profiles: [] });
      return [kept, h.store.profiles.active, h.store.activeProfile === undefined];
    });
    expect(active).toEqual(['balanced', 'quality', true]);
  });

  it('derives the active profile, the preferred install and the newest sample', async () => {
    const page = await booted();
    const derived = await inPage(page, (h) => [h.store.activeProfile?.name, h.store.install?.id, h.store.latestPerf]);
    expect(derived).toEqual(['Balanced', 'official', null]);
  });
});

describe('boot', () => {
  it('applies the payload, the five fetches and the appearance before it is ready', async () => {
    const page = await booted({
      bootstrap: bootstrapPayload({ robloxRunning: true, launch: { state: 'running', pid: 9 } }),
      replies: {
        playing_get: { ok: { now: null, player: { id: 1, info: null, profileUrl: 'https://www.roblox.com/users/1/profile' }, ended: null } },
        history_get: { ok: { visits: [] } },
        shaders_info: { ok: { status: { state: 'waiting' }, presets: [] } },
        builds_status: { ok: { state: 'working', version: '1.2.3.4', hash: 'version-0123456789abcdef', done: 1, total: 2 } },
        builds_issue: { ok: { version: '1.2.3.4', kind: 'refused' } },
      },
    });
    const state = await inPage(page, (h) => ({
      ready: h.store.ready,
      bootError: h.store.bootError,
      running: h.store.robloxRunning,
      launch: h.store.launch.state,
      player: h.store.player?.id,
      shaders: h.store.shaders.state,
      builds: h.store.builds.state,
      issue: h.store.buildIssue?.kind,
      theme: document.documentElement.dataset.theme,
    }));
    expect(state).toEqual({
      ready: true,
      bootError: null,
      running: true,
      launch: 'running',
      player: 1,
      shaders: 'waiting',
      builds: 'working',
      issue: 'refused',
      theme: 'dark',
    });
  });

  it('writes each start-up reply as it comes, and an event that came first wins over it', async () => {
    const held = { hold: true } as const;
    const { page } = await fx.open({
      bootstrap: bootstrapPayload(),
      replies: { playing_get: held, history_get: held, shaders_info: held, builds_status: held, builds_issue: held },
    });
    await inPage(page, (h) => {
      void h.store.init();
    });
    for (const cmd of ['playing_get', 'history_get', 'shaders_info', 'builds_status', 'builds_issue']) await waitForCalls(page, cmd);
    await emit(page, 'roblox://activity', null);
    await emit(page, 'history://changed', { visits: [{ placeId: 2 }] });
    await emit(page, 'shaders://status', { state: 'running' });
    await emit(page, 'builds://status', { state: 'idle' });
    await emit(page, 'builds://issue', null);
    const state = () =>
      inPage(page, (h) => ({
        now: h.store.nowPlaying?.placeId ?? null,
        player: h.store.player?.id ?? null,
        visits: h.store.history.visits.map((v) => v.placeId),
        shaders: h.store.shaders.state,
        builds: h.store.builds.state,
        issue: h.store.buildIssue?.kind ?? null,
      }));
    // The player had no event: its reply is written at once, with the others still out.
    await release(page, 'playing_get', {
      ok: { now: nowPlaying({ placeId: 1 }), player: { id: 7, info: null, profileUrl: 'https://www.roblox.com/users/7/profile' }, ended: null },
    });
    await expect.poll(async () => (await state()).player).toBe(7);
    await release(page, 'history_get', { ok: { visits: [] } });
    await release(page, 'shaders_info', { ok: { status: { state: 'waiting' }, presets: [] } });
    await release(page, 'builds_status', { ok: { state: 'working', version: '1.2.3.4', hash: 'version-0123456789abcdef', done: 1, total: 2 } });
    await release(page, 'builds_issue', { ok: { version: '1.2.3.4', kind: 'refused' } });
    await page.waitForFunction(() => (window as unknown as { harness: { store: { ready: boolean } } }).harness.store.ready);
    expect(await state()).toEqual({ now: null, player: 7, visits: [2], shaders: 'running', builds: 'idle', issue: null });
  });

  it('absorbs failed fetches: the fields keep their first values', async () => {
    const page = await booted({
      bootstrap: bootstrapPayload(),
      replies: {
        playing_get: { err: 'no' },
        history_get: { err: 'no' },
        shaders_info: { err: 'no' },
        builds_status: { err: 'no' },
        builds_issue: { err: 'no' },
      },
    });
    const state = await inPage(page, (h) => [
      h.store.ready,
      h.store.bootError,
      h.store.nowPlaying,
      h.store.player,
      h.store.ended,
      h.store.history.visits.length,
      h.store.shaders.state,
      h.store.builds.state,
      h.store.buildIssue,
    ]);
    expect(state).toEqual([true, null, null, null, null, 0, 'off', 'idle', null]);
  });

  it('holds events that arrive before the payload and applies them after it, in order', async () => {
    const page = await bootHeld();
    await emit(page, 'launch://status', { state: 'preparing', step: 'Checking Roblox' });
    await emit(page, 'launch://status', { state: 'running', pid: 77 });
    await emit(page, 'roblox://running', { running: true, pids: [77] });
    const before = await inPage(page, (h) => [h.store.launch.state, h.store.robloxRunning, h.store.toasts.length]);
    expect(before).toEqual(['idle', false, 0]);
    await releaseBoot(page);
    const after = await inPage(page, (h) => [h.store.launch.state, h.store.robloxRunning]);
    expect(after).toEqual(['running', true]);
    expect(await messages(page)).toEqual(['ok: Roblox is running']);
    expect(await callsOf(page, 'notices_take')).toHaveLength(1);
  });

  it.each([
    ['with room for all of them, nothing is dropped', 299, 'preparing'],
    ['one over the bound of 300, the oldest is dropped', 300, 'idle'],
  ])('holds events before the payload: %s', async (_, samples, launchState) => {
    const page = await bootHeld();
    await emit(page, 'launch://status', { state: 'preparing', step: 'Checking Roblox' });
    for (let i = 1; i <= samples; i += 1) await emit(page, 'perf://sample', sample(i));
    await releaseBoot(page);
    const state = await inPage(page, (h) => [h.store.launch.state, h.store.latestPerf?.at]);
    expect(state).toEqual([launchState, samples]);
  });

  it('a replayed launch://status that the payload already holds shows no second toast', async () => {
    const page = await bootHeld(bootstrapPayload({ launch: { state: 'running', pid: 5 }, robloxRunning: true }));
    await emit(page, 'launch://status', { state: 'running', pid: 5 });
    await releaseBoot(page);
    expect(await messages(page)).toEqual([]);
  });

  it('shows the payload notices only once it is ready, and no notices after a failed boot', async () => {
    const page = await booted({ bootstrap: bootstrapPayload({ notices: ['Hotkey taken'] }) });
    expect(await messages(page)).toEqual(['info: Hotkey taken']);
    const failed = await booted({ replies: { bootstrap: { err: { title: 'Nope', what: 'Broken.' } } } });
    const state = await inPage(failed, (h) => [h.store.ready, h.store.bootError, h.store.toasts.length]);
    expect(state).toEqual([true, { title: 'Nope', what: 'Broken.' }, 0]);
    await waitForCalls(failed, 'app_ready');
  });

  it('asks for the window theme while the other start-up fetches are unanswered; app_ready waits for both', async () => {
    const { page } = await fx.open({
      bootstrap: bootstrapPayload(),
      replies: { history_get: { hold: true } },
    });
    await inPage(page, (h) => {
      void h.store.init();
    });
    await waitForCalls(page, 'history_get');
    await waitForCalls(page, 'plugin:window|set_theme');
    await page.waitForTimeout(200);
    expect(await callsOf(page, 'app_ready')).toHaveLength(0);
    await release(page, 'history_get');
    await waitForCalls(page, 'app_ready');
  });

  it('sends app_ready once, after everything else of the boot', async () => {
    const page = await booted();
    await waitForCalls(page, 'app_ready');
    await page.waitForTimeout(400);
    const steps = await timeline(page);
    expect(steps.filter((s) => s === 'invoke app_ready')).toHaveLength(1);
    expect(steps.at(-1)).toBe('invoke app_ready');
  });
});

describe('events', () => {
  it('keeps at most 120 performance samples, dropping the oldest', async () => {
    const page = await booted();
    for (let i = 1; i <= 121; i += 1) await emit(page, 'perf://sample', sample(i));
    const state = await inPage(page, (h) => [h.store.perf.length, h.store.perf[0].at, h.store.latestPerf?.at]);
    expect(state).toEqual([120, 2, 121]);
  });

  it('"running" twice toasts once but fetches notices twice; "failed" fetches notices without the running toast', async () => {
    const page = await booted({
      bootstrap: bootstrapPayload(),
      replies: { notices_take: [{ ok: ['Flags written'] }, { ok: [] }, { ok: ['Server pick skipped'] }] },
    });
    await emit(page, 'launch://status', { state: 'running', pid: 1 });
    await emit(page, 'launch://status', { state: 'running', pid: 1 });
    await waitForCalls(page, 'notices_take', 2);
    await emit(page, 'launch://status', { state: 'failed', problem: { title: 'x', what: 'y' } });
    await waitForCalls(page, 'notices_take', 3);
    await expect.poll(() => messages(page)).toEqual(['ok: Roblox is running', 'info: Flags written', 'info: Server pick skipped']);
  });

  it('ignores a failed notices fetch', async () => {
    const page = await booted({ bootstrap: bootstrapPayload(), replies: { notices_take: { err: 'gone' } } });
    await emit(page, 'launch://status', { state: 'failed', problem: { title: 'x', what: 'y' } });
    await waitForCalls(page, 'notices_take');
    expect(await inPage(page, (h) => [h.store.problem, h.store.launch.state])).toEqual([null, 'failed']);
  });

  it('launch://verified merges verdicts (denied wins), keeps notRead entries and toasts', async () => {
    const payload = bootstrapPayload();
    payload.verification.flags = {
      FFlagKept: { verdict: 'notRead', robloxVersion: null, checkedAt: '2026-01-01T00:00:00Z' },
    };
    const page = await booted({ bootstrap: payload });
    await emit(page, 'launch://verified', report(['FFlagA', 'FFlagBoth'], ['FFlagBoth'], ['FFlagKept']));
    const flags = await inPage(page, (h) => h.store.boot?.verification.flags);
    expect(flags).toEqual({
      FFlagKept: { verdict: 'notRead', robloxVersion: null, checkedAt: '2026-01-01T00:00:00Z' },
      FFlagA: { verdict: 'accepted', robloxVersion: '0.650.0.1', checkedAt: '2026-03-10T10:00:00Z' },
      FFlagBoth: { verdict: 'denied', robloxVersion: '0.650.0.1', checkedAt: '2026-03-10T10:00:00Z' },
    });
    expect(await inPage(page, (h) => h.store.lastReport?.denied)).toEqual(['FFlagBoth']);
    expect(await messages(page)).toEqual(['warn: Roblox denied 1 flag. See Fast Flags for details.']);
  });

  it.each([
    [[], ['A', 'B'], 'warn: Roblox denied 2 flags. See Fast Flags for details.'],
    [['A'], [], 'ok: Roblox accepted all 1 flag.'],
    [['A', 'B', 'C'], [], 'ok: Roblox accepted all 3 flags.'],
    [[], [], null],
  ])('verified with accepted %j and denied %j', async (accepted, denied, toast) => {
    const page = await booted();
    await emit(page, 'launch://verified', report(accepted, denied));
    expect(await messages(page)).toEqual(toast ? [toast] : []);
  });

  it('launch://verified after a failed boot sets the last report only', async () => {
    const page = await booted({ replies: { bootstrap: { err: 'down' } } });
    await emit(page, 'launch://verified', report([], []));
    expect(await inPage(page, (h) => [h.store.boot, h.store.lastReport?.checkedAt])).toEqual([null, '2026-03-10T10:00:00Z']);
  });

  it('roblox://ended shows the card and a warning; null clears it without a toast', async () => {
    const page = await booted();
    const ended = { placeId: 1, universeId: null, jobId: 'j', kind: 'public', name: null, iconUrl: null, joinUrl: null, playedSecs: 1, at: '2026-03-10T10:00:00Z' };
    await emit(page, 'roblox://ended', ended);
    await emit(page, 'roblox://ended', { ...ended, name: 'Tower Run' });
    await emit(page, 'roblox://ended', null);
    expect(await inPage(page, (h) => h.store.ended)).toBeNull();
    expect(await messages(page)).toEqual([
      'warn: Roblox closed while you were in a game.',
      'warn: Roblox closed while you were in Tower Run.',
    ]);
  });

  it('builds://status toasts a finished download that is now pinned, not a cancel or a failure', async () => {
    const page = await booted();
    const working = { state: 'working', version: '0.640.0.1', hash: 'version-aaaaaaaaaaaaaaaa', done: 5, total: 10 };
    await emit(page, 'builds://status', working);
    await emit(page, 'builds://status', { state: 'idle' });
    expect(await messages(page)).toEqual([]);
    const pinned = defaultSettings();
    pinned.roblox.pinnedBuild = 'version-aaaaaaaaaaaaaaaa';
    await emit(page, 'settings://changed', pinned);
    await emit(page, 'builds://status', working);
    await emit(page, 'builds://status', { state: 'failed', problem: { title: 'x', what: 'y' } });
    expect(await messages(page)).toEqual([]);
    await emit(page, 'builds://status', working);
    await emit(page, 'builds://status', { state: 'idle' });
    expect(await messages(page)).toEqual(['ok: Roblox 0.640.0.1 is ready. Corvyn will launch it from now on.']);
  });

  it('app://close-requested hides at once after the tray hint, otherwise opens the prompt', async () => {
    const page = await booted();
    await emit(page, 'app://close-requested', null);
    expect(await inPage(page, (h) => h.store.closePrompt)).toBe(true);
    expect(await callsOf(page, 'app_hide')).toEqual([]);
    const hinted = defaultSettings();
    hinted.general.trayHintShown = true;
    await emit(page, 'settings://changed', hinted);
    await inPage(page, (h) => {
      h.store.closePrompt = false;
    });
    await emit(page, 'app://close-requested', null);
    await waitForCalls(page, 'app_hide');
    expect(await inPage(page, (h) => h.store.closePrompt)).toBe(false);
  });

  it('maps every other event onto its field', async () => {
    const page = await booted();
    const nowPlaying = { placeId: 3, universeId: 4, jobId: 'j', kind: 'private', joinedAt: '2026-03-10T10:00:00Z', game: null, location: null, joinUrl: null, pageUrl: 'https://www.roblox.com/games/3' };
    await emit(page, 'roblox://activity', nowPlaying);
    await emit(page, 'roblox://player', { id: 8, info: { id: 8, name: 'n', displayName: 'N' }, profileUrl: 'https://www.roblox.com/users/8/profile' });
    await emit(page, 'history://changed', { visits: [{ placeId: 3 }] });
    await emit(page, 'discord://status', { state: 'rejected', detail: 'bad id' });
    await emit(page, 'update://state', { state: 'available', version: '0.4.0', notes: '', date: null });
    await emit(page, 'shaders://status', { state: 'failed', detail: 'capture' });
    await emit(page, 'builds://issue', { version: '1.2.3.4', kind: 'blankApp' });
    await emit(page, 'profiles://changed', { active: 'potato', default: 'potato', profiles: [] });
    await emit(page, 'app://navigate', 'performance');
    const state = await inPage(page, (h) => ({
      now: h.store.nowPlaying?.placeId,
      player: h.store.player?.info?.displayName,
      visits: h.store.history.visits.length,
      presence: h.store.presence.detail,
      update: h.store.update.state,
      shaders: h.store.shaders.detail,
      issue: h.store.buildIssue?.kind,
      active: h.store.profiles.active,
      page: h.store.page,
      section: h.store.settingsSection,
    }));
    expect(state).toEqual({
      now: 3,
      player: 'N',
      visits: 1,
      presence: 'bad id',
      update: 'available',
      shaders: 'capture',
      issue: 'blankApp',
      active: 'potato',
      page: 'performance',
      section: null,
    });
    await emit(page, 'roblox://activity', null);
    await emit(page, 'roblox://player', null);
    await emit(page, 'builds://issue', null);
    expect(await inPage(page, (h) => [h.store.nowPlaying, h.store.player, h.store.buildIssue])).toEqual([null, null, null]);
  });

  it('settings://changed stores the settings and applies their appearance', async () => {
    const page = await booted();
    const light = defaultSettings();
    light.appearance.theme = 'light';
    light.appearance.density = 'compact';
    await emit(page, 'settings://changed', light);
    await expect
      .poll(() => page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.density]))
      .toEqual(['light', 'compact']);
    expect(await inPage(page, (h) => h.store.settings?.appearance.theme)).toBe('light');
  });

  it('settings://changed without an appearance stores the settings, keeps the look and rejects nothing', async () => {
    const page = await booted();
    await page.evaluate(() => {
      const w = window as unknown as { __rejections: string[] };
      w.__rejections = [];
      window.addEventListener('unhandledrejection', (event) => w.__rejections.push(String(event.reason)));
    });
    const bare: Record<string, unknown> = { ...defaultSettings(), firstRunComplete: false };
    delete bare.appearance;
    await emit(page, 'settings://changed', bare);
    await expect.poll(() => inPage(page, (h) => h.store.settings?.firstRunComplete)).toBe(false);
    // A rejection would surface within a few turns of the event loop.
    await page.evaluate(() => new Promise((done) => setTimeout(done, 100)));
    expect(await page.evaluate(() => (window as unknown as { __rejections: string[] }).__rejections)).toEqual([]);
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
  });
});
