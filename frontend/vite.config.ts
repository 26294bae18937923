/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import { resolve } from 'node:path';

// Two pages share one module graph. Assets are addressed relative to the page so the build
// loads both from the desktop window's own URI scheme and from serve mode's loopback server.
// The theme boot script is a classic script that must run first, before any module: it is
// added to both pages after bundling so Vite leaves it as it is.
const themeBoot = {
  name: 'vellora-theme-boot',
  transformIndexHtml: {
    order: 'post' as const,
    handler: (html: string) =>
      html.replace('</title>', '</title>\n    <script src="./theme-boot.js"></script>'),
  },
};

export default defineConfig({
  base: './',
  plugins: [preact(), themeBoot],
  clearScreen: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        index: resolve(__dirname, 'index.html'),
        assistant: resolve(__dirname, 'assistant.html'),
      },
      // The code both pages import is one chunk, preloaded by each page.
      output: {
        chunkFileNames: 'assets/shared-[hash].js',
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? '';
          const shared = name.endsWith('.css') && name !== 'index.css' && name !== 'assistant.css';
          return shared ? 'assets/shared-[hash][extname]' : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // A loaded two-core CI machine can take seconds to set up one screen test.
    testTimeout: 20000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
