// The built page as the window shows it, against the in-page fake core.

import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  ARTEFACTS,
  DIST,
  callsOf,
  emit,
  timeline,
  useBrowser,
  waitForCalls,
} from '../support/browser';
import { bootstrapPayload, defaultSettings } from '../support/fixtures';
import { showsRing, walkTabs } from '../support/focus';

const fx = useBrowser(DIST);

async function openFrame(options: Parameters<typeof fx.open>[1] = {}, settingsChange?: (s: ReturnType<typeof defaultSettings>) => void) {
  const settings = defaultSettings();
  settingsChange?.(settings);
  const session = await fx.open({ bootstrap: bootstrapPayload({ settings }) }, options);
  await session.page.locator('nav[aria-label="Main"]').waitFor();
  await waitForCalls(session.page, 'app_ready');
  return session;
}

const text = async (locator: { textContent(): Promise<string | null> }) => (await locator.textContent())?.trim();

const current = (page: Page) => text(page.locator('nav[aria-label="Main"] [aria-current="page"]'));

/** The problem of a refused settings save, with details and actions, as the core sends it. */
const refusal = {
  code: 'io',
  title: "Couldn't save your settings",
  what: "Couldn't save your settings.",
  why: 'The disk is full.',
  fix: '',
  details: 'C:\\Users\\%USERPROFILE%\\settings.json: <b>no space</b>',
  actions: [{ kind: 'openSettings', value: 'recovery' }, { kind: 'openLogs' }],
};

