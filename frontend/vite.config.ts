import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';
import { machineShare } from './tests/support/machine';

const fontsDir = fileURLToPath(new URL('./node_modules/geist/dist/fonts', import.meta.url));

// The built page is embedded in the executable and served under a strict content security
// policy: one module script, no inline script, no eval.
export default defineConfig(async ({ mode }) => {
  // Only a test run looks at the machine (machine.ts says how it shares it out).
  const share = mode === 'test' ? await machineShare() : null;
  const guard = (ms: number) => Math.round(ms * (share?.slowness ?? 1));
  const sequencer = mode === 'test' ? (await import('./tests/support/sequencer')).SpreadRealCore : undefined;
  return {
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
      globalSetup: ['tests/support/chromium-pool.ts'],
      // Hang guards, not measures: a test asserts what happened, and these only end one that hangs.
      testTimeout: guard(90_000),
      hookTimeout: guard(120_000),
      maxWorkers: share?.workers,
      sequence: { sequencer },
      // The workers' hang guards (machine.ts) scale alike.
      env: { CORVYN_TEST_SLOWNESS: String(share?.slowness ?? 1) },
      // A poll ends as soon as what it waits for holds; its limit only ends one that never does.
      expect: { poll: { timeout: guard(30_000), interval: 50 } },
    },
  };
});
