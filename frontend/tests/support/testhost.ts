// Runs the real core, corvyn-testhost from the C++ build, for page tests: a fresh data folder with
// seeded settings, its web services pointed at a local stand-in that answers 404 to everything,
// and its standard input on a pipe, whose closing ends it.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer, request, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { FRONTEND } from './browser';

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
  /**
   * The core's runtime folder ($XDG_RUNTIME_DIR), where it looks for Discord: a fake Discord
   * (corvyn-fake-discord) listening at "discord-ipc-0" there is the one it talks to.
   */
  readonly runtimeDir: string;
  /** Paths the core asked of its web services (all answered 404). */
  readonly webRequests: string[];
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

async function startWebStandIn(requests: string[]): Promise<Server> {
  const server = createServer((request, response) => {
    requests.push(request.url ?? '');
    response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not here');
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

/** Starts the host with `settings` written as its settings file before it starts. */
export async function startRealCore(program: string, settings: Record<string, unknown>): Promise<RealCore> {
  const home = await mkdtemp(join(tmpdir(), 'corvyn-real-core-'));
  const roaming = join(home, 'roaming');
  const local = join(home, 'local');
  const runtimeDir = join(home, 'run');
  await mkdir(join(roaming, 'Corvyn'), { recursive: true });
  await mkdir(runtimeDir, { recursive: true });
  await mkdir(local, { recursive: true });
  await writeFile(join(roaming, 'Corvyn', 'settings.json'), JSON.stringify(settings, null, 2));

  const webRequests: string[] = [];
  const web = await startWebStandIn(webRequests);
  const webPort = (web.address() as AddressInfo).port;

  // Only what the host needs: nothing of the caller's display, home or proxies leaks in.
  const child = spawn(program, [], {
    env: {
      PATH: '/usr/bin:/bin',
      HOME: home,
      APPDATA: roaming,
      LOCALAPPDATA: local,
      // Discord is looked for here, never in the runtime folder of whoever runs the tests.
      XDG_RUNTIME_DIR: runtimeDir,
      CORVYN_TESTHOST_WEB: `http://127.0.0.1:${webPort}`,
    },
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
    await rm(home, { recursive: true, force: true });
  }

  let line: string;
  try {
    line = await announcement(child, () => errText, 30_000);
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
    runtimeDir,
    webRequests,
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
      const terminate = setTimeout(() => {
        forced = 'terminated after its input closed';
        child.kill('SIGTERM');
      }, 5_000);
      const kill = setTimeout(() => {
        forced = 'killed after its input closed and SIGTERM';
        child.kill('SIGKILL');
      }, 10_000);
      const { code, signal } = await exited;
      clearTimeout(terminate);
      clearTimeout(kill);
      await cleanUp();
      if (forced) return `${forced} (code ${code}, signal ${signal})`;
      return code ?? `ended by ${signal}`;
    },
  };
}
