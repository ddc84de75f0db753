// Display formats: the one place that turns the core's values into the texts people read.
// Pure functions; a missing or malformed input gives a placeholder, never an exception.

import type { FpsCap, Settings, Visit } from './types';

const DASH = '—';

export const fpsPresets: readonly number[] = [30, 60, 75, 120, 144, 165, 240, 360, 480];

const isFiniteNumber = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value);

/** Rounds half away from zero, so the displayed digits match what people expect (1.25 → 1.3). */
function fixed(value: number, decimals: number): string {
  const d = Math.max(0, Math.min(20, Math.trunc(decimals)));
  const factor = 10 ** d;
  const scaled = Math.abs(value) * factor;
  // Nudge by a relative epsilon so binary fractions such as 1.005 round like their decimal text.
  const rounded = Math.round(scaled * (1 + Number.EPSILON)) / factor;
  const text = rounded.toFixed(d);
  return value < 0 && rounded !== 0 ? `-${text}` : text;
}

export function formatBytes(bytes: number | null | undefined, decimals = 1): string {
  if (!isFiniteNumber(bytes) || bytes < 0) return DASH;
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = unit === 0 ? fixed(value, 0) : fixed(value, decimals);
  return `${text} ${units[unit]}`;
}

export function formatPercent(value: number | null | undefined, decimals = 0): string {
  if (!isFiniteNumber(value)) return DASH;
  return `${fixed(value, decimals)}%`;
}

/** Rounds to the nearest whole number, halves up (44.5 → 45, -0.5 → 0). */
const roundHalfUp = (value: number): number => Math.floor(value + 0.5);

