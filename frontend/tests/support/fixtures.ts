// Records as the core sends them, for the fake cores of the page tests.

import type { ApplyReport, Bootstrap, FlagInfo, ModsConfig, ModsState, NowPlaying, Profile, Settings } from '../../src/lib/types';

export function defaultSettings(): Settings {
  return {
    schema: 1,
    firstRunComplete: true,
    general: {
      startWithWindows: false,
      startMinimized: true,
      minimizeToTray: false,
      closeBehavior: 'tray',
      launchRobloxOnStart: false,
      afterLaunch: 'minimize',
      whenRobloxCloses: 'show',
      trayHintShown: false,
    },
    appearance: {
      theme: 'dark',
      transparency: 'full',
      motion: 'system',
      density: 'comfortable',
      scale: 100,
      background: null,
      backgroundDim: 55,
      backgroundBlur: 12,
    },
    performance: { monitoring: true, sampleMs: 1000, fpsCounter: true },
    roblox: {
      installDir: null,
      pinnedBuild: null,
      flagMode: 'applyOnLaunch',
      applyFpsCap: true,
      verifyAfterLaunch: true,
      checkRobloxUpdates: true,
    },
    discord: {
      richPresence: false,
      showProfile: true,
      showRobloxStatus: true,
      showGame: true,
      showPlayTime: true,
      joinButton: false,
      profileButton: false,
    },
    servers: { pick: 'off', region: 'us-east' },
    games: { history: true, locateServers: false, profiles: {} },
    shaders: {
      enabled: false,
      preset: 'cinematic',
      params: {
        exposure: 0.05,
        contrast: 1.1,
        saturation: 1.05,
        vibrance: 0.15,
        temperature: 0.05,
        tint: 0,
        sharpen: 0.2,
        vignette: 0.25,
        bloom: 0.1,
        tonemap: 0.5,
      },
      hotkey: null,
    },
    updates: { autoCheck: true, channel: 'stable' },
    advanced: { logLevel: 'info' },
    lastLaunch: null,
    originalFpsCap: null,
  };
}

function preset(id: string, name: string, builtin: Profile['builtin']): Profile {
  return {
    id,
    name,
    description: `${name} preset.`,
    builtin,
    flags: {},
    fpsCap: null,
    priority: 'normal',
    affinity: null,
  };
}

/** A catalog flag entry: a low-risk, documented toggle in "graphics" unless `extra` says otherwise. */
export function flagInfo(name: string, title = name, extra: Partial<FlagInfo> = {}): FlagInfo {
  return {
    name,
    title,
    summary: `${title} summary`,
    details: `${title} details`,
    categories: ['graphics'],
    risk: 'low',
    behavior: 'established',
    input: { kind: 'toggle' },
    robloxDefault: null,
    status: 'active',
    conflicts: [],
    requires: [],
    references: [],
    observations: [],
    ...extra,
  };
}

export type DeepPartial<T> = { [K in keyof T]?: T[K] extends object ? DeepPartial<T[K]> : T[K] };

/** The start-up payload; `overrides` replaces whole top-level members. */
export function bootstrapPayload(overrides: Partial<Bootstrap> = {}): Bootstrap {
  return {
    version: '0.3.8',
    portable: false,
    settings: defaultSettings(),
    profiles: {
      active: 'balanced',
      default: 'balanced',
      profiles: [
        preset('competitive', 'Competitive', 'competitive'),
        preset('balanced', 'Balanced', 'balanced'),
        preset('quality', 'Quality', 'quality'),
        preset('potato', 'Potato', 'potato'),
        preset('custom', 'Custom', 'custom'),
      ],
    },
    detection: {
      installs: [
        {
          id: 'official',
          source: 'official',
          version: '0.650.0.6500778',
          location: '%LOCALAPPDATA%\\Roblox\\Versions\\version-0123456789abcdef',
          registered: true,
        },
      ],
      preferred: 'official',
      protocol: { owner: 'Roblox', command: 'RobloxPlayerBeta.exe %1' },
      storeAppPresent: false,
      overrideProblem: null,
    },
    catalog: {
      schema: 1,
      reviewed: '2026-01-15',
      allowlist: {
        title: 'Allowlist',
        url: 'https://devforum.roblox.com/t/allowlist',
        publisher: 'Roblox',
        effective: '2025-09-29',
        summary: 'Only allowlisted flags are read.',
      },
      sources: {},
      flags: [],
      knownIgnored: [],
    },
    verification: { flags: {}, lastReport: null },
    system: {
      platform: 'windows',
      os: 'Windows 11 Pro 23H2',
      cpu: 'Test CPU',
      logicalProcessors: 8,
      memoryTotal: 17179869184,
      gpus: [],
      displayHz: 144,
    },
    presence: { state: 'disabled' },
    discordConfigured: true,
    update: { state: 'idle' },
    launch: { state: 'idle' },
    robloxRunning: false,
    latestRoblox: null,
    published: null,
    notices: [],
    ...overrides,
  };
}