describe('start-up', () => {
  it('listens to every event before asking for the start-up payload, and shows itself last', async () => {
    const { page } = await openFrame();
    const steps = await timeline(page);
    const bootstrapAt = steps.indexOf('invoke bootstrap');
    const listens = steps.filter((s) => s.startsWith('listen ') && s !== 'listen window://resized');
    expect(listens).toHaveLength(18);
    for (const step of listens) expect(steps.indexOf(step)).toBeLessThan(bootstrapAt);
    expect(steps.filter((s) => s === 'invoke app_ready')).toHaveLength(1);
    for (const cmd of ['playing_get', 'history_get', 'shaders_info', 'builds_status', 'builds_issue']) {
      expect(steps.indexOf(`invoke ${cmd}`)).toBeGreaterThan(bootstrapAt);
      expect(steps.indexOf(`invoke ${cmd}`)).toBeLessThan(steps.indexOf('invoke app_ready'));
    }
  });

  it('draws the frame: sidebar, title bar and the current page; keeps a screenshot', async () => {
    const { page } = await openFrame({ realBlur: true });
    await expect(current(page)).resolves.toBe('Home');
    await expect(page.getByRole('heading', { level: 1 }).textContent()).resolves.toBe('Good to see you.');
    await expect(page.getByRole('button', { name: 'Minimize' }).count()).resolves.toBe(1);
    await expect(page.getByRole('button', { name: 'Close' }).count()).resolves.toBe(1);
    expect(await page.title()).toBe('Corvyn');
    // The typefaces come from the page itself.
    const fonts = await page.evaluate(async () => {
      const faces = [...(await document.fonts.load('16px Geist')), ...(await document.fonts.load('16px "Geist Mono"'))];
      return faces.map((f) => `${f.family} ${f.weight} ${f.status}`);
    });
    expect(fonts).toEqual(['Geist 100 900 loaded', 'Geist Mono 100 900 loaded']);
    await mkdir(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTEFACTS, 'frame.png') });
  });

  it('shows the start-up notices as info toasts, in order', async () => {
    const { page } = await fx.open({ bootstrap: bootstrapPayload({ notices: ['First notice', 'Second notice'] }) });
    const toasts = page.locator('[role="status"] [data-tone="info"]');
    await toasts.nth(1).waitFor();
    expect((await toasts.allTextContents()).map((t) => t.trim())).toEqual(['First notice', 'Second notice']);
  });

  it('shows the fatal page with the problem when the start-up payload fails, and still shows the window', async () => {
    const problem = {
      code: 'internal',
      title: 'Corvyn could not start',
      what: 'The settings are unreadable.',
      why: '',
      fix: 'Restart Corvyn.',
      details: '',
      actions: [{ kind: 'retry' }, { kind: 'openLogs' }],
    };
    const { page } = await fx.open({ bootstrap: bootstrapPayload(), replies: { bootstrap: { err: problem } } });
    await waitForCalls(page, 'app_ready');
    const alert = page.getByRole('alert');
    await expect(alert.locator('text=Corvyn could not start').count()).resolves.toBe(1);
    await expect(page.locator('nav[aria-label="Main"]').count()).resolves.toBe(0);
    // The title bar stays, so the window can still be moved and closed.
    await expect(page.getByRole('button', { name: 'Close' }).count()).resolves.toBe(1);
    // Try again reloads the page, which boots again from scratch.
    await page.evaluate(() => ((window as unknown as { __before: number }).__before = 1));
    await Promise.all([page.waitForEvent('load'), page.getByRole('button', { name: 'Try again' }).click()]);
    await waitForCalls(page, 'app_ready');
    await expect(page.evaluate(() => (window as unknown as { __before?: number }).__before)).resolves.toBeUndefined();
    expect(await callsOf(page, 'bootstrap')).toHaveLength(1);
    await expect(page.getByRole('alert').locator('text=Corvyn could not start').count()).resolves.toBe(1);
  });

  it('a plain-text refusal of the start-up payload becomes the generic problem', async () => {
    const { page } = await fx.open({ replies: { bootstrap: { err: 'Command bootstrap not found' } } });
    await waitForCalls(page, 'app_ready');
    await expect(page.getByRole('alert').locator('text=Something went wrong').count()).resolves.toBe(1);
    await page.getByText('Technical details').click();
    await expect(page.locator('pre').textContent()).resolves.toBe('Command bootstrap not found');
    await expect(page.getByRole('button', { name: 'Try again' }).count()).resolves.toBe(0);
    await expect(page.getByRole('button', { name: 'Open logs' }).count()).resolves.toBe(1);
  });

  it('shows the first run instead of the frame while the first run is not complete', async () => {
    const settings = defaultSettings();
    settings.firstRunComplete = false;
    const { page } = await fx.open({ bootstrap: bootstrapPayload({ settings }) });
    await waitForCalls(page, 'app_ready');
    await expect(page.getByRole('heading', { name: 'Welcome to Corvyn' }).count()).resolves.toBe(1);
    await expect(page.locator('nav[aria-label="Main"]').count()).resolves.toBe(0);
    // Finishing elsewhere (a new payload's settings) swaps in the frame without a reload.
    await emit(page, 'settings://changed', defaultSettings());
    await page.locator('nav[aria-label="Main"]').waitFor();
  });
});

