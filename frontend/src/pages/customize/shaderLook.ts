// What the Shaders panel derives from the settings and the overlay's state: the ten sliders, the
// preview's filter, the status badge and the text of a recorded hotkey.

import type { NowPlaying, ShaderParams, ShadersStatus, Tone } from '../../lib/types';

export type ParamKey = keyof ShaderParams;

/** The look that changes nothing. */
export const NEUTRAL_PARAMS: ShaderParams = {
  exposure: 0,
  contrast: 1,
  saturation: 1,
  vibrance: 0,
  temperature: 0,
  tint: 0,
  sharpen: 0,
  vignette: 0,
  bloom: 0,
  tonemap: 0,
};

/** The sliders in their order; each shows its parameter times 100 over the range the core clamps to. */
export const SHADER_SLIDERS: { key: ParamKey; label: string; min: number; max: number; unit: string }[] = [
  { key: 'exposure', label: 'Brightness', min: -100, max: 100, unit: '' },
  { key: 'contrast', label: 'Contrast', min: 50, max: 150, unit: '%' },
  { key: 'saturation', label: 'Saturation', min: 0, max: 200, unit: '%' },
  { key: 'vibrance', label: 'Vibrance', min: -100, max: 100, unit: '' },
  { key: 'temperature', label: 'Warmth', min: -100, max: 100, unit: '' },
  { key: 'tint', label: 'Tint', min: -100, max: 100, unit: '' },
  { key: 'sharpen', label: 'Sharpen', min: 0, max: 100, unit: '' },
  { key: 'bloom', label: 'Glow', min: 0, max: 100, unit: '' },
  { key: 'tonemap', label: 'Film tone', min: 0, max: 100, unit: '' },
  { key: 'vignette', label: 'Vignette', min: 0, max: 100, unit: '' },
];

export function sliderValues(params: ShaderParams | null | undefined): Record<ParamKey, number> {
  const values = {} as Record<ParamKey, number>;
  for (const { key } of SHADER_SLIDERS) values[key] = Math.round((params?.[key] ?? 0) * 100);
  return values;
}

/**
 * A rough stand-in for the grade as a CSS filter list. Tint, sharpen, glow and film tone have no
 * cheap CSS counterpart, so the preview leaves them out.
 */
export function previewFilter(params: ShaderParams): string {
  const parts = [
    `brightness(${(2 ** params.exposure).toFixed(3)})`,
    `contrast(${params.contrast.toFixed(3)})`,
    `saturate(${(params.saturation * (1 + params.vibrance * 0.4)).toFixed(3)})`,
  ];
  if (params.temperature > 0) parts.push(`sepia(${(params.temperature * 0.35).toFixed(3)})`);
  if (params.temperature < 0) parts.push(`hue-rotate(${(-(Math.abs(params.temperature) * 14)).toFixed(1)}deg)`);
  return parts.join(' ');
}

export function shadersBadge(
  enabled: boolean,
  status: ShadersStatus,
  robloxRunning: boolean,
  nowPlaying: NowPlaying | null,
): { tone: Tone | 'neutral'; text: string } {
  if (!enabled) return { tone: 'neutral', text: 'Off' };
  if (status.state === 'running') return { tone: 'ok', text: 'On in Roblox' };
  if (status.state === 'failed') return { tone: 'bad', text: "Couldn't start" };
  if (robloxRunning && nowPlaying) return { tone: 'info', text: 'Starting…' };
  if (robloxRunning) return { tone: 'info', text: 'Waiting for a game' };
  return { tone: 'info', text: 'Waiting for Roblox' };
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/** The hotkey text of a key press: the held modifiers and the physical key code; null for a modifier alone. */
export function hotkeyText(event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>): string | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Super');
  parts.push(event.code);
  return parts.join('+');
}
