// A page loaded from a fresh real core (corvyn-testhost), for page tests that drive whole paths
// through the core. Closing it checks what every such test must hold: the host ends cleanly once
// its input closes, and the page threw nothing and broke no policy.

import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { DIST } from './browser';
import { endRealCoreSession, openRealCorePage } from './real-core-page';
import { startRealCore, type RealCore, type RealCoreOptions } from './testhost';

export interface RealPage {
  core: RealCore;
  context: BrowserContext;
  page: Page;
  /** Uncaught page errors and console errors, in order. */
  errors: string[];
  /** Leaves the page, stops the core and checks how both ended. */
  close(): Promise<void>;
}

/** Roblox's own settings file with only the frame-rate cap, as a seeded file's text. */
export function globalBasicSettings(cap: number): string {
  return [
    '<?xml version="1.0" encoding="utf-8"?>',
    '<roblox version="4">',
    '\t<Item class="UserGameSettings">',
    '\t\t<Properties>',
    `\t\t\t<int name="FramerateCap">${cap}</int>`,
    '\t\t</Properties>',
    '\t</Item>',
    '</roblox>',
    '',
  ].join('\r\n');
}

/** Where a seeded file lies in the core's folders, as a path for `RealCoreOptions.files`. */
export const seeded = {
  config: (name: string) => `roaming/Corvyn/${name}`,
  robloxSettings: (n = 13) => `local/Roblox/GlobalBasicSettings_${n}.xml`,
};

/**
 * Starts a core with `settings` and opens its page with the token in the address; the page's
 * own boot runs, the caller waits for what it expects to see.
 */
export async function openRealPage(
  browser: Browser,
  program: string,
  settings: Record<string, unknown>,
  options: RealCoreOptions = {},
  view: { beforeLoad?: (page: Page) => Promise<unknown> } = {},
): Promise<RealPage> {
  const core = await startRealCore(program, settings, options);
  // The host embeds the page of its own C++ build; testing an older page proves nothing.
  if ((await core.indexPage()) !== (await readFile(join(DIST, 'index.html'), 'utf8'))) {
    await core.stop();
    throw new Error(`${program} embeds another build of the page than frontend/dist: rebuild it (cmake --build --preset debug).`);
  }
  const session = await openRealCorePage(browser, core, { beforeLoad: view.beforeLoad, frame: false });
  return { ...session, close: () => endRealCoreSession(session) };
}

/**
 * Answers the page's `plugin:dialog|…` request with `reply` in the test, since the host's
 * headless shell answers every dialog with null.
 */
export async function answerDialog(page: Page, kind: 'open' | 'save', reply: unknown): Promise<void> {
  const path = `/invoke/${encodeURIComponent(`plugin:dialog|${kind}`)}`;
  await page.route(
    (url) => url.pathname === path,
    (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: reply }) }),
  );
}