describe('navigation', () => {
  const labels = ['Home', 'Recent', 'Profiles', 'Fast Flags', 'Customize', 'Performance', 'Settings', 'About'];

  it('Ctrl+1 to Ctrl+8 open the pages in sidebar order', async () => {
    const { page } = await openFrame();
    for (let i = 8; i >= 1; i -= 1) {
      await page.keyboard.press(`Control+${i}`);
      await expect(current(page)).resolves.toBe(labels[i - 1]);
    }
    await page.keyboard.press('Control+Numpad4');
    await expect(current(page)).resolves.toBe('Fast Flags');
  });

  it('leaves Ctrl+Alt+digit, Ctrl+9, Ctrl+0 and plain digits alone', async () => {
    const { page } = await openFrame();
    await page.keyboard.press('Control+3');
    for (const key of ['Control+Alt+4', 'Control+9', 'Control+0', '5']) {
      await page.keyboard.press(key);
      await expect(current(page)).resolves.toBe('Profiles');
    }
  });

  it('a click on a sidebar button opens its page', async () => {
    const { page } = await openFrame();
    await page.getByRole('button', { name: 'Performance', exact: true }).click();
    await expect(current(page)).resolves.toBe('Performance');
    await expect(page.getByRole('heading', { level: 1 }).textContent()).resolves.toBe('Measured, not promised.');
    await expect(page.locator('.page').getAttribute('data-page')).resolves.toBe('performance');
    await expect(page.getByRole('main').locator('.page').count()).resolves.toBe(1);
  });

  it('arrow keys move through the pages, wrapping, and focus follows the active button', async () => {
    const { page } = await openFrame();
    await page.keyboard.press('Control+8');
    await page.getByRole('button', { name: 'About' }).focus();
    await page.keyboard.press('ArrowDown');
    await expect(current(page)).resolves.toBe('Home');
    await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Home');
    await page.keyboard.press('ArrowUp');
    await expect(current(page)).resolves.toBe('About');
    // From another button, the move is relative to the page shown.
    await page.getByRole('button', { name: 'Recent' }).focus();
    await page.keyboard.press('ArrowUp');
    await expect(current(page)).resolves.toBe('Settings');
  });

  it('app://navigate opens the named page and ignores other values', async () => {
    const { page } = await openFrame();
    await emit(page, 'app://navigate', 'settings');
    await expect(current(page)).resolves.toBe('Settings');
    await emit(page, 'app://navigate', 'nowhere');
    await expect(current(page)).resolves.toBe('Settings');
  });

  it('switches to the narrow layout at 1060 px and keeps the wide one at 1061 px', async () => {
    const narrow = await openFrame({ width: 1060 });
    const wide = await openFrame({ width: 1061 });
    const sidebarWidth = (page: Page) => page.locator('aside').evaluate((el) => el.getBoundingClientRect().width);
    await expect.poll(() => sidebarWidth(narrow.page)).toBe(66);
    await expect.poll(() => sidebarWidth(wide.page)).toBe(216);
    await expect(narrow.page.getByText('corvyn', { exact: true }).isVisible()).resolves.toBe(false);
  });
});

describe('sidebar status', () => {
  it('reads Roblox ready with the install version as tooltip, running after roblox://running, not found without an install', async () => {
    const { page } = await openFrame();
    const status = page.locator('aside [title^="Roblox"]').first();
    await expect(status.textContent()).resolves.toContain('Roblox ready');
    await expect(status.getAttribute('title')).resolves.toBe('Roblox 0.650.0.6500778');
    await emit(page, 'roblox://running', { running: true, pids: [42] });
    await expect.poll(() => status.textContent()).toContain('Roblox running');
    await emit(page, 'roblox://running', { running: false, pids: [] });
    await emit(page, 'roblox://detection', {
      installs: [],
      preferred: null,
      protocol: null,
      storeAppPresent: false,
      overrideProblem: null,
    });
    await expect.poll(() => page.locator('aside').textContent()).toContain('Roblox not found');
    await expect(page.locator('aside .dot.bad').count()).resolves.toBe(1);
  });

  it('the active profile button leads to Profiles and disappears without an active profile', async () => {
    const { page } = await openFrame();
    await page.getByTitle('Active profile').click();
    await expect(current(page)).resolves.toBe('Profiles');
    await emit(page, 'profiles://changed', { active: 'gone', default: 'balanced', profiles: [] });
    await expect.poll(() => page.getByTitle('Active profile').count()).toBe(0);
  });
});

