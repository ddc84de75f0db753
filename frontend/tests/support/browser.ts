// Debian's Chromium driven by playwright-core, with the in-page fake core, and a check after
// every test that the page threw nothing and broke no policy.

import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdir } from 'node:fs/promises';
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect, inject } from 'vitest';
import type { Bootstrap } from '../../src/lib/types';
import { chromiumLaunch } from './chromium';
import { hangGuard } from './machine';
import { serve, type RunningServer, type TestHost } from './server';

export const FRONTEND = fileURLToPath(new URL('../..', import.meta.url));
export const DIST = join(FRONTEND, 'dist');
export const HARNESS = join(FRONTEND, 'test-build');
export const ARTEFACTS = join(FRONTEND, 'test-results');
const FAKE_CORE = fileURLToPath(new URL('./fake-core.js', import.meta.url));

// okJson: answered with exactly that JSON text over the WebKit transport.
export type Reply = { ok: unknown } | { err: unknown } | { okJson: string } | ({ hold: true } & ({ ok: unknown } | { err: unknown } | object)) | { delayMs: number; ok?: unknown; err?: unknown };

export interface FakeCoreConfig {
  bootstrap?: Bootstrap;
  /** Scripted replies by command; a list answers its entries in turn and then repeats the last. */
  replies?: Record<string, Reply | Reply[]>;
  freezePrototype?: boolean;
  /** How the page reaches the fake core: the tests' in-page core (default) or WebKit's handler. */
  transport?: 'test' | 'webkit';
}

/** What Playwright waits for at most (actions, waits for an element, navigations): a hang guard. */
export const PLAYWRIGHT_WAIT = hangGuard(30_000);

export interface BorrowedChromium {
  browser: Browser;
  /** Closes what this file opened in it and hands it back (or ends it when it was started here). */
  giveBack(): Promise<void>;
}

/**
 * Debian's Chromium, headless: the run's running one for this worker when the run keeps them
 * (chromium-pool.ts), else one started here with a fresh profile folder removed when it closes.
 */
export async function borrowChromium(): Promise<BorrowedChromium> {
  const pool = inject('chromiumPool');
  if (!pool) {
    const browser = await chromium.launch(chromiumLaunch());
    return { browser, giveBack: () => browser.close() };
  }
  const endpoint = await (await fetch(new URL('/lease', pool))).text();
  const browser = await chromium.connect(endpoint);
  return {
    browser,
    async giveBack() {
      // Closing a connected browser closes this file's contexts and leaves the browser running.
      await browser.close();
      await fetch(new URL(`/return?endpoint=${encodeURIComponent(endpoint)}`, pool));
    },
  };
}

export interface PageSession {
  page: Page;
  errors: string[];
}

export interface OpenOptions {
  path?: string;
  width?: number;
  height?: number;
  /** Keep the backdrop blurs (slow in software rendering; only for screenshots). */
  realBlur?: boolean;
}

export interface BrowserFixture {
  readonly server: RunningServer;
  /** Opens `path` of the served page with a fresh fake core built from `config`. */
  open(config: FakeCoreConfig, options?: OpenOptions): Promise<PageSession>;
  /** Opens `path` without the fake core (for the other transports). */
  openPlain(path: string): Promise<PageSession>;
}

interface PooledPage extends PageSession {
  busy: boolean;
  /** The page holds a document this test opened: errors before that are the last test's. */
  opened: boolean;
  /** A test emulated media features, which the next test mustn't inherit. */
  mediaEmulated: boolean;
}

/**
 * Runs the page's animations and transitions at `rate` times their speed, from now on and across
 * navigations. They still start, run their frames and end with their events; only the wait goes.
 */
export async function speedUpAnimations(page: Page, rate = Number(process.env.CORVYN_TEST_ANIMATION_RATE ?? 20)): Promise<void> {
  if (rate === 1) return;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Animation.enable');
  await cdp.send('Animation.setPlaybackRate', { playbackRate: rate });
}

/** Resolves once every finite animation and transition running in the page has ended. */
export function animationsDone(page: Page): Promise<void> {
  return page.evaluate(async () => {
    const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
  });
}

