import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// One script and one style sheet with content fingerprints, written to
// ../webdist where the server build picks them up.
export default defineConfig({
  plugins: [preact()],
  build: {
    outDir: '../webdist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: {
    proxy: { '/api': 'http://127.0.0.1:7777' },
  },
});
