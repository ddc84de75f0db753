// The page's one way to the core: callCommand, the catalogue `api`, event subscription and the
// few shell operations the page calls itself.

import { transport, type EventHandler } from './transport';
import type {
  Bootstrap,
  BackupEntry,
  BuildIssue,
  BuildList,
  BuildsState,
  CleanupSummary,
  Detection,
  DiscordStatusReply,
  FirstRunChoices,
  FlagIssue,
  FlagMap,
  FpsCapStatus,
  History,
  InstalledFlags,
  LatestRoblox,
  LaunchTarget,
  LogEntry,
  ModsState,
  PlayingReply,
  Problem,
  ProfileImportReply,
  ProfilePatch,
  ProfileStore,
  PublishedValues,
  RestoreReply,
  ScanRow,
  ServerRegion,
  Settings,
  SettingsPatch,
  ShaderParams,
  ShadersInfo,
  SystemInfo,
  UpdateState,
} from './types';

/** The project's support page as the core's own texts quote it. */
export const SUPPORT_LINK = 'corvyn.app/support';

export class ProblemError extends Error {
  readonly problem: Problem;

  constructor(problem: Problem) {
    super(problem.what ? problem.what : problem.title);
    this.name = 'ProblemError';
    this.problem = problem;
  }
}

function failureText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (value === undefined) return 'undefined';
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain conversion
  }
  return String(value);
}

export function genericProblem(details: string): Problem {
  return {
    code: 'unexpected',
    title: 'Something went wrong',
    what: 'Corvyn hit an unexpected error.',
    why: 'This is probably a bug.',
    fix: `Try again. If it keeps happening, copy the details and send them through ${SUPPORT_LINK}.`,
    details,
    actions: [{ kind: 'openLogs' }],
  };
}

/** Any failure as a Problem: a ProblemError's, a problem-shaped object unchanged, else the generic one. */
export function toProblem(value: unknown): Problem {
  if (value instanceof ProblemError) return value.problem;
  if (value !== null && typeof value === 'object' && 'title' in value && 'what' in value) {
    return value as Problem;
  }
  return genericProblem(failureText(value));
}

export async function callCommand<T = unknown>(
  cmd: string,
  args?: Record<string, unknown>,
): Promise<T> {
  try {
    const reply = await transport.invoke(cmd, args ?? {});
    return (reply === undefined ? null : reply) as T;
  } catch (error) {
    throw new ProblemError(toProblem(error));
  }
}

/** Registers `handler` for every emission of the event; resolves to the function that ends it. */
export function listen<T = unknown>(
  name: string,
  handler: (event: { payload: T }) => void,
): Promise<() => void> {
  const wrapped: EventHandler = (payload) => handler({ payload: payload as T });
  return transport.listen(name, wrapped);
}

type CursorArgs = {
  preset?: string | null;
  path?: string | null;
  scale?: number | null;
  color?: string | null;
  reuse?: boolean | null;
  shiftLock?: boolean | null;
};

type WheelArgs = {
  preset?: string | null;
  path?: string | null;
  accent?: string | null;
  dim?: number | null;
  dividers?: boolean | null;
  reuse?: boolean | null;
};

type SkyArgs = {
  preset?: string | null;
  panorama?: string | null;
  faces?: string[] | null;
};

const orNull = <T>(value: T | undefined): T | null => (value === undefined ? null : value);

