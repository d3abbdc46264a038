// Helpers shared by the page's unit tests (never imported by the page).
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { isVNode, type ComponentInternalInstance, type VNode } from 'vue'
import App from './App.vue'

// The page as it starts, with its workspace (`ws`) to drive.
export function mountApp(viewportSize = { width: 1000, height: 700 }) {
  const wrapper = mount(App, { attachTo: document.body })
  const viewport = wrapper.get('#viewport').element as HTMLElement
  Object.defineProperty(viewport, 'clientWidth', { configurable: true, value: viewportSize.width })
  Object.defineProperty(viewport, 'clientHeight', { configurable: true, value: viewportSize.height })
  return { wrapper, ws: wrapper.vm.workspace, viewport, container: wrapper.get('#canvas-container').element as HTMLElement }
}

// What every component of the page last rendered, in order.
function renderedTrees(wrapper: VueWrapper): VNode[] {
  const trees: VNode[] = []
  const visit = (node: unknown) => {
    if (!isVNode(node)) return
    if (node.component) return enter(node.component)
    if (Array.isArray(node.children)) node.children.forEach(visit)
  }
  const enter = (instance: ComponentInternalInstance) => {
    trees.push(instance.subTree)
    visit(instance.subTree)
  }
  enter(wrapper.vm.$)
  return trees
}

// Tells whether any component of the page has rendered again since it was made.
export function watchRenders(wrapper: VueWrapper): () => boolean {
  const before = renderedTrees(wrapper)
  return () => {
    const now = renderedTrees(wrapper)
    return now.length !== before.length || now.some((tree, i) => tree !== before[i])
  }
}

export function imageFile(name = 'a.png', type = 'image/png') {
  return new File([new Uint8Array([1, 2, 3])], name, { type })
}

// happy-dom leaves pageX/clientX of constructed events at 0; set them by hand.
export function withProps<E extends Event>(event: E, props: Record<string, unknown>): E {
  for (const [key, value] of Object.entries(props)) Object.defineProperty(event, key, { value })
  return event
}

interface ClipItem {
  kind: string
  type: string
  getAsFile(): File | null
}

export function pasteEvent(items: ClipItem[]) {
  return withProps(new Event('paste', { bubbles: true, cancelable: true }), { clipboardData: { items } })
}

export function fileItem(file: File): ClipItem {
  return { kind: 'file', type: file.type, getAsFile: () => file }
}

export interface Deferred<T> {
  promise: Promise<T>
  resolve(value: T): void
  reject(reason: unknown): void
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export async function settle() {
  await flushPromises()
  await flushPromises()
}

export function unmountAll(wrappers: VueWrapper[]) {
  while (wrappers.length) wrappers.pop()!.unmount()
}
