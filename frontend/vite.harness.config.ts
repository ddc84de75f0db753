import { fileURLToPath } from 'node:url';
import { defineConfig, mergeConfig } from 'vite';
import base from './vite.config';

// The page tests' harness: the page's modules plus a small driver, built like the page itself.
export default defineConfig(async (env) =>
  mergeConfig(await (typeof base === 'function' ? base(env) : base), {
    root: fileURLToPath(new URL('./tests/harness', import.meta.url)),
    build: {
      outDir: fileURLToPath(new URL('./test-build', import.meta.url)),
      emptyOutDir: true,
    },
  }),
);
