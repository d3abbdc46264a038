/// <reference types="vite/client" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

// The project's version, defined by the build (vite.config.ts).
declare const __ORNIVO_VERSION__: string
