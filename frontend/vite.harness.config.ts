import { fileURLToPath } from 'node:url';
import { mergeConfig } from 'vite';
import base from './vite.config';

// The page tests' harness: the page's modules plus a small driver, built like the page itself.
export default mergeConfig(base, {
  root: fileURLToPath(new URL('./tests/harness', import.meta.url)),
  build: {
    outDir: fileURLToPath(new URL('./test-build', import.meta.url)),
    emptyOutDir: true,
  },
});
