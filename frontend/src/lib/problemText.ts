// What the problem panel copies and where its "Open settings" action leads.

import type { PageId, Problem } from './types';

const filled = (text: string | null | undefined): text is string =>
  typeof text === 'string' && text !== '';

/** The problem as plain text, one line per part, the empty optional parts left out. */
export function problemText(problem: Problem): string {
  const lines = [`${problem.title} [${problem.code ?? ''}]`, `What happened: ${problem.what}`];
  if (filled(problem.why)) lines.push(`Possible reason: ${problem.why}`);
  if (filled(problem.fix)) lines.push(`Suggested fix: ${problem.fix}`);
  if (filled(problem.details)) lines.push(`Details: ${problem.details}`);
  return lines.join('\n');
}

/** The page and Settings section an "Open settings" action with `value` leads to. */
export function settingsTarget(value: string | undefined): { page: PageId; section: string | null } {
  if (value === 'flags') return { page: 'flags', section: null };
  return { page: 'settings', section: value ?? null };
}

/** The host name of an address, or the address itself when it doesn't parse. */
export function hostOf(address: string | undefined): string {
  if (!address) return '';
  try {
    return new URL(address).hostname;
  } catch {
    return address;
  }
}
