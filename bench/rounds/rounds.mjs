// Old against new: every way (two builds, a window and a tool, an earlier and
// a current intake) is measured once in every round, and the order turns from
// round to round, so that no way always meets the machine warmer or cooler
// than the others. Figures are compared round by round, then as medians.

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

// The ways in round `round` (from 1): the list turned by one place per round,
// so with two ways they alternate which goes first.
export function roundOrder(ways, round) {
  const k = (round - 1) % ways.length;
  return [...ways.slice(k), ...ways.slice(0, k)];
}

// Runs measure(way, round) for every way in every round, in round order, and
// returns the results as rows { round, way, value }.
export async function inRounds(ways, rounds, measure) {
  const rows = [];
  for (let round = 1; round <= rounds; round++) {
    for (const way of roundOrder(ways, round)) rows.push({ round, way, value: await measure(way, round) });
  }
  return rows;
}

// Per round, figure(a) / figure(b), in round order; rounds where either is
// missing are left out. `figure` picks the number from a row's value.
export function roundRatios(rows, a, b, figure = (v) => v) {
  const of = (way, round) => rows.find((r) => r.way === way && r.round === round);
  const rounds = [...new Set(rows.map((r) => r.round))].sort((x, y) => x - y);
  return rounds.flatMap((round) => {
    const [x, y] = [of(a, round), of(b, round)];
    return x && y ? [figure(x.value) / figure(y.value)] : [];
  });
}

// The median of one way's figures over the rounds.
export const wayMedian = (rows, way, figure = (v) => v) =>
  median(rows.filter((r) => r.way === way).map((r) => figure(r.value)));
