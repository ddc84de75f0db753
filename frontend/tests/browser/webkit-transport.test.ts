// The built page over the WebKit message handler, with the fake core playing the native side of
// the contract in src/lib/transport.ts.

import { describe, expect, it } from 'vitest';
import { DIST, emit, useBrowser, waitForCalls } from '../support/browser';
import { bootstrapPayload } from '../support/fixtures';

const fx = useBrowser(DIST);

describe('WebKit transport', () => {
  it('posts one JSON string per call with a fresh id and takes answers and events through window.__corvyn', async () => {
    const { page } = await fx.open({
      transport: 'webkit',
      bootstrap: bootstrapPayload(),
      replies: { settings_update: { err: { code: 'io', title: "Couldn't save", what: "Couldn't save your settings." } } },
    });
    await page.locator('nav[aria-label="Main"]').waitFor();
    await waitForCalls(page, 'app_ready');
    const posted = await page.evaluate(() => (window as unknown as { __fake: { posted: unknown[] } }).__fake.posted);
    expect(posted.every((m) => typeof m === 'string')).toBe(true);
    const messages = (posted as string[]).map((m) => JSON.parse(m) as { id: number; cmd: string; args: unknown });
    expect(messages[0]).toEqual({ id: 1, cmd: 'bootstrap', args: {} });
    expect(messages.map((m) => m.id)).toEqual(messages.map((_, i) => i + 1));
    expect(Object.keys(messages[0])).toEqual(['id', 'cmd', 'args']);

    await emit(page, 'app://navigate', 'flags');
    await expect.poll(() => page.locator('[aria-current="page"]').textContent()).toContain('Fast Flags');

    await emit(page, 'app://close-requested', null);
    await page.getByRole('button', { name: 'Keep running in tray' }).click();
    await page.getByRole('dialog', { name: 'Something went wrong' }).getByText("Couldn't save your settings.").waitFor();
  });

  it('keeps window.__corvyn in place and ignores answers to unknown calls', async () => {
    const { page } = await fx.open({ transport: 'webkit', bootstrap: bootstrapPayload() });
    await waitForCalls(page, 'app_ready');
    const result = await page.evaluate(() => {
      const w = window as unknown as { __corvyn: { reply(...a: unknown[]): void; event(...a: unknown[]): void } };
      const before = w.__corvyn;
      let replaced = false;
      try {
        (window as unknown as { __corvyn: unknown }).__corvyn = {};
      } catch {
        replaced = false;
      }
      replaced = w.__corvyn !== before;
      w.__corvyn.reply(9999, true, 'null');
      w.__corvyn.reply('1', true, 'null');
      w.__corvyn.event(42, 'null');
      w.__corvyn.event('nobody://listens', '{"a":1}');
      w.__corvyn.event('nobody://listens', '{"a":');
      return { replaced, frozen: Object.isFrozen(before) };
    });
    expect(result).toEqual({ replaced: false, frozen: true });
  });
});
