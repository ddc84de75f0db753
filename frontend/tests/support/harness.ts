// Driving the page's modules through the harness build.

import type { Page } from 'playwright-core';
import type { Api } from '../../src/lib/api';
import type { Store } from '../../src/lib/store.svelte';
import type { Appearance, Problem } from '../../src/lib/types';

export interface Harness {
  api: Api;
  callCommand(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  ProblemError: new (problem: Problem) => Error & { problem: Problem };
  toProblem(value: unknown): Problem;
  store: Store;
  applyAppearance(appearance: Appearance): Promise<void>;
  resetBackgroundCache(): void;
  platformWords: { osName: string; deviceWord: string; trayWord: string; modifierPrefix: string; platform: string };
  events: { name: string; value: unknown }[];
  start(): void;
  widget(name: string, props: Record<string, unknown>, text?: string): void;
  setProps(props: Record<string, unknown>): void;
  props: Record<string, unknown>;
}

/**
 * Runs `fn(harness, arg)` in the page. The function travels as source text and is evaluated by
 * the browser's debugging protocol, which the page's policy does not govern; `arg` must be JSON.
 */
export function inPage<R, A = undefined>(page: Page, fn: (h: Harness, arg: A) => R | Promise<R>, arg?: A): Promise<R> {
  return page.evaluate(`(${fn.toString()})(window.harness, ${JSON.stringify(arg ?? null)})`) as Promise<R>;
}
