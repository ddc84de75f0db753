// A tiny static server for a built page, answering like the shell does: unknown paths get the
// index page, and the page comes with the content security policy plus its script's digest.
// Optionally it also plays the test host's command and event endpoints.

import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, sep } from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** The policy the shell sends with the page, as the window's manifest sets it. */
export function contentSecurityPolicy(scriptDigests: string[], extraConnect: string[] = []): string {
  return [
    "default-src 'self'",
    "img-src 'self' data: asset: http://asset.localhost https://*.rbxcdn.com",
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    ["script-src 'self'", ...scriptDigests].join(' '),
    ['connect-src ipc: http://ipc.localhost', ...extraConnect].join(' '),
  ].join('; ');
}

export interface TestHost {
  token: string;
  /** Answers one command: {ok: reply} or {err: problemOrText}. */
  handle(cmd: string, args: unknown): { ok: unknown } | { err: unknown };
}

export interface RunningServer {
  url: string;
  /** Sends an event to every open event stream (test-host mode). */
  emit(name: string, payload: unknown): void;
  /** How many event streams are open. */
  streams(): number;
  /** Every command the test host received: name, token header, arguments. */
  received: { cmd: string; token: string | undefined; args: unknown }[];
  close(): Promise<void>;
}

async function readBody(request: IncomingMessage): Promise<string> {
  const chunks: Buffer[] = [];
  for await (const chunk of request) chunks.push(chunk as Buffer);
  return Buffer.concat(chunks).toString('utf8');
}

export async function serve(root: string, host?: TestHost): Promise<RunningServer> {
  const index = await readFile(join(root, 'index.html'), 'utf8');
  const digests: string[] = [];
  for (const match of index.matchAll(/<script[^>]*\ssrc="([^"]+)"/g)) {
    const bytes = await readFile(join(root, match[1]));
    digests.push(`'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  }
  const policy = contentSecurityPolicy(digests, host ? ["'self'"] : []);
  const streams = new Set<ServerResponse>();
  const received: RunningServer['received'] = [];

  async function handleHost(request: IncomingMessage, response: ServerResponse, url: URL) {
    if (!host) return false;
    if (url.pathname === '/events' && request.method === 'GET') {
      if (url.searchParams.get('token') !== host.token) {
        response.writeHead(403).end();
        return true;
      }
      response.writeHead(200, {
        'Content-Type': 'text/event-stream',
        'Cache-Control': 'no-store',
        Connection: 'keep-alive',
      });
      response.write(': open\n\n');
      streams.add(response);
      request.on('close', () => streams.delete(response));
      return true;
    }
    if (url.pathname.startsWith('/invoke/') && request.method === 'POST') {
      const cmd = decodeURIComponent(url.pathname.slice('/invoke/'.length));
      const token = request.headers['x-corvyn-token'] as string | undefined;
      const text = await readBody(request);
      let args: unknown = null;
      try {
        args = JSON.parse(text);
      } catch {
        // recorded as null
      }
      received.push({ cmd, token, args });
      if (token !== host.token) {
        response.writeHead(403, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({ err: 'The token does not match.' }));
        return true;
      }
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(host.handle(cmd, args)));
      return true;
    }
    return false;
  }

  const server = createServer((request, response) => {
    void (async () => {
      const url = new URL(request.url ?? '/', 'http://127.0.0.1');
      if (await handleHost(request, response, url)) return;
      const path = normalize(decodeURIComponent(url.pathname));
      const file = join(root, path);
      let body: Buffer | null = null;
      let type = TYPES['.html'];
      if (file.startsWith(root + sep) && extname(file) !== '') {
        try {
          body = await readFile(file);
          type = TYPES[extname(file)] ?? 'application/octet-stream';
        } catch {
          body = null;
        }
      }
      const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
      // The build names its assets by their content, so a page may keep them: every test loads
      // the page afresh, and compiling its script and decoding its fonts each time is most of that.
      if (body !== null && path.startsWith(`${sep}assets${sep}`)) headers['Cache-Control'] = 'max-age=31536000, immutable';
      if (body === null) {
        body = Buffer.from(index, 'utf8');
        type = TYPES['.html'];
        headers['Content-Type'] = type;
      }
      if (type.startsWith('text/html')) headers['Content-Security-Policy'] = policy;
      response.writeHead(200, headers);
      response.end(body);
    })().catch(() => {
      response.writeHead(500).end();
    });
  });

  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    received,
    emit(name, payload) {
      const frame = `event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`;
      for (const stream of streams) stream.write(frame);
    },
    streams: () => streams.size,
    close() {
      for (const stream of streams) stream.end();
      return new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
