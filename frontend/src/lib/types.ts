// The records the core sends and takes, as the page reads them.

export type ProblemActionKind = 'openLogs' | 'openConfigFolder' | 'retry' | 'openUrl' | 'openSettings';

export interface ProblemAction {
  kind: ProblemActionKind | string;
  value?: string;
}

export interface Problem {
  code?: string;
  title: string;
  what: string;
  why?: string | null;
  fix?: string | null;
  details?: string | null;
  actions?: ProblemAction[];
}

export type Tone = 'ok' | 'info' | 'warn' | 'bad';

export interface General {
  startWithWindows: boolean;
  startMinimized: boolean;
  minimizeToTray: boolean;
  closeBehavior: 'tray' | 'quit';
  launchRobloxOnStart: boolean;
  afterLaunch: 'stay' | 'minimize' | 'tray' | 'hidden';
  whenRobloxCloses: 'show' | 'stay' | 'quit';
  trayHintShown: boolean;
}

export interface Appearance {
  theme: 'system' | 'dark' | 'light';
  transparency: 'full' | 'reduced' | 'off';
  motion: 'system' | 'full' | 'reduced' | 'off';
  density: 'comfortable' | 'compact';
  scale: number;
  background: string | null;
  backgroundDim: number;
  backgroundBlur: number;
}

export interface ShaderParams {
  exposure: number;
  contrast: number;
  saturation: number;
  vibrance: number;
  temperature: number;
  tint: number;
  sharpen: number;
  vignette: number;
  bloom: number;
  tonemap: number;
}

export interface Settings {
  schema: number;
  firstRunComplete: boolean;
  general: General;
  appearance: Appearance;
  performance: { monitoring: boolean; sampleMs: number; fpsCounter: boolean };
  roblox: {
    installDir: string | null;
    pinnedBuild: string | null;
    flagMode: 'applyOnLaunch' | 'keepApplied' | 'off';
    applyFpsCap: boolean;
    verifyAfterLaunch: boolean;
    checkRobloxUpdates: boolean;
  };
  discord: {
    richPresence: boolean;
    showProfile: boolean;
    showRobloxStatus: boolean;
    showGame: boolean;
    showPlayTime: boolean;
    joinButton: boolean;
    profileButton: boolean;
  };
  servers: { pick: 'off' | 'lowestPing' | 'region'; region: string };
  games: { history: boolean; locateServers: boolean; profiles: Record<string, string> };
  shaders: { enabled: boolean; preset: string | null; params: ShaderParams; hotkey: string | null };
  updates: { autoCheck: boolean; channel: 'stable' | 'beta' };
  advanced: { logLevel: string };
  lastLaunch: {
    at: string;
    robloxVersion: string | null;
    profile: string;
    target: string;
    outcome: string;
  } | null;
  originalFpsCap: number | null;
}

/** A settings patch: any subset of the sections and their members. */
export type SettingsPatch = { [K in keyof Settings]?: Settings[K] extends object | null ? Partial<NonNullable<Settings[K]>> | null : Settings[K] };

export type FlagMap = Record<string, string>;

export type FpsCap =
  | { mode: 'robloxDefault' }
  | { mode: 'matchDisplay' }
  | { mode: 'unlimited' }
  | { mode: 'fixed'; value: number };

export type ProcessPriority = 'normal' | 'aboveNormal' | 'high';
export type PresetKind = 'competitive' | 'balanced' | 'quality' | 'potato' | 'custom';

export interface Profile {
  id: string;
  name: string;
  description: string;
  builtin: PresetKind | null;
  flags: FlagMap;
  fpsCap: FpsCap | null;
  priority: ProcessPriority;
  /** Processor mask, exact in all 64 bits; null for all processors. */
  affinity: bigint | null;
  createdAt?: string;
  updatedAt?: string;
}

export interface ProfilePatch {
  name?: string;
  description?: string;
  flags?: FlagMap;
  fpsCap?: FpsCap | null;
  priority?: ProcessPriority;
  affinity?: bigint | null;
}

export interface ProfileStore {
  active: string;
  default: string;
  profiles: Profile[];
}

export type InstallSource = 'official' | 'allUsers' | 'fishstrap' | 'bloxstrap' | 'custom';

export interface RobloxInstall {
  id: string;
  source: InstallSource;
  version: string | null;
  location: string;
  registered: boolean;
}

export interface Detection {
  installs: RobloxInstall[];
  preferred: string | null;
  protocol: { owner: string; command: string } | null;
  storeAppPresent: boolean;
  overrideProblem: string | null;
}

export type LaunchStatus =
  | { state: 'idle' }
  | { state: 'preparing'; step: string }
  | { state: 'starting' }
  | { state: 'updating' }
  | { state: 'running'; pid: number }
  | { state: 'failed'; problem: Problem };

