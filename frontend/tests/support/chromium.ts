// How the page tests start Debian's Chromium, headless.

import { existsSync } from 'node:fs';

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
];
