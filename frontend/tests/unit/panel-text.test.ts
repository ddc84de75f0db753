import { describe, expect, it } from 'vitest';
import { hostOf, problemText, settingsTarget } from '../../src/lib/problemText';
import { sparkShape } from '../../src/lib/sparkline';

describe('problem text', () => {
  it('is two lines for a problem with only a title and a what', () => {
    expect(problemText({ code: 'internal', title: 'Something went wrong', what: 'Corvyn hit an unexpected state.' })).toBe(
      'Something went wrong [internal]\nWhat happened: Corvyn hit an unexpected state.',
    );
  });

  it('adds the reason, fix and details when they are there', () => {
    const text = problemText({
      code: 'io',
      title: "Couldn't save",
      what: 'Saving failed.',
      why: 'The disk is full.',
      fix: '',
      details: 'ENOSPC',
    });
    expect(text.split('\n')).toEqual([
      "Couldn't save [io]",
      'What happened: Saving failed.',
      'Possible reason: The disk is full.',
      'Details: ENOSPC',
    ]);
  });

  it.each([
    ['flags', 'flags', null],
    ['roblox', 'settings', 'roblox'],
    ['recovery', 'settings', 'recovery'],
    ['discord', 'settings', 'discord'],
  ])('"Open settings" with %s goes to %s / %s', (value, page, section) => {
    expect(settingsTarget(value)).toEqual({ page, section });
  });

  it('names the host of an address', () => {
    expect(hostOf('https://create.roblox.com/docs/x?y=1')).toBe('create.roblox.com');
    expect(hostOf('not an address')).toBe('not an address');
  });
});

describe('sparkline geometry', () => {
  it('draws nothing with fewer than two values or only gaps', () => {
    expect(sparkShape([], 44)).toBeNull();
    expect(sparkShape([5], 44)).toBeNull();
    expect(sparkShape([null, null, null], 44)).toBeNull();
  });

  it('puts values above the given top at the top', () => {
    const shape = sparkShape([0, 130], 44, 100);
    expect(shape?.line).toBe('M0.0,43.0 L240.0,1.0');
    expect(shape?.area).toBe('M0,44 L0.0,43.0 L240.0,1.0 L240,44 Z');
  });

  it('scales all-zero values against a top of 1.15', () => {
    expect(sparkShape([0, 0, 0], 44)?.line).toBe('M0.0,43.0 L120.0,43.0 L240.0,43.0');
    // Small values still scale against 1.15, not against 1.15 times themselves.
    expect(sparkShape([0.5, 0], 44)?.line).toBe('M0.0,24.7 L240.0,43.0');
    expect(sparkShape([2, 0], 44)?.line).toBe('M0.0,6.5 L240.0,43.0');
  });

  it('leaves gaps in x for missing values and joins across them', () => {
    expect(sparkShape([10, null, 10], 20, 10)?.line).toBe('M0.0,1.0 L240.0,1.0');
  });
});