/**
 * Starts Chromium and a server for `root` once per file. Pages are kept and reused between tests
 * (a new page costs seconds here, a navigation does not); each open is a fresh document. Every
 * page opened in a test fails that test on an uncaught page error or a policy violation.
 * A test's document stays until the next test opens its own: a navigation to a blank page
 * between them cost a tenth of a second a test. Only a served test host's pages leave at once,
 * so their event streams close before the next test counts them.
 * `fixedTime` fixes the pages' clock there for the whole file, from before their boot on.
 */
export function useBrowser(root: string, host?: TestHost, options: { fixedTime?: number } = {}): BrowserFixture {
  let chromiumOf: BorrowedChromium;
  let server: RunningServer;
  const pool: PooledPage[] = [];

  let context: BrowserContext | undefined;
  // A fake clock, once a test installs it, stays in every page of the context, new ones too.
  let clocked = false;

  beforeAll(async () => {
    server = await serve(root, host);
    chromiumOf = await borrowChromium();
  });

  async function openContext(): Promise<BrowserContext> {
    const made = await chromiumOf.browser.newContext({ viewport: { width: 1180, height: 760 } });
    made.setDefaultTimeout(PLAYWRIGHT_WAIT);
    await made.addInitScript({ path: FAKE_CORE });
    // Set before the clock is watched: the same for every test, so the context stays.
    if (options.fixedTime !== undefined) await made.clock.setFixedTime(options.fixedTime);
    for (const method of ['install', 'setFixedTime', 'pauseAt', 'setSystemTime', 'fastForward', 'runFor'] as const) {
      const original = made.clock[method].bind(made.clock) as (...args: unknown[]) => Promise<void>;
      (made.clock as unknown as Record<string, unknown>)[method] = (...args: unknown[]) => {
        clocked = true;
        return original(...args);
      };
    }
    return made;
  }

  afterEach(async () => {
    const ended: { errors: string[]; violations: string[] }[] = [];
    for (const entry of pool.filter((p) => p.busy)) {
      entry.busy = false;
      const violations = await entry.page
        .evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? [])
        .catch(() => []);
      ended.push({ errors: entry.errors.splice(0), violations });
      entry.opened = false;
      if (!clocked) {
        if (host) await entry.page.goto('about:blank').catch(() => {});
        if (entry.mediaEmulated) {
          entry.mediaEmulated = false;
          await entry.page.emulateMedia({ colorScheme: null, reducedMotion: null }).catch(() => {});
        }
      }
    }
    if (clocked) {
      // The next test gets the real clock again.
      pool.length = 0;
      clocked = false;
      const old = context;
      context = undefined;
      await old?.close().catch(() => {});
    }
    for (const { errors, violations } of ended) {
      expect(errors, 'uncaught page errors').toEqual([]);
      expect(violations, 'content security policy violations').toEqual([]);
    }
  });

  afterAll(async () => {
    await chromiumOf?.giveBack();
    await server?.close();
  });

  async function take(width = 1180, height = 760): Promise<PooledPage> {
    let entry = pool.find((p) => !p.busy);
    if (!entry) {
      context ??= await openContext();
      const page = await context.newPage();
      const created: PooledPage = { page, errors: [], busy: false, opened: false, mediaEmulated: false };
      // Events come in the order the page sent them, so what the last test's document threw
      // before this test's document committed is never counted against this test.
      page.on('framenavigated', (frame) => {
        if (created.busy && frame === page.mainFrame()) created.opened = true;
      });
      page.on('pageerror', (error) => {
        if (created.busy && created.opened) created.errors.push(`${error.name}: ${error.message}`);
      });
      const emulateMedia = page.emulateMedia.bind(page);
      page.emulateMedia = (options) => {
        created.mediaEmulated = true;
        return emulateMedia(options);
      };
      await speedUpAnimations(page);
      pool.push(created);
      entry = created;
    }
    entry.busy = true;
    entry.opened = false;
    entry.errors.length = 0;
    // Chromium draws only the front tab; a page behind another waits seconds for a frame.
    if (pool.length > 1) await entry.page.bringToFront();
    const size = entry.page.viewportSize();
    if (size?.width !== width || size?.height !== height) await entry.page.setViewportSize({ width, height });
    return entry;
  }

  function address(path: string, params: Record<string, string>): string {
    const url = new URL(path, server.url);
    for (const [key, value] of Object.entries(params)) url.searchParams.set(key, value);
    return url.toString();
  }

  return {
    get server() {
      return server;
    },
    async open(config, options = {}) {
      const entry = await take(options.width, options.height);
      const params: Record<string, string> = { fake: JSON.stringify(config) };
      if (options.realBlur) params.blur = 'real';
      await entry.page.goto(address(options.path ?? '/', params));
      return entry;
    },
    async openPlain(path) {
      const entry = await take();
      await entry.page.goto(address(path, {}));
      return entry;
    },
  };
}

