// The Now playing card with its own Rejoin button, as the Recent games page shows it.

import { describe, expect, it } from 'vitest';
import type { NowPlaying } from '../../src/lib/types';
import { HARNESS, callsOf, useBrowser, waitForCalls } from '../support/browser';
import { inPage } from '../support/harness';

const fx = useBrowser(HARNESS);

const now = (extra: Partial<NowPlaying>): NowPlaying => ({
  placeId: 1818,
  universeId: 13058,
  jobId: 'job-7',
  kind: 'public',
  joinedAt: new Date().toISOString(),
  game: { universeId: 13058, rootPlaceId: 1818, name: 'Crossroads', creator: 'Roblox', iconUrl: null },
  location: null,
  joinUrl: 'https://www.roblox.com/games/start?placeId=1818&gameInstanceId=job-7',
  pageUrl: 'https://www.roblox.com/games/1818',
  ...extra,
});

describe('NowPlayingCard with rejoin', () => {
  it.each([
    ['public', 'Rejoin', {}, 'Force-quit Roblox and open it again in this same server'],
    ['private', 'Restart', { kind: 'private', joinUrl: null }, 'Force-quit Roblox and open this game again (this server can only be joined by invite)'],
    ['reserved', 'Restart', { kind: 'reserved', joinUrl: null }, 'Force-quit Roblox and open this game again (this server can only be joined by invite)'],
  ] as const)('a %s server offers %s; it restarts into the game and waits while a launch is busy', async (_kind, label, extra, tooltip) => {
    const { page } = await fx.open({ replies: { roblox_restart: { ok: null } } });
    await inPage(page, (h, props) => h.widget('NowPlayingCard', props), { now: now(extra as Partial<NowPlaying>) });
    const button = page.getByRole('button', { name: label, exact: true });
    await expect(button.getAttribute('title')).resolves.toBe(tooltip);
    for (const state of ['preparing', 'starting', 'updating']) {
      await inPage(page, (h, s) => (h.store.launch = s === 'preparing' ? { state: 'preparing', step: 'Quitting Roblox' } : ({ state: s } as never)), state);
      await expect.poll(() => button.isDisabled()).toBe(true);
    }
    await inPage(page, (h) => (h.store.launch = { state: 'idle' }));
    await expect.poll(() => button.isDisabled()).toBe(false);
    await button.click();
    await waitForCalls(page, 'roblox_restart');
    expect((await callsOf(page, 'roblox_restart')).map((c) => c.args)).toEqual([{ input: null, rejoin: true }]);
  });

  it('the profile button opens the game profile dialog for this game', async () => {
    const { page } = await fx.open({});
    await inPage(page, (h, props) => h.widget('NowPlayingCard', props), { now: now({}) });
    const button = page.getByRole('button', { name: 'Profile for this game' });
    await expect(button.getAttribute('title')).resolves.toBe('Choose the profile this game launches with');
    await button.click();
    const dialog = page.getByRole('dialog', { name: 'Profile for this game' });
    await dialog.waitFor();
    await expect(dialog.locator('.description').textContent()).resolves.toContain('When you join Crossroads from Corvyn');
  });
});
