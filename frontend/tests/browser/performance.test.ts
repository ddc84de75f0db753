// The Performance page against the in-page fake core: the tiles and their rules, the charts, the
// frame-rate limit card with "Restore original", the permission card, the hardware list and the
// watch registration.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { Bootstrap, FpsCapStatus, PerfSample, Settings } from '../../src/lib/types';
import { ARTEFACTS, DIST, callsOf, emit, useBrowser, waitForCalls, type Reply } from '../support/browser';
import { bootstrapPayload, defaultSettings } from '../support/fixtures';

const fx = useBrowser(DIST);
const MB = 1024 * 1024;
const GB = 1024 * MB;

function status(extra: Partial<FpsCapStatus> = {}): FpsCapStatus {
  return { current: 144, original: null, displayHz: 144, locked: false, error: null, ...extra };
}

function sample(extra: Partial<PerfSample> = {}): PerfSample {
  return {
    at: 1,
    system: { cpuPercent: 23.4, memoryUsed: 6 * GB, memoryTotal: 16 * GB, gpuPercent: 41 },
    roblox: {
      pid: 4242,
      processes: 1,
      cpuPercent: 12.34,
      workingSet: 900 * MB,
      privateBytes: 700 * MB,
      gpuPercent: 37,
      gpuMemory: 512 * MB,
      frames: { fps: 143.6, frameTimeAvgMs: 6.96, frameTimeP99Ms: 11.04, frames: 718 },
    },
    gpuError: null,
    fpsStatus: { state: 'measuring' },
    ...extra,
  };
}

interface PerfOptions {
  boot?: Partial<Bootstrap>;
  settings?: (s: Settings) => void;
  fpsStatus?: Reply | Reply[];
  replies?: Record<string, Reply | Reply[]>;
}

async function openPerformance(options: PerfOptions = {}): Promise<Page> {
  const settings = defaultSettings();
  options.settings?.(settings);
  const { page } = await fx.open({
    bootstrap: bootstrapPayload({ settings, ...options.boot }),
    replies: {
      perf_watch: { ok: null },
      roblox_latest: { ok: null },
      fps_cap_status: options.fpsStatus ?? { ok: status() },
      ...options.replies,
    },
  });
  await page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(page, 'app_ready');
  await page.keyboard.press('Control+6');
  await page.locator('.page[data-page="performance"]').waitFor();
  await waitForCalls(page, 'fps_cap_status');
  return page;
}

const textOf = async (locator: { textContent(): Promise<string | null> }) =>
  ((await locator.textContent()) ?? '').replace(/\s+/g, ' ').trim();
const argsOf = async (page: Page, cmd: string) => (await callsOf(page, cmd)).map((c) => c.args);
const tile = (page: Page, name: string) => page.locator(`[data-tile="${name}"]`);
const tileText = async (page: Page, name: string) => ({
  value: await textOf(tile(page, name).locator('.value')),
  under: await textOf(tile(page, name).locator('.under')),
});
/** A two-column list as [key, value] pairs. */
const facts = (page: Page, card: string) =>
  page
    .locator('section.card')
    .filter({ has: page.getByRole('heading', { name: card, exact: true }) })
    .locator('dl.facts')
    .evaluate((dl) =>
      [...dl.querySelectorAll('dt')].map((dt) => [dt.textContent?.trim(), dt.nextElementSibling?.textContent?.trim()]),
    );
