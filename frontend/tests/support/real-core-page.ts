// A page in Chromium loaded from a running corvyn-testhost, and the checks that end it: no page
// or console errors, no policy violations, and a host that ends cleanly once its input closes.

import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { launchChromium, PLAYWRIGHT_WAIT, speedUpAnimations } from './browser';
import type { RealCore } from './testhost';

const FAKE_CORE = new URL('./fake-core.js', import.meta.url).pathname;

export interface RealCoreSession {
  core: RealCore;
  context: BrowserContext;
  page: Page;
  /** Uncaught page errors and console errors, in order. */
  errors: string[];
}

/** Opens the host's page with the token in its address and waits for the frame. */
export async function openRealCorePage(
  browser: Browser,
  core: RealCore,
  options: { realBlur?: boolean; beforeLoad?: (page: Page) => Promise<unknown> } = {},
): Promise<RealCoreSession> {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 } });
  context.setDefaultTimeout(PLAYWRIGHT_WAIT);
  // Records policy violations and keeps frames coming; the shell freezes the prototype too.
  await context.addInitScript({ path: FAKE_CORE });
  await context.addInitScript(() => Object.freeze(Object.prototype));
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(`${error.name}: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  await speedUpAnimations(page);
  await options.beforeLoad?.(page);
  const address = new URL(core.url);
  if (options.realBlur) address.searchParams.set('blur', 'real');
  address.hash = `token=${core.token}`;
  await page.goto(address.toString());
  await page.locator('nav[aria-label="Main"]').waitFor();
  return { core, context, page, errors };
}

/** Leaves the page, stops the host and checks how both went. */
export async function endRealCoreSession(ending: RealCoreSession): Promise<void> {
  const violations = await ending.page
    .evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? [])
    .catch((error: Error) => [`couldn't read the policy violations: ${error.message}`]);
  // Leave the page before the core goes, so the closing event stream isn't counted as an error.
  await ending.page.goto('about:blank').catch(() => {});
  const errors = ending.errors.splice(0);
  await ending.context.close();
  const ended = await ending.core.stop();
  expect(ended, 'how the host ended once its input closed').toBe(0);
  expect(errors, 'uncaught page errors and console errors').toEqual([]);
  expect(violations, 'content security policy violations').toEqual([]);
  expect(ending.core.stderr(), "the host's standard error").not.toMatch(/runtime error|AddressSanitizer|terminate called/);
}

/**
 * What every real-core suite sets up: one browser for the suite, which fails at once when the test
 * host is missing, and after each test the session it opened ended by `end`, then `afterSession`.
 * Call inside `describe`; tests put what they open in `session`.
 */
export function realCoreSuite<S>(
  host: { path: string } | { missing: string },
  end: (session: S) => Promise<void>,
  afterSession?: () => Promise<void>,
): { browser?: Browser; session?: S } {
  const suite: { browser?: Browser; session?: S } = {};
  beforeAll(async () => {
    if ('missing' in host) throw new Error(`The real-core page tests need corvyn-testhost. ${host.missing}`);
    suite.browser = await launchChromium();
  });
  afterEach(async () => {
    const ending = suite.session;
    suite.session = undefined;
    if (ending) await end(ending);
    await afterSession?.();
  });
  afterAll(async () => {
    await suite.browser?.close();
  });
  return suite;
}
