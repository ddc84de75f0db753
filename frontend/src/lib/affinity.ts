// Processor masks: bit i stands for processor i. A mask may use all 64 bits, more than a double
// holds exactly, so the page keeps masks as BigInt and reads and writes them as exact JSON text.

import type { Profile, ProfileStore } from './types';

const MAX_PROCESSORS = 64;
const U64 = (1n << 64n) - 1n;

export const processorCount = (logicalProcessors: number | null | undefined): number =>
  Math.max(1, Math.min(Math.floor(logicalProcessors ?? 1) || 1, MAX_PROCESSORS));

export const fullMask = (count: number): bigint => (1n << BigInt(count)) - 1n;

export function isIncluded(affinity: bigint | null, index: number): boolean {
  return affinity === null || ((affinity >> BigInt(index)) & 1n) === 1n;
}

export type ProcessorToggle = { affinity: bigint | null } | { refused: true };

/** The mask after a click on processor `index`; refused when no processor would be left. */
export function toggleProcessor(affinity: bigint | null, index: number, count: number): ProcessorToggle {
  const full = fullMask(count);
  const current = affinity ?? full;
  const next = (current ^ (1n << BigInt(index))) & U64;
  if (next === 0n) return { refused: true };
  return { affinity: next === full ? null : next };
}

/** A mask as it arrived (exact BigInt, a number from a fake core, a decimal text) or null. */
export function exactMask(value: unknown): bigint | null {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'number' && Number.isInteger(value) && value >= 0) return BigInt(value);
  if (typeof value === 'string' && /^[0-9]+$/.test(value)) return BigInt(value);
  return null;
}

function exactProfile(profile: Profile): Profile {
  const affinity = exactMask(profile.affinity as unknown);
  return affinity === profile.affinity ? profile : { ...profile, affinity };
}

/** The store with every profile's affinity as an exact BigInt or null. */
export function exactProfileStore<T extends ProfileStore | null | undefined>(store: T): T {
  if (!store || !Array.isArray(store.profiles)) return store;
  return { ...store, profiles: store.profiles.map(exactProfile) } as T;
}

const AFFINITY_KEY = '"affinity"';

/**
 * The JSON text with every number under the key "affinity" turned into a marked string, so that
 * JSON.parse can't round it. Strings are skipped whole, so a text that merely contains the key
 * is left alone.
 */
function quoteAffinities(text: string, marker: string): string {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c !== '"') {
      out += c;
      i += 1;
      continue;
    }
    let end = i + 1;
    while (end < text.length && text[end] !== '"') end += text[end] === '\\' ? 2 : 1;
    const literal = text.slice(i, end + 1);
    out += literal;
    i = end + 1;
    if (literal !== AFFINITY_KEY) continue;
    const match = /^(\s*:\s*)(-?[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)/.exec(text.slice(i));
    if (!match) continue;
    out += `${match[1]}"${marker}${match[2]}"`;
    i += match[0].length;
  }
  return out;
}

/** JSON.parse that keeps every "affinity" number exact as a BigInt (when it is a whole number). */
export function parseExactJson(text: string): unknown {
  if (!text.includes(AFFINITY_KEY)) return JSON.parse(text);
  const marker = `~exact-mask-${Math.random().toString(36).slice(2)}:`;
  return JSON.parse(quoteAffinities(text, marker), (key: string, value: unknown) => {
    if (typeof value !== 'string' || !value.startsWith(marker)) return value;
    const number = value.slice(marker.length);
    return key === 'affinity' && /^[0-9]+$/.test(number) ? BigInt(number) : Number(number);
  });
}

type RawJson = (text: string) => unknown;

/** JSON.stringify that writes a BigInt as its exact decimal number. */
export function stringifyExact(value: unknown): string {
  const rawJSON = (JSON as unknown as { rawJSON?: RawJson }).rawJSON;
  if (rawJSON) {
    return JSON.stringify(value, (_key, v: unknown) => (typeof v === 'bigint' ? rawJSON(v.toString()) : v));
  }
  // Without rawJSON: mark each BigInt with a unique text and unquote it afterwards.
  const marker = `\u0000big${Math.random().toString(36).slice(2)}:`;
  const json = JSON.stringify(value, (_key, v: unknown) => (typeof v === 'bigint' ? `${marker}${v}` : v));
  const escaped = JSON.stringify(marker).slice(1, -1).replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
  return json.replace(new RegExp(`"${escaped}(-?[0-9]+)"`, 'g'), '$1');
}
