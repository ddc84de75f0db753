// A page in Chromium loaded from a running corvyn-testhost, and the checks that end it: no page
// or console errors, no policy violations, and a host that ends cleanly once its input closes.

import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { borrowChromium, PLAYWRIGHT_WAIT, speedUpAnimations, type BorrowedChromium } from './browser';
import type { RealCore } from './testhost';

const FAKE_CORE = new URL('./fake-core.js', import.meta.url).pathname;
const VIEWPORT = { width: 1180, height: 760 };

export interface RealCoreSession {
  core: RealCore;
  context: BrowserContext;
  page: Page;
  /** Uncaught page errors and console errors, in order. */
  errors: string[];
}

/**
 * One context and page per browser, kept from test to test: a new page costs seconds here, a
 * navigation to the next host does not. Each host is an origin of its own and the page keeps
 * nothing in storage; what a test may change of the context or page is undone when it ends.
 */
interface KeptView {
  context: BrowserContext;
  page: Page;
  /** Where the page's errors go: the current session's list. */
  errors: string[];
  /** A test installed the fake clock, which can't be taken out again: the next test gets a new context. */
  clocked: boolean;
}

const kept = new WeakMap<Browser, KeptView>();
const viewOf = new WeakMap<Page, { browser: Browser; view: KeptView }>();

async function keptView(browser: Browser): Promise<KeptView> {
  const have = kept.get(browser);
  if (have && !have.clocked) return have;
  if (have) await have.context.close().catch(() => {});
  const context = await browser.newContext({ viewport: VIEWPORT });
  context.setDefaultTimeout(PLAYWRIGHT_WAIT);
  // Records policy violations and keeps frames coming; the shell freezes the prototype too.
  await context.addInitScript({ path: FAKE_CORE });
  await context.addInitScript(() => Object.freeze(Object.prototype));
  const page = await context.newPage();
  const view: KeptView = { context, page, errors: [], clocked: false };
  for (const method of ['install', 'setFixedTime', 'pauseAt', 'setSystemTime', 'fastForward', 'runFor'] as const) {
    const original = page.clock[method].bind(page.clock) as (...args: unknown[]) => Promise<void>;
    (page.clock as unknown as Record<string, unknown>)[method] = (...args: unknown[]) => {
      view.clocked = true;
      return original(...args);
    };
  }
  page.on('pageerror', (error) => view.errors.push(`${error.name}: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') view.errors.push(`console: ${message.text()}`);
  });
  await speedUpAnimations(page);
  kept.set(browser, view);
  viewOf.set(page, { browser, view });
  return view;
}

/** Opens the host's page with the token in its address and, unless told not to, waits for the frame. */
export async function openRealCorePage(
  browser: Browser,
  core: RealCore,
  options: { realBlur?: boolean; beforeLoad?: (page: Page) => Promise<unknown>; frame?: boolean } = {},
): Promise<RealCoreSession> {
  const view = await keptView(browser);
  const errors: string[] = [];
  view.errors = errors;
  const { context, page } = view;
  await options.beforeLoad?.(page);
  const address = new URL(core.url);
  if (options.realBlur) address.searchParams.set('blur', 'real');
  address.hash = `token=${core.token}`;
  await page.goto(address.toString());
  if (options.frame !== false) await page.locator('nav[aria-label="Main"]').waitFor();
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
  await putBack(ending);
  const ended = await ending.core.stop();
  expect(ended, 'how the host ended once its input closed').toBe(0);
  expect(errors, 'uncaught page errors and console errors').toEqual([]);
  expect(violations, 'content security policy violations').toEqual([]);
  expect(ending.core.stderr(), "the host's standard error").not.toMatch(/runtime error|AddressSanitizer|terminate called/);
}

/** Undoes what a test may have changed of the kept page and context; a page it can't reuse is closed. */
async function putBack(ending: RealCoreSession): Promise<void> {
  const owner = viewOf.get(ending.page);
  const view = owner?.view;
  try {
    if (!view || view.clocked) throw new Error('not reusable');
    view.errors = [];
    await ending.page.unrouteAll({ behavior: 'ignoreErrors' });
    await ending.context.unrouteAll({ behavior: 'ignoreErrors' });
    await ending.context.clearPermissions();
    await ending.context.clearCookies();
    await ending.page.emulateMedia({ colorScheme: null, reducedMotion: null });
    await ending.page.setViewportSize(VIEWPORT);
  } catch {
    if (owner && kept.get(owner.browser) === view) kept.delete(owner.browser);
    await ending.context.close().catch(() => {});
  }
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
  let chromiumOf: BorrowedChromium | undefined;
  beforeAll(async () => {
    if ('missing' in host) throw new Error(`The real-core page tests need corvyn-testhost. ${host.missing}`);
    chromiumOf = await borrowChromium();
    suite.browser = chromiumOf.browser;
  });
  afterEach(async () => {
    const ending = suite.session;
    suite.session = undefined;
    if (ending) await end(ending);
    await afterSession?.();
  });
  afterAll(async () => {
    await chromiumOf?.giveBack();
  });
  return suite;
}
