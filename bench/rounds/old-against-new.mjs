#!/usr/bin/env node
// Two commands against each other: both run in every round, taking turns at
// going first, each timed from start to exit; then each round's old / new and
// the medians.
//
//   node bench/rounds/old-against-new.mjs --old 'COMMAND' --new 'COMMAND'
//        [--rounds 5] [--warmup 0] [--status 0]
//
// A COMMAND is one shell command line (sh -c), for example an older build's
// `ornivo-align BASE COMPARE OUT` against this build's on the same pair.
// --warmup runs each that many times first, untimed; --status lists the exit
// codes that count as success (ornivo-diff exits 1 when it finds differences).
import { spawnSync } from 'node:child_process';
import { parseArgs } from 'node:util';
import { inRounds, median, roundOrder, roundRatios, wayMedian } from './rounds.mjs';

const { values: opts } = parseArgs({
  options: {
    old: { type: 'string' },
    new: { type: 'string' },
    rounds: { type: 'string' },
    runs: { type: 'string' },
    warmup: { type: 'string', default: '0' },
    status: { type: 'string', default: '0' },
  },
});
if (!opts.old || !opts.new) {
  console.error("usage: old-against-new.mjs --old 'COMMAND' --new 'COMMAND' [--rounds 5] [--warmup 0] [--status 0]");
  process.exit(2);
}
const rounds = Math.max(1, Number(opts.rounds ?? opts.runs ?? 5) || 5);
const accepted = new Set(opts.status.split(',').map(Number));
const commands = { old: opts.old, new: opts.new };

function timed(way) {
  const start = process.hrtime.bigint();
  const run = spawnSync('sh', ['-c', commands[way]], { stdio: ['ignore', 'ignore', 'pipe'], maxBuffer: 1 << 24 });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (run.error || !accepted.has(run.status)) {
    process.stderr.write(run.stderr ?? '');
    throw new Error(`${way}: \`${commands[way]}\` ended with ${run.error ?? run.status ?? run.signal}`);
  }
  return seconds;
}

for (let i = 0; i < Number(opts.warmup); i++) for (const way of ['old', 'new']) timed(way);
console.log(`old: ${commands.old}\nnew: ${commands.new}\n`);
console.log('round | first | old s | new s | old / new');
// Each round's line as soon as both have run.
const seen = {};
const rows = await inRounds(['old', 'new'], rounds, (way, round) => {
  const seconds = timed(way);
  const r = (seen[round] ??= {});
  r[way] = seconds;
  if ('old' in r && 'new' in r) {
    console.log(`${round} | ${roundOrder(['old', 'new'], round)[0]} | ${r.old.toFixed(3)} | ${r.new.toFixed(3)} | ${(r.old / r.new).toFixed(3)}`);
  }
  return seconds;
});
const ratios = roundRatios(rows, 'old', 'new');
console.log(`median | | ${wayMedian(rows, 'old').toFixed(3)} | ${wayMedian(rows, 'new').toFixed(3)} | ${median(ratios).toFixed(3)}`);
console.log('(old / new in the median line: the median of the rounds\' ratios)');
