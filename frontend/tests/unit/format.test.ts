import { describe, expect, it } from 'vitest';
import {
  compareVersions,
  formatBytes,
  formatDuration,
  formatPercent,
  fpsCapLabel,
  fpsCapShortLabel,
  fpsPresets,
  gameKey,
  gameProfileFor,
  gameTotals,
  installSourceLabel,
  priorityLabel,
  serverKindLabel,
  shortVersion,
  shortcutLabel,
  timeAgo,
  visitMatches,
} from '../../src/lib/format';
import type { FpsCap, Settings, Visit } from '../../src/lib/types';

describe('formatBytes', () => {
  it.each([
    [null, undefined, '—'],
    [undefined, undefined, '—'],
    [Number.NaN, undefined, '—'],
    [Number.POSITIVE_INFINITY, undefined, '—'],
    [-1, undefined, '—'],
    [0, undefined, '0 B'],
    [1023, undefined, '1023 B'],
    [1024, undefined, '1.0 KB'],
    [1536, undefined, '1.5 KB'],
    [1536, 0, '2 KB'],
    [1536, 2, '1.50 KB'],
    [5 * 1024 ** 3, undefined, '5.0 GB'],
    [1024 ** 4, undefined, '1.0 TB'],
    [2048 * 1024 ** 4, undefined, '2048.0 TB'],
  ] as const)('%s with %s decimals gives %s', (value, decimals, text) => {
    expect(formatBytes(value as number | null | undefined, decimals)).toBe(text);
  });
});

describe('formatPercent', () => {
  it.each([
    [null, undefined, '—'],
    [Number.NaN, undefined, '—'],
    [Number.NEGATIVE_INFINITY, undefined, '—'],
    [42.4, undefined, '42%'],
    [42.4, 1, '42.4%'],
    [42.5, undefined, '43%'],
    [-3, undefined, '-3%'],
    [0, 2, '0.00%'],
  ] as const)('%s with %s decimals gives %s', (value, decimals, text) => {
    expect(formatPercent(value as number | null, decimals)).toBe(text);
  });
});

describe('timeAgo', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

  it.each([
    ['', 'never'],
    [null, 'never'],
    [undefined, 'never'],
    ['yesterday-ish', 'unknown'],
    [ago(-30), 'just now'],
    [ago(0), 'just now'],
    [ago(44.4), 'just now'],
    [ago(44.6), '1 min ago'],
    [ago(59 * 60), '59 min ago'],
    [ago(89 * 60), '1 h ago'],
    [ago(90 * 60), '2 h ago'],
    [ago(23 * 3600), '23 h ago'],
    [ago(24 * 3600), '1 day ago'],
    [ago(2 * 86400), '2 days ago'],
    [ago(6.4 * 86400), '6 days ago'],
  ] as const)('%s reads %s', (time, text) => {
    expect(timeAgo(time as string | null | undefined, now)).toBe(text);
  });

  it('gives the date for a week and more', () => {
    const time = ago(6.6 * 86400);
    const expected = new Date(Date.parse(time)).toLocaleDateString(undefined, {
      day: 'numeric',
      month: 'short',
      year: 'numeric',
    });
    expect(timeAgo(time, now)).toBe(expected);
    expect(timeAgo(time, now)).toMatch(/2026/);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, 'less than a minute'],
    [59_999, 'less than a minute'],
    [60_000, '1 min'],
    [59 * 60_000 + 59_999, '59 min'],
    [60 * 60_000, '1 h'],
    [120 * 60_000, '2 h'],
    [125 * 60_000, '2 h 5 min'],
    [Number.NaN, '—'],
  ])('%s ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('frame-rate labels', () => {
  const cases: [FpsCap | null, number | null | undefined, string, string][] = [
    [null, 144, "Roblox's setting", 'FPS unchanged'],
    [{ mode: 'robloxDefault' }, 144, 'Roblox default', 'Roblox default'],
    [{ mode: 'unlimited' }, 144, 'Unlimited', 'Unlimited'],
    [{ mode: 'matchDisplay' }, 144, 'Match display (144 FPS)', '144 FPS'],
    [{ mode: 'matchDisplay' }, null, 'Match display', 'Display FPS'],
    [{ mode: 'matchDisplay' }, 0, 'Match display', 'Display FPS'],
    [{ mode: 'matchDisplay' }, undefined, 'Match display', 'Display FPS'],
    [{ mode: 'fixed', value: 240 }, 60, '240 FPS', '240 FPS'],
  ];
  it.each(cases)('%j at %s Hz', (cap, hz, long, short) => {
    expect(fpsCapLabel(cap, hz)).toBe(long);
    expect(fpsCapShortLabel(cap, hz)).toBe(short);
  });

  it('offers the presets in order', () => {
    expect(fpsPresets).toEqual([30, 60, 75, 120, 144, 165, 240, 360, 480]);
  });
});

