// The page's one shared state: everything the core has told the page, plus the page-wide view
// state (page, toasts, problem, close prompt). Events keep it current.

import { exactProfileStore } from './affinity';
import { api, listen, toProblem } from './api';
import { applyAppearance, setPlatform } from './appearance.svelte';
import {
  PAGE_IDS,
  type Bootstrap,
  type BuildIssue,
  type BuildsState,
  type Detection,
  type Ended,
  type History,
  type LaunchReport,
  type LaunchStatus,
  type NowPlaying,
  type PageId,
  type PerfSample,
  type Player,
  type PresenceStatus,
  type Problem,
  type ProfileStore,
  type Settings,
  type SettingsPatch,
  type ShadersStatus,
  type Tone,
  type UpdateState,
} from './types';

export const perfSampleLimit = 120;
export const toastLimit = 4;
/** Events held before the start-up payload: enough for a slow start, bounded for a stuck one. */
export const heldEventLimit = 300;
const TOAST_MS = 4200;
const BAD_TOAST_MS = 7000;
const APP_READY_FALLBACK_MS = 250;
/** How long a visible page's first frame is waited for before the window is shown without it. */
const APP_READY_LIMIT_MS = 3000;

export interface Toast {
  id: number;
  message: string;
  tone: Tone;
}

type EventName =
  | 'roblox://running'
  | 'roblox://detection'
  | 'launch://status'
  | 'launch://verified'
  | 'perf://sample'
  | 'discord://status'
  | 'update://state'
  | 'profiles://changed'
  | 'settings://changed'
  | 'app://close-requested'
  | 'roblox://activity'
  | 'roblox://player'
  | 'history://changed'
  | 'roblox://ended'
  | 'shaders://status'
  | 'builds://status'
  | 'builds://issue'
  | 'app://navigate';

export const isPageId = (value: unknown): value is PageId =>
  typeof value === 'string' && (PAGE_IDS as readonly string[]).includes(value);

const plural = (n: number) => (n === 1 ? '' : 's');

export class Store {
  ready = $state(false);
  bootError = $state<Problem | null>(null);
  boot = $state<Bootstrap | null>(null);
  settings = $state<Settings | null>(null);
  profiles = $state<ProfileStore>({ active: '', default: '', profiles: [] });
  detection = $state<Detection>({
    installs: [],
    preferred: null,
    protocol: null,
    storeAppPresent: false,
    overrideProblem: null,
  });
  launch = $state<LaunchStatus>({ state: 'idle' });
  robloxRunning = $state(false);
  presence = $state<PresenceStatus>({ state: 'disabled' });
  update = $state<UpdateState>({ state: 'idle' });
  perf = $state<PerfSample[]>([]);
  lastReport = $state<LaunchReport | null>(null);
  nowPlaying = $state<NowPlaying | null>(null);
  player = $state<Player | null>(null);
  history = $state<History>({ visits: [] });
  ended = $state<Ended | null>(null);
  shaders = $state<ShadersStatus>({ state: 'off' });
  builds = $state<BuildsState>({ state: 'idle' });
  buildIssue = $state<BuildIssue | null>(null);
  page = $state<PageId>('home');
  settingsSection = $state<string | null>(null);
  toasts = $state<Toast[]>([]);
  problem = $state<Problem | null>(null);
  closePrompt = $state(false);

  private toastCounter = 0;
  /** Events that arrive before the start-up payload is in place wait here, in order. */
  private held: { name: EventName; payload: unknown }[] | null = [];
  private booted = false;
  /** Kinds of event handled since start-up's own requests went out. */
  private seen = new Set<EventName>();

  get activeProfile() {
    return this.profiles.profiles.find((p) => p.id === this.profiles.active);
  }

  get install() {
    return this.detection.installs.find((i) => i.id === this.detection.preferred) ?? null;
  }

  get latestPerf(): PerfSample | null {
    return this.perf.length > 0 ? this.perf[this.perf.length - 1] : null;
  }

  // ---- Operations every page shares

  go = (page: PageId, section?: string | null): void => {
    if (!isPageId(page)) return;
    this.page = page;
    this.settingsSection = section ?? null;
  };

  toast = (message: string, tone: Tone = 'info'): void => {
    const id = ++this.toastCounter;
    const next = [...this.toasts, { id, message, tone }];
    this.toasts = next.slice(Math.max(0, next.length - toastLimit));
    setTimeout(
      () => {
        if (this.toasts.some((t) => t.id === id)) {
          this.toasts = this.toasts.filter((t) => t.id !== id);
        }
      },
      tone === 'bad' ? BAD_TOAST_MS : TOAST_MS,
    );
  };

  attempt = async <T>(operation: () => Promise<T>, success?: string): Promise<T | undefined> => {
    try {
      const reply = await operation();
      if (success) this.toast(success, 'ok');
      return reply;
    } catch (error) {
      this.problem = toProblem(error);
      return undefined;
    }
  };

