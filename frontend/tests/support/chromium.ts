// How the page tests start Debian's Chromium, headless.

import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { LaunchOptions } from 'playwright-core';

// Debian's headless build of Chromium when installed: the full browser, run headless, still keeps
// a compositor of its own window busy, and the page tests take about a third longer in it.
export const CHROMIUM_PATH = ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'].find((path) => existsSync(path)) ?? '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // A navigation keeps the page's renderer frame instead of building a new one for each document:
  // a fifth of the cost of opening a page, which every page test pays at least once.
  '--disable-features=RenderDocument',
];

/** How to start it: through chromium-launch, which keeps Playwright's own disabled features. */
export function chromiumLaunch(): LaunchOptions {
  return {
    executablePath: fileURLToPath(new URL('./chromium-launch', import.meta.url)),
    headless: true,
    args: CHROMIUM_ARGS,
    env: { ...process.env, CORVYN_CHROMIUM: CHROMIUM_PATH },
  };
}