describe('label tables', () => {
  it.each([
    ['normal', 'Normal priority'],
    ['aboveNormal', 'Above-normal priority'],
    ['high', 'High priority'],
    ['realtime', null],
    ['toString', null],
    [null, null],
  ])('priority %s', (value, label) => {
    expect(priorityLabel(value)).toBe(label);
  });

  it.each([
    ['official', 'Official install'],
    ['allUsers', 'Roblox (all users)'],
    ['fishstrap', 'Fishstrap copy'],
    ['bloxstrap', 'Bloxstrap copy'],
    ['custom', 'Chosen folder'],
    ['store', null],
    ['constructor', null],
  ])('install source %s', (value, label) => {
    expect(installSourceLabel(value)).toBe(label);
  });

  it.each([
    ['private', 'Private server'],
    ['reserved', 'Reserved server'],
    ['public', null],
    ['anything', null],
  ])('server kind %s', (value, label) => {
    expect(serverKindLabel(value)).toBe(label);
  });
});

describe('shortcutLabel', () => {
  it.each([
    ['', 'None'],
    [null, 'None'],
    ['Ctrl+Shift+KeyS', 'Ctrl + Shift + S'],
    ['Alt+F9', 'Alt + F9'],
    ['CmdOrCtrl+Digit5', 'Ctrl + 5'],
    ['CommandOrControl+KeyA', 'Ctrl + A'],
    ['Super+KeyD', 'Win + D'],
    ['Ctrl+KeyAB', 'Ctrl + KeyAB'],
    ['Ctrl+Digit12', 'Ctrl + Digit12'],
  ])('%s reads %s', (value, label) => {
    expect(shortcutLabel(value)).toBe(label);
  });
});

describe('versions', () => {
  it.each([
    ['2.10', '2.9', 1],
    ['2.9', '2.10', -1],
    ['0.650.0.123', '0,650,0,123', 0],
    ['1.2', '1.2.0', 0],
    ['1.a', '1.0', 0],
    [' 3 . 4', '3.4', 0],
    ['1.2.3', '1.2.10', -1],
  ] as const)('compare %s with %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it.each([
    ['', '?'],
    [null, '?'],
    ['0.650.0.6500778', '0.650'],
    ['1.2', '1.2'],
    ['17', '17'],
  ])('short form of %s is %s', (value, text) => {
    expect(shortVersion(value)).toBe(text);
  });
});

