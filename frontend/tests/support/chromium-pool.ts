// One Chromium per worker for the whole run, kept by the main process: starting one costs seconds
// of processor time, so the files a worker runs take turns on the same one, each in contexts of
// its own that go when the file hands it back.

import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { chromium, type BrowserServer } from 'playwright-core';
import type { TestProject } from 'vitest/node';
import { chromiumLaunch } from './chromium';

declare module 'vitest' {
  export interface ProvidedContext {
    /** Where a test file borrows a running Chromium ("/lease") and hands it back ("/return?…"). */
    chromiumPool: string;
  }
}

export default async function setup(project: TestProject) {
  const all = new Set<BrowserServer>();
  const idle: BrowserServer[] = [];
  const running = (server: BrowserServer) => server.process().exitCode === null && server.process().signalCode === null;

  const pool = createServer((request, response) => {
    void (async () => {
      const url = new URL(request.url ?? '/', 'http://127.0.0.1');
      if (url.pathname === '/lease') {
        let server = idle.pop();
        while (server && !running(server)) server = idle.pop();
        if (!server) {
          server = await chromium.launchServer(chromiumLaunch());
          all.add(server);
        }
        response.end(server.wsEndpoint());
      } else if (url.pathname === '/return') {
        const endpoint = url.searchParams.get('endpoint');
        const server = [...all].find((s) => s.wsEndpoint() === endpoint);
        if (server && running(server) && !idle.includes(server)) idle.push(server);
        response.end();
      } else {
        response.writeHead(404).end();
      }
    })().catch((error: Error) => response.writeHead(500).end(error.message));
  });
  await new Promise<void>((done) => pool.listen(0, '127.0.0.1', done));
  project.provide('chromiumPool', `http://127.0.0.1:${(pool.address() as AddressInfo).port}`);

  return async () => {
    await new Promise<void>((done) => pool.close(() => done()));
    await Promise.all([...all].map((server) => server.close().catch(() => {})));
  };
}