export type LaunchTarget =
  | { kind: 'app' }
  | {
      kind: 'experience';
      placeId: number;
      gameInstanceId: string | null;
      linkCode: string | null;
      launchData: string | null;
    }
  | { kind: 'shareLink'; url: string };

export interface LaunchReport {
  robloxVersion: string | null;
  checkedAt: string;
  accepted: string[];
  denied: string[];
  notRead: string[];
  complete: boolean;
}

export interface FlagCheck {
  verdict: 'accepted' | 'denied' | 'notRead';
  robloxVersion: string | null;
  checkedAt: string;
}

export interface Verification {
  flags: Record<string, FlagCheck>;
  lastReport: LaunchReport | null;
}

export interface PresenceStatus {
  state:
    | 'disabled'
    | 'notConfigured'
    | 'connecting'
    | 'connected'
    | 'discordNotRunning'
    | 'rejected'
    | 'error';
  detail?: string;
}

export type UpdateState =
  | { state: 'idle' }
  | { state: 'checking' }
  | { state: 'upToDate'; checkedAt: string }
  | { state: 'available'; version: string; notes: string; date: string | null }
  | { state: 'downloading'; downloaded: number; total?: number | null }
  | { state: 'installing' }
  | { state: 'failed'; message: string };

export interface SystemInfo {
  platform: string;
  os: string;
  cpu: string;
  logicalProcessors: number;
  memoryTotal: number;
  gpus: { name: string; dedicatedMemory: number; vendorId: number }[];
  displayHz: number | null;
}

export interface LatestRoblox {
  version: string;
  versionHash: string;
  fetchedAt: string;
}

export interface PublishedValues {
  values: Record<string, string>;
  fetchedAt: string;
}

export interface InputSpec {
  kind: 'toggle' | 'text' | 'number' | 'choice';
  min?: number;
  max?: number;
  step?: number;
  options?: { value: string; label: string }[];
}

export interface FlagInfo {
  name: string;
  title: string;
  summary: string;
  details: string;
  categories: string[];
  risk: 'low' | 'medium' | 'high';
  behavior: 'established' | 'uncertain';
  input: InputSpec;
  robloxDefault: { value: string; source: string; observed: string } | null;
  status: 'active' | 'removal-announced';
  conflicts: { flag: string; when: string; reason: string }[];
  requires: { flag: string; when: string; reason: string }[];
  references: string[];
  observations: { robloxVersion: string; result: string; date: string; method: string }[];
}

export interface Catalog {
  schema: number;
  reviewed: string;
  allowlist: { title: string; url: string; publisher: string; effective: string; summary: string };
  sources: Record<string, { label: string; url: string }>;
  flags: FlagInfo[];
  knownIgnored: { name: string; reason: string; replacement: string | null }[];
}

export interface Bootstrap {
  version: string;
  portable: boolean;
  settings: Settings;
  profiles: ProfileStore;
  detection: Detection;
  catalog: Catalog;
  verification: Verification;
  system: SystemInfo;
  presence: PresenceStatus;
  discordConfigured: boolean;
  update: UpdateState;
  launch: LaunchStatus;
  robloxRunning: boolean;
  latestRoblox: LatestRoblox | null;
  published: PublishedValues | null;
  notices: string[];
}

export type ServerKind = 'public' | 'private' | 'reserved';

export interface GameInfo {
  universeId: number;
  rootPlaceId: number;
  name: string;
  creator: string | null;
  iconUrl: string | null;
}

export interface NowPlaying {
  placeId: number;
  universeId: number | null;
  jobId: string;
  kind: ServerKind;
  joinedAt: string;
  game: GameInfo | null;
  location: string | null;
  joinUrl: string | null;
  pageUrl: string;
}

export interface Player {
  id: number;
  info: { id: number; name: string; displayName: string } | null;
  profileUrl: string;
}

export interface Ended {
  placeId: number;
  universeId: number | null;
  jobId: string;
  kind: ServerKind;
  name: string | null;
  iconUrl: string | null;
  joinUrl: string | null;
  playedSecs: number;
  at: string;
}

export interface Visit {
  placeId: number;
  universeId: number | null;
  jobId: string;
  kind: ServerKind;
  name: string | null;
  creator: string | null;
  iconUrl: string | null;
  location: string | null;
  joinedAt: string;
  leftAt: string | null;
  pinned: boolean;
}

export interface History {
  visits: Visit[];
}

export interface ShadersStatus {
  state: 'off' | 'waiting' | 'running' | 'failed';
  detail?: string;
}

export type BuildsState =
  | { state: 'idle' }
  | { state: 'working'; version: string; hash: string; done: number; total: number }
  | { state: 'failed'; problem: Problem };