describe('per-game helpers', () => {
  const settingsWith = (profiles: Record<string, string>) =>
    ({ games: { history: true, locateServers: false, profiles } }) as unknown as Settings;

  const visit = (v: Partial<Visit>): Visit => ({
    placeId: 1,
    universeId: null,
    jobId: 'job',
    kind: 'public',
    name: null,
    creator: null,
    iconUrl: null,
    location: null,
    joinedAt: '2026-03-10T10:00:00Z',
    leftAt: '2026-03-10T10:10:00Z',
    pinned: false,
    ...v,
  });

  // One game, one key: the key of a game, the key its play time is totalled under and the key its
  // profile is looked up by are the same, universe 0 (no universe known) included.
  it.each([
    [10, 55, 'universe:55'],
    [10, 0, 'place:10'],
    [10, null, 'place:10'],
    [10, undefined, 'place:10'],
  ])('place %s with universe %s is keyed %s everywhere', (place, universe, key) => {
    expect(gameKey(place, universe)).toBe(key);
    const totals = gameTotals([visit({ placeId: place, universeId: universe as number | null })]);
    expect(totals.map((t) => t.key)).toEqual([key]);
    // A stray "universe:0" entry is never the game's profile.
    const stored = settingsWith({ [`universe:${universe}`]: 'other', 'place:10': 'other', [key]: 'chosen' });
    expect(gameProfileFor(stored, place, universe)).toBe('chosen');
  });

  it('totals visits of a place with universe 0 and without a universe as one game', () => {
    const totals = gameTotals([
      visit({ placeId: 4, universeId: 0, joinedAt: '2026-03-10T10:00:00Z', leftAt: '2026-03-10T10:10:00Z' }),
      visit({ placeId: 4, universeId: null, joinedAt: '2026-03-10T09:00:00Z', leftAt: '2026-03-10T09:05:00Z' }),
    ]);
    expect(totals.map((t) => [t.key, t.visits, t.totalMs])).toEqual([['place:4', 2, 15 * 60_000]]);
  });

  it('prefers the universe entry, then the place entry, else nothing', () => {
    const both = settingsWith({ 'universe:55': 'p-uni', 'place:10': 'p-place' });
    expect(gameProfileFor(both, 10, 55)).toBe('p-uni');
    expect(gameProfileFor(settingsWith({ 'place:10': 'p-place' }), 10, 55)).toBe('p-place');
    expect(gameProfileFor(settingsWith({}), 10, 55)).toBeNull();
    expect(gameProfileFor(settingsWith({ 'universe:55': 'p-uni' }), 10, null)).toBeNull();
    expect(gameProfileFor(null, 10, 55)).toBeNull();
    expect(gameProfileFor(settingsWith({ toString: 'x' } as Record<string, string>), 10, 55)).toBeNull();
  });

  it('sums play time per game, most played first, with the newest details', () => {
    const now = Date.parse('2026-03-10T12:00:00Z');
    const visits = [
      // Newest first, as the history lists them.
      visit({ placeId: 7, universeId: 70, name: 'Obby 2', joinedAt: '2026-03-10T11:30:00Z', leftAt: null }),
      visit({ placeId: 8, universeId: null, name: 'Place', joinedAt: '2026-03-10T11:00:00Z', leftAt: '2026-03-10T11:05:00Z' }),
      visit({ placeId: 7, universeId: 70, name: 'Obby', creator: 'Maker', iconUrl: 'https://t.rbxcdn.com/a', joinedAt: '2026-03-10T09:00:00Z', leftAt: '2026-03-10T09:20:00Z' }),
      visit({ placeId: 9, universeId: null, name: 'Broken', joinedAt: '2026-03-10T08:00:00Z', leftAt: '2026-03-10T07:00:00Z' }),
      visit({ placeId: 10, universeId: null, name: 'Zero', joinedAt: '2026-03-10T07:00:00Z', leftAt: '2026-03-10T07:00:00Z' }),
    ];
    const totals = gameTotals(visits, now);
    expect(totals.map((t) => t.key)).toEqual(['universe:70', 'place:8', 'place:9', 'place:10']);
    const obby = totals[0];
    expect(obby.totalMs).toBe((30 + 20) * 60_000);
    expect(obby.visits).toBe(2);
    expect(obby.name).toBe('Obby 2');
    expect(obby.lastJoinedAt).toBe('2026-03-10T11:30:00Z');
    // Details come from the first visit of the list; an older visit doesn't replace them.
    expect(obby.creator).toBeNull();
    expect(obby.iconUrl).toBeNull();
    expect(totals[2].totalMs).toBe(0);
  });

  it('takes newer details from a later visit in the list when its join is newer', () => {
    const totals = gameTotals([
      visit({ placeId: 3, name: 'Old name', creator: 'Maker', joinedAt: '2026-03-10T09:00:00Z' }),
      visit({ placeId: 3, name: 'New name', creator: null, joinedAt: '2026-03-10T10:00:00Z' }),
    ]);
    expect(totals[0].name).toBe('New name');
    expect(totals[0].creator).toBe('Maker');
    expect(totals[0].lastJoinedAt).toBe('2026-03-10T10:00:00Z');
    expect(totals[0].visits).toBe(2);
  });

  it('matches visits by name, creator, location and place id', () => {
    const v = visit({ placeId: 41234, name: 'Tower Run', creator: 'Builder', location: 'Frankfurt, DE' });
    expect(visitMatches(v, '   ')).toBe(true);
    expect(visitMatches(v, ' tower ')).toBe(true);
    expect(visitMatches(v, 'BUILD')).toBe(true);
    expect(visitMatches(v, 'frankfurt')).toBe(true);
    expect(visitMatches(v, '123')).toBe(true);
    expect(visitMatches(v, 'zzz')).toBe(false);
    expect(visitMatches(visit({ placeId: 5 }), 'tower')).toBe(false);
  });
});
