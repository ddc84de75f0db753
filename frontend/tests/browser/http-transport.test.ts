// The built page over the test host's transport: commands as HTTP posts with the token from the
// page address, events as Server-Sent Events. A small stand-in plays the host here.

import { describe, expect, it } from 'vitest';
import { DIST, useBrowser } from '../support/browser';
import { bootstrapPayload } from '../support/fixtures';

const TOKEN = 'c0ffee-token';
const refusal = {
  code: 'invalid_input',
  title: "That value can't be used",
  what: 'One of the settings has an unexpected value.',
  why: '',
  fix: 'Reload Corvyn and try again.',
  details: '',
  actions: [{ kind: 'openLogs' }],
};

const fx = useBrowser(DIST, {
  token: TOKEN,
  handle(cmd) {
    switch (cmd) {
      case 'bootstrap':
        return { ok: bootstrapPayload({ notices: ['Over HTTP'] }) };
      case 'playing_get':
        return { ok: { now: null, player: null, ended: null } };
      case 'history_get':
        return { ok: { visits: [] } };
      case 'shaders_info':
        return { ok: { status: { state: 'off' }, presets: [] } };
      case 'builds_status':
        return { ok: { state: 'idle' } };
      case 'settings_update':
        return { err: refusal };
      case 'plugin:window|is_maximized':
        return { ok: false };
      default:
        return cmd.startsWith('plugin:') || cmd.startsWith('app_') || cmd === 'builds_issue'
          ? { ok: null }
          : { err: `Command ${cmd} not found` };
    }
  },
});

describe('test host transport', () => {
  it('boots over HTTP with the token from the address and hears events from the stream', async () => {
    const { page } = await fx.openPlain(`/#token=${TOKEN}`);
    await page.locator('nav[aria-label="Main"]').waitFor();
    await expect.poll(() => fx.server.received.some((r) => r.cmd === 'app_ready')).toBe(true);
    const bootstrap = fx.server.received.find((r) => r.cmd === 'bootstrap');
    expect(bootstrap).toEqual({ cmd: 'bootstrap', token: TOKEN, args: {} });
    expect(fx.server.received.every((r) => r.token === TOKEN)).toBe(true);
    expect(fx.server.received.find((r) => r.cmd === 'plugin:window|set_theme')?.args).toEqual({ label: 'main', value: 'dark' });
    await page.getByText('Over HTTP').waitFor();

    expect(fx.server.streams()).toBe(1);
    fx.server.emit('app://navigate', 'about');
    await expect.poll(() => page.locator('[aria-current="page"]').textContent()).toContain('About');

    // The core's refusal comes back as its own problem.
    fx.server.emit('app://close-requested', null);
    await page.getByRole('button', { name: 'Quit when I close' }).click();
    const dialog = page.getByRole('dialog', { name: 'Something went wrong' });
    await dialog.getByText('One of the settings has an unexpected value.').waitFor();

    // The token is kept nowhere but in the address it came in.
    const stored = await page.evaluate(() => [localStorage.length, sessionStorage.length, document.cookie]);
    expect(stored).toEqual([0, 0, '']);
  });

  it('a wrong token ends on the fatal page with the refusal in its details', async () => {
    const { page } = await fx.openPlain('/#token=wrong');
    await page.getByRole('alert').waitFor();
    await expect(page.locator('nav[aria-label="Main"]').count()).resolves.toBe(0);
    await expect(page.getByRole('alert').textContent()).resolves.toContain('Something went wrong');
  });
});
