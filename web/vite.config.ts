/// <reference types="vitest" />
import { defineConfig } from 'vite';

// Build settings of the page, given by the desktop build (or the environment):
//  OVRA_SIGNALING_HOST     host name of the built-in signaling endpoint wss://<host>/ws;
//  OVRA_PAGE_ICE_SERVERS   the built-in ICE servers, a JSON array of {urls, username, credential}
//                          (empty by default: no public server is contacted unless configured).
function build_settings() {
  const host = process.env.OVRA_SIGNALING_HOST || 'signal.ovra.invalid';
  const raw = process.env.OVRA_PAGE_ICE_SERVERS || '[]';
  let ice: unknown;
  try {
    ice = JSON.parse(raw);
  } catch (err) {
    throw new Error(`OVRA_PAGE_ICE_SERVERS is not JSON: ${String(err)}`);
  }
  if (!Array.isArray(ice)) throw new Error('OVRA_PAGE_ICE_SERVERS must be a JSON array');
  return {
    __OVRA_SIGNALING_URL__: JSON.stringify(`wss://${host}/ws`),
    __OVRA_ICE_SERVERS__: JSON.stringify(ice),
  };
}

// The page is served from the desktop program's asset table (and by any static server for the
// browser viewer), so every reference is relative and the output targets the webview's engine.
export default defineConfig({
  base: './',
  define: build_settings(),
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    // A test's first import of the whole page transforms every module; on a loaded two-core machine
    // that alone can take seconds.
    testTimeout: 30_000,
    include: ['test/**/*.test.ts'],
  },
});
