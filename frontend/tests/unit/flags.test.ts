import { describe, expect, it } from 'vitest';
import {
  fullMask,
  isIncluded,
  parseExactJson,
  processorCount,
  stringifyExact,
  toggleProcessor,
} from '../../src/lib/affinity';
import {
  buildFlagRows,
  checkFlagValue,
  countFlagCategories,
  filterFlagRows,
  flagValueType,
  parseFlagsJson,
  verdictBadge,
  withFlag,
  type FlagRow,
} from '../../src/lib/flags';
import type { Catalog, FlagInfo } from '../../src/lib/types';
import { flagInfo } from '../support/fixtures';

const info = (name: string, extra: Partial<FlagInfo> = {}) => flagInfo(name, name, extra);

describe('flagValueType', () => {
  it.each([
    ['FFlag', null],
    ['XFlagTest', null],
    ['FFlag-Test', null],
    ['fflagTest', null],
    ['SFFlagTest', 'bool'],
    ['DFFlagTest', 'bool'],
    ['FIntTest', 'int'],
    ['DFLogTest', 'int'],
    ['FStringTest_2', 'string'],
  ])('%s has type %s', (name, type) => {
    expect(flagValueType(name)).toBe(type);
  });
});

describe('checkFlagValue', () => {
  const long = 'x'.repeat(1025);
  it.each([
    ['FFlagTest', 'TRUE', { value: 'True' }],
    ['FFlagTest', ' false ', { value: 'False' }],
    ['FFlagTest', 'yes', { error: 'Use True or False.' }],
    ['FIntTest', '007', { value: '7' }],
    ['FIntTest', '-0', { value: '0' }],
    ['FIntTest', ' -2147483648 ', { value: '-2147483648' }],
    ['FIntTest', '2147483647', { value: '2147483647' }],
    ['FIntTest', '2147483648', { error: 'That number is too large.' }],
    ['FIntTest', '-2147483649', { error: 'That number is too large.' }],
    ['FIntTest', '99999999999999999999999', { error: 'That number is too large.' }],
    ['FIntTest', '1.5', { error: 'Use a whole number.' }],
    ['FIntTest', '1e3', { error: 'Use a whole number.' }],
    ['FIntTest', '', { error: 'Use a whole number.' }],
    ['FStringTest', '  spaced  ', { value: '  spaced  ' }],
    ['FStringTest', 'x'.repeat(1024), { value: 'x'.repeat(1024) }],
    ['FStringTest', long, { error: 'Text values are at most 1024 characters.' }],
    ['Nope', 'True', { error: 'Flag names start with FFlag, DFFlag, FInt, DFInt, FString, DFString, FLog or DFLog.' }],
  ])('%s = %j', (name, text, result) => {
    expect(checkFlagValue(name, text)).toEqual(result);
  });
});

describe('parseFlagsJson', () => {
  it.each([
    ['{', { error: "That isn't valid JSON." }],
    ['[1, 2]', { error: 'Expected a JSON object of flags.' }],
    ['null', { error: 'Expected a JSON object of flags.' }],
    ['"text"', { error: 'Expected a JSON object of flags.' }],
    ['{"FFlagA": "True", "FIntB": null}', { error: "FIntB has a value that isn't text, a number or true/false." }],
    ['{"FIntB": {"x": 1}}', { error: "FIntB has a value that isn't text, a number or true/false." }],
    ['{"FIntB": [1]}', { error: "FIntB has a value that isn't text, a number or true/false." }],
    [
      '{"FFlagDebugSkyGray": true, "FIntDebugForceMSAASamples": 4, "FFlagOff": false, "DFIntX": 1.5, "FStringY": " a "}',
      { flags: { FFlagDebugSkyGray: 'True', FIntDebugForceMSAASamples: '4', FFlagOff: 'False', DFIntX: '1.5', FStringY: ' a ' } },
    ],
  ])('%s', (text, result) => {
    expect(parseFlagsJson(text)).toEqual(result);
  });
});