  saveSettings = async (patch: SettingsPatch): Promise<Settings | undefined> => {
    const reply = await this.attempt(() => api.settingsUpdate(patch));
    if (reply) this.settings = reply;
    return reply;
  };

  setProfiles = (profiles: ProfileStore | null | undefined): void => {
    if (profiles) this.profiles = exactProfileStore(profiles);
  };

  // ---- Boot

  applyBoot = (payload: Bootstrap): void => {
    this.boot = payload;
    this.settings = payload.settings;
    this.profiles = exactProfileStore(payload.profiles);
    this.detection = payload.detection;
    this.launch = payload.launch;
    this.robloxRunning = payload.robloxRunning;
    this.presence = payload.presence;
    this.update = payload.update;
    this.lastReport = payload.verification?.lastReport ?? null;
    setPlatform(payload.system?.platform);
  };

  /** Registers the handlers of the 18 events; finishes when every registration holds. */
  subscribe = async (): Promise<void> => {
    const names: EventName[] = [
      'roblox://running',
      'roblox://detection',
      'launch://status',
      'launch://verified',
      'perf://sample',
      'discord://status',
      'update://state',
      'profiles://changed',
      'settings://changed',
      'app://close-requested',
      'roblox://activity',
      'roblox://player',
      'history://changed',
      'roblox://ended',
      'shaders://status',
      'builds://status',
      'builds://issue',
      'app://navigate',
    ];
    await Promise.all(
      names.map((name) =>
        listen(name, (event) => {
          if (this.held) this.hold(name, event.payload);
          else this.handle(name, event.payload);
        }),
      ),
    );
  };

  /** Keeps the newest events: a later event of a kind supersedes the earlier ones. */
  private hold(name: EventName, payload: unknown): void {
    if (!this.held) return;
    this.held.push({ name, payload });
    if (this.held.length > heldEventLimit) this.held.splice(0, this.held.length - heldEventLimit);
  }

  private releaseHeld(): void {
    const held = this.held ?? [];
    this.held = null;
    for (const { name, payload } of held) this.handle(name, payload);
  }

  init = async (): Promise<void> => {
    if (this.booted) return;
    this.booted = true;
    let notices: string[] = [];
    try {
      // Listen first, so nothing the core announces while it builds the payload is missed; what
      // arrives meanwhile is applied on top of the payload.
      await this.subscribe();
      const payload = await api.bootstrap();
      this.applyBoot(payload);
      notices = Array.isArray(payload.notices) ? payload.notices : [];
      this.releaseHeld();

      // The window's appearance and the rest are asked for together: each is a trip through the
      // core, and the window waits for all of them before it is shown. Each reply is written as
      // it comes, unless an event of its kind came first: the event is the newer.
      this.seen.clear();
      const stale = (name: EventName) => this.seen.has(name);
      const soft = <T>(p: Promise<T>, write: (reply: T | null) => void): Promise<void> =>
        p.catch(() => null).then(write);
      const appearance = this.settings ? applyAppearance(this.settings.appearance) : Promise.resolve();
      await Promise.all([
        soft(api.playingGet(), (playing) => {
          if (!playing) return;
          if (!stale('roblox://activity')) this.nowPlaying = playing.now ?? null;
          if (!stale('roblox://player')) this.player = playing.player ?? null;
          if (!stale('roblox://ended')) this.ended = playing.ended ?? null;
        }),
        soft(api.historyGet(), (history) => {
          if (history && !stale('history://changed')) this.history = history;
        }),
        soft(api.shadersInfo(), (info) => {
          if (info && !stale('shaders://status')) this.shaders = info.status;
        }),
        soft(api.buildsStatus(), (builds) => {
          if (builds && !stale('builds://status')) this.builds = builds;
        }),
        soft(api.buildsIssue(), (issue) => {
          if (!stale('builds://issue')) this.buildIssue = issue ?? null;
        }),
      ]);

      await appearance;
      this.ready = true;
      for (const text of notices) this.toast(text, 'info');
    } catch (error) {
      this.bootError = toProblem(error);
      this.ready = true;
      this.releaseHeld();
    }
    // The window is asked for once it holds the drawn page. A frame's callbacks run before that
    // frame is painted, so asking from one would map the window on the picture before it (the
    // bare backdrop) whenever the machine is slow to paint. A task queued from the callback runs
    // after the painted frame has been handed to the window, and the view's messages arrive in
    // the order they were sent.
    let sent = false;
    const ready = () => {
      if (sent) return;
      sent = true;
      api.appReady().catch(() => {});
    };
    requestAnimationFrame(() => setTimeout(ready, 0));
    // A hidden web view may hold its frames back until it is shown, and only app_ready shows it,
    // so there a timer stands in. A visible one draws, however slowly a busy machine lets it: its
    // frame is waited for, up to a limit should frames never come.
    const since = performance.now();
    const fallback = () => {
      if (sent) return;
      if (document.visibilityState === 'visible' && performance.now() - since < APP_READY_LIMIT_MS)
        setTimeout(fallback, APP_READY_FALLBACK_MS);
      else ready();
    };
    setTimeout(fallback, APP_READY_FALLBACK_MS);
  };

