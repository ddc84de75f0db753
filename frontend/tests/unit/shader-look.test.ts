import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { hotkeyText, NEUTRAL_PARAMS, previewFilter, SHADER_SLIDERS, shadersBadge, sliderValues } from '../../src/pages/customize/shaderLook';
import { STUDIO_SCRIPT } from '../../src/pages/customize/studioScript';
import type { NowPlaying, ShaderParams, ShadersStatus } from '../../src/lib/types';

const NEUTRAL = NEUTRAL_PARAMS;

describe('previewFilter', () => {
  it.each<[Partial<ShaderParams>, string]>([
    [{}, 'brightness(1.000) contrast(1.000) saturate(1.000)'],
    [{ temperature: 0.5 }, 'brightness(1.000) contrast(1.000) saturate(1.000) sepia(0.175)'],
    [{ temperature: -0.5 }, 'brightness(1.000) contrast(1.000) saturate(1.000) hue-rotate(-7.0deg)'],
    [{ temperature: -1 }, 'brightness(1.000) contrast(1.000) saturate(1.000) hue-rotate(-14.0deg)'],
    [{ exposure: 1, contrast: 1.25, saturation: 1.5, vibrance: 0.5 }, 'brightness(2.000) contrast(1.250) saturate(1.800)'],
    [{ exposure: -1, contrast: 0.5, saturation: 0, vibrance: -1 }, 'brightness(0.500) contrast(0.500) saturate(0.000)'],
    [{ saturation: 2, vibrance: -1 }, 'brightness(1.000) contrast(1.000) saturate(1.200)'],
    // Tint, sharpen, glow, film tone and vignette are not part of the filter.
    [{ tint: 1, sharpen: 1, bloom: 1, tonemap: 1, vignette: 1 }, 'brightness(1.000) contrast(1.000) saturate(1.000)'],
  ])('%o gives %s', (change, expected) => {
    expect(previewFilter({ ...NEUTRAL, ...change })).toBe(expected);
  });
});

describe('shadersBadge', () => {
  const playing = { placeId: 1 } as NowPlaying;
  it.each<[boolean, ShadersStatus, boolean, NowPlaying | null, string, string]>([
    [false, { state: 'running' }, true, playing, 'neutral', 'Off'],
    [false, { state: 'failed', detail: 'capture: gone' }, true, playing, 'neutral', 'Off'],
    [true, { state: 'running' }, false, null, 'ok', 'On in Roblox'],
    [true, { state: 'failed', detail: 'OpenGL: none' }, true, playing, 'bad', "Couldn't start"],
    [true, { state: 'waiting' }, true, playing, 'info', 'Starting…'],
    [true, { state: 'off' }, true, playing, 'info', 'Starting…'],
    [true, { state: 'waiting' }, true, null, 'info', 'Waiting for a game'],
    [true, { state: 'off' }, false, null, 'info', 'Waiting for Roblox'],
    // A game left over without a running Roblox isn't a game being played.
    [true, { state: 'off' }, false, playing, 'info', 'Waiting for Roblox'],
  ])('enabled %s, %o, running %s, playing %o: %s %s', (enabled, status, running, now, tone, text) => {
    expect(shadersBadge(enabled, status, running, now)).toEqual({ tone, text });
  });
});

describe('hotkeyText', () => {
  const press = (key: string, code: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; meta?: boolean } = {}) => ({
    key,
    code,
    ctrlKey: mods.ctrl ?? false,
    altKey: mods.alt ?? false,
    shiftKey: mods.shift ?? false,
    metaKey: mods.meta ?? false,
  });
  it.each<[ReturnType<typeof press>, string | null]>([
    [press('K', 'KeyK', { ctrl: true, shift: true }), 'Ctrl+Shift+KeyK'],
    [press('5', 'Digit5', { ctrl: true }), 'Ctrl+Digit5'],
    [press('k', 'KeyK'), 'KeyK'],
    [press('F9', 'F9', { meta: true, alt: true, shift: true, ctrl: true }), 'Ctrl+Alt+Shift+Super+F9'],
    [press(' ', 'Space', { alt: true }), 'Alt+Space'],
    // The physical key, whatever the layout prints on it.
    [press('z', 'KeyY', { ctrl: true }), 'Ctrl+KeyY'],
    [press('Shift', 'ShiftLeft', { shift: true }), null],
    [press('Control', 'ControlRight', { ctrl: true }), null],
    [press('Alt', 'AltLeft', { alt: true }), null],
    [press('Meta', 'MetaLeft', { meta: true }), null],
  ])('%o records %s', (event, expected) => {
    expect(hotkeyText(event)).toBe(expected);
  });
});

describe('sliders', () => {
  it('come in their order with the ranges the settings clamp to', () => {
    expect(SHADER_SLIDERS.map((s) => [s.key, s.label, s.min, s.max, s.unit])).toEqual([
      ['exposure', 'Brightness', -100, 100, ''],
      ['contrast', 'Contrast', 50, 150, '%'],
      ['saturation', 'Saturation', 0, 200, '%'],
      ['vibrance', 'Vibrance', -100, 100, ''],
      ['temperature', 'Warmth', -100, 100, ''],
      ['tint', 'Tint', -100, 100, ''],
      ['sharpen', 'Sharpen', 0, 100, ''],
      ['bloom', 'Glow', 0, 100, ''],
      ['tonemap', 'Film tone', 0, 100, ''],
      ['vignette', 'Vignette', 0, 100, ''],
    ]);
  });

  it('show each parameter times 100, rounded', () => {
    expect(sliderValues({ ...NEUTRAL, exposure: -0.355, contrast: 1.1, saturation: 1.05, temperature: 0.004, vignette: 0.25 })).toEqual({
      exposure: -35,
      contrast: 110,
      saturation: 105,
      vibrance: 0,
      temperature: 0,
      tint: 0,
      sharpen: 0,
      vignette: 25,
      bloom: 0,
      tonemap: 0,
    });
  });
});

describe('the Studio script', () => {
  it('is the 2,348-character text, tab-indented, ending with one empty line', () => {
    expect(STUDIO_SCRIPT.length).toBe(2348);
    expect(createHash('sha256').update(STUDIO_SCRIPT).digest('hex')).toBe('8cb764bef120f31b27a8a24262f38031d89beec27c3e5c767560702eea9e6f90');
    expect(STUDIO_SCRIPT.startsWith('local Lighting = game:GetService("Lighting")\n\nlocal Config = {\n\tPreset = "Saturated",\n')).toBe(true);
    expect(STUDIO_SCRIPT.endsWith('\tColorPresets.applyAmbience()\nend\n\n')).toBe(true);
    expect(STUDIO_SCRIPT).not.toMatch(/\r| +\n|^ +\S/m);
  });
});
