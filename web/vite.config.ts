/// <reference types="vitest" />
import { defineConfig } from 'vite';

// The page is served from the desktop program's asset table (and by any static server for the
// browser viewer), so every reference is relative and the output targets the webview's engine.
export default defineConfig({
  base: './',
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.ts'],
  },
});