describe('window controls', () => {
  it('title bar buttons call the shell for the main window', async () => {
    const { page } = await openFrame();
    await page.getByRole('button', { name: 'Minimize' }).click();
    await page.getByRole('button', { name: 'Maximize' }).click();
    await page.getByRole('button', { name: 'Close' }).click();
    expect(await callsOf(page, 'plugin:window|minimize')).toEqual([{ cmd: 'plugin:window|minimize', args: { label: 'main' } }]);
    expect(await callsOf(page, 'plugin:window|toggle_maximize')).toHaveLength(1);
    expect(await callsOf(page, 'plugin:window|close')).toEqual([{ cmd: 'plugin:window|close', args: { label: 'main' } }]);
  });

  it('the maximise button follows the window after each resize notice', async () => {
    const { page } = await fx.open({
      bootstrap: bootstrapPayload(),
      replies: { 'plugin:window|is_maximized': [{ ok: false }, { ok: true }] },
    });
    await page.getByRole('button', { name: 'Maximize' }).waitFor();
    await emit(page, 'window://resized', null);
    await page.getByRole('button', { name: 'Restore' }).waitFor();
    await expect(page.getByRole('button', { name: 'Restore' }).getAttribute('title')).resolves.toBe('Restore');
  });

  it('drags and toggles maximise from the drag regions only', async () => {
    const { page } = await openFrame();
    const bar = page.locator('.titlebar .fill');
    await bar.click();
    expect(await callsOf(page, 'plugin:window|start_dragging')).toHaveLength(1);
    await bar.dblclick();
    expect(await callsOf(page, 'plugin:window|internal_toggle_maximize')).toHaveLength(1);
    // The brand row is a region, its logo and word are not.
    await page.locator('aside img').dblclick();
    await page.getByText('corvyn', { exact: true }).click();
    expect(await callsOf(page, 'plugin:window|internal_toggle_maximize')).toHaveLength(1);
    expect(await callsOf(page, 'plugin:window|start_dragging')).toHaveLength(2);
    const brand = page.locator('aside [data-drag-region]');
    await brand.click({ position: { x: 160, y: 20 } });
    expect(await callsOf(page, 'plugin:window|start_dragging')).toHaveLength(3);
  });

  it('suppresses the context menu except in text fields', async () => {
    const { page } = await openFrame();
    const prevented = await page.evaluate(() => {
      const input = document.createElement('input');
      document.body.append(input);
      const fire = (target: Element) => {
        const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const result = {
        heading: fire(document.querySelector('h1')!),
        button: fire(document.querySelector('nav button')!),
        input: fire(input),
      };
      input.remove();
      return result;
    });
    expect(prevented).toEqual({ heading: true, button: true, input: false });
  });
});

describe('problem dialog', () => {
  it('opens for a refused close-prompt save and still hides the window', async () => {
    const { page } = await fx.open({ bootstrap: bootstrapPayload(), replies: { settings_update: { err: refusal } } });
    await page.locator('nav[aria-label="Main"]').waitFor();
    await emit(page, 'app://close-requested', null);
    await page.getByRole('button', { name: 'Keep running in tray' }).click();
    const dialog = page.getByRole('dialog', { name: 'Something went wrong' });
    await dialog.waitFor();
    await waitForCalls(page, 'app_hide');
    // Outside text stays text.
    await dialog.getByText('Technical details').click();
    await expect(dialog.locator('pre').textContent()).resolves.toContain('<b>no space</b>');
    await expect(dialog.locator('pre b').count()).resolves.toBe(0);
    // Its actions: no retry here, Open settings leads to the section and closes the dialog.
    await dialog.getByRole('button', { name: 'Open settings' }).click();
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    await expect(current(page)).resolves.toBe('Settings');
  });

  it('Close and Escape both clear the problem', async () => {
    const { page } = await fx.open({
      bootstrap: bootstrapPayload(),
      replies: { settings_update: { err: 'invalid args `patch`' } },
    });
    await page.locator('nav[aria-label="Main"]').waitFor();
    for (const how of ['button', 'escape'] as const) {
      await emit(page, 'app://close-requested', null);
      await page.getByRole('button', { name: 'Quit when I close' }).click();
      const dialog = page.getByRole('dialog', { name: 'Something went wrong' });
      await dialog.waitFor();
      if (how === 'button') await dialog.getByRole('button', { name: 'Close' }).click();
      else await page.keyboard.press('Escape');
      await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    }
    expect(await callsOf(page, 'app_quit')).toHaveLength(2);
  });
});

describe('keyboard focus', () => {
  const rings = (stops: Awaited<ReturnType<typeof walkTabs>>) => stops.filter((s) => !showsRing(s)).map((s) => s.name);

  it.each(['dark', 'light'] as const)(
    'in the %s look every Tab stop of the frame and of its dialogs shows the ring, and Tab stays in a dialog',
    async (theme) => {
      const settings = defaultSettings();
      settings.appearance.theme = theme;
      // Transitions off, so each look is read in its final state.
      settings.appearance.motion = 'off';
      const { page } = await fx.open({ bootstrap: bootstrapPayload({ settings }), replies: { settings_update: { err: refusal } } });
      await page.locator('nav[aria-label="Main"]').waitFor();
      await waitForCalls(page, 'app_ready');
      await mkdir(ARTEFACTS, { recursive: true });

      const frame = await walkTabs(page);
      expect(frame.map((s) => s.name)).toEqual([
        'Home', 'Recent', 'Profiles', 'Fast Flags', 'Customize', 'Performance', 'Settings', 'About',
        'Balanced', 'Minimize', 'Maximize', 'Close',
        // Home's own controls, in reading order.
        'Launch Roblox', 'Game link or place ID', 'Which server to join', 'Active profile', 'Edit profile',
        'Change Roblox version', 'Detect again', 'Open Roblox folder', 'Open performance',
        'Discord Rich Presence', 'Keep flags applied', 'Apply frame-rate limit',
      ]);
      expect(rings(frame)).toEqual([]);
      await page.getByRole('button', { name: 'Home' }).focus();
      await page.screenshot({ path: join(ARTEFACTS, `focus-frame-${theme}.png`) });

      await emit(page, 'app://close-requested', null);
      const prompt = page.getByRole('dialog', { name: /keeps running/ });
      await prompt.waitFor();
      const promptStops = await walkTabs(page, { within: '[role="dialog"]' });
      expect(promptStops.map((s) => [s.name, s.inside])).toEqual([
        ['Quit when I close', true],
        ['Keep running in tray', true],
        ['input', true],
      ]);
      expect(rings(promptStops)).toEqual([]);

      await page.getByRole('button', { name: 'Keep running in tray' }).click();
      const dialog = page.getByRole('dialog', { name: 'Something went wrong' });
      await dialog.waitFor();
      // The disclosure is a Tab stop of the loop both ways, and no Tab leaves the dialog.
      const forward = await walkTabs(page, { within: '[role="dialog"]' });
      expect(forward.map((s) => [s.name, s.inside])).toEqual([
        ['Open settings', true],
        ['Copy details', true],
        ['Open logs', true],
        ['Close', true],
        ['Technical details', true],
      ]);
      expect(rings(forward)).toEqual([]);
      const back = await walkTabs(page, { back: true, within: '[role="dialog"]' });
      expect(back.map((s) => [s.name, s.inside])).toEqual([
        ['Technical details', true],
        ['Close', true],
        ['Open logs', true],
        ['Copy details', true],
        ['Open settings', true],
      ]);
      // Opened with the mouse, the disclosure still hands Shift+Tab to the last control.
      await dialog.getByText('Technical details').click();
      await page.keyboard.press('Shift+Tab');
      await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Close');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await expect(page.evaluate(() => document.activeElement?.textContent?.trim())).resolves.toBe('Open settings');
      await page.screenshot({ path: join(ARTEFACTS, `focus-dialog-${theme}.png`) });
    },
  );
});

describe('close prompt', () => {
  it('hides at once without a prompt once the tray hint was confirmed', async () => {
    const { page } = await openFrame({}, (s) => {
      s.general.trayHintShown = true;
    });
    await emit(page, 'app://close-requested', null);
    await waitForCalls(page, 'app_hide');
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
  });

  it('"Keep running" saves the hint when asked not to show it again, then hides', async () => {
    const { page } = await openFrame();
    await emit(page, 'app://close-requested', null);
    const prompt = page.getByRole('dialog', { name: 'Corvyn keeps running in the tray' });
    await prompt.waitFor();
    await expect(prompt.getByRole('checkbox').isChecked()).resolves.toBe(true);
    await prompt.getByRole('button', { name: 'Keep running in tray' }).click();
    await waitForCalls(page, 'app_hide');
    const saves = await callsOf(page, 'settings_update');
    expect(saves.map((c) => c.args)).toEqual([{ patch: { general: { trayHintShown: true } } }]);
    const steps = await timeline(page);
    expect(steps.lastIndexOf('invoke settings_update')).toBeLessThan(steps.lastIndexOf('invoke app_hide'));
  });

  it('"Keep running" with the box unchecked saves nothing, so the next close asks again', async () => {
    const { page } = await openFrame();
    await emit(page, 'app://close-requested', null);
    const prompt = page.getByRole('dialog', { name: 'Corvyn keeps running in the tray' });
    await prompt.getByRole('checkbox').uncheck();
    await prompt.getByRole('button', { name: 'Keep running in tray' }).click();
    await waitForCalls(page, 'app_hide');
    expect(await callsOf(page, 'settings_update')).toEqual([]);
    await emit(page, 'app://close-requested', null);
    await prompt.waitFor();
  });

  it('"Quit when I close" saves the quit behaviour and quits', async () => {
    const { page } = await openFrame();
    await emit(page, 'app://close-requested', null);
    await page.getByRole('button', { name: 'Quit when I close' }).click();
    await waitForCalls(page, 'app_quit');
    const saves = await callsOf(page, 'settings_update');
    expect(saves.map((c) => c.args)).toEqual([{ patch: { general: { closeBehavior: 'quit', trayHintShown: true } } }]);
  });

  it('Escape only closes the prompt', async () => {
    const { page } = await openFrame();
    await emit(page, 'app://close-requested', null);
    await page.getByRole('dialog').waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    expect(await callsOf(page, 'settings_update')).toEqual([]);
    expect(await callsOf(page, 'app_hide')).toEqual([]);
    expect(await callsOf(page, 'app_quit')).toEqual([]);
  });

  it('names the platform: Linux systems keep the tray word', async () => {
    const payload = bootstrapPayload();
    payload.system.platform = 'linux';
    const { page } = await fx.open({ bootstrap: payload });
    await page.locator('nav[aria-label="Main"]').waitFor();
    await expect(page.evaluate(() => document.documentElement.dataset.platform)).resolves.toBe('linux');
    await emit(page, 'app://close-requested', null);
    await page.getByRole('dialog', { name: 'Corvyn keeps running in the tray' }).waitFor();
  });
});

describe('outside text', () => {
  it('game names from the core are shown as text, never as markup', async () => {
    const { page } = await openFrame();
    const name = '<img src=x onerror="window.__owned=1">Obby';
    await emit(page, 'roblox://ended', {
      placeId: 1,
      universeId: null,
      jobId: 'j',
      kind: 'public',
      name,
      iconUrl: null,
      joinUrl: null,
      playedSecs: 10,
      at: '2026-03-10T10:00:00Z',
    });
    const toast = page.locator('[role="status"] [data-tone="warn"]');
    await toast.waitFor();
    await expect(text(toast)).resolves.toBe(`Roblox closed while you were in ${name}.`);
    await expect(page.locator('[role="status"] img').count()).resolves.toBe(0);
    await expect(page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).resolves.toBeUndefined();
  });
});
