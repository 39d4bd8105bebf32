import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The page is served from the executable's asset table under the app scheme, so every asset
// path is absolute ("/assets/..."), there is no public folder and no inline module preload
// polyfill (the production policy admits no inline script).
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    // The page loads from the executable's asset table, not over a network: one large chunk costs
    // no download, so only a chunk beyond 2 MB is worth a warning.
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      onwarn(warning, warn) {
        // Comments in installed packages that Rollup cannot place drops them; the code is unchanged.
        if (warning.code === 'INVALID_ANNOTATION' && warning.id?.includes('/node_modules/')) return;
        warn(warning);
      },
    },
  },
  // `npm run dev`: the page of the development build (tillora-dev), which loads
  // http://localhost:1420/ and applies the development policy to it itself.
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test-setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