  // ---- Events

  private handle(name: EventName, payload: unknown): void {
    this.seen.add(name);
    switch (name) {
      case 'roblox://running':
        this.robloxRunning = Boolean((payload as { running?: unknown } | null)?.running);
        break;
      case 'roblox://detection':
        if (payload) this.detection = payload as Detection;
        break;
      case 'launch://status':
        if (payload) this.onLaunch(payload as LaunchStatus);
        break;
      case 'launch://verified':
        if (payload) this.onVerified(payload as LaunchReport);
        break;
      case 'perf://sample': {
        if (!payload) break;
        const kept = this.perf.length >= perfSampleLimit
          ? this.perf.slice(this.perf.length - perfSampleLimit + 1)
          : this.perf;
        this.perf = [...kept, payload as PerfSample];
        break;
      }
      case 'discord://status':
        if (payload) this.presence = payload as PresenceStatus;
        break;
      case 'update://state':
        if (payload) this.update = payload as UpdateState;
        break;
      case 'profiles://changed':
        if (payload) this.profiles = exactProfileStore(payload as ProfileStore);
        break;
      case 'settings://changed':
        if (payload) {
          this.settings = payload as Settings;
          void applyAppearance(this.settings.appearance);
        }
        break;
      case 'app://close-requested':
        this.onCloseRequested();
        break;
      case 'roblox://activity':
        this.nowPlaying = (payload ?? null) as NowPlaying | null;
        break;
      case 'roblox://player':
        this.player = (payload ?? null) as Player | null;
        break;
      case 'history://changed':
        if (payload) this.history = payload as History;
        break;
      case 'roblox://ended':
        this.onEnded((payload ?? null) as Ended | null);
        break;
      case 'shaders://status':
        if (payload) this.shaders = payload as ShadersStatus;
        break;
      case 'builds://status':
        if (payload) this.onBuilds(payload as BuildsState);
        break;
      case 'builds://issue':
        this.buildIssue = (payload ?? null) as BuildIssue | null;
        break;
      case 'app://navigate':
        if (isPageId(payload)) this.go(payload);
        break;
    }
  }

  onLaunch = (status: LaunchStatus): void => {
    const old = this.launch.state;
    this.launch = status;
    if (status.state === 'running' && old !== 'running') this.toast('Roblox is running', 'ok');
    if (status.state === 'running' || status.state === 'failed') {
      api.noticesTake().then(
        (texts) => {
          if (Array.isArray(texts)) for (const text of texts) this.toast(text, 'info');
        },
        () => {},
      );
    }
  };

  onVerified = (report: LaunchReport): void => {
    this.lastReport = report;
    if (this.boot) {
      const flags = { ...(this.boot.verification?.flags ?? {}) };
      const check = (verdict: 'accepted' | 'denied') => ({
        verdict,
        robloxVersion: report.robloxVersion,
        checkedAt: report.checkedAt,
      });
      for (const name of report.accepted ?? []) flags[name] = check('accepted');
      for (const name of report.denied ?? []) flags[name] = check('denied');
      this.boot.verification = { flags, lastReport: report };
    }
    const denied = report.denied?.length ?? 0;
    const accepted = report.accepted?.length ?? 0;
    if (denied > 0) {
      this.toast(`Roblox denied ${denied} flag${plural(denied)}. See Fast Flags for details.`, 'warn');
    } else if (accepted > 0) {
      this.toast(`Roblox accepted all ${accepted} flag${plural(accepted)}.`, 'ok');
    }
  };

  onEnded = (ended: Ended | null): void => {
    this.ended = ended;
    if (ended) {
      const name = ended.name ? ended.name : 'a game';
      this.toast(`Roblox closed while you were in ${name}.`, 'warn');
    }
  };

  onBuilds = (next: BuildsState): void => {
    const old = this.builds;
    this.builds = next;
    if (
      old.state === 'working' &&
      next.state === 'idle' &&
      this.settings?.roblox?.pinnedBuild === old.hash
    ) {
      this.toast(`Roblox ${old.version} is ready. Corvyn will launch it from now on.`, 'ok');
    }
  };

  onCloseRequested = (): void => {
    if (this.settings?.general?.trayHintShown === true) {
      api.appHide().catch(() => {});
    } else {
      this.closePrompt = true;
    }
  };
}

export const store = new Store();