const toasts = (page: Page) =>
  page.locator('.toasts [data-tone]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-tone')}: ${e.textContent?.trim()}`));

describe('tiles', () => {
  it('Roblox not running: dashes, "Start Roblox to measure", "Not running", GPU counters unavailable with a gpuError', async () => {
    const page = await openPerformance();
    await emit(page, 'perf://sample', sample({ roblox: null, gpuError: 'No GPU counters on this system' }));
    await expect.poll(() => tileText(page, 'gpu')).toEqual({ value: '—', under: 'GPU counters unavailable' });
    await expect(tileText(page, 'fps')).resolves.toEqual({ value: '—', under: 'Start Roblox to measure' });
    await expect(tileText(page, 'frametime')).resolves.toEqual({ value: '—ms avg', under: '99th percentile —' });
    await expect(tileText(page, 'cpu')).resolves.toEqual({ value: '—', under: 'of all 8 logical processors' });
    await expect(tileText(page, 'memory')).resolves.toEqual({ value: '—', under: 'Not running' });
    await expect(page.getByText("Roblox isn't running. Charts fill in once it starts.").count()).resolves.toBe(1);
    await emit(page, 'perf://sample', sample({ roblox: null, gpuError: null }));
    await expect.poll(() => tileText(page, 'gpu')).toEqual({ value: '—', under: 'Not running' });
  });

  it.each([
    ['needsPermission', undefined, { value: '—', under: 'Needs Windows permission (see below)' }],
    ['unavailable', 'StartTrace failed (error 5)', { value: '—', under: 'StartTrace failed (error 5)' }],
    ['measuring', undefined, { value: '144FPS', under: 'from Direct3D presents' }],
    ['off', undefined, { value: '—', under: 'No frames yet (minimised, loading, or not Direct3D)' }],
  ] as const)('frame rate with the status %s', async (state, detail, expected) => {
    const page = await openPerformance({ boot: { robloxRunning: true } });
    const base = sample();
    const frames = state === 'measuring' ? base.roblox!.frames : null;
    await emit(page, 'perf://sample', sample({ roblox: { ...base.roblox!, frames }, fpsStatus: { state, detail } }));
    await expect.poll(() => tileText(page, 'fps')).toEqual(expected);
  });

  it('running with frames: every tile, both cards and the charts; screenshot', async () => {
    const page = await openPerformance({
      boot: { robloxRunning: true },
      settings: (s) => {
        s.performance.monitoring = true;
      },
    });
    const n = 30;
    for (let i = 0; i < n; i += 1) {
      const wave = Math.sin(i / 4);
      const base = sample();
      await emit(
        page,
        'perf://sample',
        sample({
          at: i,
          system: { ...base.system, cpuPercent: i === 0 ? null : 30 + 10 * wave, gpuPercent: 40 + 15 * wave },
          roblox: {
            ...base.roblox!,
            cpuPercent: 12 + 5 * wave,
            gpuPercent: 35 + 10 * wave,
            frames: { fps: 140 + 8 * wave, frameTimeAvgMs: 6.96, frameTimeP99Ms: 11.04, frames: 718 },
          },
        }),
      );
    }
    await expect.poll(() => tileText(page, 'frametime')).toEqual({ value: '7.0ms avg', under: '99th percentile 11.0 ms' });
    await expect(tileText(page, 'cpu')).resolves.toMatchObject({ under: 'of all 8 logical processors' });
    await expect(tileText(page, 'memory')).resolves.toEqual({ value: '900.0 MB', under: '700.0 MB private' });
    await expect(tileText(page, 'gpu')).resolves.toMatchObject({ under: '512.0 MB video memory' });
    for (const label of ['Frame rate history', 'Roblox CPU history', 'Roblox GPU history', 'System CPU history', 'System GPU history']) {
      await expect(page.getByRole('img', { name: label }).locator('path').count()).resolves.toBeGreaterThan(0);
    }
    await mkdir(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, 'performance-samples.png'), fullPage: true });
  });

  it('a first sample without system CPU shows "—", and the chart starts at the second sample', async () => {
    const page = await openPerformance();
    await emit(page, 'perf://sample', sample({ system: { ...sample().system, cpuPercent: null } }));
    await expect.poll(async () => (await facts(page, 'This PC'))[0]).toEqual(['CPU', '—']);
    const chart = page.getByRole('img', { name: 'System CPU history' });
    // One sample draws nothing.
    await expect(chart.locator('path').count()).resolves.toBe(0);
    await emit(page, 'perf://sample', sample());
    await emit(page, 'perf://sample', sample());
    await expect.poll(async () => (await facts(page, 'This PC'))[0]).toEqual(['CPU', '23%']);
    const line = await chart.locator('path').last().getAttribute('d');
    // Three samples span the width; the first point is the second sample's, half way.
    expect(line).toMatch(/^M120\.0,/);
    expect((await facts(page, 'This PC'))[1]).toEqual(['Memory', '6.0 GB of 16.0 GB']);
  });

  it('monitoring off: the note instead of tiles; the permission card stays while the newest sample needs it', async () => {
    const page = await openPerformance();
    await emit(page, 'perf://sample', sample({ fpsStatus: { state: 'needsPermission' } }));
    const card = page.locator('section.card').filter({ has: page.getByRole('heading', { name: 'Turning on the frame-rate counter' }) });
    await card.waitFor();
    await expect(card.locator('.mono').nth(1).textContent()).resolves.toBe(
      'net localgroup "Performance Log Users" %USERNAME% /add',
    );
    await page.getByRole('switch', { name: 'Live monitoring' }).click();
    await waitForCalls(page, 'settings_update');
    expect(await argsOf(page, 'settings_update')).toEqual([{ patch: { performance: { monitoring: false } } }]);
    await page.getByText('Monitoring is off, so no samples are being taken. Turn it on to see live numbers.').waitFor();
    await expect(page.locator('[data-tile]').count()).resolves.toBe(0);
    await expect(card.count()).resolves.toBe(1);
    // Leaving sends the watch's end, monitoring off or not.
    await page.keyboard.press('Control+1');
    await page.locator('.page[data-page="home"]').waitFor();
    await expect
      .poll(async () => (await argsOf(page, 'perf_watch')).filter((a) => a.source === 'performance'))
      .toEqual([
        { source: 'performance', active: true },
        { source: 'performance', active: false },
      ]);
  });

  it('platform "linux" names Linux in the lede', async () => {
    const boot = bootstrapPayload();
    const page = await openPerformance({ boot: { system: { ...boot.system, platform: 'linux' } } });
    await expect(textOf(page.locator('.lede'))).resolves.toMatch(/^Live numbers from Linux\./);
    await expect.poll(async () => (await facts(page, 'Hardware'))[0][0]).toBe('Linux');
  });
});

describe('frame-rate limit and hardware', () => {
  it.each([
    [status({ current: 9999 }), 'Unlimited (9999)', 'unchanged'],
    [status({ current: -1, original: 60 }), 'Roblox default', '60 FPS'],
    [status({ current: null }), 'not set', 'unchanged'],
    [status({ current: null, error: "Roblox hasn't created its settings file yet" }), "Roblox hasn't created its settings file yet", 'unchanged'],
  ])('status %j: "In Roblox now" %s, "Before Corvyn" %s', async (reply, now, before) => {
    const page = await openPerformance({ fpsStatus: { ok: reply } });
    await expect.poll(async () => (await facts(page, 'Frame-rate limit'))[1]).toEqual(['In Roblox now', now]);
    expect((await facts(page, 'Frame-rate limit'))[2]).toEqual(['Before Corvyn', before]);
  });

  it('the profile line uses the display rate for "match display"; priority and hardware', async () => {
    const boot = bootstrapPayload();
    const profiles = structuredClone(boot.profiles);
    profiles.profiles[1].fpsCap = { mode: 'matchDisplay' };
    profiles.profiles[1].priority = 'high';
    const page = await openPerformance({
      boot: {
        profiles,
        system: { ...boot.system, gpus: [{ name: 'Big GPU', dedicatedMemory: 8 * GB, vendorId: 1 }, { name: 'Small GPU', dedicatedMemory: 0, vendorId: 2 }] },
      },
    });
    const limit = await facts(page, 'Frame-rate limit');
    expect(limit[0]).toEqual(['Profile', 'Match display (144 FPS)']);
    expect(limit[3]).toEqual(['Priority', 'High priority']);
    await expect(facts(page, 'Hardware')).resolves.toEqual([
      ['Windows', 'Windows 11 Pro 23H2'],
      ['Processor', 'Test CPU'],
      ['Graphics', 'Big GPU · 8 GB'],
      ['Graphics', 'Small GPU · shared memory'],
      ['Memory', '16 GB'],
      ['Display', '144 Hz'],
    ]);
  });

  it('"Restore original": absent without an original, disabled while running, then restores with a toast', async () => {
    const restored = status({ current: 60, original: null });
    const page = await openPerformance({
      boot: { robloxRunning: true },
      fpsStatus: { ok: status({ current: 240, original: 60 }) },
      replies: { fps_cap_restore: { ok: restored } },
    });
    const button = page.getByRole('button', { name: 'Restore original' });
    await button.waitFor();
    await expect(button.isDisabled()).resolves.toBe(true);
    await emit(page, 'roblox://running', { running: false, pids: [] });
    await expect.poll(() => button.isDisabled()).toBe(false);
    await button.click();
    await waitForCalls(page, 'fps_cap_restore');
    await expect.poll(() => toasts(page)).toContain("ok: Restored Roblox's frame-rate setting");
    await expect.poll(() => button.count()).toBe(0);
    expect((await facts(page, 'Frame-rate limit'))[1]).toEqual(['In Roblox now', '60 FPS']);
  });

  it('a locked file with a different original disables "Restore original" and explains; applying off adds its note', async () => {
    const page = await openPerformance({
      fpsStatus: { ok: status({ current: 240, original: 60, locked: true }) },
      settings: (s) => {
        s.roblox.applyFpsCap = false;
      },
    });
    const button = page.getByRole('button', { name: 'Restore original' });
    await button.waitFor();
    await expect(button.isDisabled()).resolves.toBe(true);
    const notes = page.locator('.notes p');
    await expect(notes.count()).resolves.toBe(2);
    await expect(textOf(notes.nth(0))).resolves.toBe('Off Applying limits is turned off in Settings.');
    await expect(textOf(notes.nth(1))).resolves.toMatch(/^Read-only Roblox's settings file is locked/);
  });

  it('a failing status read shows nothing and "Change in profile" goes to Profiles', async () => {
    const page = await openPerformance({ fpsStatus: { err: { code: 'io', title: 'x', what: 'y', actions: [] } } });
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    expect((await facts(page, 'Frame-rate limit'))[2]).toEqual(['Before Corvyn', 'unchanged']);
    await page.getByRole('button', { name: 'Change in profile' }).click();
    await page.locator('.page[data-page="profiles"]').waitFor();
  });
});
