// The page's command table (ui/src/native/commands.ts) and the host's command
// registry list the same names. The table is read as the page runs it, by
// transpiling the module and importing it, not by searching its text.
//   node command_table.test.mjs COMMAND_NAMES_EXE UI_DIR
import { execFileSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { join } from 'node:path'

const [namesExe, uiDir] = process.argv.slice(2)
if (!namesExe || !uiDir) {
  console.error('usage: node command_table.test.mjs COMMAND_NAMES_EXE UI_DIR')
  process.exit(2)
}

const tablePath = join(uiDir, 'src/native/commands.ts')
const ts = createRequire(join(uiDir, 'package.json'))('typescript')
const { outputText } = ts.transpileModule(readFileSync(tablePath, 'utf8'), {
  compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  fileName: tablePath,
})
// The table imports types only, so the module stands on its own.
const { commands } = await import(
  'data:text/javascript;base64,' + Buffer.from(outputText).toString('base64')
)
if (typeof commands !== 'object' || commands === null) {
  console.error(`${tablePath} exports no \`commands\` table`)
  process.exit(1)
}

const page = Object.keys(commands)
const host = execFileSync(namesExe, { encoding: 'utf8' }).split('\n').filter((n) => n !== '')

const problems = []
const onlyPage = page.filter((n) => !host.includes(n))
const onlyHost = host.filter((n) => !page.includes(n))
if (onlyPage.length) problems.push(`in the page's table but not in the host's registry: ${onlyPage.join(', ')}`)
if (onlyHost.length) problems.push(`in the host's registry but not in the page's table: ${onlyHost.join(', ')}`)
if (new Set(host).size !== host.length) problems.push(`the host's registry names a command twice: ${host.join(', ')}`)
if (page.length === 0) problems.push("the page's table is empty")

if (problems.length) {
  console.error(`command names differ (page: ${page.join(', ')}; host: ${host.join(', ')})`)
  for (const p of problems) console.error('  ' + p)
  process.exit(1)
}
console.log(`the page's table and the host's registry list the same commands: ${page.join(', ')}`)
