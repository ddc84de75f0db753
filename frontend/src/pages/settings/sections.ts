// The Settings page's sections in table-of-contents order; each card's element id is "s-" + id.

export const settingsSections = [
  { id: 'general', title: 'General' },
  { id: 'appearance', title: 'Appearance' },
  { id: 'performance', title: 'Performance' },
  { id: 'roblox', title: 'Roblox' },
  { id: 'discord', title: 'Discord' },
  { id: 'servers', title: 'Servers' },
  { id: 'updates', title: 'Updates' },
  { id: 'recovery', title: 'Backups & recovery' },
  { id: 'advanced', title: 'Advanced' },
] as const;

/** The Roblox website's domain, as the texts name it. */
export const ROBLOX_SITE = 'roblox.com';

/** One log entry as "hh:mm:ss LEVEL area msg", the level padded so areas line up. */
export function logLine(entry: { ts: string; level: string; area: string; msg: string }): string {
  const at = entry.ts.indexOf('T');
  const time = at >= 0 ? entry.ts.slice(at + 1, at + 9) : entry.ts;
  return `${time} ${entry.level.padEnd(5, ' ')} ${entry.area} ${entry.msg}`;
}

/** The setter of a control's binding: controls show the stored value, which only a saved reply changes. */
export const keep = (): void => {};
