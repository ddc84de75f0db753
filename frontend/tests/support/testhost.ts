// Runs the real core, corvyn-testhost from the C++ build, for page tests: a fresh data folder with
// seeded settings and files, optionally a fixture Roblox install whose player is the fake player,
// its web services pointed at a local stand-in that answers the test's scripted routes and 404 to
// everything else, and its standard input on a pipe, whose closing ends it.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { chmod, copyFile, mkdir, mkdtemp, readdir, readFile, readlink, realpath, rm, writeFile } from 'node:fs/promises';
import { createServer, request, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { FRONTEND } from './browser';
import { hangGuard } from './machine';

/** Where the C++ build leaves the host, unless CORVYN_TESTHOST names another file. */
export const DEFAULT_TESTHOST = resolve(FRONTEND, '../build/debug/tests/corvyn-testhost');

/** The host's path, or an error text that says how to get one. */
export function findTestHost(env: NodeJS.ProcessEnv = process.env): { path: string } | { missing: string } {
  const given = env.CORVYN_TESTHOST?.trim();
  const path = given ? resolve(given) : DEFAULT_TESTHOST;
  if (existsSync(path)) return { path };
  const source = given ? `CORVYN_TESTHOST names ${path}` : `No CORVYN_TESTHOST is set and ${path}`;
  return {
    missing:
      `${source}, which doesn't exist. Build it first (cmake --preset debug && cmake --build ` +
      `--preset debug) or run scripts/test, which builds it and passes its path. To leave the ` +
      `real-core tests out on purpose, set CORVYN_SKIP_REAL_CORE=1.`,
  };
}

/** A scripted answer of the web stand-in. */
export interface WebRoute {
  status?: number;
  /** Sent as JSON unless it is a text or bytes. */
  body: unknown;
  type?: string;
  /** When given, the first half of the body goes out (in two pieces 300 ms apart) and the rest once this settles. */
  hold?: Promise<unknown>;
}

export interface RealCoreOptions {
  /**
   * Files written before the host starts, by path under the fresh home folder ("roaming/Corvyn/profiles.json");
   * a function is given the home folder's path, for files that name other files.
   */
  files?: Record<string, string | Buffer | ((home: string) => string)>;
  /**
   * A Roblox install in the host's LOCALAPPDATA whose RobloxPlayerBeta.exe is corvyn-fake-player,
   * with this fake-player.json; the host then lists only processes under that folder.
   */
  player?: { folder?: string; config?: Record<string, unknown> };
  /** Answers of the web stand-in by request path ("/clientsettings.roblox.com/v2/..."). */
  web?: Record<string, WebRoute>;
  /** CORVYN_TESTHOST_PING: cloud region i is pinged at 127.0.0.(i+1) on this port; unset, none is. */
  ping?: number;
  /**
   * More of the host's test-only variables (CORVYN_TESTHOST_DISPLAY, CORVYN_TESTHOST_UPDATER_PUBKEY,
   * CORVYN_TESTHOST_PROGRAM, CORVYN_TESTHOST_STARTUP_CHECKS); a function is given the home folder's path.
   */
  env?: Record<string, string | ((home: string) => string)>;
}

/** corvyn-fake-player beside the host, unless CORVYN_FAKE_PLAYER names another file. */
export function fakePlayerPath(testHost: string, env: NodeJS.ProcessEnv = process.env): string {
  const given = env.CORVYN_FAKE_PLAYER?.trim();
  return given ? resolve(given) : join(dirname(testHost), 'corvyn-fake-player');
}

export interface ShellOperation {
  op: string;
  label?: string;
  [key: string]: unknown;
}

export interface RealCore {
  /** The host's address, ending in "/". */
  readonly url: string;
  readonly token: string;
  /** The roaming application-data folder the core was given (its config folder is "Corvyn" in it). */
  readonly roaming: string;
  /** The local application-data folder the core was given. */
  readonly local: string;
  /** The fixture player, when one was installed. */
  readonly player: string | null;
  /**
   * The core's runtime folder ($XDG_RUNTIME_DIR), where it looks for Discord: a fake Discord
   * (corvyn-fake-discord) listening at "discord-ipc-0" there is the one it talks to.
   */
  readonly runtimeDir: string;
  /** Paths the core asked of its web services (unscripted ones were answered 404). */
  readonly webRequests: string[];
  /** The record the fake player wrote when it started, or null while it hasn't. */
  playerRun(): Promise<Record<string, unknown> | null>;
  /** Sends one command the way the page does: {ok: reply} or {err: refusal}. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<{ ok: unknown } | { err: unknown }>;
  /** The index page the host embeds, as it serves it. */
  indexPage(): Promise<string>;
  /** The headless shell's recorded operations, oldest first. */
  shellOperations(): Promise<ShellOperation[]>;
  /** What the host wrote to its standard error so far. */
  stderr(): string;
  /**
   * Closes the host's standard input and waits for it to end: its exit code when it ended by
   * itself, else the text of how it was made to end (terminated, then killed, after a while).
   */
  stop(): Promise<number | string>;
}

/** One request on a connection of its own, so no idle keep-alive connection holds the host up. */
function sendText(url: URL, method: string, headers: Record<string, string>, body?: string): Promise<string> {
  return new Promise((done, fail) => {
    const req = request(url, { method, headers, agent: false }, (response) => {
      const chunks: Buffer[] = [];
      response.on('data', (chunk: Buffer) => chunks.push(chunk));
      response.on('end', () => done(Buffer.concat(chunks).toString('utf8')));
      response.on('error', fail);
    });
    req.on('error', fail);
    req.end(body);
  });
}

async function send(url: URL, method: string, headers: Record<string, string>, body?: string): Promise<unknown> {
  const text = await sendText(url, method, headers, body);
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`${method} ${url.pathname} answered something that isn't JSON: ${text.slice(0, 200)}`);
  }
}

