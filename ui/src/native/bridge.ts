// The page's only way to the native side. The window shell injects
// window.ornivo.invoke before the page loads; tests replace this module.

export type CommandArgs = Record<string, unknown>

interface NativeHost {
  invoke(command: string, args: CommandArgs): Promise<unknown>
}

declare global {
  interface Window {
    ornivo?: NativeHost
  }
}

// Resolves with the command's result, rejects with the failure value exactly
// as the host produced it (a {message} record or a plain string). A
// Uint8Array in args reaches the command as its bytes, not as text.
export function invoke(command: string, args: CommandArgs): Promise<unknown> {
  const host = window.ornivo
  if (!host || typeof host.invoke !== 'function') {
    return Promise.reject('native bridge unavailable')
  }
  return host.invoke(command, args)
}
