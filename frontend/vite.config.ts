import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

const fontsDir = fileURLToPath(new URL('./node_modules/geist/dist/fonts', import.meta.url));

// The built page is embedded in the executable and served under a strict content security
// policy: one module script, no inline script, no eval.
export default defineConfig({
  plugins: [svelte()],
  resolve: {
    alias: { $fonts: fontsDir },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    include: ['tests/unit/**/*.test.ts', 'tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // Each worker drives its own Chromium, whose drawing is all on the processor here; the cores
    // this process may use (taskset included) decide, CORVYN_TEST_WORKERS overrides. On two cores
    // a third browser starved the others' frames past their waits, so there it is one per core.
    maxWorkers:
      Number(process.env.CORVYN_TEST_WORKERS) ||
      (availableParallelism() <= 2 ? 2 : Math.round(availableParallelism() * 1.5)),
    // Page tests share the machine with builds; give the browser time to settle.
    expect: { poll: { timeout: 10_000, interval: 50 } },
  },
});
