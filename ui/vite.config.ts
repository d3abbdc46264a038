import { readFileSync } from 'node:fs'
import { createLogger } from 'vite'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The version is written once, in the project() call of the top-level CMakeLists.txt.
const version = /project\(\s*Ornivo\s+VERSION\s+(\d+\.\d+\.\d+)/.exec(
  readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8'),
)?.[1]
if (!version) throw new Error('no project VERSION in ../CMakeLists.txt')

// The deflate module's loader derives a folder from its own address at run
// time; the worker gives it one first (src/intake/workerScope.ts), so the build's
// warning about that address says nothing here.
const logger = createLogger()
const warnOnce = logger.warnOnce
logger.warnOnce = (message, options) => {
  if (message.includes("new URL('.', import.meta.url) doesn't exist at build time")) return
  warnOnce(message, options)
}

export default defineConfig({
  customLogger: logger,
  base: '/',
  plugins: [vue()],
  define: {
    // The page's footer shows it.
    __ORNIVO_VERSION__: JSON.stringify(version),
    // Only the Composition API is used; dropping the rest keeps the script small.
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
  },
  // The window shell's page script and its test live outside ui/.
  server: { port: 1420, strictPort: true, fs: { allow: ['..'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The host compiles these files in; the page must not pull anything else.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        // Names like assets/index-k3f9x0qa.js: eight letters and digits.
        hashCharacters: 'base36',
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    // The window shell's page script is tested here too.
    include: ['src/**/*.test.ts', '../src/shell/**/*.test.mjs'],
  },
})
