// The flattening workers: at most two, started on demand, each request
// answered by the worker it was sent to, and let go when idle.
import FlattenWorker from './flatten.worker?worker&inline'
import { isStep, pictureIn, type FlattenAnswer, type FlattenJob, type FlattenRequest, type FlattenStep } from './messages'

export interface WorkerPool {
  // Runs a request in an idle worker, else a new one while there are fewer
  // than the most, else the least busy. `onStep` sees what the worker hands
  // on before its answer.
  run(request: FlattenJob, transfer?: Transferable[], onStep?: (step: FlattenStep) => void): Promise<FlattenAnswer>
  // Starts workers up to the most.
  fill(): void
  // Makes the other worker ready to encode while one decodes an image to be
  // flattened, for its upper rows.
  warmSpare(): void
  // Runs `task` with idle workers kept, ready (and compiled) for what it
  // sends next; once no task runs any more, the idle ones are let go.
  keeping<T>(task: () => Promise<T>): Promise<T>
}

interface Pending {
  resolve(answer: FlattenAnswer): void
  reject(err: Error): void
  // What the worker hands on while it works (rows to encode, bytes to check).
  onStep?(step: FlattenStep): void
  // Only getting ready: the worker counts as free for real work.
  warm?: boolean
}

// The requests a worker has in hand that are real work.
const busy = (pending: Map<number, Pending>) => [...pending.values()].filter((p) => !p.warm).length

// At most this many workers at once: one per processor core here, so that
// an incoming PNG can be checked in one while it is decoded in the other.
export const MAX_WORKERS = 2

export function createWorkerPool(makeWorker: () => Worker = () => new FlattenWorker()): WorkerPool {
  let nextId = 1
  // Each running worker with what it has in hand.
  const workers = new Map<Worker, Map<number, Pending>>()

  // A worker that dies (a crash, memory refused) fails what it had in hand;
  // the next request starts a fresh one.
  function fail(w: Worker, err: Error) {
    w.terminate()
    const waiting = [...(workers.get(w)?.values() ?? [])]
    workers.delete(w)
    for (const p of waiting) p.reject(err)
  }

  // Tasks under way: while there are any, idle workers are kept.
  let tasks = 0

  // An idle worker is let go: its heap held hundreds of MB for a 12 MP
  // image, and a fresh one starts in milliseconds.
  function letGoIfIdle(w: Worker) {
    if (tasks > 0 || workers.get(w)?.size !== 0) return
    w.terminate()
    workers.delete(w)
  }

  // Workers that have been made ready (see warmSpare).
  const ready = new WeakSet<Worker>()

  // (A PNG that may be held as it came is checked in the spare instead,
  // sooner without this.)
  function warmSpare() {
    const spare = [...workers.entries()].find(([w, pending]) => busy(pending) === 0 && !ready.has(w))
    if (!spare) return
    ready.add(spare[0])
    send(spare, { kind: 'warm' }).catch(() => {})
  }

  function start(): Worker {
    const w = makeWorker()
    const pending = new Map<number, Pending>()
    w.onmessage = (event: MessageEvent<FlattenStep | FlattenAnswer>) => {
      const reply = event.data
      const p = pending.get(reply.id)
      if (isStep(reply)) {
        p?.onStep?.(reply)
        return
      }
      if (!p) {
        pictureIn(reply)?.bitmap.close()
        return
      }
      pending.delete(reply.id)
      letGoIfIdle(w)
      p.resolve(reply)
    }
    w.onerror = (event: ErrorEvent) => {
      event.preventDefault?.()
      fail(w, new Error(`the image worker failed: ${event.message || 'no reason given'}`))
    }
    w.onmessageerror = () => fail(w, new Error('the image worker sent an unreadable answer'))
    workers.set(w, pending)
    return w
  }

  function pick(): [Worker, Map<number, Pending>] {
    const running = [...workers.entries()]
    const idle = running.find(([, pending]) => busy(pending) === 0)
    if (idle) return idle
    if (running.length < MAX_WORKERS) {
      const w = start()
      return [w, workers.get(w)!]
    }
    return running.reduce((a, b) => (busy(b[1]) < busy(a[1]) ? b : a))
  }

  function send(
    [w, pending]: [Worker, Map<number, Pending>],
    request: FlattenJob,
    transfer: Transferable[] = [],
    onStep?: (step: FlattenStep) => void,
  ): Promise<FlattenAnswer> {
    return new Promise((resolve, reject) => {
      const id = nextId++
      pending.set(id, { resolve, reject, onStep, warm: request.kind === 'warm' })
      try {
        w.postMessage({ id, ...request } satisfies FlattenRequest, { transfer })
      } catch (err) {
        pending.delete(id)
        reject(err instanceof Error ? err : new Error(String(err)))
      }
    })
  }

  return {
    run: (request, transfer = [], onStep) => send(pick(), request, transfer, onStep),
    fill() {
      while (workers.size < MAX_WORKERS) start()
    },
    warmSpare,
    async keeping(task) {
      tasks++
      try {
        return await task()
      } finally {
        if (--tasks === 0) for (const w of [...workers.keys()]) letGoIfIdle(w)
      }
    },
  }
}
