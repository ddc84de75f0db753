// The Customize page's own state: the last customisation reply, the busy sections and the three
// local controls that follow the saved customisations. One instance per visit of the page.

import { api, shell } from '../../lib/api';
import { store } from '../../lib/store.svelte';
import type { ModsState } from '../../lib/types';

export type Section = 'cursor' | 'wheel' | 'font' | 'sky' | 'sound' | 'custom' | 'background';

export const IMAGE_TYPES = ['png', 'jpg', 'jpeg', 'webp'];

/** The one toast that tells what a customisation reply did. */
export function outcomeToast(reply: ModsState): { text: string; tone: 'ok' | 'warn' } {
  const report = reply.lastReport;
  const missing = report?.missing?.length ?? 0;
  if (missing > 0) return { text: `${missing} file(s) aren't in this Roblox version, so they were skipped.`, tone: 'warn' };
  const foreign = report?.skippedForeign?.length ?? 0;
  if (foreign > 0) {
    return { text: `${foreign} file(s) were changed by another program, so Corvyn left them alone.`, tone: 'warn' };
  }
  const base = reply.appliedNow
    ? 'Applied to Roblox'
    : reply.robloxRunning
      ? 'Saved. Applies next time Roblox starts'
      : 'Saved';
  const cleaned = report?.cleaned?.length ?? 0;
  if (cleaned > 0) return { text: `${base}. ${cleaned} file(s) another program had changed are Roblox's own again.`, tone: 'ok' };
  return { text: `${base}.`, tone: 'ok' };
}

/** Opens the open dialog for one file of one type; the path, or null when cancelled. */
export async function pickFile(name: string, extensions: string[]): Promise<string | null> {
  const chosen = await store.attempt(() => shell.openDialog({ multiple: false, filters: [{ name, extensions }] }));
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

export class ModsPage {
  mods = $state<ModsState | null>(null);
  /**
   * Commands running per section. A count rather than one marker: a reply of one section must
   * not free another section's tiles while that section's command still runs.
   */
  running = $state<Record<Section, number>>({
    cursor: 0,
    wheel: 0,
    font: 0,
    sky: 0,
    sound: 0,
    custom: 0,
    background: 0,
  });
  cursorSize = $state(100);
  wheelDim = $state(30);
  wheelDividers = $state(true);

  busy = (section: Section): boolean => this.running[section] > 0;

  /** Copies the saved values into the local controls whose customisation exists. */
  syncModControls = (): void => {
    const config = this.mods?.config;
    if (!config) return;
    if (config.cursor) this.cursorSize = config.cursor.scale;
    if (config.emoteWheel?.look) {
      this.wheelDim = config.emoteWheel.look.dim;
      this.wheelDividers = config.emoteWheel.look.dividers;
    }
  };

  loadMods = async (): Promise<void> => {
    const reply = await store.attempt(() => api.modsGet());
    if (!reply) return;
    this.mods = reply;
    this.syncModControls();
  };

  /** Runs one customisation command of `section`: busy while it runs, its reply and one toast. */
  runModsCommand = async (section: Section, command: () => Promise<ModsState>): Promise<void> => {
    this.running[section] += 1;
    let reply: ModsState | undefined;
    try {
      reply = await store.attempt(command);
    } finally {
      this.running[section] -= 1;
    }
    if (!reply) return;
    this.mods = reply;
    this.syncModControls();
    const { text, tone } = outcomeToast(reply);
    store.toast(text, tone);
  };

  reveal = (kind: 'cursor' | 'emoteWheel' | 'font' | 'sky' | 'deathSound'): void => {
    void store.attempt(() => api.modsReveal(kind));
  };
}
