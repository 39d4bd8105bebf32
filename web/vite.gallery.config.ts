import { fileURLToPath } from 'node:url';
import { defineConfig, mergeConfig } from 'vitest/config';
import base from './vite.config';

// The component gallery of test builds (/kit.html), built after the page into the same folder
// and on its own, so the page document and its assets stay exactly those of the release build.
export default mergeConfig(
  base,
  defineConfig({
    build: {
      emptyOutDir: false,
      rollupOptions: { input: { kit: fileURLToPath(new URL('./kit.html', import.meta.url)) } },
    },
  }),
);
