// What every screen needs to know about the one launch the core runs at a time.

import type { LaunchStatus } from './types';

/** A launch is being prepared, started or waits for Roblox's own update. */
export function isLaunchBusy(launch: LaunchStatus | null | undefined): boolean {
  const state = launch?.state;
  return state === 'preparing' || state === 'starting' || state === 'updating';
}