/** The fake core's recorded calls of `cmd`, with their arguments. */
export function callsOf(page: Page, cmd: string): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  return page.evaluate(
    (c) => (window as unknown as { __fake: { callsOf(c: string): never[] } }).__fake.callsOf(c),
    cmd,
  );
}

export function emit(page: Page, name: string, payload?: unknown): Promise<number> {
  return page.evaluate(
    ([n, p]) => (window as unknown as { __fake: { emit(n: string, p: unknown): number } }).__fake.emit(n as string, p),
    [name, payload ?? null] as const,
  );
}

export function timeline(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __fake: { timeline: string[] } }).__fake.timeline.slice());
}

export function release(page: Page, cmd: string, reply?: { ok: unknown } | { err: unknown }): Promise<void> {
  return page.evaluate(
    ([c, r]) => (window as unknown as { __fake: { release(c: string, r: unknown): void } }).__fake.release(c as string, r),
    [cmd, reply ?? null] as const,
  );
}

/** Resolves once the fake core has seen `count` calls of `cmd`. */
export async function waitForCalls(page: Page, cmd: string, count = 1): Promise<void> {
  await page.waitForFunction(
    ([c, n]) =>
      (window as unknown as { __fake: { callsOf(c: string): unknown[] } }).__fake.callsOf(c as string).length >= (n as number),
    [cmd, count] as const,
  );
}

/** From now on, records every toast that shows, however briefly, as "tone: text". */
export function watchToasts(page: Page): Promise<void> {
  return page.evaluate(() => {
    const seen: string[] = [];
    Object.assign(window, { __toasts: seen });
    new MutationObserver((records) => {
      for (const r of records)
        for (const node of r.addedNodes)
          if (node instanceof HTMLElement && node.matches('[data-tone]'))
            seen.push(`${node.getAttribute('data-tone')}: ${node.textContent?.trim()}`);
    }).observe(document.body, { childList: true, subtree: true });
  });
}

/** The toasts seen since `watchToasts`. */
export function seenToasts(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __toasts: string[] }).__toasts.slice());
}

/** Replaces the clipboard's writeText with one that records the text and then succeeds or refuses. */
export function stubClipboard(page: Page, refuse = false): Promise<void> {
  return page.evaluate((refusing) => {
    const w = window as unknown as { __copied: string[] };
    w.__copied = [];
    Object.defineProperty(navigator.clipboard, 'writeText', {
      configurable: true,
      value: (text: string) => {
        w.__copied.push(text);
        return refusing ? Promise.reject(new DOMException('denied', 'NotAllowedError')) : Promise.resolve();
      },
    });
  }, refuse);
}

/** What was handed to the stubbed clipboard, oldest first. */
export function copiedTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __copied: string[] }).__copied.slice());
}

/** Takes a screenshot into the test artefacts with the window grown to the page's whole height. */
export async function shootWhole(page: Page, file: string, target: Page | Locator = page): Promise<void> {
  await mkdir(ARTEFACTS, { recursive: true });
  const size = page.viewportSize()!;
  const full = await page.locator('main.scroll').evaluate((e) => e.scrollHeight + window.innerHeight - e.clientHeight);
  await page.setViewportSize({ width: size.width, height: Math.max(size.height, full) });
  await page.mouse.move(0, 0);
  await target.screenshot({ path: join(ARTEFACTS, file), animations: 'disabled' });
  await page.setViewportSize(size);
}