describe('withFlag', () => {
  const vulkan = 'FFlagDebugGraphicsPreferVulkan';
  const opengl = 'FFlagDebugGraphicsPreferOpenGL';
  const d3d = 'FFlagDebugGraphicsPreferD3D11';
  it.each([
    ['On for OpenGL drops the other APIs', { [vulkan]: 'True', [d3d]: 'True', FIntA: '1' }, opengl, 'True', { [opengl]: 'True', FIntA: '1' }],
    ['Off leaves the others', { [vulkan]: 'True' }, opengl, 'False', { [vulkan]: 'True', [opengl]: 'False' }],
    ['a texture level enables the override', {}, 'DFIntTextureQualityOverride', '2', { DFIntTextureQualityOverride: '2', DFFlagTextureQualityOverrideEnabled: 'True' }],
    ['removing the level keeps the enabler', { DFIntTextureQualityOverride: '2', DFFlagTextureQualityOverrideEnabled: 'True' }, 'DFIntTextureQualityOverride', null, { DFFlagTextureQualityOverrideEnabled: 'True' }],
    ['null removes the flag', { FIntA: '1', FIntB: '2' }, 'FIntA', null, { FIntB: '2' }],
  ])('%s', (_what, flags, name, value, result) => {
    const before = JSON.stringify(flags);
    expect(withFlag(flags, name, value)).toEqual(result);
    expect(JSON.stringify(flags)).toBe(before);
  });
});

describe('processor masks', () => {
  it.each([
    [0, 1],
    [1, 1],
    [8, 8],
    [64, 64],
    [80, 64],
  ])('%d logical processors give %d buttons', (logical, count) => {
    expect(processorCount(logical)).toBe(count);
  });

  it.each([
    ['excluding one of four', null, 1, 4, { affinity: 0b1101n }],
    ['re-including the last excluded one', 0b1101n, 1, 4, { affinity: null }],
    ['the only processor of one', null, 0, 1, { refused: true }],
    ['the last included one', 0b0100n, 2, 4, { refused: true }],
    ['bits above the count stay', (1n << 63n) | 0b11n, 1, 2, { affinity: (1n << 63n) | 1n }],
    ['bit 63 on 64 processors', null, 63, 64, { affinity: (1n << 63n) - 1n }],
  ])('%s', (_what, mask, index, count, result) => {
    expect(toggleProcessor(mask, index, count)).toEqual(result);
  });

  it('reads bits of a full 64-bit mask', () => {
    const mask = 9223372036854775811n;
    expect([0, 1, 2, 62, 63].map((i) => isIncluded(mask, i))).toEqual([true, true, false, false, true]);
    expect(isIncluded(null, 40)).toBe(true);
    expect(fullMask(64)).toBe(18446744073709551615n);
  });

  it('keeps an affinity exact through JSON text', () => {
    const parsed = parseExactJson('{"profiles":[{"affinity":9223372036854775811,"other":9223372036854775811}]}') as {
      profiles: { affinity: unknown; other: unknown }[];
    };
    expect(parsed.profiles[0].affinity).toBe(9223372036854775811n);
    expect(typeof parsed.profiles[0].other).toBe('number');
    expect(stringifyExact({ patch: { affinity: 9223372036854775809n } })).toBe('{"patch":{"affinity":9223372036854775809}}');
  });
});


const catalog = {
  flags: [
    info('FFlagSky', { title: 'Gray sky', summary: 'Makes the sky flat', categories: ['rendering', 'graphics'] }),
    info('FIntMsaa', { title: 'Anti-aliasing', summary: 'Smooth edges', categories: ['graphics'] }),
  ],
  knownIgnored: [{ name: 'FFlagOld', reason: 'Removed in 2024', replacement: null }],
} as unknown as Catalog;

