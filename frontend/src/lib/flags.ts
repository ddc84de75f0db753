// The page's own Fast Flag rules: name types, value checks, the JSON paste parser, the rules
// applied when one flag is set, and how the flag list is built, filtered and counted.

import { shortVersion } from './format';
import type { Catalog, FlagCheck, FlagInfo, FlagIssue, FlagMap } from './types';

export type FlagValueType = 'bool' | 'int' | 'string';

export interface FlagRow {
  name: string;
  info: FlagInfo | null;
  value: string | null;
  check: FlagCheck | null;
  issues: FlagIssue[];
  custom: boolean;
  ignoredReason: string | null;
}

export type FlagView = 'all' | 'set' | 'issues';

export const flagCategories: readonly { key: string; label: string }[] = [
  { key: 'rendering', label: 'Rendering' },
  { key: 'graphics', label: 'Graphics' },
  { key: 'performance', label: 'Performance' },
  { key: 'networking', label: 'Networking' },
  { key: 'physics', label: 'Physics' },
  { key: 'ui', label: 'UI' },
  { key: 'debug', label: 'Debug' },
  { key: 'experimental', label: 'Experimental' },
  { key: 'engine', label: 'Engine' },
  { key: 'misc', label: 'Miscellaneous' },
];

export const graphicsApiFlags: readonly string[] = [
  'FFlagDebugGraphicsPreferVulkan',
  'FFlagDebugGraphicsPreferOpenGL',
  'FFlagDebugGraphicsPreferD3D11',
];

const TEXTURE_LEVEL = 'DFIntTextureQualityOverride';
const TEXTURE_ENABLED = 'DFFlagTextureQualityOverrideEnabled';
const NAME_PATTERN = /^(?:DF|SF|F)(Flag|Int|Log|String)[A-Za-z0-9_]+$/;
const INT_MIN = -2147483648n;
const INT_MAX = 2147483647n;
const TEXT_LIMIT = 1024;

export function flagValueType(name: string): FlagValueType | null {
  const match = NAME_PATTERN.exec(name);
  if (!match) return null;
  if (match[1] === 'Flag') return 'bool';
  if (match[1] === 'String') return 'string';
  return 'int';
}

export type FlagCheckResult = { value: string } | { error: string };

export function checkFlagValue(name: string, text: string): FlagCheckResult {
  const type = flagValueType(name);
  if (type === null) {
    return {
      error: 'Flag names start with FFlag, DFFlag, FInt, DFInt, FString, DFString, FLog or DFLog.',
    };
  }
  if (type === 'bool') {
    const word = text.trim().toLowerCase();
    if (word === 'true') return { value: 'True' };
    if (word === 'false') return { value: 'False' };
    return { error: 'Use True or False.' };
  }
  if (type === 'int') {
    const digits = text.trim();
    if (!/^-?[0-9]+$/.test(digits)) return { error: 'Use a whole number.' };
    // BigInt keeps every digit, so a huge number is refused as too large, not rounded first.
    const number = BigInt(digits);
    if (number < INT_MIN || number > INT_MAX) return { error: 'That number is too large.' };
    return { value: number.toString() };
  }
  if (text.length > TEXT_LIMIT) return { error: 'Text values are at most 1024 characters.' };
  return { value: text };
}

export type ParsedFlags = { flags: FlagMap } | { error: string };

export function parseFlagsJson(text: string): ParsedFlags {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { error: "That isn't valid JSON." };
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    return { error: 'Expected a JSON object of flags.' };
  }
  const flags: FlagMap = {};
  for (const [name, value] of Object.entries(parsed as Record<string, unknown>)) {
    if (typeof value === 'boolean') flags[name] = value ? 'True' : 'False';
    else if (typeof value === 'number') flags[name] = String(value);
    else if (typeof value === 'string') flags[name] = value;
    else return { error: `${name} has a value that isn't text, a number or true/false.` };
  }
  return { flags };
}

/** The flag map after setting one flag, with the rules that keep related flags consistent. */
export function withFlag(flags: FlagMap, name: string, value: string | null): FlagMap {
  const next: FlagMap = { ...flags };
  if (value === null) delete next[name];
  else next[name] = value;
  if (value === 'True' && graphicsApiFlags.includes(name)) {
    for (const other of graphicsApiFlags) if (other !== name) delete next[other];
  }
  if (name === TEXTURE_LEVEL && value !== null) next[TEXTURE_ENABLED] = 'True';
  return next;
}

