// The options the bench scripts share and where they find what they run.
//
//   --bin DIR          the build's executables (ornivo-bench-inputs, ornivo-align,
//                      ornivo-diff, ornivo-bridge-bench, ornivo-test-x, ...);
//                      default $ORNIVO_BIN_DIR, else build
//   --app APP          the application measured, an ornivo-automation; default
//                      $ORNIVO_APP (unless --bin is given), else BIN/ornivo-automation.
//                      Benches that set two builds against each other also take
//                      it as --new. The drag source is $ORNIVO_TEST_X (unless
//                      --bin is given), else BIN/ornivo-test-x.
//   --old OLD_APP      another build's application, in the same rounds
//   --runs N           rounds (also --rounds N)
//   --pairs DIR        benchmark pairs as ornivo-bench-inputs writes them
//
// Import this module before tests/e2e/harness.mjs: the harness reads
// ORNIVO_APP and ORNIVO_TEST_X once, when it loads, and the lines below point
// them at the build chosen here (modules run in the order they are imported).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

export const repo = resolve(import.meta.dirname, '../..');

// Paths given on the command line are taken from the current folder, those
// from the environment or the defaults from the repository, as the harness does.
function locations(argv) {
  const { values } = parseArgs({
    args: argv,
    options: { bin: { type: 'string' }, app: { type: 'string' }, new: { type: 'string' } },
    strict: false,
  });
  const given = (v) => (typeof v === 'string' ? resolve(v) : undefined);
  const fromEnv = (name) => (process.env[name] ? resolve(repo, process.env[name]) : undefined);
  // A --bin on the command line outweighs ORNIVO_APP and ORNIVO_TEST_X.
  const bin = given(values.bin) ?? fromEnv('ORNIVO_BIN_DIR') ?? resolve(repo, 'build');
  const env = given(values.bin) ? () => undefined : fromEnv;
  const app = given(values.app) ?? given(values.new) ?? env('ORNIVO_APP') ?? join(bin, 'ornivo-automation');
  const testX = env('ORNIVO_TEST_X') ?? join(bin, 'ornivo-test-x');
  return { bin, app, testX };
}

const located = locations(process.argv.slice(2));
process.env.ORNIVO_APP = located.app;
process.env.ORNIVO_TEST_X = located.testX;

// Parses the command line: the shared options above plus the script's own
// (`own`, as for node:util parseArgs). `runs` gives the default round count
// and turns on --runs/--rounds; `pairs: true` turns on --pairs; `old: true`
// turns on --old and --new, `old: 'required'` makes --old compulsory.
export function benchOptions(own = {}, { runs, pairs = false, old = false } = {}) {
  const options = { bin: { type: 'string' }, app: { type: 'string' }, ...own };
  if (runs !== undefined) Object.assign(options, { runs: { type: 'string' }, rounds: { type: 'string' } });
  if (pairs) options.pairs ??= { type: 'string' };
  if (old) Object.assign(options, { old: { type: 'string' }, new: { type: 'string' } });
  const { values } = parseArgs({ options });
  if (values.app && values.new && resolve(values.app) !== resolve(values.new)) {
    throw new Error('--app and --new name the same thing; give one of them');
  }
  if (old === 'required' && !values.old) throw new Error('--old OLD_APP is needed');
  const count = values.runs ?? values.rounds;
  if (values.runs && values.rounds && values.runs !== values.rounds) {
    throw new Error('--runs and --rounds name the same thing; give one of them');
  }
  return {
    ...values,
    bin: located.bin,
    app: located.app,
    old: values.old && resolve(values.old),
    runs: runs === undefined ? undefined : Math.max(1, Number(count ?? runs) || runs),
    // One of the build's executables.
    tool: (name) => join(located.bin, name),
  };
}

// The benchmark pairs: the folder --pairs names, or a temporary one that
// ornivo-bench-inputs fills (`needed`, a file of the folder, says whether a
// named folder must be filled too). `done()` removes a temporary folder.
export function benchPairs(opts, { needed } = {}) {
  const named = opts.pairs && resolve(opts.pairs);
  const dir = named ?? mkdtempSync(join(tmpdir(), 'ornivo-bench-pairs-'));
  if (!named || (needed && !existsSync(join(dir, needed)))) {
    execFileSync(opts.tool('ornivo-bench-inputs'), [dir], { stdio: 'ignore' });
  }
  return { dir, done: () => (named ? undefined : rmSync(dir, { recursive: true, force: true })) };
}

// A path as the reports show it: inside the repository, relative to it.
export const shown = (path) => (path.startsWith(`${repo}/`) ? path.slice(repo.length + 1) : path);