async function startWebStandIn(requests: string[], routes: Record<string, WebRoute>): Promise<Server> {
  const server = createServer((request, response) => {
    const path = request.url ?? '';
    requests.push(path);
    const route = Object.prototype.hasOwnProperty.call(routes, path) ? routes[path] : undefined;
    if (!route) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not here');
      return;
    }
    const raw = Buffer.isBuffer(route.body) || typeof route.body === 'string';
    const bytes = Buffer.isBuffer(route.body) ? route.body : Buffer.from(raw ? (route.body as string) : JSON.stringify(route.body));
    const type =
      route.type ??
      (Buffer.isBuffer(route.body) ? 'application/octet-stream' : raw ? 'text/plain' : 'application/json');
    response.writeHead(route.status ?? 200, { 'Content-Type': type, 'Content-Length': bytes.length });
    if (!route.hold || request.method === 'HEAD') {
      response.end(bytes);
      return;
    }
    // Two pieces a moment apart, so a reader that reports progress now and then sees the second.
    const quarter = Math.floor(bytes.length / 4);
    const half = Math.floor(bytes.length / 2);
    const hold = route.hold;
    response.write(bytes.subarray(0, quarter));
    setTimeout(() => {
      response.write(bytes.subarray(quarter, half));
      void hold.finally(() => response.end(bytes.subarray(half)));
    }, 300);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  return server;
}

function announcement(child: ChildProcess, stderr: () => string, timeoutMs: number): Promise<string> {
  return new Promise((done, fail) => {
    let out = '';
    const finish = (error?: Error, line?: string) => {
      clearTimeout(timer);
      child.stdout?.off('data', onData);
      child.off('exit', onExit);
      child.off('error', onError);
      if (error) fail(error);
      else done(line ?? '');
    };
    const onData = (chunk: Buffer) => {
      out += chunk.toString('utf8');
      const end = out.indexOf('\n');
      if (end >= 0) finish(undefined, out.slice(0, end).trim());
    };
    const onExit = (code: number | null, signal: string | null) =>
      finish(new Error(`corvyn-testhost ended before announcing itself (code ${code}, signal ${signal}):\n${stderr()}`));
    const onError = (error: Error) => finish(new Error(`corvyn-testhost couldn't be started: ${error.message}`));
    const timer = setTimeout(
      () => finish(new Error(`corvyn-testhost announced nothing within ${timeoutMs} ms:\n${stderr()}`)),
      timeoutMs,
    );
    child.stdout?.on('data', onData);
    child.once('exit', onExit);
    child.once('error', onError);
  });
}

/** corvyn-fake-build-files beside the host. */
export function fakeBuildFilesPath(testHost: string): string {
  return join(dirname(testHost), 'corvyn-fake-build-files');
}

/**
 * Roblox's setup CDN routes of a fake build (its package manifest and packages, whose player
 * carries `version`), made by corvyn-fake-build-files.
 */
export async function fakeBuildRoutes(testHost: string, hash: string, version: string): Promise<Record<string, WebRoute>> {
  const folder = await mkdtemp(join(tmpdir(), 'corvyn-fake-build-'));
  try {
    await new Promise<void>((done, fail) => {
      const child = spawn(fakeBuildFilesPath(testHost), [folder, hash, version], { stdio: ['ignore', 'ignore', 'pipe'] });
      let err = '';
      child.stderr?.on('data', (chunk: Buffer) => (err += chunk.toString('utf8')));
      child.once('error', fail);
      child.once('exit', (code) => (code === 0 ? done() : fail(new Error(`corvyn-fake-build-files ended ${code}: ${err}`))));
    });
    const routes: Record<string, WebRoute> = {};
    for (const name of await readdir(folder)) {
      routes[`/setup.rbxcdn.com/${name}`] = { body: await readFile(join(folder, name)) };
    }
    return routes;
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

/** The pid of a fake player's run record when that pid still runs the fixture's program. */
async function livePlayerPid(program: string): Promise<number | null> {
  try {
    const run = JSON.parse(await readFile(`${program}.run.json`, 'utf8')) as { pid?: unknown };
    if (typeof run.pid !== 'number') return null;
    const exe = await readlink(`/proc/${run.pid}/exe`);
    return exe === (await realpath(program)) ? run.pid : null;
  } catch {
    return null;
  }
}

/** Starts the host with `settings` written as its settings file before it starts. */
export async function startRealCore(
  program: string,
  settings: Record<string, unknown>,
  options: RealCoreOptions = {},
): Promise<RealCore> {
  const home = await mkdtemp(join(tmpdir(), 'corvyn-real-core-'));
  const roaming = join(home, 'roaming');
  const local = join(home, 'local');
  const runtimeDir = join(home, 'run');
  await mkdir(join(roaming, 'Corvyn'), { recursive: true });
  await mkdir(runtimeDir, { recursive: true });
  await mkdir(local, { recursive: true });
  await writeFile(join(roaming, 'Corvyn', 'settings.json'), JSON.stringify(settings, null, 2));
  for (const [path, text] of Object.entries(options.files ?? {})) {
    const file = resolve(home, path);
    if (!file.startsWith(home + '/')) throw new Error(`seeded file ${path} lies outside the home folder`);
    await mkdir(dirname(file), { recursive: true });
    await writeFile(file, typeof text === 'function' ? text(home) : text);
  }

  let player: string | null = null;
  if (options.player) {
    const folder = join(local, 'Roblox', 'Versions', options.player.folder ?? 'version-0123456789abcdef');
    await mkdir(folder, { recursive: true });
    player = join(folder, 'RobloxPlayerBeta.exe');
    await copyFile(fakePlayerPath(program), player);
    await chmod(player, 0o755);
    await writeFile(join(folder, 'fake-player.json'), JSON.stringify(options.player.config ?? {}, null, 2));
  }

  const webRequests: string[] = [];
  const web = await startWebStandIn(webRequests, options.web ?? {});
  const webPort = (web.address() as AddressInfo).port;

  // Only what the host needs: nothing of the caller's display, home or proxies leaks in.
  const env: NodeJS.ProcessEnv = {
    PATH: '/usr/bin:/bin',
    HOME: home,
    APPDATA: roaming,
    LOCALAPPDATA: local,
    // Discord is looked for here, never in the runtime folder of whoever runs the tests.
    XDG_RUNTIME_DIR: runtimeDir,
    CORVYN_TESTHOST_WEB: `http://127.0.0.1:${webPort}`,
  };
  // Players of other tests running at the same time aren't this host's Roblox.
  env.CORVYN_TESTHOST_PROCESSES_UNDER = local;
  if (options.ping !== undefined) env.CORVYN_TESTHOST_PING = String(options.ping);
  for (const [name, value] of Object.entries(options.env ?? {})) {
    if (!name.startsWith('CORVYN_TESTHOST_')) throw new Error(`${name} isn't one of the host's test variables`);
    env[name] = typeof value === 'function' ? value(home) : value;
  }
  const child = spawn(program, [], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let errText = '';
  child.stderr?.on('data', (chunk: Buffer) => {
    errText += chunk.toString('utf8');
  });
  const exited = new Promise<{ code: number | null; signal: string | null }>((done) =>
    child.once('exit', (code, signal) => done({ code, signal })),
  );

  async function cleanUp() {
    await new Promise<void>((done) => web.close(() => done()));
    // No fake player outlives its test.
    if (player) {
      const pid = await livePlayerPid(player);
      if (pid !== null) process.kill(pid, 'SIGKILL');
    }
    await rm(home, { recursive: true, force: true });
  }

  let line: string;
  try {
    // A sanitized host starting beside other hosts and browsers on two busy cores takes seconds.
    line = await announcement(child, () => errText, hangGuard(60_000));
  } catch (error) {
    child.kill('SIGKILL');
    await exited;
    await cleanUp();
    throw error;
  }
  const match = /^(http:\/\/127\.0\.0\.1:\d+\/) ([0-9a-f]+)$/.exec(line);
  if (!match) {
    child.kill('SIGKILL');
    await exited;
    await cleanUp();
    throw new Error(`corvyn-testhost announced something unexpected: ${JSON.stringify(line)}`);
  }
  const [, url, token] = match;

  return {
    url,
    token,
    roaming,
    local,
    player,
    runtimeDir,
    webRequests,
    async playerRun() {
      if (!player) return null;
      try {
        return JSON.parse(await readFile(`${player}.run.json`, 'utf8')) as Record<string, unknown>;
      } catch {
        return null;
      }
    },
    async invoke(cmd, args = {}) {
      const address = new URL(`invoke/${encodeURIComponent(cmd)}`, url);
      const headers = { 'Content-Type': 'application/json', 'X-Corvyn-Token': token };
      return (await send(address, 'POST', headers, JSON.stringify(args))) as { ok: unknown } | { err: unknown };
    },
    indexPage: () => sendText(new URL('index.html', url), 'GET', {}),
    async shellOperations() {
      return (await send(new URL(`shell?token=${token}`, url), 'GET', {})) as ShellOperation[];
    },
    stderr: () => errText,
    async stop() {
      let forced = '';
      child.stdin?.end();
      // Hang guards: a sanitized host's ending (its threads joined, the leak check) can take
      // seconds on busy cores, and a forced end fails the test.
      const terminate = setTimeout(() => {
        forced = 'terminated after its input closed';
        child.kill('SIGTERM');
      }, hangGuard(30_000));
      const kill = setTimeout(() => {
        forced = 'killed after its input closed and SIGTERM';
        child.kill('SIGKILL');
      }, hangGuard(45_000));
      const { code, signal } = await exited;
      clearTimeout(terminate);
      clearTimeout(kill);
      await cleanUp();
      if (forced) return `${forced} (code ${code}, signal ${signal})`;
      return code ?? `ended by ${signal}`;
    },
  };
}