export interface VerdictBadge {
  label: string;
  tone: 'neutral' | 'ok' | 'warn' | 'bad' | 'info';
  hint: string;
}

export function verdictBadge(row: FlagRow, deviceWord: string): VerdictBadge {
  const check = row.check;
  if (check?.verdict === 'denied') {
    return {
      label: 'Denied by Roblox',
      tone: 'bad',
      hint: `Roblox ${check.robloxVersion ?? ''} refused this flag at its last launch.`.replace('Roblox  ', 'Roblox '),
    };
  }
  if (check?.verdict === 'accepted') {
    return {
      label: `Accepted · ${shortVersion(check.robloxVersion)}`,
      tone: 'ok',
      hint: `Roblox ${check.robloxVersion ?? ''} read this flag and didn't deny it.`,
    };
  }
  if (row.ignoredReason) return { label: 'Ignored by Roblox', tone: 'bad', hint: row.ignoredReason };
  if (row.custom) {
    return {
      label: 'Not on allowlist',
      tone: 'warn',
      hint: "Roblox ignores local flags that aren't on its allowlist. Corvyn will confirm after a launch.",
    };
  }
  const seen = row.info?.observations?.[0];
  if (seen) {
    return {
      label: `Allowlisted · seen ${shortVersion(seen.robloxVersion)}`,
      tone: 'info',
      hint: `On Roblox's allowlist. ${seen.method} (Roblox ${seen.robloxVersion}, ${seen.date}). Launch with it set to verify on your ${deviceWord}.`,
    };
  }
  return {
    label: 'Allowlisted · not verified',
    tone: 'neutral',
    hint: `On Roblox's published allowlist. Not yet confirmed on your ${deviceWord}; launch with it set to verify.`,
  };
}

export function buildFlagRows(
  catalog: Catalog | null | undefined,
  flags: FlagMap,
  verdicts: Record<string, FlagCheck>,
  findings: readonly FlagIssue[],
): FlagRow[] {
  const entries = catalog?.flags ?? [];
  const known = new Set(entries.map((f) => f.name));
  const issuesOf = (name: string) => findings.filter((f) => f.flag === name);
  const checkOf = (name: string) => (Object.hasOwn(verdicts, name) ? verdicts[name] : null);
  const rows: FlagRow[] = entries.map((info) => ({
    name: info.name,
    info,
    value: Object.hasOwn(flags, info.name) ? flags[info.name] : null,
    check: checkOf(info.name),
    issues: issuesOf(info.name),
    custom: false,
    ignoredReason: null,
  }));
  for (const name of Object.keys(flags).sort()) {
    if (known.has(name)) continue;
    rows.push({
      name,
      info: null,
      value: flags[name],
      check: checkOf(name),
      issues: issuesOf(name),
      custom: true,
      ignoredReason: catalog?.knownIgnored?.find((k) => k.name === name)?.reason ?? null,
    });
  }
  return rows;
}

export const rowCategories = (row: FlagRow): readonly string[] =>
  row.info ? row.info.categories : ['misc'];

export function filterFlagRows(
  rows: readonly FlagRow[],
  search: string,
  category: string | null,
  view: FlagView,
): FlagRow[] {
  const words = search.trim().toLowerCase().split(/\s+/).filter((w) => w !== '');
  return rows.filter((row) => {
    if (category !== null && !rowCategories(row).includes(category)) return false;
    if (view === 'set' && row.value === null) return false;
    if (
      view === 'issues' &&
      row.issues.length === 0 &&
      !row.ignoredReason &&
      row.check?.verdict !== 'denied'
    ) {
      return false;
    }
    if (words.length === 0) return true;
    const info = row.info;
    const text = [row.name, info?.title, info?.summary, ...(info?.categories ?? [])]
      .filter((part): part is string => typeof part === 'string' && part !== '')
      .join(' ')
      .toLowerCase();
    return words.every((w) => text.includes(w));
  });
}

export function countFlagCategories(rows: readonly FlagRow[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const c of flagCategories) counts[c.key] = 0;
  for (const row of rows) {
    for (const key of rowCategories(row)) if (Object.hasOwn(counts, key)) counts[key] += 1;
  }
  return counts;
}