export function timeAgo(time: string | null | undefined, now: Date | number = Date.now()): string {
  if (time === null || time === undefined || time === '') return 'never';
  if (typeof time !== 'string') return 'unknown';
  const at = Date.parse(time);
  if (Number.isNaN(at)) return 'unknown';
  const reference = typeof now === 'number' ? now : now.getTime();
  const s = roundHalfUp((reference - at) / 1000);
  if (s < 45) return 'just now';
  const m = roundHalfUp(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = roundHalfUp(m / 60);
  if (h < 24) return `${h} h ago`;
  const d = roundHalfUp(h / 24);
  if (d < 7) return `${d} day${d === 1 ? '' : 's'} ago`;
  return new Date(at).toLocaleDateString(undefined, {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
  });
}

export function formatDuration(ms: number | null | undefined): string {
  if (!isFiniteNumber(ms)) return DASH;
  const m = Math.floor(ms / 60000);
  if (m < 1) return 'less than a minute';
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest === 0 ? `${h} h` : `${h} h ${rest} min`;
}

const hasHz = (hz: number | null | undefined): hz is number => isFiniteNumber(hz) && hz !== 0;

export function fpsCapLabel(cap: FpsCap | null | undefined, hz?: number | null): string {
  if (cap === null || cap === undefined) return "Roblox's setting";
  switch (cap.mode) {
    case 'robloxDefault':
      return 'Roblox default';
    case 'unlimited':
      return 'Unlimited';
    case 'matchDisplay':
      return hasHz(hz) ? `Match display (${hz} FPS)` : 'Match display';
    case 'fixed':
      return `${cap.value} FPS`;
    default:
      return "Roblox's setting";
  }
}

export function fpsCapShortLabel(cap: FpsCap | null | undefined, hz?: number | null): string {
  if (cap === null || cap === undefined) return 'FPS unchanged';
  if (cap.mode === 'matchDisplay') return hasHz(hz) ? `${hz} FPS` : 'Display FPS';
  return fpsCapLabel(cap, hz);
}

const PRIORITY_LABELS: Record<string, string> = {
  normal: 'Normal priority',
  aboveNormal: 'Above-normal priority',
  high: 'High priority',
};

const SOURCE_LABELS: Record<string, string> = {
  official: 'Official install',
  allUsers: 'Roblox (all users)',
  fishstrap: 'Fishstrap copy',
  bloxstrap: 'Bloxstrap copy',
  custom: 'Chosen folder',
};

const own = (table: Record<string, string>, key: unknown): string | null =>
  typeof key === 'string' && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : null;

export const priorityLabel = (priority: string | null | undefined): string | null =>
  own(PRIORITY_LABELS, priority);

export const installSourceLabel = (source: string | null | undefined): string | null =>
  own(SOURCE_LABELS, source);

export function serverKindLabel(kind: string | null | undefined): string | null {
  if (kind === 'private') return 'Private server';
  if (kind === 'reserved') return 'Reserved server';
  return null;
}

export function shortcutLabel(shortcut: string | null | undefined): string {
  if (typeof shortcut !== 'string' || shortcut === '') return 'None';
  return shortcut
    .split('+')
    .map((part) => {
      if (part.length === 4 && part.startsWith('Key')) return part.slice(3);
      if (part.length === 6 && part.startsWith('Digit')) return part.slice(5);
      if (part === 'CmdOrCtrl' || part === 'CommandOrControl') return 'Ctrl';
      if (part === 'Super') return 'Win';
      return part;
    })
    .join(' + ');
}

function versionParts(text: string): number[] {
  return text.split(/[.,]/).map((part) => {
    const digits = /^\d+/.exec(part.trim());
    return digits ? Number.parseInt(digits[0], 10) : 0;
  });
}

export function compareVersions(a: string | null | undefined, b: string | null | undefined): number {
  const left = versionParts(typeof a === 'string' ? a : '');
  const right = versionParts(typeof b === 'string' ? b : '');
  const n = Math.max(left.length, right.length);
  for (let i = 0; i < n; i += 1) {
    const diff = (left[i] ?? 0) - (right[i] ?? 0);
    if (diff !== 0) return diff;
  }
  return 0;
}

export function shortVersion(version: string | null | undefined): string {
  if (typeof version !== 'string' || version === '') return '?';
  const parts = version.split('.');
  return parts.length >= 2 ? `${parts[0]}.${parts[1]}` : version;
}

// ---- Per-game data

// Universe 0 is what a place reports before its universe is known: no universe at all, so the
// game is keyed, totalled and looked up by its place.
const hasUniverse = (id: number | null | undefined): id is number =>
  id !== null && id !== undefined && id !== 0;

export function gameKey(placeId: number, universeId?: number | null): string {
  return hasUniverse(universeId) ? `universe:${universeId}` : `place:${placeId}`;
}

export function gameProfileFor(
  settings: Settings | null | undefined,
  placeId: number,
  universeId?: number | null,
): string | null {
  const map = settings?.games?.profiles;
  if (!map) return null;
  const has = (key: string) => Object.prototype.hasOwnProperty.call(map, key);
  if (hasUniverse(universeId) && has(`universe:${universeId}`)) {
    return map[`universe:${universeId}`];
  }
  if (has(`place:${placeId}`)) return map[`place:${placeId}`];
  return null;
}

export interface GameTotal {
  key: string;
  placeId: number;
  universeId: number | null;
  name: string | null;
  creator: string | null;
  iconUrl: string | null;
  totalMs: number;
  visits: number;
  lastJoinedAt: string;
}

export function gameTotals(visits: readonly Visit[], now: Date | number = Date.now()): GameTotal[] {
  const reference = typeof now === 'number' ? now : now.getTime();
  const byKey = new Map<string, GameTotal>();
  for (const visit of visits) {
    const key = gameKey(visit.placeId, visit.universeId);
    const joined = Date.parse(visit.joinedAt);
    const end = visit.leftAt ? Date.parse(visit.leftAt) : reference;
    const span = end - joined;
    const duration = Number.isFinite(span) ? Math.max(0, span) : 0;
    const record = byKey.get(key);
    if (!record) {
      byKey.set(key, {
        key,
        placeId: visit.placeId,
        universeId: visit.universeId ?? null,
        name: visit.name ?? null,
        creator: visit.creator ?? null,
        iconUrl: visit.iconUrl ?? null,
        totalMs: duration,
        visits: 1,
        lastJoinedAt: visit.joinedAt,
      });
      continue;
    }
    record.totalMs += duration;
    record.visits += 1;
    if (visit.joinedAt > record.lastJoinedAt) {
      record.lastJoinedAt = visit.joinedAt;
      if (visit.name !== null && visit.name !== undefined) record.name = visit.name;
      if (visit.creator !== null && visit.creator !== undefined) record.creator = visit.creator;
      if (visit.iconUrl !== null && visit.iconUrl !== undefined) record.iconUrl = visit.iconUrl;
    }
  }
  // Array.prototype.sort is stable, so equal totals keep the order of their first visit.
  return [...byKey.values()].sort((a, b) => b.totalMs - a.totalMs);
}

export function visitMatches(visit: Visit, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  const fields = [visit.name, visit.creator, visit.location];
  for (const field of fields) {
    if (typeof field === 'string' && field.toLowerCase().includes(q)) return true;
  }
  return typeof visit.placeId === 'number' && String(visit.placeId).includes(q);
}
