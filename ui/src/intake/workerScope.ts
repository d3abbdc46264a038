// Set before the deflate library loads in the worker: its loader derives a
// folder from the script's address, which for an inline worker (a blob:
// address) is not a valid base, and it takes a preset folder instead. The
// compiled code is built into the loader, so the folder is never read.
const scope = globalThis as { __dirname?: string }
scope.__dirname ??= '/'

export {}
