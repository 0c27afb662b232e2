import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// One entry script and one style sheet with content fingerprints, written
// to ../webdist where the server build picks them up; pages loaded with
// import() (the reports and their chart library) become chunks of their own.
export default defineConfig({
  plugins: [preact()],
  build: {
    outDir: '../webdist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: {
    proxy: { '/api': 'http://127.0.0.1:7777' },
  },
});