/** A small PNG as a data address (one violet pixel). */
export const PIXEL_PNG =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP89f/ffwAJigPIpU1HUQAAAABJRU5ErkJggg==';

/** A public server of Jailbreak in Frankfurt, joined five minutes ago. */
export function nowPlaying(extra: Partial<NowPlaying> = {}): NowPlaying {
  return {
    placeId: 606849621,
    universeId: 245662005,
    jobId: '0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0',
    kind: 'public',
    joinedAt: new Date(Date.now() - 5 * 60_000).toISOString(),
    game: { universeId: 245662005, rootPlaceId: 606849621, name: 'Jailbreak', creator: 'Badimo', iconUrl: null },
    location: 'Frankfurt, DE',
    joinUrl: 'https://www.roblox.com/games/start?placeId=606849621&gameInstanceId=0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0',
    pageUrl: 'https://www.roblox.com/games/606849621',
    ...extra,
  };
}

export type StatePatch = Omit<Partial<ModsState>, 'config' | 'previews' | 'lastReport'> & {
  config?: Partial<ModsConfig>;
  previews?: Partial<ModsState['previews']>;
  lastReport?: Partial<ApplyReport> | null;
};

/** A customisation reply as the core sends it: the listed presets, nothing customised. */
export function modsState(patch: StatePatch = {}): ModsState {
  const { config, previews, lastReport, ...rest } = patch;
  return {
    config: { cursor: null, emoteWheel: null, font: null, deathSound: null, sky: null, customFiles: false, ...config },
    cursorPresets: [
      { id: 'dot', label: 'Corvyn dot' },
      { id: 'crosshair', label: 'Crosshair' },
      { id: 'ring', label: 'Ring' },
      { id: 'plus', label: 'Plus' },
      { id: 'arrow', label: 'Arrow' },
    ],
    wheelPresets: [
      { id: 'dusk', label: 'Dusk' },
      { id: 'glass', label: 'Glass' },
      { id: 'minimal', label: 'Minimal' },
    ],
    skyPresets: [
      { id: 'midnight', label: 'Midnight' },
      { id: 'sunset', label: 'Sunset' },
      { id: 'dawn', label: 'Dawn' },
      { id: 'overcast', label: 'Overcast' },
      { id: 'void', label: 'Void' },
    ],
    customDir: 'C:\\Users\\me\\AppData\\Roaming\\Corvyn\\mods\\custom',
    customFileCount: 3,
    cursorScale: [30, 150],
    maxWheelDim: 80,
    launcherFonts: [],
    fontName: null,
    lastReport:
      lastReport === undefined || lastReport === null
        ? (lastReport ?? null)
        : { written: 0, unchanged: 0, restored: 0, cleaned: [], missing: [], skippedForeign: [], errors: [], ...lastReport },
    robloxRunning: false,
    appliedNow: false,
    previews: {
      cursor: PIXEL_PNG,
      wheelBackground: null,
      wheelRing: null,
      wheelGradient: null,
      wheelLine: null,
      font: null,
      sky: null,
      ...previews,
    },
    ...rest,
  };
}
