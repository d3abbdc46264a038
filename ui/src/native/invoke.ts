// The page's one way to run a command: typed by the command table, answered
// with what the table's check makes of the host's result.
import { invoke } from './bridge'
import { commands, type AnswerOf, type ArgsOf, type CommandName } from './commands'

export async function invokeCommand<N extends CommandName>(name: N, args: ArgsOf<N>): Promise<AnswerOf<N>> {
  const result = await invoke(name, args)
  return commands[name].answer(result) as AnswerOf<N>
}

// The text after a caller's failure prefix ("对齐失败: ", "查找差异失败: "):
// a CommandError's message, else the error's own text.
export function failureText(err: unknown): string {
  if (typeof err === 'object' && err !== null && 'message' in err) {
    return String((err as { message: unknown }).message)
  }
  return String(err)
}