export const api = {
  bootstrap: () => callCommand<Bootstrap>('bootstrap'),
  noticesTake: () => callCommand<string[]>('notices_take'),
  appReady: () => callCommand<null>('app_ready'),
  appHide: () => callCommand<null>('app_hide'),
  appQuit: () => callCommand<null>('app_quit'),
  settingsUpdate: (patch: SettingsPatch) => callCommand<Settings>('settings_update', { patch }),
  firstRunFinish: (choices: FirstRunChoices) =>
    callCommand<Bootstrap>('first_run_finish', { choices }),
  robloxDetect: () => callCommand<Detection>('roblox_detect'),
  robloxParseTarget: (input: string) =>
    callCommand<LaunchTarget>('roblox_parse_target', { input }),
  robloxLaunch: (input?: string | null) =>
    callCommand<null>('roblox_launch', { input: orNull(input) }),
  robloxDismissLaunch: () => callCommand<null>('roblox_dismiss_launch'),
  robloxRestart: (input: string | null, rejoin: boolean) =>
    callCommand<null>('roblox_restart', { input, rejoin }),
  playingGet: () => callCommand<PlayingReply>('playing_get'),
  playingDismissEnd: () => callCommand<null>('playing_dismiss_end'),
  historyGet: () => callCommand<History>('history_get'),
  historyClear: () => callCommand<History>('history_clear'),
  historyRemove: (jobId: string) => callCommand<History>('history_remove', { jobId }),
  historyPin: (jobId: string, pinned: boolean) =>
    callCommand<History>('history_pin', { jobId, pinned }),
  gamesProfileSet: (key: string, profile: string | null) =>
    callCommand<Settings>('games_profile_set', { key, profile }),
  shortcutCheck: (shortcut: string) => callCommand<null>('shortcut_check', { shortcut }),
  serversRegions: () => callCommand<ServerRegion[]>('servers_regions'),
  serversScan: (input: string | null, refresh = false) =>
    callCommand<ScanRow[]>('servers_scan', { input, refresh }),
  shadersInfo: () => callCommand<ShadersInfo>('shaders_info'),
  shadersPreset: (id: string) => callCommand<ShaderParams>('shaders_preset', { id }),
  robloxLatest: (refresh = false) =>
    callCommand<LatestRoblox | null>('roblox_latest', { refresh }),
  buildsList: (refresh = false) => callCommand<BuildList>('builds_list', { refresh }),
  buildsStatus: () => callCommand<BuildsState>('builds_status'),
  buildsIssue: () => callCommand<BuildIssue | null>('builds_issue'),
  buildsInstall: (hash: string, version: string) =>
    callCommand<null>('builds_install', { hash, version }),
  buildsCancel: () => callCommand<null>('builds_cancel'),
  buildsDismiss: () => callCommand<null>('builds_dismiss'),
  buildsUseLatest: () => callCommand<Settings>('builds_use_latest'),
  flagsValidate: (flags: FlagMap) => callCommand<FlagIssue[]>('flags_validate', { flags }),
  flagsPublished: (refresh = false) =>
    callCommand<PublishedValues | null>('flags_published', { refresh }),
  flagsInstalled: () => callCommand<InstalledFlags>('flags_installed'),
  flagsRemoveApplied: (force: boolean) =>
    callCommand<CleanupSummary>('flags_remove_applied', { force }),
  profilesGet: () => callCommand<ProfileStore>('profiles_get'),
  profilesSetActive: (id: string) => callCommand<ProfileStore>('profiles_set_active', { id }),
  profilesSetDefault: (id: string) => callCommand<ProfileStore>('profiles_set_default', { id }),
  profilesCreate: (name: string, from?: string | null) =>
    callCommand<ProfileStore>('profiles_create', { name, from: orNull(from) }),
  profilesDuplicate: (id: string) => callCommand<ProfileStore>('profiles_duplicate', { id }),
  profilesUpdate: (id: string, patch: ProfilePatch) =>
    callCommand<ProfileStore>('profiles_update', { id, patch }),
  profilesDelete: (id: string) => callCommand<ProfileStore>('profiles_delete', { id }),
  profilesReset: (id: string) => callCommand<ProfileStore>('profiles_reset', { id }),
  profilesExport: (id: string, path: string) =>
    callCommand<null>('profiles_export', { id, path }),
  profilesImport: (path: string) =>
    callCommand<ProfileImportReply>('profiles_import', { path }),
  fpsCapStatus: () => callCommand<FpsCapStatus>('fps_cap_status'),
  fpsCapRestore: () => callCommand<FpsCapStatus>('fps_cap_restore'),
  perfWatch: (source: string, active: boolean) =>
    callCommand<null>('perf_watch', { source, active }),
  systemInfo: () => callCommand<SystemInfo>('system_info'),
  backupsList: () => callCommand<BackupEntry[]>('backups_list'),
  backupsCreate: () => callCommand<BackupEntry>('backups_create'),
  backupsRestore: (id: string) => callCommand<RestoreReply>('backups_restore', { id }),
  backupsDelete: (id: string) => callCommand<null>('backups_delete', { id }),
  backupsExport: (id: string, path: string) => callCommand<null>('backups_export', { id, path }),
  backupsImport: (path: string) => callCommand<RestoreReply>('backups_import', { path }),
  recoveryResetSettings: () => callCommand<RestoreReply>('recovery_reset_settings'),
  openFolder: (kind: 'logs' | 'backups' | 'config' | 'roblox' | 'robloxLogs') =>
    callCommand<null>('open_folder', { kind }),
  openUrl: (url: string) => callCommand<null>('open_url', { url }),
  diagnosticsText: () => callCommand<string>('diagnostics_text'),
  logsTail: (limit = 200) => callCommand<LogEntry[]>('logs_tail', { limit }),
  discordStatus: () => callCommand<DiscordStatusReply>('discord_status'),
  updatesCheck: () => callCommand<UpdateState>('updates_check'),
  updatesInstall: () => callCommand<null>('updates_install'),
  modsGet: () => callCommand<ModsState>('mods_get'),
  modsSetCursor: (a: CursorArgs) =>
    callCommand<ModsState>('mods_set_cursor', {
      preset: orNull(a.preset),
      path: orNull(a.path),
      scale: orNull(a.scale),
      color: orNull(a.color),
      reuse: orNull(a.reuse),
      shiftLock: orNull(a.shiftLock),
    }),
  modsSetWheel: (a: WheelArgs) =>
    callCommand<ModsState>('mods_set_wheel', {
      preset: orNull(a.preset),
      path: orNull(a.path),
      accent: orNull(a.accent),
      dim: orNull(a.dim),
      dividers: orNull(a.dividers),
      reuse: orNull(a.reuse),
    }),
  modsSetFont: (path: string) => callCommand<ModsState>('mods_set_font', { path }),
  modsSetSound: (path: string) => callCommand<ModsState>('mods_set_sound', { path }),
  modsSetSky: (a: SkyArgs) =>
    callCommand<ModsState>('mods_set_sky', {
      preset: orNull(a.preset),
      panorama: orNull(a.panorama),
      faces: orNull(a.faces),
    }),
  modsUseLauncherFont: (launcher: 'Fishstrap' | 'Bloxstrap') =>
    callCommand<ModsState>('mods_use_launcher_font', { launcher }),
  modsSetCustom: (enabled: boolean) => callCommand<ModsState>('mods_set_custom', { enabled }),
  modsClear: (
    kind: 'cursor' | 'emoteWheel' | 'font' | 'deathSound' | 'sky' | 'customFiles' | 'all',
  ) => callCommand<ModsState>('mods_clear', { kind }),
  modsOpenCustomFolder: () => callCommand<null>('mods_open_custom_folder'),
  modsReveal: (kind: 'cursor' | 'emoteWheel' | 'font' | 'sky' | 'deathSound') =>
    callCommand<null>('mods_reveal', { kind }),
  backgroundSet: (path: string) => callCommand<Settings>('appearance_set_background', { path }),
  backgroundClear: () => callCommand<Settings>('appearance_clear_background'),
  backgroundData: () => callCommand<string | null>('appearance_background_data'),
};