describe('flag rows', () => {
  const rows = buildFlagRows(
    catalog,
    { FIntMsaa: '4', FFlagZed: 'True', FFlagOld: 'True' },
    { FFlagSky: { verdict: 'denied', robloxVersion: '0.650.1', checkedAt: '' } },
    [{ flag: 'FIntMsaa', severity: 'info', code: 'removal_announced', message: 'Going', fix: null }],
  );

  it('lists catalog flags first, then custom ones by name', () => {
    expect(rows.map((r) => [r.name, r.value, r.custom, r.ignoredReason, r.issues.length, r.check?.verdict ?? null])).toEqual([
      ['FFlagSky', null, false, null, 0, 'denied'],
      ['FIntMsaa', '4', false, null, 1, null],
      ['FFlagOld', 'True', true, 'Removed in 2024', 0, null],
      ['FFlagZed', 'True', true, null, 0, null],
    ]);
  });

  it.each([
    ['', null, 'all', ['FFlagSky', 'FIntMsaa', 'FFlagOld', 'FFlagZed']],
    ['', null, 'set', ['FIntMsaa', 'FFlagOld', 'FFlagZed']],
    ['', null, 'issues', ['FFlagSky', 'FIntMsaa', 'FFlagOld']],
    ['', 'misc', 'all', ['FFlagOld', 'FFlagZed']],
    ['', 'graphics', 'all', ['FFlagSky', 'FIntMsaa']],
    ['  SKY   flat ', null, 'all', ['FFlagSky']],
    ['gray graphics', null, 'all', ['FFlagSky']],
    ['smooth sky', null, 'all', []],
    ['zed', 'misc', 'set', ['FFlagZed']],
  ] as const)('search %j, category %s, view %s', (search, category, view, names) => {
    expect(filterFlagRows(rows, search, category, view).map((r) => r.name)).toEqual(names);
  });

  it('counts each category a row is in', () => {
    const counts = countFlagCategories(rows);
    expect(counts).toMatchObject({ rendering: 1, graphics: 2, misc: 2, networking: 0 });
    expect(Object.keys(counts)).toHaveLength(10);
  });
});

describe('verdictBadge', () => {
  const base: FlagRow = { name: 'FFlagA', info: info('FFlagA'), value: null, check: null, issues: [], custom: false, ignoredReason: null };
  const denied = { verdict: 'denied' as const, robloxVersion: null, checkedAt: '' };
  it.each([
    ['denied wins over ignored and custom', { check: denied, custom: true, ignoredReason: 'Gone', info: null }, ['Denied by Roblox', 'bad', 'Roblox refused this flag at its last launch.']],
    ['accepted', { check: { verdict: 'accepted' as const, robloxVersion: '0.651.2.6510', checkedAt: '' } }, ['Accepted · 0.651', 'ok', "Roblox 0.651.2.6510 read this flag and didn't deny it."]],
    ['notRead counts as none', { check: { verdict: 'notRead' as const, robloxVersion: '1.2', checkedAt: '' }, custom: true, info: null }, ['Not on allowlist', 'warn', "Roblox ignores local flags that aren't on its allowlist. Corvyn will confirm after a launch."]],
    ['ignored', { custom: true, info: null, ignoredReason: 'Gone' }, ['Ignored by Roblox', 'bad', 'Gone']],
    ['observed', { info: info('FFlagA', { observations: [{ robloxVersion: '0.640.1', result: 'accepted', date: '2025-10-01', method: 'Log read' }] }) }, ['Allowlisted · seen 0.640', 'info', "On Roblox's allowlist. Log read (Roblox 0.640.1, 2025-10-01). Launch with it set to verify on your PC."]],
    ['plain', {}, ['Allowlisted · not verified', 'neutral', "On Roblox's published allowlist. Not yet confirmed on your PC; launch with it set to verify."]],
  ])('%s', (_what, extra, [label, tone, hint]) => {
    expect(verdictBadge({ ...base, ...extra }, 'PC')).toEqual({ label, tone, hint });
  });
});
