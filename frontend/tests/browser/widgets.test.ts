// The shared widgets and the problem panel, mounted one at a time through the harness.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { HARNESS, callsOf, useBrowser } from '../support/browser';
import { PIXEL_PNG } from '../support/fixtures';
import { showsRing, walkTabs } from '../support/focus';
import { inPage } from '../support/harness';

const fx = useBrowser(HARNESS);

async function widget(name: string, props: Record<string, unknown>, text?: string): Promise<Page> {
  const { page } = await fx.open({});
  await inPage(page, (h, a) => h.widget(a.name, a.props, a.text), { name, props, text });
  return page;
}

const events = (page: Page) => inPage(page, (h) => h.events.map((e) => e.name + (e.value === null ? '' : ` ${JSON.stringify(e.value)}`)));
const focused = (page: Page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

describe('Button', () => {
  it('while loading shows the spinner instead of its icon, is disabled and busy, and keeps its text', async () => {
    const page = await widget('Button', { icon: 'copy', loading: true }, 'Save');
    const button = page.locator('.btn');
    await expect(button.isDisabled()).resolves.toBe(true);
    await expect(button.getAttribute('aria-busy')).resolves.toBe('true');
    await expect(button.locator('.spinner').count()).resolves.toBe(1);
    await expect(button.locator('svg').count()).resolves.toBe(0);
    await expect(button.textContent()).resolves.toContain('Save');
    await inPage(page, (h) => h.setProps({ loading: false }));
    await expect.poll(() => button.locator('svg').count()).toBe(1);
    await button.click();
    expect(await events(page)).toEqual(['click']);
  });

  it('with an icon and no text is square and carries its accessible name and tooltip', async () => {
    const page = await widget('Button', { icon: 'copy', label: 'Copy', title: 'Copy', size: 'sm' });
    const button = page.getByRole('button', { name: 'Copy' });
    const box = await button.boundingBox();
    expect(box?.width).toBe(28);
    expect(box?.height).toBe(28);
    await expect(button.getAttribute('title')).resolves.toBe('Copy');
  });
});

describe('Dialog', () => {
  it('focuses its first control, keeps Tab inside, closes on Escape and gives focus back', async () => {
    const page = await widget('Dialog', { open: false, title: 'Remove it?', dialogBody: 'controls' });
    await page.locator('#before').focus();
    await inPage(page, (h) => h.setProps({ open: true }));
    const dialog = page.getByRole('dialog', { name: 'Remove it?' });
    await dialog.waitFor();
    await expect.poll(() => focused(page)).toBe('first');
    await page.keyboard.press('Shift+Tab');
    expect(await focused(page)).toBe('last');
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('first');
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await events(page)).toEqual(['close']);
    expect(await inPage(page, (h) => h.props.open)).toBe(false);
    expect(await focused(page)).toBe('before');
  });

  it('a closed dialog ignores keys; without controls Tab is not trapped', async () => {
    const page = await widget('Dialog', { open: false, title: 'Note', dialogBody: 'text' });
    await page.keyboard.press('Escape');
    expect(await events(page)).toEqual([]);
    await inPage(page, (h) => h.setProps({ open: true }));
    await page.getByRole('dialog').waitFor();
    await page.locator('#before').focus();
    const prevented = await page.evaluate(() => {
      const event = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(false);
  });

  it('a click on the scrim closes it', async () => {
    const page = await widget('Dialog', { open: true, title: 'Note', dialogBody: 'text' });
    await page.getByRole('dialog').waitFor();
    await page.mouse.click(5, 5);
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
    expect(await events(page)).toEqual(['close']);
  });
});

describe('focus ring', () => {
  it('every control shows the ring at its Tab stop, whatever shadow its variant draws', async () => {
    const page = await widget('Controls', {});
    // Transitions off, so each look is read in its final state.
    await page.evaluate(() => document.documentElement.setAttribute('data-motion', 'off'));
    await page.locator('#before').focus();
    const stops = await walkTabs(page);
    expect(stops.map((s) => s.name)).toEqual([
      'Secondary',
      'Primary',
      'Ghost',
      'Danger',
      'Copy',
      'Launch',
      'Rich Presence',
      'Show Roblox status',
      'Region or city',
      'name-input',
      'Save',
    ]);
    expect(stops.filter((s) => !showsRing(s)).map((s) => s.name)).toEqual([]);
  });
});

describe('Field', () => {
  it("leaves a control's own name to it; names only a control without one; a button keeps its text", async () => {
    const page = await widget('Controls', {});
    // Each control's own name, not the row's label, even where the two differ.
    const cases: [string, string, string][] = [
      ['switch', 'Rich Presence', 'Discord Rich Presence'],
      ['switch', 'Show Roblox status', 'Show whether Roblox is running'],
      ['combobox', 'Region or city', 'Server region'],
    ];
    for (const [role, own, row] of cases) {
      await expect(page.getByRole(role as 'switch', { name: own, exact: true }).count()).resolves.toBe(1);
      await expect(page.getByRole(role as 'switch', { name: row, exact: true }).count()).resolves.toBe(0);
    }
    await expect(page.getByRole('combobox', { name: 'Region or city' }).inputValue()).resolves.toBe('eu');
    await expect(page.getByLabel('Profile name').getAttribute('id')).resolves.toBe('name-input');
    await expect(page.getByRole('button', { name: 'Save' }).count()).resolves.toBe(1);
  });

  it('names a control that appears in the row later', async () => {
    const page = await widget('Controls', { late: false });
    await expect(page.getByLabel('Custom cap').count()).resolves.toBe(0);
    await inPage(page, (h) => h.setProps({ late: true }));
    await expect.poll(() => page.getByLabel('Custom cap').getAttribute('id')).toBe('late-input');
  });
});

describe('Switch', () => {
  it('flips and reports; when disabled ignores clicks; shows the owner value when it changes', async () => {
    const page = await widget('Switch', { checked: false, label: 'Live monitoring' });
    const toggle = page.getByRole('switch', { name: 'Live monitoring' });
    await toggle.click();
    await expect(toggle.getAttribute('aria-checked')).resolves.toBe('true');
    expect(await events(page)).toEqual(['change true']);
    await inPage(page, (h) => h.setProps({ disabled: true }));
    await toggle.click({ force: true });
    await expect(toggle.getAttribute('aria-checked')).resolves.toBe('true');
    expect(await events(page)).toEqual(['change true']);
    await inPage(page, (h) => h.setProps({ checked: true }));
    await inPage(page, (h) => h.setProps({ checked: false }));
    await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('false');
  });
});

describe('Select', () => {
  it('reports the chosen value', async () => {
    const page = await widget('Select', {
      value: 'b',
      label: 'Region',
      options: [
        { value: 'a', label: 'NA East' },
        { value: 'b', label: 'Europe West' },
      ],
    });
    const select = page.getByRole('combobox', { name: 'Region' });
    await expect(select.inputValue()).resolves.toBe('b');
    await select.selectOption('a');
    expect(await events(page)).toEqual(['change "a"']);
  });

  it('shows no option as chosen while its value matches none, and follows a later value', async () => {
    const page = await widget('Select', {
      value: 'gone',
      label: 'Profile',
      options: [
        { value: '', label: 'Whatever profile is active' },
        { value: 'b', label: 'Balanced' },
      ],
    });
    const select = page.getByRole('combobox', { name: 'Profile' });
    await expect.poll(() => select.evaluate((el: HTMLSelectElement) => el.selectedIndex)).toBe(-1);
    await inPage(page, (h) => h.setProps({ value: 'b' }));
    await expect.poll(() => select.evaluate((el: HTMLSelectElement) => el.selectedIndex)).toBe(1);
    await inPage(page, (h) => h.setProps({ value: '' }));
    await expect.poll(() => select.evaluate((el: HTMLSelectElement) => el.selectedIndex)).toBe(0);
  });
});

describe('GameIcon', () => {
  it('shows the gamepad when the picture fails, and tries a new address again', async () => {
    const page = await widget('GameIcon', { url: '/missing.png', size: 50 });
    await expect.poll(() => page.locator('.icon svg').count()).toBe(1);
    await expect(page.locator('.icon svg').getAttribute('width')).resolves.toBe('21');
    await inPage(page, (h, url) => h.setProps({ url }), PIXEL_PNG);
    await expect.poll(() => page.locator('.icon img').count()).toBe(1);
    await expect(page.locator('.icon img').getAttribute('alt')).resolves.toBe('');
  });
});

describe('Sparkline', () => {
  it('draws nothing for one value or only gaps, and a line and area otherwise', async () => {
    const page = await widget('Sparkline', { values: [5], label: 'Frame rate history' });
    const chart = page.getByRole('img', { name: 'Frame rate history' });
    await expect(chart.locator('path').count()).resolves.toBe(0);
    await inPage(page, (h) => h.setProps({ values: [null, null] }));
    await expect(chart.locator('path').count()).resolves.toBe(0);
    await inPage(page, (h) => h.setProps({ values: [0, 130], max: 100 }));
    await expect.poll(() => chart.locator('path').count()).toBe(2);
    const fill = await chart.locator('path').first().getAttribute('fill');
    expect(fill).toMatch(/^url\(#spark-[0-9a-z]{6}\)$/);
  });
});

describe('ProblemPanel', () => {
  const bare = { code: 'internal', title: 'Something went wrong', what: 'Corvyn hit an unexpected state.', why: '', fix: '', details: '' };

  it('shows only the title, what happened, Copy details and Open logs for a bare problem', async () => {
    const page = await widget('ProblemPanel', { problem: { ...bare, actions: [{ kind: 'openLogs' }] } });
    const panel = page.getByRole('alert');
    await expect(panel.locator('dt').allTextContents()).resolves.toEqual(['What happened']);
    await expect(panel.locator('details').count()).resolves.toBe(0);
    expect((await panel.getByRole('button').allTextContents()).map((t) => t.trim())).toEqual(['Copy details', 'Open logs']);
    await panel.getByRole('button', { name: 'Open logs' }).click();
    expect((await callsOf(page, 'open_folder')).map((c) => c.args)).toEqual([{ kind: 'logs' }]);
  });

  it('builds buttons from the actions: retry only with a handler, one per address, logs last', async () => {
    const problem = {
      ...bare,
      why: 'A reason.',
      fix: 'A fix.',
      details: 'trace',
      actions: [
        { kind: 'openLogs' },
        { kind: 'retry' },
        { kind: 'openUrl', value: 'https://create.roblox.com/docs' },
        { kind: 'openUrl', value: 'https://www.roblox.com/home' },
        { kind: 'openConfigFolder' },
      ],
    };
    const withRetry = await widget('ProblemPanel', { problem, onretry: true });
    const names = async (p: Page) => (await p.getByRole('alert').getByRole('button').allTextContents()).map((t) => t.trim());
    expect(await names(withRetry)).toEqual([
      'Try again',
      'Open create.roblox.com',
      'Open www.roblox.com',
      'Open config folder',
      'Copy details',
      'Open logs',
    ]);
    await withRetry.getByRole('button', { name: 'Try again' }).click();
    await withRetry.getByRole('button', { name: 'Open create.roblox.com' }).click();
    expect(await events(withRetry)).toEqual(['retry']);
    expect((await callsOf(withRetry, 'open_url')).map((c) => c.args)).toEqual([{ url: 'https://create.roblox.com/docs' }]);
    await expect(withRetry.getByRole('alert').locator('dt').allTextContents()).resolves.toEqual([
      'What happened',
      'Possible reason',
      'What to do',
    ]);
    const withoutRetry = await widget('ProblemPanel', { problem });
    expect((await names(withoutRetry))[0]).toBe('Open create.roblox.com');
  });

  it('copies the problem as text and says so for 1600 ms', async () => {
    const page = await widget('ProblemPanel', { problem: { ...bare, actions: [] } });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: fx.server.url });
    await page.clock.install({ time: 0 });
    // The installed clock runs until paused; pause far enough ahead that a slow machine can't
    // have passed that time already.
    await page.clock.pauseAt(60_000);
    await page.getByRole('button', { name: 'Copy details' }).click();
    await page.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      'Something went wrong [internal]\nWhat happened: Corvyn hit an unexpected state.',
    );
    await page.clock.runFor(1600);
    await page.getByRole('button', { name: 'Copy details' }).waitFor();
  });

  it('"Open settings" clears the problem and goes to the section', async () => {
    const page = await widget('ProblemPanel', { problem: { ...bare, actions: [{ kind: 'openSettings', value: 'roblox' }] } });
    await inPage(page, (h) => {
      h.store.problem = { title: 'x', what: 'y' };
    });
    await page.getByRole('button', { name: 'Open settings' }).click();
    expect(await inPage(page, (h) => [h.store.problem, h.store.page, h.store.settingsSection])).toEqual([null, 'settings', 'roblox']);
  });
});
