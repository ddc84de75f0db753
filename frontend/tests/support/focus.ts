// Walking the keyboard's Tab order and reading the focus ring at every stop.

import type { Locator, Page } from 'playwright-core';

export interface TabStop {
  /** The control's accessible-ish name: its label, text, id or tag. */
  name: string;
  /** Whether the stop lies inside the element that `within` selects (when given). */
  inside: boolean;
  /** Whether the control touches the window's edge, where an outer ring would be cut off. */
  atEdge: boolean;
  focused: { boxShadow: string; outline: string };
  unfocused: { boxShadow: string; outline: string };
}

const STOP = 'data-tab-stop';

/**
 * Presses Tab (or Shift+Tab) until a control is reached a second time and gives each control
 * passed, in order, with its look while focused and again once focus has moved on.
 */
export async function walkTabs(page: Page, options: { back?: boolean; within?: string; max?: number } = {}): Promise<TabStop[]> {
  const key = options.back ? 'Shift+Tab' : 'Tab';
  const stops: TabStop[] = [];
  for (let i = 0; i < (options.max ?? 40); i += 1) {
    await page.keyboard.press(key);
    const seen = await page.evaluate(
      ([attr, index, within]) => {
        const look = (el: Element) => {
          const style = getComputedStyle(el);
          return { boxShadow: style.boxShadow, outline: `${style.outlineStyle} ${style.outlineWidth}` };
        };
        const previous = document.querySelector(`[${attr}="${(index as number) - 1}"]`);
        const before = previous ? look(previous) : null;
        const el = document.activeElement;
        if (!el || el === document.body) return { before, stop: null };
        if (el.hasAttribute(attr as string)) return { before, stop: null, again: true };
        el.setAttribute(attr as string, String(index));
        const name =
          el.getAttribute('aria-label') || el.textContent?.trim() || el.id || el.tagName.toLowerCase();
        const inside = within ? Boolean(el.closest(within as string)) : true;
        const box = el.getBoundingClientRect();
        const atEdge = box.top <= 0 || box.left <= 0 || box.right >= innerWidth || box.bottom >= innerHeight;
        return { before, stop: { name, inside, atEdge, focused: look(el) } };
      },
      [STOP, stops.length, options.within ?? ''] as const,
    );
    if (seen.before && stops.length > 0) stops[stops.length - 1].unfocused = seen.before;
    if (!seen.stop) break;
    stops.push({ ...seen.stop, unfocused: seen.stop.focused });
  }
  await page.evaluate((attr) => {
    for (const el of document.querySelectorAll(`[${attr}]`)) el.removeAttribute(attr);
  }, STOP);
  return stops;
}

/**
 * A ring is a shadow spread of 2px or more, or a drawn outline, that the unfocused look lacks; at
 * the window's edge it must be drawn inside the control.
 */
export function showsRing(stop: TabStop): boolean {
  const { focused, unfocused } = stop;
  const spread = /0px 0px 0px ([2-9]|\d\d)px/.test(focused.boxShadow) && (!stop.atEdge || focused.boxShadow.includes('inset'));
  const outlined = !focused.outline.startsWith('none') && parseFloat(focused.outline.split(' ')[1]) >= 2;
  const changed = focused.boxShadow !== unfocused.boxShadow || focused.outline !== unfocused.outline;
  return (spread || outlined) && changed;
}

/**
 * Opens a dialog from the keyboard (Enter on `opener`), walks Tab and Shift+Tab around it, closes
 * it with Escape and reports where focus was at each step, for dialogs that must keep the focus
 * inside while open and give it back to their opener once closed.
 */
export async function dialogKeyboardRound(page: Page, opener: Locator, dialog: Locator, presses = 8) {
  await opener.focus();
  await page.keyboard.press('Enter');
  await dialog.waitFor();
  const inside = () => dialog.evaluate((el) => el.contains(document.activeElement));
  const left: string[] = [];
  const focusedFirst = await inside();
  for (let i = 0; i < presses; i += 1) {
    const key = i < presses / 2 ? 'Tab' : 'Shift+Tab';
    await page.keyboard.press(key);
    if (!(await inside())) left.push(`${key} #${i + 1}`);
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  const backOnOpener = await opener.evaluate((el) => el === document.activeElement);
  return { focusedFirst, left, backOnOpener };
}