export interface BuildIssue {
  version: string;
  kind: 'refused' | 'blankApp';
}

export interface RobloxBuild {
  version: string;
  hash: string;
  released: string | null;
  versionsBack: number;
  tooOld: boolean;
}

export interface BuildList {
  builds: RobloxBuild[];
  base: string | null;
  partial: boolean;
}

export interface FrameStats {
  fps: number;
  frameTimeAvgMs: number;
  frameTimeP99Ms: number;
  frames: number;
}

export interface PerfSample {
  at: number;
  system: {
    cpuPercent: number | null;
    memoryUsed: number;
    memoryTotal: number;
    gpuPercent: number | null;
  };
  roblox: {
    pid: number;
    processes: number;
    cpuPercent: number;
    workingSet: number;
    privateBytes: number;
    gpuPercent: number | null;
    gpuMemory: number | null;
    frames: FrameStats | null;
  } | null;
  gpuError: string | null;
  fpsStatus: { state: 'off' | 'measuring' | 'needsPermission' | 'unavailable'; detail?: string };
}

export interface FlagIssue {
  flag: string;
  severity: 'info' | 'warning' | 'error';
  code: string;
  message: string;
  fix: null | { kind: 'remove'; flag: string } | { kind: 'set'; flag: string; value: string };
}

export interface ServerRegion {
  id: string;
  label: string;
}

export interface ScanRow {
  key: string;
  city: string;
  countryCode: string;
  region: string;
  regionLabel: string;
  ms: number | null;
  measured: boolean;
  servers: number;
}

export interface CleanupSummary {
  removed: number;
  keptForeign: number;
  alreadyGone: number;
}

export interface FpsCapStatus {
  current: number | null;
  original: number | null;
  displayHz: number | null;
  locked: boolean;
  error: string | null;
}

export interface BackupEntry {
  id: string;
  createdAt: string;
  reason: 'manual' | 'beforeRestore' | 'beforeImport' | 'beforeReset';
  appVersion: string;
  profileCount: number;
  sizeBytes: number;
}

export interface RestoreReply {
  settings: Settings;
  profiles: ProfileStore;
  safetyBackup: BackupEntry;
}

export interface LogEntry {
  ts: string;
  level: string;
  area: string;
  msg: string;
}

export type ModSource = { kind: 'preset'; id: string } | { kind: 'file'; name: string };

export interface ApplyReport {
  written: number;
  unchanged: number;
  restored: number;
  cleaned: string[];
  missing: string[];
  skippedForeign: string[];
  errors: string[];
}

export interface ModsConfig {
  cursor: { source: ModSource; scale: number; color: string | null; shiftLock: boolean } | null;
  emoteWheel: {
    source: ModSource | null;
    accent: string | null;
    look: { dim: number; dividers: boolean };
  } | null;
  font: { name: string } | null;
  deathSound: { name: string } | null;
  sky: { source: ModSource; layout: 'panorama' | 'faces' } | null;
  customFiles: boolean;
}

export interface ModsState {
  config: ModsConfig;
  cursorPresets: { id: string; label: string }[];
  wheelPresets: { id: string; label: string }[];
  skyPresets: { id: string; label: string }[];
  customDir: string;
  customFileCount: number;
  cursorScale: [number, number];
  maxWheelDim: number;
  launcherFonts: string[];
  fontName: string | null;
  lastReport: ApplyReport | null;
  robloxRunning: boolean;
  appliedNow: boolean;
  previews: {
    cursor: string | null;
    wheelBackground: string | null;
    wheelRing: string | null;
    wheelGradient: string | null;
    wheelLine: string | null;
    font: string | null;
    sky: string | null;
  };
}

export interface FirstRunChoices {
  appearance: Appearance;
  profile: string;
  richPresence: boolean;
}

// Reply records named only by the command bridge.

export interface PlayingReply {
  now: NowPlaying | null;
  player: Player | null;
  ended: Ended | null;
}

export interface ShadersInfo {
  status: ShadersStatus;
  presets: { id: string; label: string }[];
}

export interface InstalledFlags {
  file: string | null;
  flags: FlagMap | null;
  error: string | null;
  writtenByCorvyn: boolean;
}

export interface ProfileImportReply {
  store: ProfileStore;
  profile: Profile;
  issues: FlagIssue[];
}

export interface DiscordStatusReply {
  status: PresenceStatus;
  configured: boolean;
}

export type PageId =
  | 'home'
  | 'recent'
  | 'profiles'
  | 'flags'
  | 'customize'
  | 'performance'
  | 'settings'
  | 'about';

export const PAGE_IDS: readonly PageId[] = [
  'home',
  'recent',
  'profiles',
  'flags',
  'customize',
  'performance',
  'settings',
  'about',
];
