// The Servers section's ping tiles and "Region or city" entries, from the regions and a ping test.

import type { ScanRow, ServerRegion } from '../../lib/types';

/** Per region, in the regions' order, its rows in the test's order; regions without rows are left out. */
export function regionGroups(regions: ServerRegion[], rows: ScanRow[] | null) {
  if (!rows) return [];
  return regions
    .map((region) => ({ region, rows: rows.filter((r) => r.region === region.id) }))
    .filter((g) => g.rows.length > 0);
}

/** Regions, then tested cities, then a stored city that neither offers, named by its city. */
export function regionChoices(regions: ServerRegion[], rows: ScanRow[] | null, stored: string) {
  const list: { value: string; label: string }[] = regions.map((r) => ({ value: r.id, label: r.label }));
  for (const row of rows ?? []) list.push({ value: row.key, label: `${row.city} (${row.regionLabel})` });
  if (stored.startsWith('city:') && !list.some((c) => c.value === stored)) {
    const second = stored.indexOf(':', 'city:'.length);
    list.push({ value: stored, label: second >= 0 ? stored.slice(second + 1) : stored.slice('city:'.length) });
  }
  return list;
}

/** A missing ping counts as the worst. */
export function pingTone(ms: number | null): 'ok' | 'warn' | 'bad' {
  const value = ms ?? 999;
  if (value < 80) return 'ok';
  if (value < 150) return 'warn';
  return 'bad';
}