export type Api = typeof api;

// ---- The shell's own operations on the window that shows the page.

export const WINDOW_LABEL = 'main';

export const shell = {
  minimize: () => callCommand<null>('plugin:window|minimize', { label: WINDOW_LABEL }),
  toggleMaximize: () =>
    callCommand<null>('plugin:window|toggle_maximize', { label: WINDOW_LABEL }),
  close: () => callCommand<null>('plugin:window|close', { label: WINDOW_LABEL }),
  isMaximized: () => callCommand<boolean>('plugin:window|is_maximized', { label: WINDOW_LABEL }),
  startDragging: () =>
    callCommand<null>('plugin:window|start_dragging', { label: WINDOW_LABEL }),
  internalToggleMaximize: () =>
    callCommand<null>('plugin:window|internal_toggle_maximize', { label: WINDOW_LABEL }),
  setTheme: (value: 'dark' | 'light' | null) =>
    callCommand<null>('plugin:window|set_theme', { label: WINDOW_LABEL, value }),
  setMica: () =>
    callCommand<null>('plugin:window|set_effects', {
      label: WINDOW_LABEL,
      value: { effects: ['mica'], state: 'active' },
    }),
  clearEffects: () =>
    callCommand<null>('plugin:window|set_effects', { label: WINDOW_LABEL, value: null }),
  setZoom: (value: number) =>
    callCommand<null>('plugin:webview|set_webview_zoom', { label: WINDOW_LABEL, value }),
  /** The main window's size changed (maximising and restoring included). */
  onResized: (handler: () => void) => listen('window://resized', () => handler()),
  openDialog: (options: {
    multiple?: boolean;
    directory?: boolean;
    title?: string;
    filters?: { name: string; extensions: string[] }[];
  }) => callCommand<string | string[] | null>('plugin:dialog|open', { options }),
  saveDialog: (options: {
    defaultPath?: string;
    filters?: { name: string; extensions: string[] }[];
  }) => callCommand<string | null>('plugin:dialog|save', { options }),
};
